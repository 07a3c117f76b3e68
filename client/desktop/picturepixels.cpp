#include "client/desktop/picturepixels.h"

#include "client/core/bounds.h"
#include "client/core/error.h"
#include "client/desktop/pictureformat.h"
#include "client/desktop/pngchunkchoice.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace client::desktop {

namespace {

const QByteArray& kPng = PictureFormat::PNG_SIGNATURE;

// The most a picture or its copy may hold, as the warning about it says.
std::string maxSize() {
    return std::to_string(PICTURE_MAX_BYTES >> 20) + " MiB";
}

// The file as a walk reads it, a block at a time (a walk takes a few bytes at a time, mostly forward), and
// what the walk costs: every byte read from the file and every byte looked at counts. Past kTimesTheFile the
// file (and kSlack besides) the walk is given no more bytes, as at the end of the file: a walk that goes over
// the same bytes again and again ends there, however little of the file it reads anew. An icon's entries are
// held to far less (ENTRIES_TIMES_THE_FILE): this bounds what reading them anew a block at a time costs
// besides, where entries far apart take turns. Every kAskEvery bytes of it the walk reads a byte of the file
// again, so that a file that gives no more (its reader's time spent, its decode cancelled) ends the walk as
// it goes, not only once it reads a new block.
class Blocks {
  public:
    explicit Blocks(QIODevice& file)
        : file_(file), size_(file.size()), budget_(kTimesTheFile * size_ + kSlack) {}
    qint64 size() const { return size_; }
    bool overspent() const { return spent_ > budget_; }

    // The byte at `at`; -1 past the end, or when the file gives no more.
    int byteAt(qint64 at) { return holds(at) && spend(1) ? quint8(block_[int(at - start_)]) : -1; }
    // Where the first byte `byte` from `at` on is; -1 when none is.
    qint64 find(char byte, qint64 at) {
        for (; holds(at); at = start_ + block_.size()) {
            const int from = int(at - start_);
            const void* found = memchr(block_.constData() + from, byte, size_t(block_.size() - from));
            const qint64 end = found ? start_ + (static_cast<const char*>(found) - block_.constData()) + 1
                                     : start_ + block_.size();
            if (!spend(end - at)) return -1;
            if (found) return end - 1;
        }
        return -1;
    }
    // `count` bytes from `at`; fewer when the file ends or gives no more.
    QByteArray bytesAt(qint64 at, int count) {
        QByteArray bytes(count, '\0');
        return bytes.left(int(copied(at, count, bytes.data())));
    }
    // Copies `count` bytes from `at` to `into`: as many as the file gives.
    qint64 copied(qint64 at, qint64 count, char* into) {
        qint64 done = 0;
        while (done < count && holds(at + done)) {
            const qint64 from = at + done - start_, piece = std::min(count - done, block_.size() - from);
            if (!spend(piece)) break;
            memcpy(into + done, block_.constData() + from, size_t(piece));
            done += piece;
        }
        return done;
    }

  private:
    static constexpr int kBlock = 16 << 10;
    // Making a copy walks a picture twice, and may read each byte, look at it and copy it in each walk; an
    // icon's entries together, ENTRIES_TIMES_THE_FILE the file, each read anew block by block.
    static constexpr qint64 kTimesTheFile = 8 * PicturePixels::ENTRIES_TIMES_THE_FILE, kSlack = 256 << 10,
                            kAskEvery = 64 << 10;

    // Whether the block holds byte `at`, after reading the one that begins there if it did not.
    bool holds(qint64 at) {
        if (spent_ > budget_) return false;
        if (at >= start_ && at < start_ + block_.size()) return true;
        if (at < 0 || at >= size_ || !file_.seek(at)) return false;
        start_ = at;
        block_ = file_.read(kBlock);
        return spend(block_.size()) && !block_.isEmpty();
    }
    // Counts `bytes` of work; false once the walk is to end.
    bool spend(qint64 bytes) {
        spent_ += bytes;
        if (spent_ >= ask_ && spent_ <= budget_) {
            ask_ = spent_ + kAskEvery;
            char byte;
            if (!file_.seek(start_) || file_.read(&byte, 1) != 1) spent_ = budget_ + 1;
        }
        return spent_ <= budget_;
    }

