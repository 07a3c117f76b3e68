// Refreshing the list while its pictures decode: each refresh gives up the picture fetch before, whose
// running decode must not leave behind another decode's worth of memory. Measured in children, one refresh
// beside ten.

#include "client/desktop/picturedecoder.h"
#include "listsupport.h"
#include "support/childrun.h"
#include "support/tempdir.h"

#include <atomic>
#include <string>

using namespace listtest;

namespace {

constexpr int kPictures = 16;

// Decoded whole, 22 MiB, within what one decode may take.
QByteArray heavyPicture() {
    return kvmr::test::blankPng(2400, 2400, 4, 8, true);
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
    // Only the pictures of the list last shown count: until it is, the list before still takes its own.
    QObject::connect(controller, &DesktopListController::desktopsShown, [&] {
        shown = true;
        settled.clear();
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
}

TEST_F(ListTest, TenRefreshesWhilePicturesDecodeHoldWhatOneDoes) {
    if (kvmr::test::inChild()) GTEST_SKIP();
    json services = json::array();
    for (int i = 0; i < kPictures; ++i) {
        const std::string name = "heavy" + std::to_string(i);
        services.push_back(service(name, name, "", {{"img_url", name}}));
    }
    json scenario = routes(services);
    scenario["GET /srvimg/heavy*"] = {{"body_b64", heavyPicture().toBase64().toStdString()}};
    broker->setRoutes(scenario);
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
