#include "client/desktop/picturedecoder.h"

#include "client/core/error.h"
#include "client/desktop/pictureformat.h"
#include "client/desktop/picturepixels.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <time.h>

#include <algorithm>
#include <optional>
#include <string>

namespace client::desktop {

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A device as a reader sees it, which gives no more bytes once the thread that decodes has spent its
// processor time or the decode is cancelled: a reader that reads as it decodes then ends at once, with an
// error or what it had. Reading the thread's clock is a system call that costs more than a small read
// (a reader of run-length bitmaps asks a few bytes at a time): the clock is read every kCheckCalls reads or
// kCheckBytes bytes, whichever comes first, so the deadline is met within what that much reading decodes (a
// millisecond or so). The cancel is looked at every read.
class DeadlineDevice : public QIODevice {
  public:
    DeadlineDevice(QIODevice& device, double end, const std::atomic<bool>* cancelled)
        : device_(device), end_(end), cancelled_(cancelled) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool expired() const { return expired_; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return device_.size(); }
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && device_.seek(pos); }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (!expired_ && ((cancelled_ && *cancelled_) ||
                          ((++calls_ >= kCheckCalls || bytes_ >= kCheckBytes) && spent()))) {
            expired_ = true;
        }
        if (expired_) return -1;
        const qint64 read = device_.read(data, maxSize);
        bytes_ += std::max<qint64>(read, 0);
        return read;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    static constexpr int kCheckCalls = 512;
    static constexpr qint64 kCheckBytes = 16 << 10;

    // Whether the thread's time is spent; counts the reads anew.
    bool spent() {
        calls_ = 0;
        bytes_ = 0;
        return threadSeconds() > end_;
    }

    QIODevice& device_;
    const double end_;
    const std::atomic<bool>* cancelled_;
    bool expired_ = false;
    int calls_ = kCheckCalls; // the first read looks at the clock
    qint64 bytes_ = 0;
};

} // namespace

QImage PictureDecoder::read(const QString& path, const QSize& size, const std::atomic<bool>* cancelled,
                            double seconds) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("it cannot be opened: " + file.errorString().toStdString());
    // One deadline for all the reading: of the file into its copy, of the copy's header, and the decode.
    const double end = threadSeconds() + seconds;
    DeadlineDevice source(file, end, cancelled);
    // What a reader did once its device gave no more bytes is nothing to tell.
    const auto ended = [&](const DeadlineDevice& device) {
        if (!device.expired()) return false;
        if (cancelled && *cancelled) return true;
        throw Error("reading it takes more than " + QString::number(seconds).toStdString() +
                    " s of processor time");
    };
    std::optional<QByteArray> pixels;
    try {
        pixels = PicturePixels::of(source);
    } catch (const Error&) {
        if (ended(source)) return QImage();
        throw;
    }
    if (ended(source)) return QImage();
    QBuffer buffer;
    buffer.setData(*pixels);
    buffer.open(QIODevice::ReadOnly);
    DeadlineDevice device(buffer, end, cancelled);
    std::optional<PictureFormat::Plan> plan;
    try {
        plan = PictureFormat::plan(*pixels, device, size);
    } catch (const Error&) {
        if (ended(device)) return QImage();
        throw;
    }
    if (ended(device)) return QImage();
    if (plan->bytes > MAX_BYTES)
        throw Error("decoding it takes more than " + std::to_string(MAX_BYTES >> 20) + " MiB");

    QImageReader reader(&device, plan->format);
    reader.setAutoDetectImageFormat(false);
    // The JPEG reader and the PNG reader (8-bit colour) decode into the size asked for; the others decode
    // whole and are scaled by the reader.
    if (plan->size.isValid())
        reader.setScaledSize(plan->size.scaled(size, Qt::KeepAspectRatio).expandedTo({1, 1}));
    QImage read = reader.read();
    if (ended(device)) return QImage();
    if (read.isNull()) throw Error("it is damaged");
    return read.size() == read.size().scaled(size, Qt::KeepAspectRatio)
               ? read
               : read.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace client::desktop