    QIODevice& file_;
    const qint64 size_;
    const qint64 budget_;
    qint64 spent_ = 0, ask_ = kAskEvery;
    qint64 start_ = 0;
    QByteArray block_;
};

// Where a walk over a picture puts what it keeps: a first walk counts it, a second copies it into a copy made
// that large at once, so the copy takes no more than it holds. Neither holds more than a picture may be sent.
class Sink {
  public:
    Sink(Blocks& file, QByteArray* copy) : file_(file), copy_(copy) {}
    qint64 size() const { return size_; }

    // The file's `length` bytes from `at`; false when it gives fewer. Throws when the copy would be too
    // large.
    bool keep(qint64 at, qint64 length) {
        if (length < 0) return false;
        if (length > PICTURE_MAX_BYTES - size_) throw tooLarge();
        size_ += length;
        if (!copy_) return true;
        const int was = copy_->size();
        copy_->resize(was + int(length));
        return file_.copied(at, length, copy_->data() + was) == length;
    }
    bool add(const QByteArray& bytes) {
        if (bytes.size() > PICTURE_MAX_BYTES - size_) throw tooLarge();
        size_ += bytes.size();
        if (copy_) copy_->append(bytes);
        return true;
    }
    // Puts `bytes` in place of those kept at `at`.
    void put(qint64 at, const QByteArray& bytes) {
        if (copy_) copy_->replace(int(at), bytes.size(), bytes);
    }

  private:
    static Error tooLarge() { return Error("what its pixels are made of is larger than " + maxSize()); }

