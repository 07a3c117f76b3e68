#pragma once
// Pictures as the bytes a test broker serves: PNG, huge PNG written without ever holding the picture, an
// icon file around a PNG, the large or slow pictures of other formats a hostile broker may send, and texts,
// profiles and comments put into a picture.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <zlib.h>

#include <vector>

namespace kvmr::test {

inline QByteArray be32Bytes(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A PNG chunk of `type` holding `data`, with its CRC.
inline QByteArray pngChunk(const char* type, const QByteArray& data) {
    const QByteArray typed = QByteArray(type) + data;
    return be32Bytes(quint32(data.size())) + typed +
           be32Bytes(
               quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

inline QByteArray pngBytes(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A valid PNG of `width` x `height` pixels, all zero (black, transparent where there is alpha), written row
// by row without ever holding the picture. `colourType` and `bitDepth` as in the PNG header (4 and 8: grey
// with alpha; 6 and 16: RGBA of 16 bits a channel, eight bytes a pixel decoded); `interlaced` writes the
// seven passes.
inline QByteArray blankPng(int width, int height, int colourType = 4, int bitDepth = 8,
                           bool interlaced = false) {
    const int channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
    const qint64 bitsPerPixel = qint64(channels) * bitDepth;
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_RLE);
    QByteArray compressed, out(1 << 16, '\0');
    auto feed = [&](const QByteArray& row, bool last) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        stream.avail_in = uInt(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out.constData(), out.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    };
    // Adam7: the first column and row of each pass, and its steps.
    struct Pass {
        int x, y, dx, dy;
    };
    const std::vector<Pass> passes =
        interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                   : std::vector<Pass>{{0, 0, 1, 1}};
    for (const Pass& pass : passes) {
        const int columns = width > pass.x ? (width - pass.x + pass.dx - 1) / pass.dx : 0;
        const int rows = height > pass.y ? (height - pass.y + pass.dy - 1) / pass.dy : 0;
        if (columns == 0) continue;
        const QByteArray row(int(1 + (columns * bitsPerPixel + 7) / 8), '\0'); // filter byte, then pixels
        for (int y = 0; y < rows; ++y)
            feed(row, false);
    }
    feed(QByteArray(), true);
    deflateEnd(&stream);
    const QByteArray header = be32Bytes(quint32(width)) + be32Bytes(quint32(height)) + char(bitDepth) +
                              char(colourType) + QByteArray(2, '\0') + char(interlaced ? 1 : 0);
    return QByteArray("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header) + pngChunk("IDAT", compressed) +
           pngChunk("IEND", QByteArray());
}

// The chunks of text or colour profile a PNG may carry, of which a reader inflates all but tEXt.
enum class PngText { Plain, Compressed, International, Profile };

// A chunk of `kind` whose text (or profile) is `size` bytes: of letters, or for a profile a header its reader
// takes for an RGB one and zeros; a text compressed, or a profile, a few KB for megabytes.
inline QByteArray pngText(PngText kind, int size) {
    QByteArray text(size, 'a');
    if (kind == PngText::Profile) {
        text.fill('\0');
        qToBigEndian(quint32(size), text.data());
        text.replace(12, 12, "mntrRGB XYZ ");
        text.replace(36, 4, "acsp");
    }
    if (kind == PngText::Plain) return pngChunk("tEXt", QByteArray("Comment", 8) + text);
    const QByteArray compressed = qCompress(text, 9).mid(4); // zlib's own stream, without Qt's size
    switch (kind) {
    case PngText::Compressed:
        return pngChunk("zTXt", QByteArray("Comment\0\0", 9) + compressed);
    case PngText::International:
        return pngChunk("iTXt", QByteArray("Comment\0\1\0en\0\0", 14) + compressed);
    default:
        return pngChunk("iCCP", QByteArray("Profile\0\0", 9) + compressed);
    }
}

// `png` with `chunks` put before its pixel data, or after it.
inline QByteArray withChunks(QByteArray png, const QByteArray& chunks, bool afterData) {
    return png.insert(afterData ? png.size() - 12 : png.indexOf("IDAT") - 4, chunks);
}

// A valid PNG of `side` x `side` transparent pixels, grey with alpha, which a reader decodes to four bytes a
// pixel: at 16000 about 1 MB that decodes to a gigabyte.
inline QByteArray hugePng(int side) {
    return blankPng(side, side);
}

// An icon (`type` 1) or cursor (2) file holding `pictures` (PNGs, or bitmaps as iconBitmap makes them), whose
// directory says 256 x 256 of each whatever it holds.
inline QByteArray iconOf(const std::vector<QByteArray>& pictures, int type = 1) {
    const int count = int(pictures.size());
    QByteArray file(6 + 16 * count, '\0');
    qToLittleEndian(quint16(type), file.data() + 2);
    qToLittleEndian(quint16(count), file.data() + 4);
    for (int i = 0; i < count; ++i) {
        char* entry = file.data() + 6 + 16 * i;
        qToLittleEndian(quint16(1), entry + 4);  // planes
        qToLittleEndian(quint16(32), entry + 6); // bits a pixel
        qToLittleEndian(quint32(pictures[size_t(i)].size()), entry + 8);
        qToLittleEndian(quint32(file.size()), entry + 12);
        file += pictures[size_t(i)];
    }
    // Each offset so far counts the directory alone.
    for (int i = 0, at = 0; i < count; at += pictures[size_t(i)].size(), ++i)
        qToLittleEndian(quint32(6 + 16 * count + at), file.data() + 6 + 16 * i + 12);
    return file;
}

inline QByteArray iconHolding(const QByteArray& png, int type = 1) {
    return iconOf({png}, type);
}

// An icon of `entries` directory entries that all point at one `picture`.
inline QByteArray iconSharing(int entries, const QByteArray& picture) {
    QByteArray file = iconHolding(picture);
    const QByteArray entry = file.mid(6, 16);
    qToLittleEndian(quint16(entries), file.data() + 4);
    file.remove(6, 16);
    QByteArray directory = entry.repeated(entries);
    for (int i = 0; i < entries; ++i)
        qToLittleEndian(quint32(6 + 16 * entries), directory.data() + 16 * i + 12);
    return file.insert(6, directory);
}

// An icon of 48 000 directory entries that all point at one PNG of 1 x 1 pixels holding 1350 empty text
// chunks: 784 KB, whose entries each walk the same 16 KB.
inline QByteArray sharedEntryIcon() {
    return iconSharing(48000,
                       withChunks(blankPng(1, 1, 6), pngChunk("tEXt", QByteArray()).repeated(1350), false));
}

// `jpeg` with `count` segments of `marker` (0xfe: a comment; 0xe1, 0xe2: Exif, colour profile) after its
// start, each holding `data` (at most 65533 bytes).
inline QByteArray withSegments(const QByteArray& jpeg, quint8 marker, const QByteArray& data, int count) {
    QByteArray segment(4, '\0');
    segment[0] = '\xff';
    segment[1] = char(marker);
    qToBigEndian(quint16(2 + data.size()), segment.data() + 2);
    return jpeg.left(2) + (segment + data).repeated(count) + jpeg.mid(2);
}

// `picture` as a JPEG in one scan, or progressive.
inline QByteArray jpegBytes(const QImage& picture, bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(picture);
    return bytes;
}

// A progressive JPEG of `side` x `side` in one grey whose smallest scan is repeated until it holds `scans`
// scans: each repeat is a few dozen bytes that a decoder walks the whole picture for. Grey: one component,
// the least memory a progressive picture of that size takes to decode.
inline QByteArray manyScanJpeg(int side, int scans) {
    QImage picture(side, side, QImage::Format_Grayscale8);
    picture.fill(QColor(90, 90, 90));
    const QByteArray bytes = jpegBytes(picture, true);
    // Each scan: from its header to the end of its data. Its repeats follow it, before any table it uses
    // is defined anew.
    std::vector<std::pair<int, int>> pieces;
    int at = 2;
    while (at + 4 <= bytes.size() && quint8(bytes[at]) == 0xff) {
        const quint8 marker = quint8(bytes[at + 1]);
        if (marker == 0xd9) break;
        const int start = at;
        at += 2 + qFromBigEndian<quint16>(bytes.constData() + at + 2);
        if (marker != 0xda) continue;
        while (at + 1 < bytes.size() && !(quint8(bytes[at]) == 0xff && quint8(bytes[at + 1]) != 0 &&
                                          (quint8(bytes[at + 1]) & 0xf8) != 0xd0))
            ++at;
        pieces.push_back({start, at});
    }
    std::pair<int, int> smallest = pieces.front();
    for (const auto& piece : pieces)
        if (piece.second - piece.first < smallest.second - smallest.first) smallest = piece;
    const QByteArray scan = bytes.mid(smallest.first, smallest.second - smallest.first);
    const int repeats = std::max(0, scans - int(pieces.size()));
    return bytes.left(smallest.second) + scan.repeated(repeats) + bytes.mid(smallest.second);
}

// The 54 bytes that begin a BMP: file header, then a 40-byte picture header.
inline QByteArray bmpHead(int width, int height, int bits, int compression, int dataOffset, int dataSize,
                          int colours = 0) {
    QByteArray head("BM");
    auto le = [&head](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            head += char((value >> (8 * i)) & 0xff);
    };
    le(quint32(dataOffset + dataSize), 4);
    le(0, 4);
    le(quint32(dataOffset), 4);
    le(40, 4);
    le(quint32(width), 4);
    le(quint32(height), 4); // negative: rows from the top down
    le(1, 2);
    le(quint32(bits), 2);
    le(quint32(compression), 4);
    le(quint32(dataSize), 4);
    le(0, 4);
    le(0, 4);
    le(quint32(colours), 4);
    le(0, 4);
    return head;
}

// A BMP of `width` x `height` pixels of `bits` each, all zero, uncompressed, with `colours` colours in its
// table (0: none, or all its bits allow).
inline QByteArray plainBmp(int width, int height, int bits, int colours = 0) {
    const int table = bits <= 8 ? 4 * (colours ? colours : 1 << bits) : 0;
    const int stride = (width * bits + 31) / 32 * 4;
    return bmpHead(width, height, bits, 0, 54 + table, stride * height, colours) +
           QByteArray(table + stride * height, '\0');
}

// An icon's bitmap entry: the picture header of a BMP of `side` x `side` pixels of 32 bits (its height
// doubled for the mask), its rows and its mask, all zero.
inline QByteArray iconBitmap(int side) {
    const int mask = (side + 31) / 32 * 4 * side;
    return bmpHead(side, 2 * side, 32, 0, 54, 4 * side * side + mask).mid(14) +
           QByteArray(4 * side * side + mask, '\0');
}

// A BMP of 8 bits a pixel, run-length coded, of `side` x `side` pixels all of colour 0: a few KiB that a
// reader decodes whole.
inline QByteArray rleBmp(int side) {
    QByteArray rows;
    for (int y = 0; y < side; ++y)
        rows += QByteArray("\0\0", 2); // end of line
    rows += QByteArray("\0\1", 2);     // end of picture
    const int colours = 256, offset = 14 + 40 + 4 * colours;
    return bmpHead(side, side, 8, /*run-length, 8 bits*/ 1, offset, rows.size(), colours) +
           QByteArray(4 * colours, '\0') + rows;
}

// A BMP of 8 bits a pixel, run-length coded as a photograph is: `width` x `height` pixels in runs of two,
// each of another colour. Its reader reads each run a byte at a time: millions of reads of one byte.
inline QByteArray runsBmp(int width, int height) {
    QByteArray rows;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2)
            rows += QByteArray(1, '\2') + char((x * 7 + y * 3) & 0xff);
        rows += QByteArray("\0\0", 2); // end of line
    }
    rows += QByteArray("\0\1", 2); // end of picture
    QByteArray colours;
    for (int i = 0; i < 256; ++i)
        colours += QByteArray(1, char(i)) + char(255 - i) + char(i / 2) + '\0';
    const int offset = 14 + 40 + colours.size();
    return bmpHead(width, height, 8, /*run-length, 8 bits*/ 1, offset, rows.size(), 256) + colours + rows;
}

// A BMP of 24 bits a pixel whose rows run from the top down (a negative height): `picture` as it is.
inline QByteArray topDownBmp(const QImage& picture) {
    const int stride = (picture.width() * 3 + 3) & ~3;
    QByteArray file = bmpHead(picture.width(), -picture.height(), 24, 0, 54, stride * picture.height());
    for (int y = 0; y < picture.height(); ++y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            row[3 * x] = char(qBlue(pixel));
            row[3 * x + 1] = char(qGreen(pixel));
            row[3 * x + 2] = char(qRed(pixel));
        }
        file += row;
    }
    return file;
}

// One frame of a GIF, all of colour 0: where it lies on the logical screen (it may pass its edges), whether
// colour 0 is transparent, its disposal (3: the screen under it is restored after it), and the size of a
// colour table of its own, given as a table's size field (0 to 7: 2 to 256 colours; -1: none, the global
// one serves).
struct GifFrame {
    int left = 0, top = 0, width = 1, height = 1;
    bool transparent = false;
    int disposal = 0;
    int localTable = -1;
};

// A GIF whose logical screen is `width` x `height` holding `frames`, the LZW codes of each written for its
// one run of colour 0: a few KiB for a frame of millions of pixels.
inline QByteArray gifOf(int width, int height, const std::vector<GifFrame>& frames) {
    QByteArray file("GIF89a");
    auto le16 = [&file](int value) {
        file += char(value & 0xff);
        file += char((value >> 8) & 0xff);
    };
    le16(width);
    le16(height);
    file += char(0x81); // a global table of 4 colours
    file += QByteArray(2, '\0');
    file += QByteArray("\0\0\0\xff\xff\xff\0\0\0\0\0\0", 12);
    for (const GifFrame& frame : frames) {
        if (frame.transparent || frame.disposal) {
            file += QByteArray("\x21\xf9\x04", 3);
            file += char((frame.disposal << 2) | (frame.transparent ? 1 : 0));
            file += QByteArray(4, '\0'); // no delay, colour 0, end of blocks
        }
        file += ',';
        le16(frame.left);
        le16(frame.top);
        le16(frame.width);
        le16(frame.height);
        if (frame.localTable < 0) {
            file += '\0';
        } else {
            file += char(0x80 | frame.localTable);
            file += QByteArray(3 << (frame.localTable + 1), '\0');
        }
        const int minimum = 2, clear = 1 << minimum, end = clear + 1;
        file += char(minimum);
        QByteArray data;
        quint32 bits = 0;
        int held = 0, codeWidth = minimum + 1, next = end + 1;
        auto put = [&](int code) {
            bits |= quint32(code) << held;
            held += codeWidth;
            while (held >= 8) {
                data += char(bits & 0xff);
                bits >>= 8;
                held -= 8;
            }
            if (next >= (1 << codeWidth) && codeWidth < 12) ++codeWidth;
        };
        put(clear);
        // In a run of one colour the code of a run of k pixels is known: 0 for one, end + k - 1 for k >= 2.
        qint64 left = qint64(frame.width) * frame.height;
        int longest = 1;
        while (left > 0) {
            const int run = int(std::min<qint64>(left, longest));
            put(run == 1 ? 0 : end + run - 1);
            left -= run;
            if (next >= 4095) {
                put(clear);
                codeWidth = minimum + 1;
                next = end + 1;
                longest = 1;
            } else {
                ++next;
                longest = std::min(longest + 1, next - end);
            }
        }
        put(end);
        if (held > 0) data += char(bits & 0xff);
        for (int at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            file += char(block.size());
            file += block;
        }
        file += '\0';
    }
    file += ';';
    return file;
}

// A GIF of `side` x `side` pixels all of colour 0.
inline QByteArray blankGif(int side) {
    return gifOf(side, side, {{0, 0, side, side}});
}

} // namespace kvmr::test
