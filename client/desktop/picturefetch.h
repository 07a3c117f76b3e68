#pragma once
// The desktop pictures of one build of the list, fetched in the background: each distinct picture id once,
// at most PARALLEL at a time, off the GUI thread, through the broker client's picture cache. Each downloaded
// picture is handed to a decoder of its own, which reads and scales it within PictureDecoder's bounds, so the
// GUI thread only puts the result on its cards and a picture being decoded never holds up the downloads.
// One decoder (DECODERS): a decode may take up to PictureDecoder::MAX_BYTES, and one thread's heap keeps
// what a decode freed for the next, where a second thread's would hold as much again. For the same reason
// the fetches of one list share their threads (PictureLanes): the fetch of a refresh decodes on the thread
// of the fetch it replaces, after that one's decode, which stops early. A picture that cannot be had is
// reported once and not asked again by this fetch. Each download is bounded by the picture size cap.
//
// A picture that trickles must not keep the others from view: each is first given PROMPT_SECONDS (a real
// picture is small: tens of KiB). One that takes longer is put at the back of the queue and tried once more
// with the broker client's whole time-out, so a large picture on a slow link still arrives; those second
// tries take at most PARALLEL - 1 workers, so one worker always serves the pictures not yet tried. A few slow
// pictures thus hold the others up for a few seconds, never for the time-out, with no more threads or
// connections than PARALLEL.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

namespace client::kelvamoor {
class KELVAMOOR;
}

namespace client::desktop {

class PictureLanes;

class PictureFetch : public QObject {
    Q_OBJECT
  public:
    static constexpr int PARALLEL = 4;
    static constexpr int DECODERS = 1;
    static constexpr double PROMPT_SECONDS = 5;

    // Starts at once, on `lanes` (none: lanes of its own). The pictures `shown` are delivered, in that order;
    // `others` are only brought into the cache afterwards. Each id is asked once.
    PictureFetch(std::shared_ptr<kelvamoor::KELVAMOOR> api, const QStringList& shown,
                 const QStringList& others, const QSize& size, std::shared_ptr<PictureLanes> lanes = nullptr,
                 QObject* parent = nullptr);
    // Pictures not yet begun are dropped; the downloads and the decode still running are given up and not
    // delivered, so their workers end at once. On lanes of its own it waits for them.
    ~PictureFetch() override;

    // Delivers the picture `id` again, before the others waiting: for a card that is built once more after
    // its picture was let go. Nothing when it is on its way or waits for its turn.
    void want(const QString& id);

  Q_SIGNALS:
    // In the GUI thread. `picture` is null when the cached file is no readable picture.
    void arrived(const QString& id, const QImage& picture);
    void failed(const QString& id);

  private:
    // Starts another worker on the queue, up to PARALLEL of them.
    void startWorker();
    // Starts another decoder on the pictures downloaded, on `lane`; the State counted it already.
    void startDecoder(std::size_t lane);

    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<PictureLanes> lanes_;
};

} // namespace client::desktop
