#pragma once
// Pictures as the bytes a test broker serves: PNG, huge PNG written without ever holding the picture, and an
// icon file around a PNG.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <zlib.h>

namespace kvmr::test {

inline QByteArray pngBytes(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A valid PNG of `side` x `side` transparent pixels, grey with alpha, which a reader decodes to four bytes a
// pixel: at 16000 about 1 MB that decodes to a gigabyte.
inline QByteArray hugePng(int side) {
    auto be32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray typed = QByteArray(type) + data;
        return be32(quint32(data.size())) + typed +
               be32(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
    };
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_RLE);
    QByteArray row(1 + 2 * side, '\0'); // filter byte, then grey and alpha per pixel
    QByteArray compressed, out(1 << 16, '\0');
    for (int y = 0; y <= side; ++y) {
        const bool last = y == side;
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : uInt(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out.constData(), out.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    const QByteArray header =
        be32(quint32(side)) + be32(quint32(side)) + QByteArray("\x08\x04\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) + chunk("IDAT", compressed) +
           chunk("IEND", QByteArray());
}

// An icon (`type` 1) or cursor (2) file of one entry holding `png`, whose directory says 256 x 256 whatever
// the PNG holds.
inline QByteArray iconHolding(const QByteArray& png, int type = 1) {
    QByteArray file(6 + 16, '\0');
    qToLittleEndian(quint16(type), file.data() + 2);
    qToLittleEndian(quint16(1), file.data() + 4);
    qToLittleEndian(quint16(1), file.data() + 6 + 4);  // planes
    qToLittleEndian(quint16(32), file.data() + 6 + 6); // bits a pixel
    qToLittleEndian(quint32(png.size()), file.data() + 6 + 8);
    qToLittleEndian(quint32(file.size()), file.data() + 6 + 12);
    return file + png;
}

} // namespace kvmr::test
