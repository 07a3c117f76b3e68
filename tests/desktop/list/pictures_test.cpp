// Desktop pictures a hostile or slow broker may send: pictures that take long or much memory to decode, each
// list signed in to in a child whose memory and processor time are measured; and the order in which a fetch
// tries its pictures when some are slow.

#include "client/broker/kelvamoor.h"
#include "client/core/error.h"
#include "client/desktop/picturedecoder.h"
#include "client/desktop/picturefetch.h"
#include "client/desktop/picturepixels.h"
#include "listsupport.h"
#include "support/childrun.h"
#include "support/tableparts.h"
#include "support/tempdir.h"

#include <QColorSpace>
#include <QImageWriter>
#include <QRegularExpression>

#include <functional>
#include <map>

#include <jpeglib.h>
#include <png.h>

using namespace listtest;

namespace {

json pictureRoute(const QByteArray& bytes) {
    return {{"body_b64", bytes.toBase64().toStdString()}};
}

constexpr int kNormal = 20;
const QSize kShown(160, 160);

QByteArray jpegOf(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(picture);
    return bytes;
}

QImage filled(int width, int height, Qt::GlobalColor colour) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// Red above, blue below.
QImage redOverBlue() {
    QImage picture = filled(64, 32, Qt::blue);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));
    return picture;
}

constexpr int kEntryBytes = 8, kEntryOffset = 12;

// An icon (`type` 1) or cursor (2) of two entries, a PNG and a larger bitmap, the `entry`th of which has a
// byte count or offset (`field`) that passes the file's end by `past` bytes.
QByteArray iconEntryPast(int type, int entry, int field, quint32 past) {
    QByteArray file = kvmr::test::iconOf({pngOf(Qt::black), kvmr::test::iconBitmap(48)}, type);
    char* at = file.data() + 6 + 16 * entry + field;
    const quint32 offset = qFromLittleEndian<quint32>(file.constData() + 6 + 16 * entry + kEntryOffset);
    qToLittleEndian(quint32(file.size()) + past - (field == kEntryBytes ? offset : 0), at);
    return file;
}

// A JPEG of `width` x `height` pixels of a pattern that tells its parts apart, written by the encoder in
// `coded` colours (JCS_YCCK: CMYK as luma and chroma, which only its Adobe segment says; read without it, its
// colours are others), with a restart every `restartRows` rows of units, in several scans (`progressive`,
// with their tables between them), with JFIF's segment or, where `exif` holds something, that in its place.
QByteArray writtenJpeg(int width, int height, J_COLOR_SPACE coded, int restartRows = 0,
                       bool progressive = false, const QByteArray& exif = {}) {
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &bytes, &size);
    const bool cmyk = coded == JCS_CMYK || coded == JCS_YCCK;
    const int components = cmyk ? 4 : coded == JCS_GRAYSCALE ? 1 : 3;
    compress.image_width = JDIMENSION(width);
    compress.image_height = JDIMENSION(height);
    compress.input_components = components;
    compress.in_color_space = cmyk ? JCS_CMYK : coded == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_set_colorspace(&compress, coded);
    compress.restart_in_rows = restartRows;
    if (progressive) jpeg_simple_progression(&compress);
    if (!exif.isEmpty()) compress.write_JFIF_header = FALSE;
    jpeg_start_compress(&compress, TRUE);
    if (!exif.isEmpty())
        jpeg_write_marker(&compress, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.constData()),
                          unsigned(exif.size()));
    std::vector<JSAMPLE> row(size_t(components * width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(components * x + c)] =
                    JSAMPLE((x * (16 + 5 * c) + y * (9 - 2 * c) + (x ^ y)) & 0xff);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&compress, rows, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    const QByteArray jpeg(reinterpret_cast<const char*>(bytes), int(size));
    free(bytes);
    return jpeg;
}

QByteArray ycckJpeg(int side) {
    return writtenJpeg(side, side, JCS_YCCK);
}

// Where each marker of an encoder-written JPEG after its start begins, in order: its segments' and the
// restart markers within its scans.
std::vector<int> jpegMarkers(const QByteArray& jpeg) {
    std::vector<int> markers;
    bool scan = false;
    for (int at = 2; at + 1 < jpeg.size();) {
        if (scan && !(quint8(jpeg[at]) == 0xff && jpeg[at + 1] != 0)) {
            ++at;
            continue;
        }
        markers.push_back(at);
        const int code = quint8(jpeg[at + 1]);
        if (code == 0xd9) break;
        at += 2;
        if ((code & 0xf8) == 0xd0) continue;
        scan = code == 0xda;
        at += qFromBigEndian<quint16>(jpeg.constData() + at);
    }
    return markers;
}

// Where in `jpeg` the middle of its first scan's coded data is, past any 0xff.
int midScan(const QByteArray& jpeg) {
    const std::vector<int> markers = jpegMarkers(jpeg);
    for (size_t i = 0; i + 1 < markers.size(); ++i)
        if (quint8(jpeg[markers[i] + 1]) == 0xda) {
            int at = (markers[i] + 2 + qFromBigEndian<quint16>(jpeg.constData() + markers[i] + 2) +
                      markers[i + 1]) /
                     2;
            while (quint8(jpeg[at - 1]) == 0xff || quint8(jpeg[at]) == 0xff)
                ++at;
            return at;
        }
    return -1;
}

