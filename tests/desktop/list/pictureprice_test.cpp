// The price PictureFormat counts for a picture against what decoding it really allocates: small pictures of
// each format a card shows, made and then with a header field changed (from a fixed seed), and pictures that
// carry texts, profiles and comments, each that the count accepts decoded by PictureDecoder in a child of its
// own whose peak resident memory and peak of bytes allocated (touched or not) are measured. A reader that
// sizes an allocation by a field the count neither prices nor checks, or reads what is no pixel, shows here
// as a picture that allocates more than its price. A decode cancelled before it begins is priced nothing.

#include "client/core/error.h"
#include "client/desktop/picturedecoder.h"
#include "client/desktop/pictureformat.h"
#include "client/desktop/picturepixels.h"
#include "support/allocations.h"
#include "support/childrun.h"
#include "support/png.h"
#include "support/tempdir.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <random>

namespace {

using client::desktop::PictureDecoder;
using client::desktop::PictureFormat;

const QSize kShown(160, 160);
constexpr const char* kPictureVariable = "KVMR_PICTURE";
// Set: the child's decode is cancelled before it begins.
constexpr const char* kCancelledVariable = "KVMR_PICTURE_CANCELLED";
// What decoding may take beyond its price: the readers' row buffers, tables and bookkeeping.
constexpr long long kMarginKiB = 3 << 10;

struct Sample {
    std::string name;
    QByteArray bytes;
    bool cancelled = false;
};

void putLe(QByteArray& bytes, int at, quint32 value, int size) {
    for (int i = 0; i < size && at + i < bytes.size(); ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

void putBe(QByteArray& bytes, int at, quint32 value, int size) {
    for (int i = 0; i < size && at + i < bytes.size(); ++i)
        bytes[at + i] = char((value >> (8 * (size - 1 - i))) & 0xff);
}

// A PNG's header chunk given a new CRC after a field of it changed.
void sealPngHeader(QByteArray& png, int at = 0) {
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + at + 12), 17));
    putBe(png, at + 29, crc, 4);
}

// `png` with a text chunk after its data that says it holds `length` bytes, whatever it holds.
QByteArray withTextOf(QByteArray png, quint32 length) {
    QByteArray text = QByteArray(4, '\0') + "tEXtComment" + QByteArray(1, '\0') + "words";
    putBe(text, 0, length, 4);
    return png.insert(png.size() - 12, text + QByteArray(4, '\0'));
}

QByteArray jpegOf(int width, int height, bool grey, bool progressive) {
    QImage picture(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, grey ? uint((x * 7 + y * 3) & 0xff) : qRgb(x * 5, y * 3, x ^ y));
    return kvmr::test::jpegBytes(picture, progressive);
}

// Where the segment with `marker` begins in a JPEG (0xc0: the frame header, progressive or not), or -1.
int segment(const QByteArray& jpeg, quint8 marker) {
    for (int at = 2; at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xff;
         at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2))
        if (quint8(jpeg[at + 1]) == marker ||
            (marker == 0xc0 && quint8(jpeg[at + 1]) == 0xc2)) // either frame
            return at;
    return -1;
}

// A JPEG whose first scan holds only its first component: its decoder keeps every coefficient as for a
// progressive one. The scan's data is left as it was; what is allocated is set before it is read.
QByteArray firstScanOfOne(QByteArray jpeg) {
    const int at = segment(jpeg, 0xda);
    const int length = qFromBigEndian<quint16>(jpeg.constData() + at + 2);
    QByteArray scan("\xff\xda\0\x08\x01", 5);
    scan += jpeg.mid(at + 5, 2) + QByteArray("\0\x3f\0", 3);
    return jpeg.left(at) + scan + jpeg.mid(at + 2 + length);
}

// A progressive JPEG whose first scan is followed by a second frame header, baseline and of one component:
// its decoder has made room for the coefficients of the first frame's three before it meets the second.
QByteArray laterFrame(const QByteArray& progressive) {
    const int frame = segment(progressive, 0xc0);
    QByteArray header = progressive.mid(frame, 10) + QByteArray("\x01\x11\0", 3);
    header[1] = '\xc0';
    header[3] = char(11); // its length
    header[9] = 1;        // its components
    int at = segment(progressive, 0xda) + 2;
    while (!(quint8(progressive[at]) == 0xff && quint8(progressive[at + 1]) != 0))
        ++at;
    return progressive.left(at) + header + progressive.mid(at);
}

