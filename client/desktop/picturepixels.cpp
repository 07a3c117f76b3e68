#include "client/desktop/picturepixels.h"

#include "client/core/bounds.h"
#include "client/desktop/pictureformat.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace client::desktop {

namespace {

const QByteArray& kPng = PictureFormat::PNG_SIGNATURE;

// The file as a walk reads it, a block at a time: a walk takes a few bytes at a time, mostly forward.
class Blocks {
  public:
    explicit Blocks(QIODevice& file) : file_(file), size_(file.size()) {}
    qint64 size() const { return size_; }

    // The byte at `at`; -1 past the end, or when the file gives no more.
    int byteAt(qint64 at) { return holds(at) ? quint8(block_[int(at - start_)]) : -1; }
    // Where the first byte `byte` from `at` on is; -1 when none is.
    qint64 find(char byte, qint64 at) {
        for (; holds(at); at = start_ + block_.size()) {
            const int from = int(at - start_);
            const void* found = memchr(block_.constData() + from, byte, size_t(block_.size() - from));
            if (found) return start_ + (static_cast<const char*>(found) - block_.constData());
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
            memcpy(into + done, block_.constData() + from, size_t(piece));
            done += piece;
        }
        return done;
    }

  private:
    static constexpr int kBlock = 16 << 10;

    // Whether the block holds byte `at`, after reading the one that begins there if it did not.
    bool holds(qint64 at) {
        if (at >= start_ && at < start_ + block_.size()) return true;
        if (at < 0 || at >= size_ || !file_.seek(at)) return false;
        start_ = at;
        block_ = file_.read(kBlock);
        return !block_.isEmpty();
    }

    QIODevice& file_;
    const qint64 size_;
    qint64 start_ = 0;
    QByteArray block_;
};

// Where a walk over a picture puts what it keeps: a first walk counts it, a second copies it into a copy made
// that large at once, so the copy takes no more than it holds.
class Sink {
  public:
    Sink(Blocks& file, QByteArray* copy) : file_(file), copy_(copy) {}
    qint64 size() const { return size_; }

    // The file's `length` bytes from `at`; false when it gives fewer.
    bool keep(qint64 at, qint64 length) {
        size_ += length;
        if (!copy_) return true;
        const int was = copy_->size();
        copy_->resize(was + int(length));
        return file_.copied(at, length, copy_->data() + was) == length;
    }
    void add(const QByteArray& bytes) {
        size_ += bytes.size();
        if (copy_) copy_->append(bytes);
    }

