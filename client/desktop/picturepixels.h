#pragma once
// A copy of a service picture that holds only what its pixels are made of: that copy is what a reader is
// given. Readers read much besides the pixels, and none of it is priced: a PNG's reader inflates each
// compressed text and colour profile while it reads the header (up to 8 MB a chunk, of any number of chunks)
// and keeps every text; a JPEG's reader keeps every comment, Exif and colour profile segment; an icon's
// reader reads a PNG entry as a whole PNG. The copy keeps what the reader would use from the whole file and
// nothing else. Of a PNG: its critical chunks and, of those that change what it reads (tRNS, gAMA, sRGB),
// the ones the reader takes, up to IEND (PngChunkChoice); an IEND that lacks its checksum at the end is
// completed, as the reader completes it. Of a JPEG: its segments but its comments and application segments,
// JFIF's and Adobe's (which says how its colours are coded) excepted, and its scans as the decoder reads
// them; what the decoder skips between segments is left out. Of an icon or cursor: its directory (each
// entry's byte count and offset those of its copy) and its entries, each PNG among them copied as a PNG is,
// each bitmap for the bytes its own header says the reader reads. Shown from its copy, a picture keeps its
// pixels, transparency and gamma, and loses its colour profile, texts and Exif. A GIF or BMP is copied whole:
// its reader reads nothing else.
//
// An icon's entries may share bytes; each is read on its own, and their bytes together (a PNG's as its
// entry states them, a bitmap's as its reader reads them) may be at most ENTRIES_TIMES_THE_FILE the file's.
// The walk that makes the copy costs in proportion to that: every byte it reads from the file or looks at
// counts, and a walk past a few times that makes no copy. It looks, as it goes, whether the file still gives
// bytes.

#include <QByteArray>

class QIODevice;

namespace client::desktop {

class PicturePixels {
  public:
    static constexpr int ENTRIES_TIMES_THE_FILE = 12;

    // The copy of the picture in `file`, read from its start, a piece at a time. Throws client::Error naming
    // why there is none: the file is no picture of a format PictureFormat knows, is larger than a picture
    // may be (or its copy would be), a chunk of a PNG or an icon's entry passes the end of the file (a chunk
    // in an entry, the entry's end), a PNG has no IEND or a chunk its reader refuses, an icon's entries hold
    // too many bytes together, the walk costs too much, or `file` gives fewer bytes than it holds (at a
    // deadline, say: it is read again as the walk goes over bytes read before).
    static QByteArray of(QIODevice& file);
};

} // namespace client::desktop