// A PNG of `side` x `side` pixels of noise, which does not compress: about three bytes a pixel.
QByteArray noisePng(int side) {
    QImage picture(side, side, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            picture.setPixel(x, y, random() | 0xff000000);
    return kvmr::test::pngBytes(picture);
}

class Samples {
  public:
    std::vector<Sample> all() {
        std::vector<Sample> samples = known();
        const std::vector<Sample> others = payloads();
        samples.insert(samples.end(), others.begin(), others.end());
        for (int i = 0; i < 12; ++i) {
            samples.push_back(png(i));
            samples.push_back(jpeg(i));
            samples.push_back(gif(i));
            samples.push_back(bmp(i));
            samples.push_back(icon(2 * i));
            samples.push_back(icon(2 * i + 1));
        }
        return samples;
    }

  private:
    std::mt19937 random_{20261216};

    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random_); }
    template <typename T> T among(std::initializer_list<T> values) {
        return *(values.begin() + pick(0, int(values.size()) - 1));
    }
    // A side: mostly small, sometimes near the bounds or past them.
    int side() {
        switch (pick(0, 3)) {
        case 0:
            return pick(1, 64);
        case 1:
            return pick(64, 2600);
        case 2:
            return pick(2600, 4200);
        default:
            return pick(4200, 65535);
        }
    }

    // Those each of whose faults a count once missed.
    static std::vector<Sample> known() {
        using kvmr::test::gifOf;
        QByteArray deepPng = kvmr::test::blankPng(20, 20, 6, 16);
        putBe(deepPng, 16, 1500, 4);
        putBe(deepPng, 20, 1500, 4);
        sealPngHeader(deepPng);
        QByteArray hugeEntry = kvmr::test::iconHolding(kvmr::test::blankPng(16, 16, 6));
        putLe(hugeEntry, 6 + 8, 0x7ffffff0, 4);
        const QByteArray texts = kvmr::test::withChunks(
            kvmr::test::blankPng(16, 16, 6),
            kvmr::test::pngText(kvmr::test::PngText::Compressed, 7900000).repeated(100), false);
        return {
            {"gif 4000 screen, 2 frame", gifOf(4000, 4000, {{0, 0, 2, 2}})},
            {"gif no screen, far frame", gifOf(0, 0, {{3000, 3000, 2, 2}})},
            {"gif transparent, restored", gifOf(1500, 1500, {{0, 0, 1500, 1500, true, 3}})},
            {"gif frame past its screen", gifOf(64, 64, {{32, 32, 3000, 3000}})},
            // The frames after the first are not read.
            {"gif transparent later",
             gifOf(3000, 3000, {{0, 0, 3000, 3000, false, 0, 7}, {0, 0, 3000, 3000, true}})},
            {"gif restored later",
             gifOf(3500, 3500, {{0, 0, 2, 2, false, 0, 0}, {0, 0, 3500, 3500, false, 3, 7}})},
            {"icon entry of 2 GB", hugeEntry},
            {"jpeg one component first", firstScanOfOne(jpegOf(2000, 2000, false, false))},
            {"jpeg progressive", jpegOf(2000, 2000, false, true)},
            {"jpeg progressive, later baseline frame", laterFrame(jpegOf(2000, 2000, false, true))},
            {"png 16-bit stated 1500", deepPng},
            {"png 16-bit", kvmr::test::blankPng(1000, 1000, 6, 16)},
            {"png text of 7 MB", withTextOf(kvmr::test::blankPng(16, 16), 7000000)},
            {"png interlaced", kvmr::test::blankPng(1500, 1500, 6, 8, true)},
            // Nothing is read once cancelled, of the text or of the file.
            {"cancelled png of a hundred texts", texts, true},
            {"cancelled png of noise", noisePng(1150), true},
        };
    }

    // Texts, profiles and comments, which are no pixels: before and after a PNG's data, one large or many
    // small, in a PNG file or in an icon's or cursor's PNG entry; a JPEG's comments, Exif and colour profile
    // segments. Of a PNG's profiles its reader reads only the first, and none after the data.
    static std::vector<Sample> payloads() {
        using kvmr::test::PngText, kvmr::test::pngText, kvmr::test::withChunks, kvmr::test::withSegments;
        const QByteArray png = kvmr::test::blankPng(16, 16, 6);
        std::vector<Sample> samples;
        const std::pair<std::string, PngText> kinds[] = {{"tEXt", PngText::Plain},
                                                         {"zTXt", PngText::Compressed},
                                                         {"iTXt", PngText::International},
                                                         {"iCCP", PngText::Profile}};
        for (const auto& [name, kind] : kinds)
            for (const bool after : {false, true}) {
                if (after && kind == PngText::Profile) continue;
                const std::string where = name + (after ? " after" : " before") + " the data";
                // Within what may be sent: plain text of 3.9 MB; compressed, 7.9 MB in a few KB.
                const QByteArray large =
                    withChunks(png, pngText(kind, kind == PngText::Plain ? 3900000 : 7900000), after);
                samples.push_back({"png one " + where, large});
                samples.push_back({"icon entry " + where, kvmr::test::iconHolding(large, after ? 2 : 1)});
                if (kind != PngText::Profile)
                    samples.push_back(
                        {"png many " + where, withChunks(png, pngText(kind, 2000).repeated(1900), after)});
            }
        const QByteArray jpeg = jpegOf(16, 16, false, false);
        samples.push_back({"jpeg comments", withSegments(jpeg, 0xfe, QByteArray(65533, 'a'), 62)});
        samples.push_back(
            {"jpeg exif", withSegments(jpeg, 0xe1, QByteArray("Exif\0\0", 6) + QByteArray(65527, 'a'), 62)});
        QByteArray profile = QByteArray("ICC_PROFILE\0\1\x3e", 14) + QByteArray(65519, 'a');
        samples.push_back({"jpeg profile", withSegments(jpeg, 0xe2, profile, 62)});
        // Its text chunk says it holds 7 MB, past the end of its entry and of the file.
        samples.push_back(
            {"icon entry chunk past its end", kvmr::test::iconHolding(withTextOf(png, 7000000))});
        return samples;
    }

    // Sample `name` `i` of `bytes` with one of `fields` changed, each a change of a header field.
    Sample changed(const std::string& name, int i, QByteArray& bytes,
                   const std::vector<std::function<void()>>& fields) {
        const int field = pick(0, int(fields.size()) - 1);
        fields[size_t(field)]();
        return {name + " " + std::to_string(i) + " field " + std::to_string(field), bytes};
    }

    Sample png(int i) {
        const int colour = among({0, 2, 4, 6});
        const int depth = colour == 0 ? among({1, 2, 4, 8, 16}) : among({8, 16});
        QByteArray bytes = kvmr::test::blankPng(pick(1, 700), pick(1, 700), colour, depth, pick(0, 1));
        Sample sample = changed("png", i, bytes,
                                {[&] { putBe(bytes, 16, quint32(side()), 4); }, // width
                                 [&] { putBe(bytes, 20, quint32(side()), 4); }, // height
                                 [&] {
                                     bytes[24] = char(among({1, 2, 4, 8, 16}));
                                 }, // bit depth
                                 [&] {
                                     bytes[25] = char(among({0, 2, 3, 4, 6}));
                                 },                                        // colour type
                                 [&] { bytes[28] = char(1 - bytes[28]); }, // interlace
                                 [&] { bytes = withTextOf(bytes, quint32(pick(20, 8000000))); }});
        sealPngHeader(sample.bytes);
        return sample;
    }

    Sample jpeg(int i) {
        QByteArray bytes = jpegOf(pick(8, 96), pick(8, 96), pick(0, 1), pick(0, 1));
        const int frame = segment(bytes, 0xc0);
        const auto side = [&](int at) { putBe(bytes, frame + at, quint32(this->side()), 2); };
        Sample sample =
            changed("jpeg", i, bytes,
                    {[&] { side(5); },                                                  // height
                     [&] { side(7); },                                                  // width
                     [&] { bytes[frame + 11] = char((pick(1, 4) << 4) | pick(1, 4)); }, // sampling
                     [&] { bytes = firstScanOfOne(bytes); }});
        // Large enough that what is missed shows past the margin.
        putBe(sample.bytes, frame + 5 + 2 * pick(0, 1), quint32(pick(500, 2600)), 2);
        return sample;
    }

    Sample gif(int i) {
        std::vector<kvmr::test::GifFrame> frames;
        for (int f = pick(1, 2); f > 0; --f)
            frames.push_back({pick(0, 1) ? 0 : pick(0, 3000), pick(0, 1) ? 0 : pick(0, 3000), pick(1, 400),
                              pick(1, 400), pick(0, 1) == 1, among({0, 1, 2, 3}), pick(-1, 7)});
        const auto screen = [this] { return among({0, 1}) ? side() : 0; };
        const int width = screen(), height = screen();
        return {"gif " + std::to_string(i), kvmr::test::gifOf(width, height, frames)};
    }

    Sample bmp(int i) {
        const int bits = among({1, 4, 8, 16, 24, 32});
        QByteArray bytes =
            kvmr::test::plainBmp(pick(1, 64), pick(1, 64), bits, bits <= 8 ? among({0, 2}) : 0);
        Sample sample =
            changed("bmp", i, bytes,
                    {[&] { putLe(bytes, 18, quint32(side()), 4); },                        // width
                     [&] { putLe(bytes, 22, quint32(pick(0, 1) ? side() : -side()), 4); }, // height
                     [&] {
                         putLe(bytes, 28, among<quint32>({0, 1, 2, 4, 8, 16, 24, 32, 64}), 2);
                     },                                                 // bits
                     [&] { putLe(bytes, 30, quint32(pick(0, 5)), 4); }, // compression
                     [&] {
                         putLe(bytes, 46, among<quint32>({1, 256, 257, 65536, 0x7fffffff}), 4);
                     }, // colours
                     [&] {
                         putLe(bytes, 14, among<quint32>({12, 16, 52, 64, 108, 124, 0x7fffffff}), 4);
                     }}); // header
        putLe(sample.bytes, 18 + 4 * pick(0, 1), quint32(pick(500, 2600)), 2);
        return sample;
    }

    Sample icon(int i) {
        std::vector<QByteArray> entries;
        for (int e = pick(1, 3); e > 0; --e)
            entries.push_back(pick(0, 1) ? kvmr::test::blankPng(pick(1, 64), pick(1, 64), among({2, 6}))
                                         : kvmr::test::iconBitmap(pick(1, 64)));
        QByteArray bytes = kvmr::test::iconOf(entries, pick(1, 2));
        const int entry = 6 + 16 * pick(0, int(entries.size()) - 1);
        const int data = int(qFromLittleEndian<quint32>(bytes.constData() + entry + 12));
        const bool inPng = bytes.mid(data, 4) == "\x89PNG";
        // A side of the entry's picture, in its PNG header or its bitmap header.
        const auto side = [&](int which) {
            if (!inPng) return putLe(bytes, data + 4 + 4 * which, quint32(this->side()), 4);
            putBe(bytes, data + 16 + 4 * which, quint32(this->side()), 4);
            sealPngHeader(bytes, data);
        };
        const quint32 size = quint32(bytes.size());
        return changed("icon", i, bytes,
                       {[&] { putLe(bytes, 4, quint32(pick(0, 300)), 2); }, // count
                        [&] {
                            putLe(bytes, entry + 8, among<quint32>({0, 1, 1u << 20, 0x7ffffff0}) + size, 4);
                        },
                        [&] { putLe(bytes, entry + 12, size - quint32(pick(-4, 40)), 4); }, // offset
                        [&] { bytes[entry + pick(0, 1)] = char(pick(0, 255)); },            // stated side
                        [&] { side(0); }, [&] { side(1); },
                        [&] { // the bitmap's bits a pixel, or its colours
                            if (!inPng) putLe(bytes, data + 14, among<quint32>({0, 1, 4, 8, 16, 24, 64}), 2);
                        },
                        [&] {
                            if (!inPng)
                                putLe(bytes, data + 32, among<quint32>({0, 2, 256, 257, 0x7fffffff}), 4);
                        }});
    }
};

