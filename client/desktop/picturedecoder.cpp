#include "client/desktop/picturedecoder.h"

#include "client/core/error.h"
#include "client/desktop/pictureformat.h"
#include "client/desktop/picturepixels.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace client::desktop {

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Whether the reading of a picture is to end: once the thread that decodes has spent its processor time or
// the decode is cancelled. Reading the thread's clock is a system call that costs more than a small read
// (a reader of run-length bitmaps asks a byte at a time): the clock is read every kCheckReads reads or
// kCheckBytes bytes, whichever comes first, so the deadline is met within what that much reading decodes (a
// millisecond or so). The cancel is looked at every read.
class Deadline {
  public:
    Deadline(double end, const std::atomic<bool>* cancelled) : end_(end), cancelled_(cancelled) {}
    bool expired() const { return expired_; }

    // Whether a read of up to `bytes` may go on; never again once not.
    bool allows(qint64 bytes) {
        if (!expired_ &&
            ((cancelled_ && *cancelled_) || ((++reads_ >= kCheckReads || bytes_ >= kCheckBytes) && spent())))
            expired_ = true;
        bytes_ += bytes;
        return !expired_;
    }

  private:
    static constexpr int kCheckReads = 512;
    static constexpr qint64 kCheckBytes = 16 << 10;

    // Whether the thread's time is spent; counts the reads anew.
    bool spent() {
        reads_ = 0;
        bytes_ = 0;
        return threadSeconds() > end_;
    }

    const double end_;
    const std::atomic<bool>* cancelled_;
    bool expired_ = false;
    int reads_ = kCheckReads; // the first read looks at the clock
    qint64 bytes_ = 0;
};

// A file as a walk over it sees it, which gives no more bytes once `deadline` is reached: the walk then ends
// as at its end. Read a block at a time.
class DeadlineFile : public QIODevice {
  public:
    DeadlineFile(QIODevice& device, Deadline& deadline) : device_(device), deadline_(deadline) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return device_.size(); }
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && device_.seek(pos); }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        return deadline_.allows(maxSize) ? device_.read(data, maxSize) : -1;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QIODevice& device_;
    Deadline& deadline_;
};

// The copy of a picture as its reader reads it, which gives no more bytes once `deadline` is reached: a
// reader that reads as it decodes then ends at once, with an error or what it had. Buffered, unlike a
// QBuffer, so a reader that asks a byte at a time costs what it costs reading a file.
class DeadlineBuffer : public QIODevice {
  public:
    DeadlineBuffer(const QByteArray& bytes, Deadline& deadline) : bytes_(bytes), deadline_(deadline) {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return bytes_.size(); }

  protected:
    // Asked for once what was read before is used up, from pos().
    qint64 readData(char* data, qint64 maxSize) override {
        if (!deadline_.allows(maxSize)) return -1;
        const qint64 read = std::clamp<qint64>(bytes_.size() - pos(), 0, maxSize);
        memcpy(data, bytes_.constData() + pos(), size_t(read));
        return read;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    const QByteArray bytes_;
    Deadline& deadline_;
};

} // namespace

QImage PictureDecoder::read(const QString& path, const QSize& size, const std::atomic<bool>* cancelled,
                            double seconds) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("it cannot be opened: " + file.errorString().toStdString());
    // One deadline for all the reading: of the file into its copy, of the copy's header, and the decode.
    Deadline deadline(threadSeconds() + seconds, cancelled);
    // What a reader did once its device gave no more bytes is nothing to tell.
    const auto ended = [&] {
        if (!deadline.expired()) return false;
        if (cancelled && *cancelled) return true;
        throw Error("reading it takes more than " + QString::number(seconds).toStdString() +
                    " s of processor time");
    };
    std::optional<QByteArray> pixels;
    std::optional<PictureFormat::Plan> plan;
    std::optional<DeadlineBuffer> device;
    try {
        DeadlineFile source(file, deadline);
        pixels = PicturePixels::of(source);
        device.emplace(*pixels, deadline);
        plan = PictureFormat::plan(*pixels, *device, size);
    } catch (const Error&) {
        if (ended()) return QImage();
        throw;
    }
    if (ended()) return QImage();
    if (plan->bytes > MAX_BYTES)
        throw Error("decoding it takes more than " + std::to_string(MAX_BYTES >> 20) + " MiB");

    QImageReader reader(&*device, plan->format);
    reader.setAutoDetectImageFormat(false);
    // The JPEG reader and the PNG reader (8-bit colour) decode into the size asked for; the others decode
    // whole and are scaled by the reader.
    if (plan->size.isValid())
        reader.setScaledSize(plan->size.scaled(size, Qt::KeepAspectRatio).expandedTo({1, 1}));
    QImage read = reader.read();
    if (ended()) return QImage();
    if (read.isNull()) throw Error("it is damaged");
    return read.size() == read.size().scaled(size, Qt::KeepAspectRatio)
               ? read
               : read.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace client::desktop
