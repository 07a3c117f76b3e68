#pragma once
// Decodes a service picture into the size a card shows, within bounds on what that takes: the formats and
// sides PictureFormat allows, MAX_BYTES of memory for the picture (what the reader takes to decode it at that
// size, counted before it begins), and DEADLINE_SECONDS of processor time for reading the file, its header
// and, for the readers that read as they decode, its pixels (a picture cut there is not shown half). The
// reader is given the copy PicturePixels makes of the file, never the file. A picture beyond a bound is not
// decoded: its cards keep the default picture, and the error says which bound it met.

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

namespace client::desktop {

class PictureDecoder {
  public:
    // A 4096 x 4096 picture that the reader scales while decoding (a JPEG in one scan, a PNG of 8-bit RGB or
    // RGBA without interlacing); a progressive JPEG in 4:2:0 up to about 4000 a side (at 4096 x 4096 its
    // coefficients alone take the whole bound), in 4:4:4 up to about 2900; a GIF without transparency up to
    // about 3500; a BMP of up to 8 bits a pixel up to about 3100; a 16-bit PNG up to about 1750; the others
    // (an interlaced, grey or palette PNG, a GIF with transparency, a BMP of more bits, an icon's PNG entry)
    // up to about 2500.
    static constexpr qint64 MAX_BYTES = 48LL << 20;
    static constexpr double DEADLINE_SECONDS = 2;

    // The picture in the file at `path` scaled into `size` (kept in proportion); null when `cancelled` turned
    // true meanwhile: a reader that reads as it decodes then ends at once, as at the deadline, which is
    // `seconds` of processor time. Throws client::Error naming why when the file is no readable picture or
    // one beyond a bound. Any thread.
    static QImage read(const QString& path, const QSize& size, const std::atomic<bool>* cancelled = nullptr,
                       double seconds = DEADLINE_SECONDS);
};

} // namespace client::desktop
