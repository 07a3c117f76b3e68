#pragma once
// Which of a PNG's chunks its copy keeps, met in the file's order: those the reader would use from the whole
// file. The critical chunks all (the reader refuses a picture holding one it does not know), and of those
// that change what it reads (tRNS, gAMA, sRGB) the ones it takes. The reader drops one whose length its
// colour type does not allow, whose checksum is wrong or that stands out of place (after the data; a
// palette's tRNS before the palette, gAMA and sRGB after it), and goes on to the next. It takes the first
// tRNS it does not drop; of gAMA and sRGB a second of a kind drops what it read of colour, and it reads none
// after. So the copy keeps the first tRNS and up to two gAMA and two sRGB not dropped for their length,
// checksum or (a palette's tRNS) the palette before them, and leaves out the others, of which the reader
// would warn: one out of place it ignores in the copy too. A second palette the reader refuses; a palette
// after the data, with none before it, it ignores unless its checksum is wrong.

#include <QByteArray>

#include <functional>

namespace client::desktop {

class PngChunkChoice {
  public:
    enum class Choice { Keep, Leave, Refuse };

    // The choice for the next chunk, of `type` (its four bytes read as one number) and `length`; `chunk`
    // gives its type, data and checksum, asked for only where the reader judges a chunk by them.
    Choice next(quint32 type, qint64 length, const std::function<QByteArray()>& chunk);

    // A PNG chunk's type, as the four bytes that name it read as one number.
    static constexpr quint32 type(const char (&name)[5]) {
        return quint32(quint8(name[0])) << 24 | quint32(quint8(name[1])) << 16 |
               quint32(quint8(name[2])) << 8 | quint8(name[3]);
    }

  private:
    bool data_ = false, palette_ = false, transparency_ = false;
    int colour_ = -1, entries_ = 0;
    int gammas_ = 0, intents_ = 0;
};

} // namespace client::desktop