long long ownKiB(const char* name) {
    return kvmr::test::childrun_detail::statusKiB(getpid(), name);
}

// What the decoder counts for the picture at `path`: the price of the copy its reader is given; none when it
// is not decoded.
std::optional<PictureFormat::Plan> planOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    try {
        const QByteArray pixels = client::desktop::PicturePixels::of(file);
        QBuffer buffer;
        buffer.setData(pixels);
        buffer.open(QIODevice::ReadOnly);
        return PictureFormat::plan(pixels, buffer, kShown);
    } catch (const client::Error&) {
        return std::nullopt;
    }
}

// The picture at `path` as the decoder reads it; null when it is not decoded.
QImage decoded(const QString& path, const std::atomic<bool>* cancelled = nullptr) {
    try {
        return PictureDecoder::read(path, kShown, cancelled);
    } catch (const client::Error&) {
        return QImage();
    }
}

} // namespace

// Run by NoPictureTheCountAcceptsAllocatesMoreThanItsPrice, in a child for each picture: prints the
// resident memory and the bytes allocated that decoding it added.
TEST(PicturePrice, DecodeInAChild) {
    if (!kvmr::test::inChild()) GTEST_SKIP() << "runs in a child of NoPictureTheCountAcceptsAllocates...";
    // A reader that would take gigabytes fails here first.
    kvmr::test::limitAddressSpace(1024);
    kvmr::test::TempDir dir;
    // Each reader loaded, and its first buffers made, before the measure.
    const QByteArray tiny[] = {
        kvmr::test::blankPng(8, 8, 6), jpegOf(8, 8, false, true), kvmr::test::blankGif(8),
        kvmr::test::plainBmp(8, 8, 24),
        kvmr::test::iconOf({kvmr::test::blankPng(8, 8, 6), kvmr::test::iconBitmap(8)})};
    for (const QByteArray& bytes : tiny) {
        kvmr::test::writeFile(dir.path / "tiny", bytes.toStdString());
        decoded(QString::fromStdString((dir.path / "tiny").string()));
    }
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak of resident memory starts again from here
    const long long resident = ownKiB("VmRSS:");
    const std::atomic<bool> cancelled{qEnvironmentVariableIsSet(kCancelledVariable)};
    kvmr::test::allocations::start();
    const QImage read = decoded(qEnvironmentVariable(kPictureVariable), &cancelled);
    std::cout << "\nallocated " << ownKiB("VmHWM:") - resident << " "
              << kvmr::test::allocations::peak() / 1024 << " " << read.width() << std::endl;
}

