#pragma once
// Whether a service picture may be decoded, and by which reader: chosen by the file's first bytes, never by
// its name (the broker picks that). Only formats that tell before decoding how large the decoded picture will
// be are taken, and only while that stays within PICTURE_MAX_SIDE on each side. PNG, JPEG, GIF and BMP: the
// size their reader states is what it decodes (of a GIF the first frame, on whose canvas later ones are cut).
// An icon or cursor (ICO, CUR) states a size per entry in its directory, but an entry may hold a PNG of any
// size (a directory saying 256 x 256 over a PNG of 16000 x 16000 takes a gigabyte): each entry's own header
// is read. Anything else is not decoded, SVG among them: it may embed pictures of any size or arrive
// compressed, and its stated size says nothing about what reading it takes.

#include <QByteArray>

class QIODevice;

namespace client::desktop {

class PictureFormat {
  public:
    // The reader format ("png", "ico", ...) when the picture in `file` may be decoded, else empty. Leaves
    // `file` at its start.
    static QByteArray decodable(QIODevice& file);
};

} // namespace client::desktop
