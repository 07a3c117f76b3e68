// Refreshing the list while its pictures decode: each refresh gives up the picture fetch before, whose
// running decode must not leave behind another decode's worth of memory (measured in children, one refresh
// beside ten, and against what the list held when it was shown) nor hold up the next fetch's pictures.

#include "client/app/tasklane.h"
#include "client/broker/kelvamoor.h"
#include "client/broker/picturecache.h"
#include "client/desktop/picturedecoder.h"
#include "client/desktop/picturefetch.h"
#include "client/desktop/picturelanes.h"
#include "listsupport.h"
#include "support/childrun.h"
#include "support/tempdir.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

using namespace listtest;

namespace {

constexpr int kPictures = 16;
constexpr long long kDecodedKiB = 4LL * kHeavySide * kHeavySide / 1024;

// A picture of noise, which no reader decodes quickly.
QImage noise(int side) {
    QImage picture(side, side, QImage::Format_RGB888);
    quint32 state = 12345;
    for (int y = 0; y < side; ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < picture.bytesPerLine(); ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = uchar(state >> 24);
        }
    }
    return picture;
}

double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long long residentKiB() {
    return kvmr::test::childrun_detail::statusKiB(::getpid(), "VmRSS:");
}

} // namespace

// Run by TenRefreshesWhilePicturesDecodeHoldWhatOneDoes in a child: signs in as often as its case says, each
// time once the list before has shown a picture (the fetch then decodes its next one), and waits for every
// picture of the last.
TEST_F(ListTest, RefreshesWhilePicturesDecode) {
    if (!kvmr::test::inChild())
        GTEST_SKIP() << "runs in a child of TenRefreshesWhilePicturesDecodeHoldWhatOneDoes";
    const int refreshes = std::stoi(kvmr::test::childCase());
    open(false, 60);
    bool shown = false;
    QSet<QString> settled;
    long long shownKiB = 0;
    // Only the pictures of the list last shown count: until it is, the list before still takes its own.
    QObject::connect(controller, &DesktopListController::desktopsShown, [&] {
        shown = true;
        settled.clear();
        shownKiB = residentKiB();
    });
    QObject::connect(list, &DesktopClientList::pictureSettled, [&](const QString& id) { settled << id; });
    for (int refresh = 0; refresh < refreshes; ++refresh) {
        if (refresh > 0) {
            ASSERT_TRUE(waitFor([&] { return shown && !settled.isEmpty(); }, 60000)) << "refresh " << refresh;
        }
        shown = false;
        controller->update(profile());
    }
    ASSERT_TRUE(waitFor([&] { return shown && settled.size() == kPictures; }, 120000)) << settled.size();
    // Decoded, not refused: else nothing here would be.
    const QImage standard = ListItem::themePicture(ListItem::defaultIconName(), QSize(160, 160)).toImage();
    EXPECT_FALSE(card(0)->body->pixmap(Qt::ReturnByValue).toImage() == standard);
#if !defined(__SANITIZE_ADDRESS__) // whose allocator keeps what is freed aside
    // What the decodes freed went back to the system: the decoder's heap would otherwise keep a decode's
    // worth once the last has ended (a refresh's decodes then find it, each one's cut short leaving holes).
    ASSERT_TRUE(ui::tasks::Lane::waitIdle(60000));
    EXPECT_LT(residentKiB() - shownKiB, kDecodedKiB / 2) << "held when the list was shown: " << shownKiB;
#endif
}

