// The processor time of a card's picture against Qt's own reading of the same file, for the kinds whose
// reader reads a few bytes at a time or walks many pieces: a photograph as a run-length BMP (2400 x 1600,
// read a byte at a time), a PNG of many small data chunks (1200 x 900 in chunks of 16 bytes), a progressive
// JPEG (2400 x 1600) and an icon (a 256 x 256 PNG entry and two bitmaps). The card's path is
// PictureDecoder::read: the copy of the file, its plan, the decode under the deadline, the scale. Qt's
// reading is QImageReader on the file asked for the same size (a reader that cannot decode into it scales
// after). Each is the least thread processor time of the runs; the goal is at most 1.3 times Qt's.
//
//   build/bench/bench-desktop-pictures [runs]

#include "client/core/error.h"
#include "client/desktop/picturedecoder.h"
#include "support/png.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

const QSize kShown(160, 160);

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The least processor time of `runs` runs of `work`.
double least(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double start = threadSeconds();
        work();
        best = std::min(best, threadSeconds() - start);
    }
    return best;
}

QImage pattern(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb((x * 3 + y) & 0xff, (x ^ y) & 0xff, (y * 5) & 0xff));
    return picture;
}

// `png` with its coded data cut into data chunks of `size` bytes.
QByteArray smallDataChunks(const QByteArray& png, int size) {
    QByteArray data, others;
    int at = 8;
    QByteArray head = png.left(8);
    while (at + 12 <= png.size()) {
        const int length = int(qFromBigEndian<quint32>(png.constData() + at));
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "IDAT")
            data += png.mid(at + 8, length);
        else if (type != "IEND")
            head += png.mid(at, 12 + length);
        at += 12 + length;
    }
    for (int from = 0; from < data.size(); from += size)
        head += kvmr::test::pngChunk("IDAT", data.mid(from, size));
    return head + kvmr::test::pngChunk("IEND", QByteArray());
}

QImage qtReading(const QString& path) {
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid()) reader.setScaledSize(size.scaled(kShown, Qt::KeepAspectRatio).expandedTo({1, 1}));
    const QImage read = reader.read();
    return size.isValid() ? read : read.scaled(kShown, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char folder[] = "/tmp/kvmr-bench-pictures-XXXXXX";
    const std::string dir = mkdtemp(folder);
    const struct {
        const char* name;
        QByteArray bytes;
    } pictures[] = {
        {"run-length BMP 2400 x 1600", kvmr::test::runsBmp(2400, 1600)},
        {"PNG 1200 x 900 in data chunks of 16 bytes",
         smallDataChunks(kvmr::test::pngBytes(pattern(1200, 900)), 16)},
        {"progressive JPEG 2400 x 1600", kvmr::test::jpegBytes(pattern(2400, 1600), true)},
        {"icon of a 256 PNG and two bitmaps",
         kvmr::test::iconOf({kvmr::test::pngBytes(pattern(256, 256)), kvmr::test::iconBitmap(48),
                             kvmr::test::iconBitmap(32)})},
    };
    std::printf("%-44s %10s %10s %10s %7s\n", "picture", "bytes", "card s", "Qt s", "ratio");
    for (const auto& picture : pictures) {
        const QString path = QString::fromStdString(dir + "/" + picture.name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(picture.bytes);
        file.close();
        QSize shown;
        const double card = least(runs, [&] {
            try {
                shown = client::desktop::PictureDecoder::read(path, kShown).size();
            } catch (const client::Error& e) {
                std::printf("  %s: %s\n", picture.name, e.what());
            }
        });
        QSize read;
        const double qt = least(runs, [&] { read = qtReading(path).size(); });
        std::printf("%-44s %10d %10.4f %10.4f %7.2f%s\n", picture.name, int(picture.bytes.size()), card, qt,
                    card / qt, shown == read ? "" : "  (not the same size)");
        QFile::remove(path);
    }
    rmdir(dir.c_str());
    return 0;
}