  private:
    Blocks& file_;
    QByteArray* copy_; // none: only counted
    qint64 size_ = 0;
};

// The critical chunks (a reader refuses a picture holding one it does not know) and those that change the
// pixels.
bool pixelChunk(const QByteArray& type) {
    return !(type[0] & 0x20) || type == "tRNS" || type == "gAMA" || type == "sRGB";
}

// Walks the PNG in `file` from `at` to `end` (the file's, or its icon entry's); false when a chunk passes
// `end` (its reader makes a buffer as large as a chunk says, up to 8 MB, before reading it) or none is IEND.
bool walkPng(Blocks& file, qint64 at, qint64 end, Sink& sink) {
    if (end - at < kPng.size() || !sink.keep(at, kPng.size())) return false;
    for (at += kPng.size(); at + 12 <= end;) {
        char head[8];
        if (file.copied(at, 8, head) < 8) return false;
        const qint64 length = qFromBigEndian<quint32>(head);
        if (length > end - at - 12) return false;
        const QByteArray type(head + 4, 4);
        if (pixelChunk(type) && !sink.keep(at, 12 + length)) return false;
        if (type == "IEND") return true;
        at += 12 + length;
    }
    return false;
}

// Where the first marker from `at` on begins: 0xff, then a code that is none of a zero stuffed into coded
// data, a fill byte and a restart within a scan; -1 when none does. What lies before it is a scan's coded
// data, or bytes a decoder skips.
qint64 nextMarker(Blocks& file, qint64 at) {
    for (; (at = file.find('\xff', at)) >= 0; ++at) {
        const int code = file.byteAt(at + 1);
        if (code < 0) return -1;
        if (code != 0 && code != 0xff && (code & 0xf8) != 0xd0) return at;
    }
    return -1;
}

// All but comments and application segments, of which JFIF's and Adobe's say how the colours are coded.
bool pixelSegment(Blocks& file, quint8 code, qint64 at) {
    if (code == 0xe0) return file.bytesAt(at + 4, 5) == QByteArray("JFIF\0", 5);
    if (code == 0xee) return file.bytesAt(at + 4, 5) == "Adobe";
    return code != 0xfe && (code & 0xf0) != 0xe0;
}

// Walks a JPEG from marker to marker as a decoder does, up to its end: a segment that passes the end of the
// file ends the copy before it.
bool walkJpeg(Blocks& file, Sink& sink) {
    const qint64 end = file.size();
    for (qint64 at = 0;;) {
        const qint64 marker = nextMarker(file, at);
        if (!sink.keep(at, (marker < 0 ? end : marker) - at)) return false;
        if (marker < 0) return true;
        char head[4];
        const qint64 read = file.copied(marker, 4, head);
        if (read < 2) return false;
        const quint8 code = quint8(head[1]);
        if (code == 0xd8 || code == 0xd9 || code == 0x01) { // no length
            if (!sink.keep(marker, 2)) return false;
            if (code == 0xd9) return true;
            at = marker + 2;
            continue;
        }
        if (read < 4) return true;
        const qint64 length = qFromBigEndian<quint16>(head + 2);
        if (length > end - marker - 2) return true;
        if (pixelSegment(file, code, marker) && !sink.keep(marker, 2 + length)) return false;
        at = marker + 2 + length;
    }
}

// An icon or cursor: a six-byte head (0, type, count), then a 16-byte directory entry a picture, whose last
// eight bytes are the picture's byte count and offset, then the pictures, each a PNG or a bitmap. Each
// entry's bytes must lie within the file, and a PNG's chunks within its entry: the reader makes a buffer of
// the byte count an entry states, and reads a PNG entry as a PNG. The copy is its head, its directory with
// each entry's count and offset those of its copy, and the entries' copies one after the other.
bool walkIcon(Blocks& file, Sink& sink) {
    const qint64 end = file.size();
    const QByteArray head = file.bytesAt(0, 6);
    const int count = head.size() == 6 ? qFromLittleEndian<quint16>(head.constData() + 4) : 0;
    const QByteArray directory = head + file.bytesAt(6, 16 * count);
    if (count == 0 || directory.size() != 6 + 16 * count) return false;
    const auto bytesOf = [&directory](int entry, int field) {
        return qint64(qFromLittleEndian<quint32>(directory.constData() + 6 + 16 * entry + field));
    };
    // Walks entry `entry`, whose bytes must lie within the file.
    const auto walkEntry = [&](int entry, Sink& into) {
        const qint64 bytes = bytesOf(entry, 8), at = bytesOf(entry, 12);
        if (at >= end || bytes > end - at) return false;
        return file.bytesAt(at, kPng.size()) == kPng ? walkPng(file, at, at + bytes, into)
                                                     : into.keep(at, bytes);
    };
    QByteArray copied = directory;
    qint64 offset = directory.size();
    for (int entry = 0; entry < count; ++entry) {
        Sink counted(file, nullptr);
        if (!walkEntry(entry, counted)) return false;
        char* fields = copied.data() + 6 + 16 * entry;
        qToLittleEndian(quint32(counted.size()), fields + 8);
        qToLittleEndian(quint32(offset), fields + 12);
        // Entries may share their bytes: their copies do not.
        offset += counted.size();
        if (offset > PICTURE_MAX_BYTES) return false;
    }
    sink.add(copied);
    for (int entry = 0; entry < count; ++entry)
        if (!walkEntry(entry, sink)) return false;
    return true;
}

bool walk(Blocks& file, const QByteArray& format, Sink& sink) {
    if (format == "png") return walkPng(file, 0, file.size(), sink);
    if (format == "jpeg") return walkJpeg(file, sink);
    if (format == "ico" || format == "cur") return walkIcon(file, sink);
    return sink.keep(0, file.size());
}

} // namespace

std::optional<QByteArray> PicturePixels::of(QIODevice& device) {
    if (device.size() > PICTURE_MAX_BYTES) return std::nullopt;
    Blocks file(device);
    const QByteArray format = PictureFormat::format(file.bytesAt(0, 8));
    Sink counted(file, nullptr);
    if (format.isEmpty() || !walk(file, format, counted)) return std::nullopt;
    QByteArray copy;
    copy.reserve(int(counted.size()));
    Sink copying(file, &copy);
    if (!walk(file, format, copying) || copy.size() != counted.size()) return std::nullopt;
    return copy;
}

} // namespace client::desktop
