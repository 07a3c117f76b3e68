#include "client/desktop/pictureformat.h"

#include "client/core/bounds.h"

#include <QIODevice>
#include <QImageReader>
#include <QSize>
#include <QtEndian>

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

qint32 le32(const QByteArray& bytes, int at) {
    return qFromLittleEndian<qint32>(bytes.constData() + at);
}

// An icon or cursor file: a six-byte head (0, type, count), then a 16-byte directory entry per picture, whose
// last four bytes are the offset of the picture's data: a whole PNG, or a bitmap header (width, then height
// doubled for the mask) and its rows. Every entry is checked, whichever one the reader takes.
bool iconEntriesFit(QIODevice& file) {
    const QByteArray head = file.read(6);
    const int count = head.size() == 6 ? qFromLittleEndian<quint16>(head.constData() + 4) : 0;
    const QByteArray directory = file.read(16 * count);
    if (count == 0 || directory.size() != 16 * count) return false;
    for (int entry = 0; entry < count; ++entry) {
        if (!file.seek(quint32(le32(directory, 16 * entry + 12)))) return false;
        const QByteArray start = file.read(24);
        if (start.startsWith(kPng)) {
            if (start.size() < 24 || !fits(be32(start, 16), be32(start, 20))) return false;
        } else if (start.size() < 12 ||
                   !fits(std::abs(qint64(le32(start, 4))), std::abs(qint64(le32(start, 8))) / 2)) {
            return false;
        }
    }
    return true;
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

} // namespace

QByteArray PictureFormat::decodable(QIODevice& file) {
    if (!file.seek(0)) return {};
    const QByteArray format = formatOf(file.peek(8));
    bool within = false;
    if (format == "ico" || format == "cur") {
        within = iconEntriesFit(file);
    } else if (!format.isEmpty()) {
        QImageReader reader(&file, format);
        reader.setAutoDetectImageFormat(false);
        const QSize stated = reader.size();
        within = fits(stated.width(), stated.height());
    }
    file.seek(0);
    return within ? format : QByteArray();
}

} // namespace client::desktop
