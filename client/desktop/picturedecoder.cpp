#include "client/desktop/picturedecoder.h"

#include "client/desktop/pictureformat.h"
#include "client/desktop/picturepixels.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <time.h>

#include <optional>

namespace client::desktop {

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A device as a reader sees it, which gives no more bytes once the thread that decodes has spent its
// processor time or the decode is cancelled: a reader that reads as it decodes then ends at once, with an
// error or what it had.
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
        if (expired_ || threadSeconds() > end_ || (cancelled_ && *cancelled_)) {
            expired_ = true;
            return -1;
        }
        return device_.read(data, maxSize);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QIODevice& device_;
    const double end_;
    const std::atomic<bool>* cancelled_;
    bool expired_ = false;
};

} // namespace

QImage PictureDecoder::read(const QString& path, const QSize& size, const std::atomic<bool>* cancelled,
                            double seconds) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    // One deadline for all the reading: of the file into its copy, of the copy's header, and the decode.
    const double end = threadSeconds() + seconds;
    DeadlineDevice source(file, end, cancelled);
    const std::optional<QByteArray> pixels = PicturePixels::of(source);
    if (!pixels || source.expired()) return QImage();
    QBuffer buffer;
    buffer.setData(*pixels);
    buffer.open(QIODevice::ReadOnly);
    DeadlineDevice device(buffer, end, cancelled);
    const std::optional<PictureFormat::Plan> plan = PictureFormat::plan(*pixels, device, size);
    if (!plan || device.expired() || plan->bytes > MAX_BYTES) return QImage();

    QImageReader reader(&device, plan->format);
    reader.setAutoDetectImageFormat(false);
    // The JPEG reader and the PNG reader (8-bit colour) decode into the size asked for; the others decode
    // whole and are scaled by the reader.
    if (plan->size.isValid())
        reader.setScaledSize(plan->size.scaled(size, Qt::KeepAspectRatio).expandedTo({1, 1}));
    QImage read = reader.read();
    if (device.expired() || read.isNull()) return QImage();
    return read.size() == read.size().scaled(size, Qt::KeepAspectRatio)
               ? read
               : read.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace client::desktop
