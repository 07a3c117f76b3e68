/*
 * Decides, chunk by chunk in file order, whether a PNG's copy keeps a chunk, leaves it out or
 * cannot be made at all. One PngChunkChoice serves one file, and next must see every chunk from
 * IHDR on. Its answers depend on what earlier chunks set: the colour type and palette size from
 * IHDR, whether PLTE and IDAT were met, and how many tRNS, gAMA and sRGB were kept. A chunk's
 * bytes are fetched only for IHDR and for checksum checks.
 */
#include "client/desktop/pngchunkchoice.h"

#include <QtEndian>

#include <algorithm>
#include <array>

namespace client::desktop {

namespace {

constexpr quint32 kIhdr = PngChunkChoice::type("IHDR"), kPlte = PngChunkChoice::type("PLTE"),
                  kIdat = PngChunkChoice::type("IDAT"), kTrns = PngChunkChoice::type("tRNS"),
                  kGama = PngChunkChoice::type("gAMA"), kSrgb = PngChunkChoice::type("sRGB");

// Whether `chunk` (type, data, checksum) holds the checksum of its type and data.
bool intact(const QByteArray& chunk) {
    // The CRC-32 table of the PNG standard, built once on first use.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> made{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    if (chunk.size() < 8) return false;
    quint32 crc = 0xffffffffu;
    for (int i = 0; i < chunk.size() - 4; ++i)
        crc = table[(crc ^ quint8(chunk[i])) & 0xff] ^ (crc >> 8);
    return (crc ^ 0xffffffffu) == qFromBigEndian<quint32>(chunk.constData() + chunk.size() - 4);
}

} // namespace

PngChunkChoice::Choice PngChunkChoice::next(quint32 type, qint64 length,
                                            const std::function<QByteArray()>& chunk) {
    // Only the first IHDR is read. A header shorter than 13 data bytes leaves the colour type
    // unknown, so every tRNS is then left out.
    if (type == kIhdr && colour_ < 0) {
        const QByteArray header = chunk();
        if (header.size() >= 4 + 13) colour_ = quint8(header[4 + 9]);
        // A palette holds at most as many entries as its bit depth tells apart.
        if (colour_ == 3) entries_ = 1 << std::min(8, int(quint8(header[4 + 8])));
    }
    if (type == kPlte) {
        if (palette_) return Choice::Refuse;
        if (data_) return intact(chunk()) ? Choice::Leave : Choice::Refuse;
        palette_ = true;
        // A 30-byte palette of a bit depth 8 picture gives min(10, 256) = 10 entries, so an
        // 11-byte tRNS after it is left out.
        entries_ = int(std::min<qint64>(length / 3, colour_ == 3 ? entries_ : 256));
        return Choice::Keep;
    }
    data_ = data_ || type == kIdat;
    if (type == kTrns) {
        const bool fits = colour_ == 0   ? length == 2
                          : colour_ == 2 ? length == 6
                          : colour_ == 3 ? palette_ && length >= 1 && length <= entries_
                                         : false;
        if (transparency_ || !fits || !intact(chunk())) return Choice::Leave;
        transparency_ = true;
        return Choice::Keep;
    }
    if (type == kGama || type == kSrgb) {
        int& kept = type == kGama ? gammas_ : intents_;
        if (kept == 2 || length != (type == kGama ? 4 : 1) || !intact(chunk())) return Choice::Leave;
        ++kept;
        return Choice::Keep;
    }
    // The ancillary bit is bit 5 of the first type byte (lowercase). An unknown ancillary chunk is
    // left out, while every critical one (IHDR, IDAT, IEND, or any other) is kept for the reader
    // to judge.
    return type & 0x20000000 ? Choice::Leave : Choice::Keep; // ancillary, or critical
}

} // namespace client::desktop