    Blocks& file_;
    QByteArray* copy_; // none: only counted
    qint64 size_ = 0;
};

// The checksum of an IEND chunk, which holds nothing.
const QByteArray kIendChecksum("\xae\x42\x60\x82", 4);

constexpr auto chunk = PngChunkChoice::type;

// Walks the PNG in `file` from `at` to `end` (the file's, or its icon entry's); false when a chunk passes
// `end` (its reader makes a buffer as large as a chunk says, up to 8 MB, before reading it), none is IEND or
// the reader would refuse a chunk. Kept: the chunks PngChunkChoice keeps.
bool walkPng(Blocks& file, qint64 at, qint64 end, Sink& sink) {
    if (end - at < kPng.size() || !sink.keep(at, kPng.size())) return false;
    PngChunkChoice choice;
    for (at += kPng.size(); at + 8 <= end;) {
        char head[8];
        if (file.copied(at, 8, head) < 8) return false;
        const qint64 length = qFromBigEndian<quint32>(head);
        const quint32 type = qFromBigEndian<quint32>(head + 4);
        // A last IEND whose checksum is left out: the reader shows the picture.
        if (type == chunk("IEND") && length == 0 && end - at < 12)
            return sink.keep(at, 8) && sink.add(kIendChecksum);
        if (length > end - at - 12) return false;
        switch (choice.next(type, length, [&] { return file.bytesAt(at + 4, int(length) + 8); })) {
        case PngChunkChoice::Choice::Refuse:
            return false;
        case PngChunkChoice::Choice::Keep:
            if (!sink.keep(at, 12 + length)) return false;
            break;
        case PngChunkChoice::Choice::Leave:
            break;
        }
        if (type == chunk("IEND")) return true;
        at += 12 + length;
    }
    return false;
}

// A marker of a JPEG: where the 0xff before its code is, and its code; -1 when there is none.
struct Marker {
    qint64 at = -1;
    int code = -1;
};

bool restart(int code) {
    return (code & 0xf8) == 0xd0;
}

// The first marker from `at` on as the decoder finds it: 0xff, any more 0xff (fill bytes), then a code other
// than 0 (0xff 0 is a 0xff of coded data).
Marker nextMarker(Blocks& file, qint64 at) {
    while ((at = file.find('\xff', at)) >= 0) {
        qint64 next = at + 1;
        int code;
        while ((code = file.byteAt(next)) == 0xff)
            ++next;
        if (code < 0) return {};
        if (code != 0) return {next - 1, code};
        at = next + 1;
    }
    return {};
}

// The marker that ends the scan whose coded data begins at `at`: the decoder reads a restart marker as part
// of the scan, and one of a reserved code (below 0xc0) too, skipping it to the next restart; any other ends
// the scan. Up to there the copy keeps the scan's bytes as they are, so its decoder reads what the file's
// does.
Marker scanEnd(Blocks& file, qint64 at) {
    for (;;) {
        const Marker marker = nextMarker(file, at);
        if (marker.code < 0 || (marker.code >= 0xc0 && !restart(marker.code))) return marker;
        at = marker.at + 2;
    }
}

// All but comments and application segments, of which JFIF's and Adobe's say how the colours are coded.
bool pixelSegment(Blocks& file, int code, qint64 at) {
    if (code == 0xe0) return file.bytesAt(at + 4, 5) == QByteArray("JFIF\0", 5);
    if (code == 0xee) return file.bytesAt(at + 4, 5) == "Adobe";
    return code != 0xfe && (code & 0xf0) != 0xe0;
}

// Walks a JPEG from marker to marker as a decoder does, up to its end: a segment that passes the end of the
// file ends the copy before it. What lies between segments the decoder skips, and so does the copy; a scan's
// coded data is kept up to the marker that ends it. Where that marker's segment is left out, the next marker
// kept ends the scan in the copy: to the decoder the same, either stops the scan's data.
bool walkJpeg(Blocks& file, Sink& sink) {
    const qint64 end = file.size();
    if (!sink.keep(0, 2)) return false;
    for (qint64 at = 2;;) {
        const Marker marker = nextMarker(file, at);
        if (marker.code < 0) return true;
        const int code = marker.code;
        at = marker.at + 2;
        if (code == 0xd8 || code == 0xd9 || code == 0x01 || restart(code)) { // no length
            // A restart between segments is nothing to the decoder; in the copy, after a scan's data whose
            // segment was left out, it would read as the scan's and the decoder would go on decoding.
            if (!restart(code) && !sink.keep(marker.at, 2)) return false;
            if (code == 0xd9) return true;
            continue;
        }
        char field[2];
        if (file.copied(at, 2, field) < 2) return true;
        const qint64 length = qFromBigEndian<quint16>(field);
        if (length > end - at) return true;
        if (pixelSegment(file, code, marker.at) && !sink.keep(marker.at, 2 + length)) return false;
        at += length;
        if (code != 0xda) continue;
        const Marker ends = scanEnd(file, at);
        if (!sink.keep(at, (ends.code < 0 ? end : ends.at) - at)) return false;
        if (ends.code < 0) return true;
        at = ends.at;
    }
}

// The bytes an icon's reader reads of a bitmap entry from its start, by its own header (and the entry's
// directory fields, `fields`), whatever the entry states: the header, the colour table and the rows (as wide
// as the reader reads them), and of a picture of up to 8 bits a pixel its mask; none when the reader shows no
// picture of it.
std::optional<qint64> bitmapBytes(Blocks& file, qint64 at, const char* fields) {
    const QByteArray header = file.bytesAt(at, 40);
    if (header.size() < 40) return std::nullopt;
    const int stated = qFromLittleEndian<quint16>(header.constData() + 14);
    const int bits = stated ? stated : qFromLittleEndian<quint16>(fields + 6);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
    const quint32 used = qFromLittleEndian<quint32>(header.constData() + 32);
    const qint64 colours = bits > 8 ? 0 : used ? qint64(used) : 1 << bits;
    const qint64 width =
        quint8(fields[0]) ? quint8(fields[0]) : qFromLittleEndian<qint32>(header.constData() + 4);
    const qint64 height =
        quint8(fields[1]) ? quint8(fields[1]) : qFromLittleEndian<qint32>(header.constData() + 8) / 2;
    if (colours > 256 || width <= 0 || height <= 0 || width > 256 || height > 256) return std::nullopt;
    const qint64 mask = bits > 8 ? 0 : height * ((width + 31) / 32 * 4);
    // Of a 1-bit picture of other than two colours the reader reads a byte a pixel.
    const int read = bits == 1 && colours != 2 ? 8 : bits;
    return 40 + 4 * colours + height * ((width * read + 31) / 32 * 4) + mask;
}

// An icon or cursor: a six-byte head (0, type, count), then a 16-byte directory entry a picture, whose last
// eight bytes are the picture's byte count and offset, then the pictures, each a PNG or a bitmap. Each
// entry's bytes must lie within the file, and a PNG's chunks within its entry: the reader makes a buffer of
// the byte count an entry states, and reads a PNG entry as a PNG. A bitmap it reads by its own header, from
// its start on, whatever the entry states. Entries may share bytes, and each is read on its own: their bytes
// together (a PNG's as its entry states them, a bitmap's as its reader reads them) are at most
// ENTRIES_TIMES_THE_FILE the file's. The copy is its head, its directory with each entry's count and offset
// those of its copy, and the entries' copies one after the other.
bool walkIcon(Blocks& file, Sink& sink) {
    const qint64 end = file.size();
    const QByteArray head = file.bytesAt(0, 6);
    const int count = head.size() == 6 ? qFromLittleEndian<quint16>(head.constData() + 4) : 0;
    const QByteArray directory = head + file.bytesAt(6, 16 * count);
    if (count == 0 || directory.size() != 6 + 16 * count || !sink.add(directory)) return false;
    qint64 entries = 0;
    const auto walks = [&entries, end](qint64 bytes) {
        entries += bytes;
        if (entries > PicturePixels::ENTRIES_TIMES_THE_FILE * end)
            throw Error("its icon entries together hold more than " +
                        std::to_string(PicturePixels::ENTRIES_TIMES_THE_FILE) + " times its bytes");
    };
    for (int entry = 0; entry < count; ++entry) {
        const char* fields = directory.constData() + 6 + 16 * entry;
        const qint64 bytes = qFromLittleEndian<quint32>(fields + 8),
                     at = qFromLittleEndian<quint32>(fields + 12);
        if (at >= end || bytes > end - at) return false;
        // Entries may share their bytes: their copies do not.
        const qint64 offset = sink.size();
        if (file.bytesAt(at, kPng.size()) == kPng) {
            walks(bytes);
            if (!walkPng(file, at, at + bytes, sink)) return false;
        } else {
            const std::optional<qint64> read = bitmapBytes(file, at, fields);
            const qint64 kept = read ? std::min(*read, end - at) : bytes;
            walks(kept);
            if (!sink.keep(at, kept)) return false;
        }
        QByteArray copied(8, '\0');
        qToLittleEndian(quint32(sink.size() - offset), copied.data());
        qToLittleEndian(quint32(offset), copied.data() + 4);
        sink.put(6 + 16 * entry + 8, copied);
    }
    return true;
}

bool walk(Blocks& file, const QByteArray& format, Sink& sink) {
    if (format == "png") return walkPng(file, 0, file.size(), sink);
    if (format == "jpeg") return walkJpeg(file, sink);
    if (format == "ico" || format == "cur") return walkIcon(file, sink);
    return sink.keep(0, file.size());
}

} // namespace

QByteArray PicturePixels::of(QIODevice& device) {
    if (device.size() > PICTURE_MAX_BYTES) throw Error("it is larger than " + maxSize());
    Blocks file(device);
    const QByteArray format = PictureFormat::format(file.bytesAt(0, 8));
    if (format.isEmpty()) throw Error("it is no PNG, JPEG, GIF, BMP, ICO or CUR file");
    const auto walked = [&file, &format](Sink& sink) {
        if (walk(file, format, sink)) return;
        if (file.overspent()) throw Error("reading it goes over its bytes too many times");
        throw Error("it is damaged");
    };
    Sink counted(file, nullptr);
    walked(counted);
    QByteArray copy;
    copy.reserve(int(counted.size()));
    Sink copying(file, &copy);
    walked(copying);
    if (copy.size() != counted.size()) throw Error("it is damaged");
    return copy;
}

} // namespace client::desktop
