#include "client/desktop/pictureformat.h"

#include "client/core/bounds.h"

#include <QIODevice>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace client::desktop {

namespace {

const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);

bool fits(qint64 width, qint64 height) {
    return width > 0 && height > 0 && width <= PICTURE_MAX_SIDE && height <= PICTURE_MAX_SIDE;
}

quint32 be32(const QByteArray& bytes, int at) {
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

quint16 be16(const QByteArray& bytes, int at) {
    return qFromBigEndian<quint16>(bytes.constData() + at);
}

qint32 le32(const QByteArray& bytes, int at) {
    return qFromLittleEndian<qint32>(bytes.constData() + at);
}

// `size` scaled into `shown`, keeping its proportions; at least a pixel a side.
QSize fitted(const QSize& size, const QSize& shown) {
    return size.scaled(shown, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

qint64 pixels(const QSize& size) {
    return qint64(size.width()) * size.height();
}

// What decoding a PNG takes from its header (the first 29 bytes): the reader asked for the size `shown`
// decodes 8-bit colour without interlacing row by row into it; anything else whole, in 32 bits a pixel (64
// for 16-bit samples), and then as much again to scale it.
qint64 pngBytes(const QByteArray& head, const QSize& size, const std::optional<QSize>& shown) {
    const int depth = quint8(head[24]), colour = quint8(head[25]), interlace = quint8(head[28]);
    if (shown && (colour == 2 || colour == 6) && depth == 8 && interlace == 0)
        return 4 * pixels(fitted(size, *shown)) + 8 * qint64(size.width());
    return pixels(size) * (depth == 16 ? 16 : 8);
}

// An icon or cursor file: a six-byte head (0, type, count), then a 16-byte directory entry per picture, whose
// last four bytes are the offset of the picture's data: a whole PNG, or a bitmap header (width, then height
// doubled for the mask) and its rows. Every entry is checked, whichever one the reader takes; each is decoded
// whole. The most any entry takes, or none when one is too large.
std::optional<qint64> iconBytes(QIODevice& file) {
    const QByteArray head = file.read(6);
    const int count = head.size() == 6 ? qFromLittleEndian<quint16>(head.constData() + 4) : 0;
    const QByteArray directory = file.read(16 * count);
    if (count == 0 || directory.size() != 16 * count) return std::nullopt;
    qint64 most = 0;
    for (int entry = 0; entry < count; ++entry) {
        if (!file.seek(quint32(le32(directory, 16 * entry + 12)))) return std::nullopt;
        const QByteArray start = file.read(29);
        if (start.startsWith(kPng)) {
            if (start.size() < 29) return std::nullopt;
            const QSize size(int(std::min<quint32>(be32(start, 16), 1u << 30)),
                             int(std::min<quint32>(be32(start, 20), 1u << 30)));
            if (!fits(size.width(), size.height())) return std::nullopt;
            most = std::max(most, pngBytes(start, size, std::nullopt)); // the icon reader decodes it whole
        } else {
            if (start.size() < 12) return std::nullopt;
            const qint64 width = std::abs(qint64(le32(start, 4))),
                         height = std::abs(qint64(le32(start, 8))) / 2;
            if (!fits(width, height)) return std::nullopt;
            most = std::max(most, width * height * 8);
        }
    }
    return most;
}

// What decoding a JPEG takes, from walking its markers as a decoder does; none when it holds more than
// MAX_SCANS scans or no frame header. The reader decodes at the eighth nearest above the size shown, but a
// progressive picture keeps every coefficient of the whole picture (two bytes each) until its last scan.
std::optional<qint64> jpegBytes(const QByteArray& bytes, const QSize& size, const QSize& shown) {
    auto isMarker = [&bytes](int at) {
        const quint8 code = quint8(bytes[at + 1]);
        return quint8(bytes[at]) == 0xff && code != 0 && code != 0xff && (code & 0xf8) != 0xd0;
    };
    qint64 coefficients = 0;
    bool frame = false;
    int scans = 0;
    int at = 2;
    for (;;) {
        // A decoder skips whatever lies between segments up to the next marker; so does this walk, or such
        // bytes would hide the scans after them.
        while (at + 1 < bytes.size() && !isMarker(at))
            ++at;
        if (at + 4 > bytes.size()) break;
        const quint8 code = quint8(bytes[at + 1]);
        if (code == 0xd9) break;
        if (code == 0xd8 || code == 0x01) {
            at += 2;
            continue;
        }
        const int length = be16(bytes, at + 2);
        const bool startOfFrame =
            code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc;
        if (startOfFrame && length >= 8 && at + 2 + length <= bytes.size()) {
            frame = true;
            const int components = quint8(bytes[at + 9]);
            const bool progressive = code == 0xc2 || code == 0xc6 || code == 0xca || code == 0xce;
            int maxH = 1, maxV = 1;
            for (int c = 0; c < components && 10 + 3 * c + 2 <= length + 1; ++c) {
                const quint8 sampling = quint8(bytes[at + 11 + 3 * c]);
                maxH = std::max(maxH, sampling >> 4);
                maxV = std::max(maxV, sampling & 15);
            }
            if (progressive)
                for (int c = 0; c < components && 10 + 3 * c + 2 <= length + 1; ++c) {
                    const quint8 sampling = quint8(bytes[at + 11 + 3 * c]);
                    coefficients += 2 * pixels(size) * std::max(1, sampling >> 4) *
                                    std::max(1, sampling & 15) / (maxH * maxV);
                }
        }
        at += 2 + length;
        if (code == 0xda && ++scans > PictureFormat::MAX_SCANS) return std::nullopt;
    }
    if (!frame) return std::nullopt;
    const QSize target = fitted(size, shown);
    const double factor =
        std::min(double(size.width()) / target.width(), double(size.height()) / target.height());
    const int eighths = std::clamp(int(std::ceil(8 / factor)), 1, 8);
    const QSize decoded((size.width() * eighths + 7) / 8, (size.height() * eighths + 7) / 8);
    return coefficients + 4 * pixels(decoded) + 64 * qint64(size.width());
}

// The reader format of the file's first bytes, when it is one whose size is known before decoding.
QByteArray formatOf(const QByteArray& start) {
    if (start.startsWith(kPng)) return "png";
    if (start.startsWith("\xff\xd8\xff")) return "jpeg";
    if (start.startsWith("GIF87a") || start.startsWith("GIF89a")) return "gif";
    if (start.startsWith("BM")) return "bmp";
    if (start.startsWith(QByteArray("\0\0\1\0", 4))) return "ico";
    if (start.startsWith(QByteArray("\0\0\2\0", 4))) return "cur";
    return {};
}

std::optional<PictureFormat::Plan> planOf(QIODevice& file, const QSize& shown) {
    PictureFormat::Plan plan;
    plan.format = formatOf(file.peek(8));
    if (plan.format.isEmpty()) return std::nullopt;
    if (plan.format == "ico" || plan.format == "cur") {
        const std::optional<qint64> bytes = iconBytes(file);
        if (!bytes) return std::nullopt;
        plan.bytes = *bytes;
        return plan;
    }
    QSize stated;
    {
        QImageReader reader(&file, plan.format);
        reader.setAutoDetectImageFormat(false);
        stated = reader.size();
    }
    // A BMP whose rows run from the top down states a negative height.
    const qint64 width = stated.width(),
                 height = plan.format == "bmp" ? std::abs(qint64(stated.height())) : qint64(stated.height());
    if (!fits(width, height) || !file.seek(0)) return std::nullopt;
    plan.size = QSize(int(width), int(height));
    if (plan.format == "png") {
        const QByteArray head = file.peek(29);
        if (head.size() < 29) return std::nullopt;
        plan.bytes = pngBytes(head, plan.size, shown);
    } else if (plan.format == "jpeg") {
        const std::optional<qint64> bytes = jpegBytes(file.readAll(), plan.size, shown);
        if (!bytes) return std::nullopt;
        plan.bytes = *bytes;
    } else if (plan.format == "bmp") {
        // Up to 8 bits a pixel a byte each, and then 32 bits to scale; else 32 bits and a converted copy.
        const QByteArray head = file.peek(30);
        if (head.size() < 30) return std::nullopt;
        const int bits = qFromLittleEndian<quint16>(head.constData() + (le32(head, 14) == 12 ? 24 : 28));
        plan.bytes = pixels(plan.size) * (bits <= 8 ? 5 : 8);
    } else { // gif: the first frame whole, in 32 bits, and a converted copy to scale
        plan.bytes = pixels(plan.size) * 8;
    }
    return plan;
}

} // namespace

std::optional<PictureFormat::Plan> PictureFormat::plan(QIODevice& file, const QSize& shown) {
    if (!file.seek(0)) return std::nullopt;
    std::optional<Plan> plan = planOf(file, shown);
    file.seek(0);
    return plan;
}

} // namespace client::desktop