// `jpeg` with fill bytes (0xff 0xff) before each of its markers but the first.
QByteArray withFill(QByteArray jpeg) {
    const std::vector<int> markers = jpegMarkers(jpeg);
    for (auto at = markers.rbegin(); at != markers.rend(); ++at)
        jpeg.insert(*at, "\xff\xff");
    return jpeg;
}

QByteArray segmentOf(quint8 code, const QByteArray& data, int statedLength) {
    QByteArray segment("\xff\0\0\0", 4);
    segment[1] = char(code);
    qToBigEndian(quint16(statedLength), segment.data() + 2);
    return segment + data;
}

// A PNG written by the encoder: 16 bits a sample, RGBA, of a pattern; interlaced or not, its coded data cut
// into chunks of `dataChunk` bytes.
QByteArray writtenPng(int side, bool interlaced, int dataChunk) {
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<QByteArray*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<const char*>(data), int(length));
        },
        nullptr);
    png_set_compression_buffer_size(png, png_size_t(dataChunk));
    png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), 16, PNG_COLOR_TYPE_RGB_ALPHA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::vector<png_byte>> rows(size_t(side), std::vector<png_byte>(size_t(8 * side)));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < side; ++y) {
        for (int i = 0; i < 8 * side; ++i)
            rows[size_t(y)][size_t(i)] = png_byte((i * 37 + y * 11 + (i ^ y)) & 0xff);
        pointers.push_back(rows[size_t(y)].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// An icon's bitmap entry of 16 x 16 pixels of 4 bits, of a pattern, whose mask is all opaque: its header,
// colour table, rows and mask.
QByteArray patternBitmap() {
    QByteArray header = kvmr::test::bmpHead(16, 32, 4, 0, 0, 0).mid(14);
    QByteArray colours(64, '\0'), rows(16 * 8, '\0');
    for (int i = 0; i < colours.size(); ++i)
        colours[i] = char(i * 16);
    for (int i = 0; i < rows.size(); ++i)
        rows[i] = char(i * 13);
    return header + colours + rows + QByteArray(16 * 4, '\0');
}

// An icon whose first entry, a bitmap, states the bytes of its header, colour table and rows but not of its
// mask, which follows them; `others` after it. Its directory states its sides, which the reader takes over
// its header's (half as wide).
QByteArray maskLeftOut(const std::vector<QByteArray>& others) {
    std::vector<QByteArray> entries{patternBitmap()};
    qToLittleEndian(qint32(8), entries[0].data() + 4);
    entries.insert(entries.end(), others.begin(), others.end());
    QByteArray icon = kvmr::test::iconOf(entries);
    icon[6] = icon[7] = 16;
    qToLittleEndian(quint32(entries[0].size() - 16 * 4), icon.data() + 6 + 8);
    return icon;
}

// An icon's bitmap entry of 16 x 16 pixels of 8 bits as the BMP encoder writes them, its mask's left half
// transparent.
QByteArray maskedBitmap() {
    QImage picture(16, 16, QImage::Format_Indexed8);
    QVector<QRgb> colours;
    for (int i = 0; i < 20; ++i)
        colours << qRgb(i * 12, 255 - i * 12, 128);
    picture.setColorTable(colours);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            picture.setPixel(x, y, uint((x + y) % 20));
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "bmp").write(picture);
    QByteArray entry = bmp.mid(14);
    qToLittleEndian(qint32(32), entry.data() + 8); // the rows and the mask
    QByteArray mask(16 * 4, '\0');
    for (int y = 0; y < 16; ++y)
        mask[4 * y] = '\xff';
    return entry + mask;
}

// `chunk` with its checksum wrong.
QByteArray misSummed(QByteArray chunk) {
    chunk[chunk.size() - 1] = char(chunk[chunk.size() - 1] ^ 1);
    return chunk;
}

// A PNG of 16 x 16 pixels with a hundred compressed texts of 7.9 MB each before its data: 771 KB.
QByteArray hundredTexts() {
    using kvmr::test::PngText;
    return kvmr::test::withChunks(kvmr::test::blankPng(16, 16, 6),
                                  kvmr::test::pngText(PngText::Compressed, 7900000).repeated(100), false);
}

// An icon of `entries` entries that all point at one PNG of 64 x 32 pixels made about `bytes` large by
// empty data chunks.
QByteArray sharedPngIcon(int entries, int bytes) {
    const QByteArray png = pngOf(Qt::black);
    const QByteArray emptyData = kvmr::test::pngChunk("IDAT", QByteArray());
    return kvmr::test::iconSharing(
        entries, kvmr::test::withChunks(png, emptyData.repeated((bytes - png.size()) / 12), false));
}

struct HostilePicture {
    std::function<QByteArray()> bytes; // made only where the broker serves it
    QSize shown;                       // the card's picture; invalid: the default one
    bool redOverBlue = false;          // shown right way up
};

// Each case lists its pictures first, then kNormal desktops with a normal picture, which all show once the
// child has spent at most kBeforeNormalSeconds of processor time (about 0.3 s here), or the case's own bound
// where pictures before them are shown and so decoded whole: the pictures before them are refused by their
// price or cost their bounded decode, never what they would take to decode. The child's
// peak memory and processor time are held to the case's ceilings: a normal sign-in takes about 56 MiB and a
// tenth of a second, and the pictures decoded at once at most 48 MiB beside it.
constexpr double kBeforeNormalSeconds = 2;

struct HostileCase {
    std::string name;
    std::vector<HostilePicture> pictures;
    long long peakMiB;
    double cpuSeconds;
    double beforeNormalSeconds = kBeforeNormalSeconds;
};

std::vector<HostileCase> hostileCases() {
    using kvmr::test::gifOf, kvmr::test::iconBitmap, kvmr::test::iconOf;
    const HostilePicture manyScans{[] { return kvmr::test::manyScanJpeg(4096, 95000); }, {}};
    const HostilePicture deep{[] { return kvmr::test::blankPng(4096, 4096, 6, 16); }, {}};
    const HostilePicture fits{[] { return kvmr::test::blankPng(1600, 1600, 6, 16); }, kShown};
    return {
        {"normal", {}, 120, 5},
        // Each a few minutes of decoding: refused by their scans.
        {"many-scan JPEG", {manyScans, manyScans, manyScans, manyScans}, 120, 5},
        // 128 MiB each decoded, in 130 KB; then four that are within what one decode may take (39 MiB),
        // but not two of them at once. Those four are shown, so decoded whole before the normal pictures:
        // about 1.3 s of processor time at rest, 1.8 s on a machine whose every core is busy.
        {"16-bit PNG", {deep, deep, deep, deep, deep, deep, deep, deep, fits, fits, fits, fits}, 120, 5, 4},
        // PNG and JPEG are decoded into the card's size; run-length BMP and GIF decode whole, and are too
        // large to.
        {"4096 mix",
         {{[] { return kvmr::test::blankPng(4096, 4096, 6, 8); }, kShown},
          {[] { return jpegOf(filled(4096, 4096, Qt::darkGreen)); }, kShown},
          {[] { return kvmr::test::rleBmp(4096); }, {}},
          {[] { return kvmr::test::blankGif(4096); }, {}},
          {[] { return kvmr::test::blankPng(4096, 4096, 6, 8); }, kShown},
          {[] { return jpegOf(filled(4096, 4096, Qt::darkGreen)); }, kShown},
          {[] { return kvmr::test::rleBmp(4096); }, {}},
          {[] { return kvmr::test::blankGif(4096); }, {}}},
         120,
         5},
        // A GIF's screen is decoded whatever its frame (2 x 2 here) says: one of 16000² takes a gigabyte,
        // one of 4000² 64 MB; a frame may pass the screen's edges, which cut it. An icon or cursor entry
        // whose bytes pass the file's end would have its stated count allocated.
        {"GIF screens and icon entries",
         {{[] {
               return gifOf(16000, 16000, {{0, 0, 2, 2}});
           },
           {}},
          {[] {
               return gifOf(4000, 4000, {{0, 0, 2, 2}});
           },
           {}},
          {[] {
               return gifOf(3000, 3000, {{2990, 2990, 20, 20}});
           },
           kShown},
          {[] {
               return gifOf(64, 32, {{0, 0, 64, 32}, {8, 8, 40, 8, true, 2}});
           },
           {160, 80}},
          {[] { return iconEntryPast(1, 0, kEntryBytes, 0x7ffffff0); }, {}},
          {[] { return iconEntryPast(1, 1, kEntryBytes, 1); }, {}},
          {[] { return iconEntryPast(1, 1, kEntryBytes, 0x7ffffff0); }, {}},
          {[] { return iconEntryPast(1, 0, kEntryOffset, 1); }, {}},
          {[] { return iconEntryPast(2, 0, kEntryBytes, 1); }, {}},
          {[] { return iconEntryPast(2, 1, kEntryOffset, 0x7ffffff0); }, {}},
          {[] {
               return iconOf({pngOf(Qt::black), iconBitmap(48)});
           },
           {160, 80}},
          {[] { return iconOf({iconBitmap(32)}, 2); }, kShown}},
         120,
         5},
        // What is no pixel is not read: a hundred compressed texts of 7.9 MB each take gigabytes and a minute
        // to inflate, in a PNG or an icon's PNG entry. A GIF's frames after its first are not read: it is not
        // priced as having their transparency (34 MiB, not 69) or a restore after them (47 MiB, not 94).
        {"texts and later frames",
         {{[] { return hundredTexts(); }, kShown},
          {[] { return kvmr::test::iconHolding(hundredTexts()); }, kShown},
          {[] {
               return gifOf(3000, 3000, {{0, 0, 3000, 3000, false, 0, 7}, {0, 0, 3000, 3000, true}});
           },
           kShown},
          {[] {
               return gifOf(3500, 3500, {{0, 0, 2, 2}, {0, 0, 3500, 3500, false, 3}});
           },
           kShown}},
         120,
         5},
        // Each entry of each walks the same 16 KB: 48 000 times over, were it not for the walk's bound.
        {"icons of shared entries",
         std::vector<HostilePicture>(6, {[] { return kvmr::test::sharedEntryIcon(); }, {}}), 120, 5},
        {"top-down BMP",
         {{[] { return kvmr::test::topDownBmp(redOverBlue()); }, QSize(160, 80), true},
          // Too tall, however few its bytes.
          {[] { return kvmr::test::blankPng(1, 100000); }, {}}},
         120,
         5},
    };
}

const HostileCase& hostileCase(const std::string& name) {
    static const std::vector<HostileCase> cases = hostileCases();
    for (const HostileCase& c : cases)
        if (c.name == name) return c;
    throw std::runtime_error("no case " + name);
}

std::string hostileName(int i) {
    return "hostile" + std::to_string(i);
}

} // namespace

