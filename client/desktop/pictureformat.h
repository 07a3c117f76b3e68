#pragma once
// Whether a service picture may be decoded, by which reader, and what decoding it takes: chosen by the file's
// first bytes, never by its name (the broker picks that), and counted over the copy of it that PicturePixels
// makes, which is what the reader reads. Only formats that tell before decoding how large the decoded picture
// will be are taken, and only while that stays within PICTURE_MAX_SIDE on each side; each header field a
// reader sizes an allocation by is priced, or checked against the file. PNG, JPEG and BMP: the size their
// reader states is what it decodes (of a BMP whose rows run top down the height is stated negative). A GIF's
// reader states its first frame's size but decodes its logical screen, whatever the frames: the screen is
// what is counted, with what its first frame asks of it; a card reads no other frame. An icon or cursor
// (ICO, CUR) states a size per entry in its directory, but an entry may hold a PNG of any size (a directory
// saying 256 x 256 over a PNG of 16000 x 16000 takes a gigabyte): each entry's own header is read. Anything
// else is not decoded, SVG among them: it may embed pictures of any size or arrive compressed, and its stated
// size says nothing about what reading it takes.
//
// Decoding time grows with the pixels and, for a progressive JPEG, with its scans: each scan walks the whole
// picture again, and a few dozen bytes make one. Real progressive JPEGs have about ten; one of more than
// MAX_SCANS is not decoded.

#include <QByteArray>
#include <QSize>

class QIODevice;

namespace client::desktop {

class PictureFormat {
  public:
    static constexpr int MAX_SCANS = 100;
    // The first eight bytes of every PNG.
    static inline const QByteArray PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

    struct Plan {
        QByteArray format; // the reader's ("png", "ico", ...)
        QSize size;        // the picture's own, as decoded; invalid for an icon or cursor
        // The memory decoding takes when the reader is asked for the picture scaled into the size shown: the
        // JPEG reader and the PNG reader for 8-bit colour without interlacing decode at about that size;
        // the others decode whole and then convert to scale (a copy in 32 bits, of 64 for 16-bit PNGs). And
        // the copy the reader reads from, held while it decodes.
        qint64 bytes = 0;
    };

    // How the picture `pixels` (a copy PicturePixels made) would be decoded to be shown in `shown`. Throws
    // client::Error naming the bound it passes (or that it is damaged) when it may not be. Its reader states
    // its size reading `device`, which reads `pixels` (and may stop giving bytes, at a deadline); left at its
    // start.
    static Plan plan(const QByteArray& pixels, QIODevice& device, const QSize& shown);

    // The reader format of a file that begins with `start`, when it is one whose size is known before
    // decoding; empty for any other.
    static QByteArray format(const QByteArray& start);
};

} // namespace client::desktop
