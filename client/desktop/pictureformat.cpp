#include "client/desktop/pictureformat.h"

#include "client/core/bounds.h"
#include "client/core/error.h"

#include <QIODevice>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace client::desktop {

namespace {

Error damaged() {
    return Error("it is damaged");
}

// Throws unless a picture of `width` x `height` may be decoded.
void fit(qint64 width, qint64 height) {
    if (width <= 0 || height <= 0) throw damaged();
    if (width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE)
        throw Error("it is larger than " + std::to_string(PICTURE_MAX_SIDE) + " pixels a side");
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

int le16(const QByteArray& bytes, qint64 at) {
    return qFromLittleEndian<quint16>(bytes.constData() + at);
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

// An icon or cursor file: a six-byte head (0, type, count), then a 16-byte directory entry per picture: its
// width and height (0 for more than 255), ..., its byte count and the offset of its data: a whole PNG, or a
// bitmap header (width, then height doubled for the mask) and its rows. The reader sizes a bitmap by the
// entry's sides, or its header's where those are 0. Every entry is counted, whichever one the reader takes;
// each is decoded whole. The most any entry takes; throws when one is too large or lies past the end.
qint64 iconBytes(const QByteArray& bytes) {
    const int count = bytes.size() >= 6 ? le16(bytes, 4) : 0;
    if (count == 0 || bytes.size() < 6 + 16 * count) throw damaged();
    qint64 most = 0;
    for (int entry = 0; entry < count; ++entry) {
        const int fields = 6 + 16 * entry;
        const qint64 size = quint32(le32(bytes, fields + 8)), offset = quint32(le32(bytes, fields + 12));
        if (offset >= bytes.size() || size > bytes.size() - offset) throw damaged();
        const QByteArray start = bytes.mid(int(offset), 29);
        if (start.startsWith(PictureFormat::PNG_SIGNATURE)) {
            if (start.size() < 29) throw damaged();
            const QSize side(int(std::min<quint32>(be32(start, 16), 1u << 30)),
                             int(std::min<quint32>(be32(start, 20), 1u << 30)));
            fit(side.width(), side.height());
            most = std::max(most, pngBytes(start, side, std::nullopt)); // the icon reader decodes it whole
        } else {
            if (start.size() < 12) throw damaged();
            const quint8 statedWidth = quint8(bytes[fields]), statedHeight = quint8(bytes[fields + 1]);
            const qint64 width = statedWidth ? statedWidth : std::abs(qint64(le32(start, 4))),
                         height = statedHeight ? statedHeight : std::abs(qint64(le32(start, 8))) / 2;
            fit(width, height);
            most = std::max(most, width * height * 8);
        }
    }
    return most;
}

// What decoding a GIF takes, from walking its blocks up to its first frame, the one the reader reads for a
// card. The reader makes its logical screen a 32-bit image, whatever size it states (its first frame's): the
// header's, where a side of 0 is the first frame's far edge. It composes the frame onto it, cut at its edges;
// when the screen is to be restored after the frame (disposal 3) it keeps a copy of the screen under it; a
// frame with a transparent colour makes the screen one with transparency, copied once more, premultiplied,
// to scale. Those are said by the last graphic control extension before the frame; the frames after it are
// not read. Throws when the screen is larger than PICTURE_MAX_SIDE a side or the file holds no frame.
PictureFormat::Plan gifPlan(const QByteArray& bytes, const QSize& shown) {
    if (bytes.size() < 13) throw damaged();
    qint64 width = le16(bytes, 6), height = le16(bytes, 8);
    fit(std::max<qint64>(width, 1), std::max<qint64>(height, 1));
    bool transparent = false;
    int disposal = 0;
    const quint8 global = quint8(bytes[10]);
    for (qint64 at = 13 + (global & 0x80 ? 3 << ((global & 7) + 1) : 0); at + 2 <= bytes.size();) {
        const char introducer = bytes[int(at)];
        if (introducer == ',' && at + 10 <= bytes.size()) {
            const qint64 left = le16(bytes, at + 1), top = le16(bytes, at + 3);
            const qint64 right = left + le16(bytes, at + 5), bottom = top + le16(bytes, at + 7);
            width = width ? width : right;
            height = height ? height : bottom;
            fit(width, height);
            const auto cut = [](qint64 from, qint64 to, qint64 side) {
                return std::min(side - 1, to - 1) - std::min(side - 1, from) + 1;
            };
            const qint64 restored = disposal == 3 ? cut(left, right, width) * cut(top, bottom, height) : 0;
            PictureFormat::Plan plan;
            plan.format = "gif";
            plan.size = QSize(int(width), int(height));
            plan.bytes = pixels(plan.size) * (transparent ? 8 : 4) + 4 * restored +
                         4 * pixels(fitted(plan.size, shown));
            return plan;
        }
        if (introducer != '!') break;
        // A graphic control extension: the transparent colour and disposal of the frame after it.
        if (quint8(bytes[int(at) + 1]) == 0xf9 && at + 4 <= bytes.size() && bytes[int(at) + 2] == 4) {
            const quint8 packed = quint8(bytes[int(at) + 3]);
            transparent = packed & 1;
            disposal = (packed >> 2) & 7;
        }
        // Past the extension's data sub-blocks.
        for (at += 2; at < bytes.size();) {
            const int length = quint8(bytes[int(at)]);
            at += 1 + length;
            if (length == 0) break;
        }
    }
    throw damaged();
}

// What decoding a JPEG takes, from walking its markers as a decoder does; throws when it holds more than
// MAX_SCANS scans or no frame header. The reader decodes at the eighth nearest above the size shown, but a
// picture in several scans (progressive, or whose first scan holds fewer components than the frame) keeps
// every coefficient of the whole picture (two bytes each, in whole blocks of each component's units) until
// its last scan.
qint64 jpegBytes(const QByteArray& bytes, const QSize& size, const QSize& shown) {
    auto isMarker = [&bytes](int at) {
        const quint8 code = quint8(bytes[at + 1]);
        return quint8(bytes[at]) == 0xff && code != 0 && code != 0xff && (code & 0xf8) != 0xd0;
    };
    qint64 coefficients = 0;
    bool frame = false, progressive = false;
    int components = 0, scans = 0, firstScan = 0;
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
        if (startOfFrame && length >= 8 && at + 2 + length <= bytes.size() && !frame) {
            frame = true;
            components = quint8(bytes[at + 9]);
            progressive = code == 0xc2 || code == 0xc6 || code == 0xca || code == 0xce;
            int maxH = 1, maxV = 1;
            for (int c = 0; c < components && 10 + 3 * c + 2 <= length + 1; ++c) {
                const quint8 sampling = quint8(bytes[at + 11 + 3 * c]);
                maxH = std::max(maxH, sampling >> 4);
                maxV = std::max(maxV, sampling & 15);
            }
            // A component's blocks: its share of the picture's, rounded up to whole units of it.
            const auto blocks = [](qint64 side, int factor, int most) {
                const qint64 count = (side * factor + 8 * most - 1) / (8 * most);
                return (count + factor - 1) / factor * factor;
            };
            for (int c = 0; c < components && 10 + 3 * c + 2 <= length + 1; ++c) {
                const quint8 sampling = quint8(bytes[at + 11 + 3 * c]);
                const int h = std::max(1, sampling >> 4), v = std::max(1, sampling & 15);
                coefficients += 128 * blocks(size.width(), h, maxH) * blocks(size.height(), v, maxV);
            }
        }
        if (code == 0xda) {
            if (scans == 0 && at + 4 < bytes.size()) firstScan = quint8(bytes[at + 4]);
            if (++scans > PictureFormat::MAX_SCANS)
                throw Error("it is a JPEG of more than " + std::to_string(PictureFormat::MAX_SCANS) +
                            " scans");
        }
        at += 2 + length;
    }
    if (!frame) throw damaged();
    const QSize target = fitted(size, shown);
    const double factor =
        std::min(double(size.width()) / target.width(), double(size.height()) / target.height());
    const int eighths = std::clamp(int(std::ceil(8 / factor)), 1, 8);
    const QSize decoded((size.width() * eighths + 7) / 8, (size.height() * eighths + 7) / 8);
    const bool severalScans = progressive || firstScan < components;
    return (severalScans ? coefficients : 0) + 4 * pixels(decoded) + 64 * qint64(size.width());
}

PictureFormat::Plan planOf(const QByteArray& copy, QIODevice& device, const QSize& shown) {
    PictureFormat::Plan plan;
    plan.format = PictureFormat::format(copy.left(8));
    if (plan.format.isEmpty()) throw damaged();
    if (plan.format == "ico" || plan.format == "cur") {
        plan.bytes = iconBytes(copy);
        return plan;
    }
    if (plan.format == "gif") return gifPlan(copy, shown);
    QSize stated;
    {
        QImageReader reader(&device, plan.format);
        reader.setAutoDetectImageFormat(false);
        stated = reader.size();
    }
    // A BMP whose rows run from the top down states a negative height.
    const qint64 width = stated.width(),
                 height = plan.format == "bmp" ? std::abs(qint64(stated.height())) : qint64(stated.height());
    fit(width, height);
    plan.size = QSize(int(width), int(height));
    if (plan.format == "png") {
        if (copy.size() < 29) throw damaged();
        plan.bytes = pngBytes(copy, plan.size, shown);
    } else if (plan.format == "jpeg") {
        plan.bytes = jpegBytes(copy, plan.size, shown);
    } else { // bmp
        // Up to 8 bits a pixel a byte each, and then 32 bits to scale; else 32 bits and a converted copy.
        if (copy.size() < 30) throw damaged();
        const int bits = le16(copy, le32(copy, 14) == 12 ? 24 : 28);
        plan.bytes = pixels(plan.size) * (bits <= 8 ? 5 : 8);
    }
    return plan;
}

} // namespace

PictureFormat::Plan PictureFormat::plan(const QByteArray& pixels, QIODevice& device, const QSize& shown) {
    if (!device.seek(0)) throw damaged();
    Plan plan = planOf(pixels, device, shown);
    device.seek(0);
    plan.bytes += pixels.size();
    return plan;
}

QByteArray PictureFormat::format(const QByteArray& start) {
    if (start.startsWith(PictureFormat::PNG_SIGNATURE)) return "png";
    if (start.startsWith("\xff\xd8\xff")) return "jpeg";
    if (start.startsWith("GIF87a") || start.startsWith("GIF89a")) return "gif";
    if (start.startsWith("BM")) return "bmp";
    if (start.startsWith(QByteArray("\0\0\1\0", 4))) return "ico";
    if (start.startsWith(QByteArray("\0\0\2\0", 4))) return "cur";
    return {};
}

} // namespace client::desktop