// Run by HostilePicturesAreBoundedInMemoryAndTime in a child, over the parent's broker.
TEST_F(ListTest, HostilePicturesSignIn) {
    if (!kvmr::test::inChild()) GTEST_SKIP() << "runs in a child of HostilePicturesAreBoundedInMemoryAndTime";
    kvmr::test::limitAddressSpace(2048);
    const HostileCase& c = hostileCase(kvmr::test::childCase());
    open(false, 60);
    QSet<QString> settled;
    auto normal = [&] {
        return std::count_if(settled.begin(), settled.end(),
                             [](const QString& id) { return id.startsWith("n"); });
    };
    // The work done until the normal pictures show, counted in processor time: a busy machine gives the
    // decoder its time late, but no more of it.
    double normalShown = -1;
    QObject::connect(list, &DesktopClientList::pictureSettled, [&](const QString& id) {
        settled << id;
        if (normalShown < 0 && normal() == kNormal) normalShown = kvmr::test::processCpuSeconds();
    });
    controller->update(profile());
    const int hostile = int(c.pictures.size());
    ASSERT_TRUE(waitFor([&] { return settled.size() == hostile + kNormal; }, 100000))
        << normal() << " normal pictures shown";
    kvmr::test::reportCost("normal pictures shown", normalShown);
    const QImage standard = ListItem::themePicture(ListItem::defaultIconName(), kShown).toImage();
    for (int row = 0; row < hostile + kNormal; ++row) {
        SCOPED_TRACE(row);
        const QImage shown = card(row)->body->pixmap(Qt::ReturnByValue).toImage();
        const HostilePicture* picture = row < hostile ? &c.pictures[size_t(row)] : nullptr;
        const QSize expected = picture ? picture->shown : QSize(160, 80);
        if (!expected.isValid()) {
            EXPECT_TRUE(shown == standard) << "not the default picture";
            continue;
        }
        EXPECT_EQ(shown.size(), expected);
        if (picture && picture->redOverBlue) {
            EXPECT_EQ(shown.pixel(80, 5), qRgb(255, 0, 0));
            EXPECT_EQ(shown.pixel(80, 75), qRgb(0, 0, 255));
        }
    }
}

