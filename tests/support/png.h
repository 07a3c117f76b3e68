#pragma once
// A picture as the PNG bytes a test broker serves.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace kvmr::test {

inline QByteArray pngBytes(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

} // namespace kvmr::test