TEST(PicturePrice, NoPictureTheCountAcceptsAllocatesMoreThanItsPrice) {
    if (kvmr::test::inChild()) GTEST_SKIP();
    kvmr::test::TempDir dir;
    struct Decoded {
        Sample sample;
        qint64 price;
        std::string path;
    };
    std::vector<Decoded> decoded;
    std::map<std::string, int> accepted; // by format, cursors with icons
    const std::vector<Sample> samples = Samples().all();
    for (size_t i = 0; i < samples.size(); ++i) {
        const QString path = QString::fromStdString((dir.path / std::to_string(i)).string());
        kvmr::test::writeFile(path.toStdString(), samples[i].bytes.toStdString());
        if (samples[i].cancelled) {
            decoded.push_back({samples[i], 0, path.toStdString()});
            continue;
        }
        const std::optional<PictureFormat::Plan> plan = planOf(path);
        if (!plan || plan->bytes > PictureDecoder::MAX_BYTES) continue;
        ++accepted[plan->format == "cur" ? "ico" : plan->format.toStdString()];
        decoded.push_back({samples[i], plan->bytes, path.toStdString()});
    }
    // Four children at a time.
    for (size_t from = 0; from < decoded.size(); from += 4) {
        std::vector<std::future<kvmr::test::ChildRun>> batch;
        for (size_t i = from; i < std::min(decoded.size(), from + 4); ++i)
            batch.push_back(std::async(std::launch::async, [d = decoded[i]] {
                std::vector<std::string> environment{std::string(kPictureVariable) + "=" + d.path};
                if (d.sample.cancelled) environment.push_back(std::string(kCancelledVariable) + "=1");
                return kvmr::test::runChild("PicturePrice.DecodeInAChild", d.sample.name,
                                            kvmr::test::memoryBoundMiB(1024), 60, environment);
            }));
        for (size_t i = from; i < std::min(decoded.size(), from + 4); ++i) {
            const Decoded& d = decoded[i];
            SCOPED_TRACE(d.sample.name);
            const kvmr::test::ChildRun run = batch[i - from].get();
            const size_t at = run.output.find("\nallocated ");
            if (!run.passed() || at == std::string::npos) {
                ADD_FAILURE() << run.text();
                continue;
            }
            long long resident = 0, allocated = 0;
            std::istringstream(run.output.substr(at + 11)) >> resident >> allocated;
            const long long bound = kvmr::test::memoryBoundMiB(d.price / 1024 + kMarginKiB);
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer keeps freed blocks in quarantine, resident: there only the bytes allocated count.
            (void)resident;
#else
            EXPECT_LE(resident, bound) << "resident KiB against a price of " << d.price / 1024 << " KiB";
#endif
            EXPECT_LE(allocated, bound) << "KiB allocated against a price of " << d.price / 1024 << " KiB";
        }
    }
    // Enough of each format is decoded to stand for it.
    for (const char* format : {"png", "jpeg", "gif", "bmp", "ico"})
        EXPECT_GE(accepted[format], 3) << format;
}