TEST_F(ListTest, HostilePicturesAreBoundedInMemoryAndTime) {
    if (kvmr::test::inChild()) GTEST_SKIP();
    for (const HostileCase& c : kvmr::test::rowsOfThisPart(hostileCases())) {
        SCOPED_TRACE(c.name);
        json services = json::array();
        json scenario = json::object();
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            const std::string name = hostileName(int(i));
            services.push_back(service(name, name, "", {{"img_url", name}}));
            scenario["GET /srvimg/" + name] = pictureRoute(c.pictures[i].bytes());
        }
        for (int i = 0; i < kNormal; ++i) {
            const std::string name = "n" + std::to_string(i) + ".png";
            services.push_back(service(name, name, "", {{"img_url", name}}));
        }
        scenario.update(routes(services));
        scenario["GET /srvimg/n*"] = pictureRoute(pngOf(Qt::black));
        broker->setRoutes(scenario);
        const kvmr::test::ChildRun run =
            kvmr::test::runChild("ListTest.HostilePicturesSignIn", c.name, kvmr::test::memoryBoundMiB(1536),
                                 150, brokerForChild());
        RecordProperty(c.name + " peak_MiB", std::to_string(run.peakMiB()));
        RecordProperty(c.name + " cpu_s", std::to_string(run.cpuSeconds));
        RecordProperty(c.name + " cpu_s_normal_shown", std::to_string(run.cost("normal pictures shown")));
        EXPECT_TRUE(run.passed()) << run.text();
        EXPECT_LT(run.cost("normal pictures shown"), kvmr::test::cpuBoundSeconds(c.beforeNormalSeconds))
            << "the pictures listed first held up the normal ones\n"
            << run.text();
        EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(c.peakMiB)) << run.text();
        EXPECT_LT(run.cpuSeconds, kvmr::test::cpuBoundSeconds(c.cpuSeconds)) << run.text();
    }
}