TEST_F(ListTest, TenRefreshesWhilePicturesDecodeHoldWhatOneDoes) {
    if (kvmr::test::inChild()) GTEST_SKIP();
    broker->setRoutes(heavyDesktops(kPictures));
    auto signIns = [](int refreshes) {
        return kvmr::test::runChild("ListTest.RefreshesWhilePicturesDecode", std::to_string(refreshes),
                                    kvmr::test::memoryBoundMiB(1536), 240, brokerForChild());
    };
    const kvmr::test::ChildRun one = signIns(1);
    ASSERT_TRUE(one.passed()) << one.text();
    const kvmr::test::ChildRun ten = signIns(10);
    ASSERT_TRUE(ten.passed()) << ten.text();
    RecordProperty("one refresh peak_MiB", std::to_string(one.peakMiB()));
    RecordProperty("ten refreshes peak_MiB", std::to_string(ten.peakMiB()));
    // Less than half a decode more.
    EXPECT_LT(ten.peakMiB(), one.peakMiB() + kvmr::test::memoryBoundMiB(11))
        << "one refresh: " << one.text() << "\nten: " << ten.text();
}

// A fetch given up while it decodes cuts that decode short: the next fetch's picture, decoded on the same
// lane behind it, comes before the given-up decode could have ended. Counted in processor time against one
// whole decode of the same picture in this run.
TEST(PictureFetch, TheNextFetchDoesNotWaitForAWholeGivenUpDecode) {
    ASSERT_TRUE(ui::tasks::Lane::waitIdle(60000)); // nothing else of this process works meanwhile
    // In the picture cache already: each fetch finds its files there and asks the broker nothing.
    const std::filesystem::path cache = client::kelvamoor::PictureCache::folder();
    std::filesystem::create_directories(cache);
    const QByteArray slow = kvmr::test::jpegBytes(noise(2500), true); // within the download cap
    for (const char* name : {"given-up-1", "given-up-2"})
        kvmr::test::writeFile(cache / name, slow.toStdString());
    kvmr::test::writeFile(cache / "next", pngOf(Qt::red).toStdString());
    const QSize size(160, 160);

    const double start = cpuSeconds(RUSAGE_THREAD);
    ASSERT_FALSE(
        client::desktop::PictureDecoder::read(QString::fromStdString((cache / "given-up-1").string()), size)
            .isNull());
    const double whole = cpuSeconds(RUSAGE_THREAD) - start;

    client::kelvamoor::KELVAMOOR::Options options;
    options.url = "http://127.0.0.1:9";
    const auto api = std::make_shared<client::kelvamoor::KELVAMOOR>(options);
    const auto lanes = std::make_shared<client::desktop::PictureLanes>();
    QStringList arrived;
    auto track = [&arrived](client::desktop::PictureFetch& fetch) {
        QObject::connect(&fetch, &client::desktop::PictureFetch::arrived,
                         [&arrived](const QString& id) { arrived << id; });
    };
    auto givenUp = std::make_unique<client::desktop::PictureFetch>(
        api, QStringList{"given-up-1", "given-up-2"}, QStringList{}, size, lanes);
    track(*givenUp);
    ASSERT_TRUE(waitFor([&] { return !arrived.isEmpty(); }, 60000));
    // The decoder has gone on to the other picture.
    const double givenUpAt = cpuSeconds(RUSAGE_SELF);
    givenUp.reset();
    client::desktop::PictureFetch next(api, {"next"}, {}, size, lanes);
    track(next);
    ASSERT_TRUE(waitFor([&] { return arrived.contains("next"); }, 60000));
    EXPECT_LT(cpuSeconds(RUSAGE_SELF) - givenUpAt, whole / 2) << "one whole decode: " << whole << " s";
    for (const char* name : {"given-up-1", "given-up-2", "next"})
        std::filesystem::remove(cache / name);
}

// The decode of a fetch given up ends without its picture, so the next fetch's decodes need not wait for it.
TEST(PictureDecoder, ACancelledDecodeEndsWithoutAPicture) {
    kvmr::test::TempDir dir;
    const QString path = QString::fromStdString((dir.path / "heavy.png").string());
    kvmr::test::writeFile(path.toStdString(), heavyPicture().toStdString());
    std::atomic<bool> cancelled{false};
    EXPECT_EQ(client::desktop::PictureDecoder::read(path, {160, 160}, &cancelled).size(), QSize(160, 160));
    cancelled = true;
    EXPECT_TRUE(client::desktop::PictureDecoder::read(path, {160, 160}, &cancelled).isNull());
}