// Four pictures that come only after 6 s, listed first, then twenty at once: each slow one misses its first
// 5 s and is tried again at the back of the queue, behind the twenty; those second tries leave one worker
// for a picture not tried yet, asked for while they run.
TEST_F(ListTest, SlowPicturesAreTriedAgainAtTheBackWithAWorkerLeftForTheOthers) {
    json scenario = json::object();
    QStringList shown;
    for (int i = 0; i < 4; ++i)
        shown << QString("slow%1.png").arg(i);
    for (int i = 0; i < kNormal; ++i)
        shown << QString("n%1.png").arg(i);
    scenario["GET /srvimg/slow*"] = pictureRoute(pngOf(Qt::red));
    scenario["GET /srvimg/slow*"]["delay"] = 6;
    scenario["GET /srvimg/n*"] = pictureRoute(pngOf(Qt::black));
    scenario["GET /srvimg/fresh.png"] = pictureRoute(pngOf(Qt::green));
    broker->setRoutes(scenario);
    client::kelvamoor::KELVAMOOR::Options options;
    options.url = "http://127.0.0.1:" + std::to_string(broker->port());
    options.timeout = 60;
    client::desktop::PictureFetch fetch(std::make_shared<client::kelvamoor::KELVAMOOR>(options), shown, {},
                                        kShown);
    QStringList arrived;
    QObject::connect(&fetch, &client::desktop::PictureFetch::arrived,
                     [&](const QString& id, const QImage&) { arrived << id; });

    // Three second tries run; the fourth waits for one of them.
    auto secondTries = [&] {
        int tried = 0;
        for (int i = 0; i < 4; ++i)
            tried += requestsTo("/srvimg/slow" + std::to_string(i) + ".png") == 2;
        return tried;
    };
    ASSERT_TRUE(waitFor([&] { return secondTries() == 3; }, 20000)) << secondTries() << " second tries";
    fetch.want("fresh.png");

    ASSERT_TRUE(waitFor([&] { return arrived.size() == shown.size() + 1; }, 30000))
        << arrived.join(' ').toStdString();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(requestsTo("/srvimg/slow" + std::to_string(i) + ".png"), 2u) << i;
    // Behind the twenty (a request sent before another may arrive after it).
    std::map<std::string, int> seen;
    int normalBefore = -1;
    for (const json& request : broker->requests()) {
        const std::string path = request["path"];
        if (path.rfind("/srvimg/slow", 0) == 0 && ++seen[path] == 2 && normalBefore < 0)
            normalBefore = int(std::count_if(seen.begin(), seen.end(), [](const auto& entry) {
                return entry.first.rfind("/srvimg/n", 0) == 0;
            }));
        if (path.rfind("/srvimg/n", 0) == 0) ++seen[path];
    }
    EXPECT_GE(normalBefore, kNormal - 3) << "normal pictures asked before the first second try";
    // Not held up by the second tries.
    EXPECT_LT(arrived.indexOf("fresh.png"), arrived.indexOf(QRegularExpression("slow.*")))
        << arrived.join(' ').toStdString();
}

// A picture kept at the default picture leaves one warning, which names its address as a log may show it and
// the bound it met; one that is shown or whose download failed (logged as an error) leaves none.
TEST_F(ListTest, APictureKeptAtTheDefaultIsLoggedWithTheBoundItMet) {
    json scenario = json::object();
    scenario["GET /srvimg/tall.png"] = pictureRoute(kvmr::test::blankPng(1, 4097));
    scenario["GET /srvimg/scans.jpg"] = pictureRoute(kvmr::test::manyScanJpeg(64, 101));
    scenario["GET /srvimg/fine.png"] = pictureRoute(pngOf(Qt::black));
    scenario["GET /srvimg/missing.png"] = {{"status", 404}};
    broker->setRoutes(scenario);
    client::kelvamoor::KELVAMOOR::Options options;
    options.url = "http://127.0.0.1:" + std::to_string(broker->port());
    options.timeout = 60;
    LogCapture::instance().clear();
    const QStringList ids{"tall.png", "scans.jpg", "fine.png", "missing.png"};
    client::desktop::PictureFetch fetch(std::make_shared<client::kelvamoor::KELVAMOOR>(options), ids, {},
                                        kShown);
    int settled = 0;
    QObject::connect(&fetch, &client::desktop::PictureFetch::arrived, [&] { ++settled; });
    QObject::connect(&fetch, &client::desktop::PictureFetch::failed, [&] { ++settled; });
    ASSERT_TRUE(waitFor([&] { return settled == ids.size(); }, 30000));
    std::vector<std::string> warnings = LogCapture::instance().messages(client::log::WARNING);
    std::sort(warnings.begin(), warnings.end()); // decoded in the order they arrive
    const std::string kept = "The picture at " + *options.url + "/*****/***** keeps the default picture: ";
    EXPECT_EQ(warnings, (std::vector<std::string>{kept + "it is a JPEG of more than 100 scans",
                                                  kept + "it is larger than 4096 pixels a side"}))
        << LogCapture::instance().text();
}

// Each format a card may show, read into the card's size, up to the bounds on scans and sides; none once the
// processor time for reading it is spent.
TEST(PictureDecoder, EachFormatIsReadIntoTheCardUpToItsBounds) {
    using kvmr::test::pngChunk, kvmr::test::withChunks;
    kvmr::test::TempDir dir;
    const QByteArray emptyData = pngChunk("IDAT", QByteArray());
    // Its IEND says it holds 8 bytes, which follow the entry's end in the file, with its checksum.
    const QByteArray black = pngOf(Qt::black);
    const QByteArray claimingEnd = black.left(black.size() - 12) + pngChunk("IEND", QByteArray(8, 'x'));
    QByteArray iendPastEntry = kvmr::test::iconHolding(claimingEnd);
    qToLittleEndian(quint32(claimingEnd.size() - 12), iendPastEntry.data() + 6 + 8);
    QImage palette(4, 4, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(0, 0, 0), qRgb(255, 0, 0)});
    palette.fill(1);
    const QByteArray onePalette = kvmr::test::pngBytes(palette);
    const int plte = onePalette.indexOf("PLTE") - 4;
    const QByteArray twoPalettes = withChunks(onePalette, onePalette.mid(plte, 12 + 6), false);
    const struct {
        const char* name;
        QByteArray bytes;
        QSize shown; // invalid: not decoded
    } cases[] = {
        {"png", pngOf(Qt::black), {160, 80}},
        {"jpeg", jpegOf(filled(64, 32, Qt::black)), {160, 80}},
        {"gif", kvmr::test::blankGif(64), {160, 160}},
        {"run-length bmp", kvmr::test::rleBmp(64), {160, 160}},
        {"top-down bmp", kvmr::test::topDownBmp(redOverBlue()), {160, 80}},
        {"icon", kvmr::test::iconHolding(pngOf(Qt::black)), {160, 80}},
        {"100 scans", kvmr::test::manyScanJpeg(64, 100), {160, 160}},
        {"101 scans", kvmr::test::manyScanJpeg(64, 101), {}},
        {"4096 tall", kvmr::test::blankPng(1, 4096), {1, 160}},
        {"4097 tall", kvmr::test::blankPng(1, 4097), {}},
        {"4097 wide", kvmr::test::blankPng(4097, 1), {}},
        // Eight bytes a pixel decoded, and as much again to scale: 61 MiB.
        {"16-bit 2000", kvmr::test::blankPng(2000, 2000, 6, 16), {}},
        // Decoded whole, not row by row into the card: 52 MiB.
        {"interlaced 2600", kvmr::test::blankPng(2600, 2600, 6, 8, true), {}},
        // 46 MiB decoded, and the copy read from besides: 3 MB of empty data chunks.
        {"interlaced 2450 of 3 MB",
         withChunks(kvmr::test::blankPng(2450, 2450, 6, 8, true), emptyData.repeated(250000), false),
         {}},
        // Each entry walks the same 16 KB: 48 000 times over, were it not for the walk's bound.
        {"icon of shared entries", kvmr::test::sharedEntryIcon(), {}},
        // Their entries together hold twelve times the PNG, and so at most twelve times the file; thirteen
        // times a PNG of 9 KB is more than twelve times the file with its directory.
        {"icon of twelve entries sharing 150 KB", sharedPngIcon(12, 150000), {160, 80}},
        {"icon of thirteen entries sharing 9 KB", sharedPngIcon(13, 9000), {}},
        // 3.8 MB that its reader reads a byte at a time, at once: it is not held to the deadline for that.
        {"run-length bmp 2400 x 1600", kvmr::test::runsBmp(2400, 1600), {160, 106}},
        // Copied once an entry: 4.8 MB.
        {"icon of two entries sharing 2.4 MB",
         kvmr::test::iconSharing(2, withChunks(pngOf(Qt::black), emptyData.repeated(200000), false)),
         {}},
        // The reader reads the entry's bytes alone, and fails for want of the IEND's.
        {"icon entry whose IEND passes its end", iendPastEntry, {}},
        // The reader refuses a second palette, and one after the data of a wrong checksum.
        {"png of two palettes", twoPalettes, {}},
        {"png of a palette after its data of a wrong checksum",
         withChunks(pngOf(Qt::black), pngChunk("PLTE", QByteArray(6, '\0')).chopped(1) + '\0', true),
         {}},
        // The reader takes the first (and would warn of each other one).
        {"png of 250 000 gAMA",
         withChunks(pngOf(Qt::black), pngChunk("gAMA", kvmr::test::be32Bytes(45455)).repeated(250000), false),
         {160, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString((dir.path / c.name).string());
        kvmr::test::writeFile(path.toStdString(), c.bytes.toStdString());
        const double start = kvmr::test::processCpuSeconds();
        QImage read;
        std::string why;
        try {
            read = client::desktop::PictureDecoder::read(path, kShown);
        } catch (const client::Error& e) {
            why = e.what();
        }
        // Within its deadline.
        EXPECT_LT(kvmr::test::processCpuSeconds() - start,
                  kvmr::test::cpuBoundSeconds(client::desktop::PictureDecoder::DEADLINE_SECONDS + 0.5));
        EXPECT_EQ(read.isNull() ? QSize() : read.size(), c.shown)
            << read.width() << " x " << read.height() << why;
        EXPECT_THROW(client::desktop::PictureDecoder::read(path, kShown, nullptr, 0), client::Error);
    }
}

// A picture is shown with the pixels its reader reads from the whole file, and where no profile says it, the
// colour space: what it is read from keeps what they are made of (a palette and its transparency, gamma, how
// a JPEG's colours are coded, a scan's coded data as the decoder reads it, an icon's bitmap as far as its
// header says) and loses only what is no pixel (texts, comments, Exif, colour profiles, bytes the decoder
// skips). Pictures as encoders write them, and damaged ones that the reader shows from the whole file.
TEST(PictureDecoder, APictureIsShownWithThePixelsOfItsWholeFile) {
    using kvmr::test::PngText, kvmr::test::pngChunk, kvmr::test::pngText, kvmr::test::withChunks,
        kvmr::test::withSegments;
    QImage palette(16, 16, QImage::Format_Indexed8);
    palette.setColorTable({qRgba(0, 0, 0, 0), qRgb(255, 0, 0), qRgba(0, 0, 255, 128)});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            palette.setPixel(x, y, uint((x + y) % 3));
    const QByteArray texts = pngText(PngText::Plain, 1000) + pngText(PngText::Compressed, 1000);
    const QByteArray palettePng = kvmr::test::pngBytes(palette);
    const QByteArray png = withChunks(withChunks(palettePng, texts, false), texts, true);
    // Of each, the reader takes the first before the data (gAMA and sRGB before the palette).
    const QByteArray colours =
        (pngChunk("gAMA", kvmr::test::be32Bytes(45455)) + pngChunk("sRGB", QByteArray(1, '\1'))).repeated(2);
    const QByteArray repeated = withChunks(withChunks(palettePng.left(33) + colours + palettePng.mid(33),
                                                      pngChunk("tRNS", QByteArray(3, '\x40')), false),
                                           pngChunk("tRNS", QByteArray(3, '\x80')), true);
    const QByteArray payload(60000, 'a');
    QByteArray jpeg = ycckJpeg(16);
    for (const quint8 marker : {0xfe, 0xe1, 0xe2})
        jpeg = withSegments(jpeg, marker, payload, 1);
    const QByteArray restarts = writtenJpeg(64, 48, JCS_YCbCr, 1);
    const QByteArray baseline = writtenJpeg(64, 48, JCS_YCbCr);
    QByteArray reservedInScan = restarts, commentInScan = baseline, applicationInScan = restarts;
    reservedInScan.insert(midScan(restarts), "\xff\x05\x7f\xf0");
    commentInScan.insert(midScan(baseline), segmentOf(0xfe, "note", 6));
    applicationInScan.insert(midScan(restarts), segmentOf(0xe1, "Exif", 6));
    const QByteArray red = kvmr::test::pngBytes(filled(16, 16, Qt::red));
    QImage grey(16, 16, QImage::Format_Grayscale8);
    grey.fill(0);
    const QByteArray greyPng = kvmr::test::pngBytes(grey);
    QImage opaque(16, 16, QImage::Format_Indexed8);
    opaque.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    opaque.fill(0);
    const QByteArray opaquePng = kvmr::test::pngBytes(opaque);
    // Two tRNS before the data, the first damaged, or a palette's before the palette: the reader drops it
    // and takes the second.
    const QByteArray redClear = pngChunk("tRNS", QByteArray("\0\xff\0\0\0\0", 6));
    const QByteArray firstClear = pngChunk("tRNS", QByteArray(1, '\0'));
    // A palette of more entries than its bit depth tells apart: the reader keeps those it does.
    QImage mono(16, 16, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    mono.fill(0);
    QByteArray longPalette = kvmr::test::pngBytes(mono);
    longPalette.replace(longPalette.indexOf("PLTE") - 4, 12 + 6, pngChunk("PLTE", QByteArray(12, '\x40')));
    // An icon's 1-bit bitmap of three colours, which its reader reads a byte a pixel, and its mask.
    QByteArray threeColours =
        kvmr::test::bmpHead(16, 32, 1, 0, 0, 0, 3).mid(14) + QByteArray("\0\0\xff\0\0\xff\0\0\xff\0\0\0", 12);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            threeColours += char((x + y) % 3);
    threeColours += QByteArray(16 * 4, '\0');
    QByteArray beforePalette = withChunks(opaquePng, firstClear, false);
    beforePalette.insert(beforePalette.indexOf("PLTE") - 4, pngChunk("tRNS", QByteArray(1, '\x80')));
    // Two damaged gAMA or sRGB, then one the reader takes (a second it takes would drop what it read of
    // colour).
    const QByteArray gamma = pngChunk("gAMA", kvmr::test::be32Bytes(100000)),
                     intent = pngChunk("sRGB", QByteArray(1, '\0'));
    // In a picture of no palette, after the data: the reader ignores them.
    const QByteArray palettes = pngChunk("PLTE", QByteArray(6, '\x40')).repeated(2);
    // A bitmap entry after the first whose rows pass the file's end: the reader reads the first.
    QByteArray cutShort = maskedBitmap();
    cutShort.chop(100);
    kvmr::test::TempDir dir;
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"png", png},
        {"icon", kvmr::test::iconHolding(png)},
        {"ycck jpeg", jpeg},
        {"jpeg with restarts", restarts},
        {"jpeg with fill bytes", withFill(writtenJpeg(64, 48, JCS_YCbCr, 2))},
        {"progressive jpeg", writtenJpeg(64, 48, JCS_YCbCr, 0, true)},
        {"jpeg of exif, no jfif", writtenJpeg(32, 32, JCS_YCbCr, 0, false, QByteArray("Exif\0\0MM", 8))},
        {"cmyk jpeg", writtenJpeg(32, 32, JCS_CMYK)},
        {"grey progressive jpeg with restarts", writtenJpeg(40, 40, JCS_GRAYSCALE, 1, true)},
        {"interlaced 16-bit png", writtenPng(24, true, 8192)},
        {"png of thousands of data chunks", writtenPng(64, false, 8)},
        {"png, its palette's chunks repeated", repeated},
        // Damaged.
        {"jpeg comment shorter than it holds",
         baseline.left(2) + segmentOf(0xfe, "a comment", 7) + baseline.mid(2)},
        {"jpeg comment in a scan", commentInScan},
        {"jpeg application segment in a scan with restarts", applicationInScan},
        {"jpeg reserved marker in a scan with restarts", reservedInScan},
        {"icon bitmap without its mask's bytes", maskLeftOut({})},
        {"icon bitmap without its mask's bytes, then a png", maskLeftOut({pngOf(Qt::black)})},
        {"png whose IEND lacks its checksum", palettePng.chopped(4)},
        {"png, its first tRNS empty", withChunks(red, pngChunk("tRNS", {}) + redClear, false)},
        {"png, its first tRNS of grey's length",
         withChunks(red, pngChunk("tRNS", QByteArray(2, '\0')) + redClear, false)},
        {"png, its first tRNS of a wrong checksum", withChunks(red, misSummed(redClear) + redClear, false)},
        {"grey png, its first tRNS shorter than grey's",
         withChunks(greyPng, pngChunk("tRNS", QByteArray(1, '\0')) + pngChunk("tRNS", QByteArray(2, '\0')),
                    false)},
        {"palette png, its first tRNS empty",
         withChunks(opaquePng, pngChunk("tRNS", {}) + firstClear, false)},
        {"grey png, its first tRNS of truecolour's length",
         withChunks(greyPng, pngChunk("tRNS", QByteArray(6, '\0')) + pngChunk("tRNS", QByteArray(2, '\0')),
                    false)},
        {"palette png, its first tRNS longer than the palette",
         withChunks(opaquePng, pngChunk("tRNS", QByteArray(3, '\0')) + firstClear, false)},
        {"palette png, its first tRNS before the palette", beforePalette},
        {"palette png, its first tRNS longer than its bit depth allows",
         withChunks(longPalette, pngChunk("tRNS", QByteArray(3, '\0')) + firstClear, false)},
        {"png, its first two gAMA of a wrong length",
         withChunks(red,
                    pngChunk("gAMA", QByteArray(3, '\0')) + pngChunk("gAMA", QByteArray(5, '\0')) + gamma,
                    false)},
        {"png, its first two sRGB of a wrong checksum",
         withChunks(red, misSummed(intent).repeated(2) + intent, false)},
        {"png of two palettes after its data", withChunks(red, palettes, true)},
        {"grey png of two palettes after its data", withChunks(greyPng, palettes, true)},
        {"icon of an 8-bit bitmap with its mask", kvmr::test::iconOf({maskedBitmap()})},
        {"icon of a 1-bit bitmap of three colours", kvmr::test::iconOf({threeColours})},
        {"icon whose last bitmap passes the file's end", kvmr::test::iconOf({maskedBitmap(), cutShort})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString((dir.path / c.name).string());
        kvmr::test::writeFile(path.toStdString(), c.bytes.toStdString());
        const QImage whole = QImage::fromData(c.bytes).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(whole.isNull());
        QImage read;
        try {
            read = client::desktop::PictureDecoder::read(path, whole.size())
                       .convertToFormat(QImage::Format_ARGB32);
        } catch (const client::Error& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(read, whole);
        EXPECT_EQ(read.colorSpace(), whole.colorSpace());
    }
}

// A file that gives its bytes only to its first `reads` reads, as one read under a deadline since passed.
class EndingFile : public QBuffer {
  public:
    EndingFile(const QByteArray& bytes, int reads) : reads_(reads) {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        return --reads_ < 0 ? -1 : QBuffer::readData(data, maxSize);
    }

  private:
    int reads_;
};

// The walk that copies a picture costs a few times its file, and looks whether the file still gives bytes as
// it goes, not only as it reads a new block: icons whose entries all walk one PNG of many chunks, the file
// read once.
TEST(PicturePixels, TheWalkIsBoundedByItsFileAndEndsAsItsFileDoes) {
    using client::desktop::PicturePixels;
    const QByteArray texts = kvmr::test::pngChunk("tEXt", QByteArray()).repeated(1000);
    // 12 KB, in one read; its ten entries walk 240 KB.
    const QByteArray icon =
        kvmr::test::iconSharing(10, kvmr::test::withChunks(pngOf(Qt::black), texts, false));
    EndingFile whole(icon, 1000), once(icon, 1), shared(kvmr::test::sharedEntryIcon(), 1 << 30);
    EXPECT_NO_THROW(PicturePixels::of(whole));
    EXPECT_THROW(PicturePixels::of(once), client::Error);
    const double start = kvmr::test::processCpuSeconds();
    EXPECT_THROW(PicturePixels::of(shared), client::Error);
    // Milliseconds; 48 000 walks of the 16 KB take seconds.
    EXPECT_LT(kvmr::test::processCpuSeconds() - start, kvmr::test::cpuBoundSeconds(0.5));
}
