// What a broker sends that the list must bear: markup in its texts, an error instead of a list, pictures that
// are slow, missing or never come, and a reload period of zero; and the user menu that only a choice signs
// out of.

#include "client/app/boxseam.h"
#include "client/core/config.h"
#include "client/desktop/serversettings.h"
#include "fixtures/broker/compressedreplies.h"
#include "listsupport.h"
#include "support/childrun.h"
#include "support/manyvalues.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace listtest;

// Each markup text gets a window of its own, and window.reset() ends each case. The card's header
// and footer must hold the raw text with Qt::PlainText, so Qt shows the tags as characters. The
// combo must list the text verbatim. An error reply carrying the same text must then reach the
// message box as plain text too.
TEST_F(ListTest, BrokerTextsWithMarkupAreShownAsText) {
    const std::string markup[] = {"<b>x</b>", "<img src=/etc/hostname>", "<a href='http://evil/'>click</a>"};
    for (const std::string& text : markup) {
        SCOPED_TRACE(text);
        open();
        showDesktops(json::array({service("p1", text, text, {{"comments", text}})}));
        ListItem* shown = card(0);
        for (QLabel* label : {shown->header, shown->footer}) {
            EXPECT_EQ(label->text().toStdString(), text);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
        EXPECT_EQ(comboItems(), QStringList{QString::fromStdString(text)});

        // The routes are swapped only after the list is shown, so the next connection request
        // returns an error whose text is the markup itself.
        broker->setRoutes(routes(json::array({reply({{"error", text}})})));
        // The seam collects the message boxes raised while the test waits, and its first entry is
        // checked.
        client::BoxSeam seam;
        // The second argument here is false, and the error is expected in a message box. The
        // balloon test passes true and expects a balloon instead.
        controller->getConnections(profile(), false);
        ASSERT_TRUE(waitFor([&] { return !seam.seen().empty(); }));
        EXPECT_EQ(seam.seen()[0].text.toStdString(), text);
        EXPECT_EQ(seam.seen()[0].textFormat, Qt::PlainText);
        window.reset();
    }
}

// Unlike the message box, the balloon is expected to lose the tags and keep their text. "<a
// href=...>click</a> now" gives "click now", and a lone img tag gives an empty balloon. "value < 5
// and > 2" is expected unchanged: its brackets enclose no tag name.
TEST_F(ListTest, ABalloonShowsTheBrokersErrorWithoutItsMarkup) {
    const struct {
        std::string error;
        QString balloon;
    } cases[] = {{"<b>x</b>", "x"},
                 {"<img src=/etc/hostname>", ""},
                 {"<a href='http://evil/'>click</a> now", "click now"},
                 {"value < 5 and > 2", "value < 5 and > 2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        open();
        showDesktops(json::array({service("p1", "one")}));
        broker->setRoutes(routes(json::array({reply({{"error", c.error}})})));
        // Cleared after showDesktops, so only balloons raised by the failing request are compared.
        balloons.clear();
        controller->getConnections(profile(), true);
        // The wait is on the controller's failure counter reaching 1, not on the balloons, so the
        // check does not depend on what the balloon says. One failed connection task gives exactly
        // one comparison.
        ASSERT_TRUE(waitFor([&] { return controller->conn_task_failure_count == 1; }));
        EXPECT_EQ(balloons, std::vector<QString>{c.balloon});
        window.reset();
    }
}

// Status 200 with an HTML body is expected to give one fixed sentence naming the status, never the
// body or its lines. The same sentence must appear at ERROR level, and no ERROR line may carry
// "Request to broker". The DEBUG log must keep the exchange.
TEST_F(ListTest, AReplyThatIsNoJsonGetsOneSentenceAndItsStatus) {
    open();
    json scenario = routes(json::array());
    // Only GET /rest/connection is overridden; every other route from routes() stays as it was.
    scenario["GET /rest/connection"] = {{"status", 200}, {"body", "<html>busy\nwith lines</html>"}};
    broker->setRoutes(scenario);
    client::BoxSeam seam;
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return !seam.seen().empty(); }));
    EXPECT_EQ(seam.seen()[0].text, "Incorrect response format in Body, expected JSON (HTTP status 200)");
    const auto errors = LogCapture::instance().messages(client::log::ERROR);
    // The box text must also be one of the ERROR log messages, word for word.
    EXPECT_NE(std::find(errors.begin(), errors.end(), seam.seen()[0].text.toStdString()), errors.end());
    for (const std::string& line : errors)
        EXPECT_EQ(line.find("Request to broker"), std::string::npos) << line;
    // The whole exchange, for whoever reads the debug log.
    bool exchange = false;
    // One DEBUG line must hold both the error text and the status code, so the two cannot come
    // from unrelated lines.
    for (const std::string& line : LogCapture::instance().messages(client::log::DEBUG))
        exchange |= line.find("REST API error: Incorrect response format") != std::string::npos &&
                    line.find("Code status: 200") != std::string::npos;
    EXPECT_TRUE(exchange);
}

// A list of 20 million empty records is 57 MiB, under the byte cap, and gigabytes as a tree: it is refused
// at the bound on values while it arrives, in a child whose peak memory is measured apart from the broker.
TEST_F(ListTest, AListOfTwentyMillionValuesIsRefusedAtItsBound) {
    // The reply is built by the fixture and served from this process, so the cost of building it
    // falls on this process and not on the child.
    json scenario = routes(json::array());
    scenario["GET /rest/connection"] = kvmr::test::manyValuesReply();
    broker->setRoutes(scenario);
    // The child runs ListChild.SignsInToTheParentsBroker against this broker's port, and its peak
    // memory is read on its own.
    const auto run = kvmr::test::runChild("ListChild.SignsInToTheParentsBroker", "many values", 2048, 120,
                                          {kvmr::test::brokerPortSetting(broker->port())});
    RecordProperty("peak_MiB", std::to_string(run.peakMiB()));
    EXPECT_TRUE(run.passed()) << run.text();
    // The peak must stay under memoryBoundMiB(160), so parsing has to stop at the bound instead of
    // holding the whole tree.
    EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(160)) << run.text();
}

namespace {

// The parent's broker as a profile signed in as "alice", its host approved.
std::shared_ptr<client::store::Settings> parentsBrokerProfile() {
    const std::string base = kvmr::test::parentBrokerUrl();
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + base.substr(base.rfind(':') + 1)),
                         true);
    auto profile = std::make_shared<client::store::Settings>();
    profile->url = base;
    profile->login = "alice";
    return profile;
}

} // namespace

TEST(ListChild, SignsInToTheParentsBroker) {
    // The test runs only when runChild has started it. Otherwise it is skipped, because it needs
    // the parent's broker.
    if (!kvmr::test::inChild())
        GTEST_SKIP() << "runs in a child of ListTest.AListOfTwentyMillionValuesIsRefusedAtItsBound";
    client::Options args;
    args.timeout = 60;
    MainWindow window(args, qApp, [] { return false; });
    // The controller is found among the window's child objects. Without it nothing below can run,
    // hence ASSERT rather than EXPECT.
    auto* controller = window.findChild<DesktopListController*>();
    ASSERT_NE(controller, nullptr);
    auto profile = parentsBrokerProfile();
    client::BoxSeam seam;
    controller->update(profile);
    // The wait is up to 90000 ms for the first box.
    ASSERT_TRUE(waitFor([&] { return !seam.seen().empty(); }, 90000));
    // The text names 2000000 values, so twenty million values are refused once the count passes
    // that bound, not after the whole list has been read.
    EXPECT_EQ(seam.seen()[0].text.toStdString(), "Incorrect response format in Body, expected JSON: JSON of "
                                                 "more than 2000000 values (HTTP status 200)");
}

// Lists within the reply's bounds that hold far more than a desktop list can use: each is signed in to in a
// child, whose memory and processor time are measured apart from the broker's, and whose own log is read.
namespace {

// Describes one case that parent and child share. The parent uses name and reply to set the route
// and start the child. The child finds the same entry by name and checks shown, told, notice and
// logBytes.
struct HostileList {
    std::string name;
    std::function<json()> reply;       // made in the parent only: the child measures the client alone
    int shown;                         // desktops in the list
    std::string told;                  // in the one warning on the reply's items; empty: none
    QString notice;                    // in the status bar
    // 2 << 20 is 2 MiB; the lists of many keys raise it to 8 << 20 and 24 << 20.
    std::uintmax_t logBytes = 2 << 20; // at most in the log: the debug record of the exchange shows the reply
};

// The body is described to the broker rather than written out: a head, one item, a count and a
// tail. A list of millions of items therefore costs two short strings here. 666663 copies of the
// item 0,[],"x" make 1999989 values, the count in the expected warning.
json manyItems(const std::string& item, long long count) {
    return {{"many", {{"head", R"({"result": [)"}, {"item", item}, {"count", count}, {"tail", "]}"}}}};
}

// One desktop with `keys` more members, each of a name of its own.
json manyKeys(int keys) {
    // The body is written as text. With keys = 2 it becomes {"result": [{"id": "p1", "name":
    // "Desktop 1","k0":0,"k1":0}]}. The content type is given because the route gets a raw body.
    std::string body = R"({"result": [{"id": "p1", "name": "Desktop 1")";
    for (int i = 0; i < keys; ++i)
        body += ",\"k" + std::to_string(i) + "\":0";
    return {{"body", body + "}]}"}, {"content_type", "application/json"}};
}

const std::vector<HostileList>& hostileLists() {
    // A function-local static, so parent and child index the same entries by name. 1999990 empty
    // records show nothing, all skipped for lacking an id. 600000 desktops show 20000 and skip
    // 580000, with a notice. Three values per item give 1999989 non-objects.
    static const std::vector<HostileList> lists = {
        {"2M empty records", [] { return manyItems("{}", 1'999'990); }, 0,
         "Service records skipped: 1999990 without id (first: an object of 0 keys;", ""},
        {"600 000 desktops", [] { return manyItems(R"({"id": "pool-1", "name": "Desktop"})", 600'000); },
         20'000,
         "Service records skipped: 580000 past the list's 20000 (first: an object of 2 keys named "
         "\"Desktop\";",
         "580000 more desktops are not shown: the list holds 20000."},
        {"2M records of no object", [] { return manyItems(R"(0,[],"x")", 666'663); }, 0,
         "Service records skipped: 1999989 not objects (first: 0; a list of 0 items; \"x\")", ""},
    };
    return lists;
}

// A desktop of very many members: those no record reads must cost neither memory nor time.
const std::vector<HostileList>& manyKeyLists() {
    // These bodies hold every key, and the debug record shows the reply, so their log ceilings are
    // 8 MiB and 24 MiB instead of 2 MiB.
    static const std::vector<HostileList> lists = {
        {"a desktop of 300 000 keys", [] { return manyKeys(300'000); }, 1, "", "", 8 << 20},
        {"a desktop of a million keys", [] { return manyKeys(1'000'000); }, 1, "", "", 24 << 20},
    };
    return lists;
}

// The text of the child's log: its file and every rotated one.
std::string logText(std::uintmax_t* bytes) {
    // Adds up the base log file and its rotated copies .1 to .9 in that order. Files that do not
    // exist are skipped, so an unrotated log yields the base file alone. The summed size goes to
    // *bytes.
    std::string text;
    *bytes = 0;
    for (int i = 0; i <= 9; ++i) {
        const std::string path = client::config().LOG_FILENAME + (i ? "." + std::to_string(i) : "");
        if (!std::filesystem::exists(path)) continue;
        *bytes += std::filesystem::file_size(path);
        std::ifstream file(path);
        text += std::string(std::istreambuf_iterator<char>(file), {});
    }
    return text;
}

} // namespace

// Each list signed in to in a child, within ceilings on its memory and processor time.
void signInToEach(kvmr::test::TestBroker& broker, const std::vector<HostileList>& lists) {
    for (const HostileList& hostile : lists) {
        SCOPED_TRACE(hostile.name);
        // The routes start from an empty list, then GET /rest/connection takes the case's reply.
        // hostile.reply() is called only here, in the parent.
        json scenario = ListTest::routes(json::array());
        scenario["GET /rest/connection"] = hostile.reply();
        broker.setRoutes(scenario);
        // The case name is passed to the child, which selects the same entry through childCase().
        const auto run = kvmr::test::runChild("ListChild.ShowsAHostileList", hostile.name, 2048, 60,
                                              {kvmr::test::brokerPortSetting(broker.port())});
        ::testing::Test::RecordProperty(hostile.name + " peak_MiB", std::to_string(run.peakMiB()));
        EXPECT_TRUE(run.passed()) << run.text();
        // Memory and processor time of the child are bounded per case; the broker's cost of
        // serving the reply is not counted.
        EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(120)) << run.text();
        EXPECT_LT(run.cpuSeconds, kvmr::test::cpuBoundSeconds(15)) << run.text();
    }
}

TEST_F(ListTest, HostileListsKeepMemoryTimeAndTheLogBounded) {
    // Both tests share signInToEach and differ only in the table they pass.
    signInToEach(*broker, hostileLists());
}

TEST_F(ListTest, ADesktopOfVeryManyKeysIsShownWithinTheCeilings) {
    signInToEach(*broker, manyKeyLists());
}

TEST(ListChild, ShowsAHostileList) {
    if (!kvmr::test::inChild())
        GTEST_SKIP() << "runs in a child of ListTest.HostileListsKeepMemoryTimeAndTheLogBounded";
    // The child searches both tables, since runChild may be started from either test. The ASSERT
    // below fails on an unknown name.
    std::vector<HostileList> lists = hostileLists();
    lists.insert(lists.end(), manyKeyLists().begin(), manyKeyLists().end());
    const auto hostile = std::find_if(lists.begin(), lists.end(),
                                      [](const HostileList& h) { return h.name == kvmr::test::childCase(); });
    ASSERT_NE(hostile, lists.end());
    // Logged before the window exists. Finding it afterwards shows that handling the list kept the
    // earlier log.
    const std::string earlier = "A record written before the list";
    client::logger().info(earlier);

    client::Options args;
    args.timeout = 60;
    MainWindow window(args, qApp, [] { return false; });
    auto* controller = window.findChild<DesktopListController*>();
    auto* list = window.findChild<DesktopClientList*>("DesktopClientList");
    ASSERT_NE(controller, nullptr);
    auto profile = parentsBrokerProfile();
    client::BoxSeam seam;
    bool shown = false;
    QObject::connect(controller, &DesktopListController::desktopsShown, [&shown] { shown = true; });
    controller->update(profile);
    // Waits for either desktopsShown or a box, so a failing case ends the wait as soon as a box
    // appears.
    ASSERT_TRUE(waitFor([&] { return shown || !seam.seen().empty(); }, 55000));
    // The message after << is evaluated only when the assertion fails, which is when seen() is
    // non-empty. Index 0 is then in range.
    ASSERT_TRUE(seam.seen().empty()) << seam.seen()[0].text.toStdString();
    EXPECT_EQ(list->count(), hostile->shown);
    EXPECT_EQ(window.notice()->text(), hostile->notice);
    // The notice must be visible exactly when an expected text exists.
    EXPECT_EQ(window.notice()->isVisibleTo(&window), !hostile->notice.isEmpty());

    // The items are told once, and the user's history is still there.
    std::uintmax_t bytes = 0;
    const std::string log = logText(&bytes);
    EXPECT_LT(bytes, hostile->logBytes);
    EXPECT_NE(log.find(earlier), std::string::npos);
    // Counts occurrences by searching again one character past each hit. Cases with a warning need
    // exactly one, and the others need none.
    size_t told = 0;
    for (size_t at = log.find("Service records skipped"); at != std::string::npos;
         at = log.find("Service records skipped", at + 1))
        ++told;
    EXPECT_EQ(told, hostile->told.empty() ? 0u : 1u);
    if (!hostile->told.empty()) {
        EXPECT_NE(log.find(hostile->told), std::string::npos) << hostile->told;
    }
}

TEST_F(ListTest, AnErrorInsteadOfTheListIsShownInTheBrokersWords) {
    open();
    // The broker's text is expected in the box unchanged, with no sentence added around it.
    broker->setRoutes(routes(json::array({reply({{"error", "Your session expired"}})})));
    client::BoxSeam seam;
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return !seam.seen().empty(); }));
    EXPECT_EQ(seam.seen()[0].text.toStdString(), "Your session expired");
}

TEST_F(ListTest, TheListComesBeforeItsPicturesAndEachPictureIsAskedOnce) {
    // Three routes serve six desktops. never.png hangs, slow.png arrives after 0.03 s, and
    // missing.png returns 404. p1 and p4 give different URLs ending in the same file name, and the
    // end expects that to cause one request to /srvimg/never.png.
    json scenario = routes(json::array({service("p1", "never-1", "", {{"img_url", "never.png"}}),
                                        service("p2", "slow-1", "", {{"img_url", "slow.png"}}),
                                        service("p3", "missing-1", "", {{"img_url", "missing.png"}}),
                                        service("p4", "never-2", "", {{"img_url", "/other/never.png"}}),
                                        service("p5", "slow-2", "", {{"img_url", "slow.png"}}),
                                        service("p6", "missing-2", "", {{"img_url", "missing.png"}})}));
    const QByteArray png = pngOf(Qt::blue);
    scenario["GET /srvimg/never.png"] = {{"hang", true}};
    scenario["GET /srvimg/slow.png"] = {{"body_b64", png.toBase64().toStdString()}, {"delay", 0.03}};
    scenario["GET /srvimg/missing.png"] = {{"status", 404}, {"body", "no"}};
    broker->setRoutes(scenario);
    open();

    // Every card is there with the default picture when the list appears.
    QList<qint64> atFirst;
    // Connected before update, so the snapshot is taken the moment the list appears. Each card's
    // pixmap is recorded by its cacheKey.
    QObject::connect(controller, &DesktopListController::desktopsShown, [&] {
        for (int r = 0; r < list->count(); ++r)
            atFirst << card(r)->body->pixmap(Qt::ReturnByValue).cacheKey();
    });
    QStringList settled;
    QObject::connect(list, &DesktopClientList::pictureSettled, [&](const QString& id) { settled << id; });
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return atFirst.size() == 6; }));
    // Six equal keys mean every card, the slow ones included, held the same default pixmap when
    // the list was shown.
    EXPECT_EQ(atFirst.count(atFirst[0]), 6) << "a picture was waited for";

    ASSERT_TRUE(waitFor([&] { return settled.contains("slow.png") && settled.contains("missing.png"); }));
    EXPECT_EQ(card(1)->body->pixmap(Qt::ReturnByValue).size(), QSize(160, 80));
    EXPECT_EQ(card(4)->body->pixmap(Qt::ReturnByValue).size(), QSize(160, 80));
    // Card 2 (missing-1) got a 404 and keeps the very pixmap it had at first.
    EXPECT_EQ(card(2)->body->pixmap(Qt::ReturnByValue).cacheKey(), atFirst[2]); // still the default
    // never.png never answers, so the wait only checks that its request arrived.
    ASSERT_TRUE(waitFor([&] { return requestsTo("/srvimg/never.png") >= 1; }));
    EXPECT_EQ(requestsTo("/srvimg/slow.png"), 1u);
    EXPECT_EQ(requestsTo("/srvimg/missing.png"), 1u);
    EXPECT_EQ(requestsTo("/srvimg/never.png"), 1u) << "two ids of one cached name";
}

// A self-signed broker approved in the sign-in dialog ("SSL Warning", Yes) is trusted for the list and its
// pictures as well: the approval holds for every request to that host and port.
TEST_F(ListTest, AnApprovedSelfSignedBrokerShowsItsDesktopsAndPictures) {
    kvmr::test::TestBroker tls({/*tls=*/true});
    json scenario = routes(json::array({service("p1", "one", "", {{"img_url", "approved.png"}})}));
    scenario["GET /rest/kelvamoor/auth/list"] =
        reply({{"result", json::array({{{"auth", "a1"}, {"name", "Local"}, {"type", "Internal"}}})}});
    scenario["GET /srvimg/approved.png"] = {{"status", 404}, {"body", "no"}};
    tls.setRoutes(scenario);
    // Removes stored "ssl" settings, so the approval has to come from this run's dialog.
    QSettings().remove("ssl");
    // Deletes the cached approved.png, so the picture must be requested from the TLS broker and
    // not read from the cache.
    std::filesystem::remove(std::filesystem::path(client::config().CACHE_DIR) / "api" / "approved.png");
    open();
    QStringList settled;
    QObject::connect(list, &DesktopClientList::pictureSettled, [&](const QString& id) { settled << id; });

    // The seam answers boxes with Yes, which approves the certificate in the warning.
    client::BoxSeam seam({QMessageBox::Yes});
    client::desktop::ServerSettings* dialog = controller->server_settings;
    dialog->edit(client::store::Settings(client::store::Json{{"url", tls.tlsUrl()}}));
    ASSERT_TRUE(dialog->isVisible());
    dialog->login()->setText("alice");
    dialog->password()->setText("pw");
    dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();

    // Waits for the one desktop or a second box. Exactly one box, the warning, means neither the
    // list nor the picture request raised another.
    ASSERT_TRUE(waitFor([&] { return list->count() == 1 || seam.seen().size() > 1; }));
    ASSERT_EQ(seam.seen().size(), 1u) << seam.seen().back().text.toStdString();
    EXPECT_EQ(seam.seen()[0].title, "SSL Warning");
    EXPECT_EQ(headers(), QStringList{"one"});
    ASSERT_TRUE(waitFor([&] { return settled.contains("approved.png"); }));
    size_t pictures = 0;
    // One request for the picture on the TLS broker shows the fetch went over the approved
    // connection, even though it returns 404.
    for (const json& request : tls.requests())
        pictures += request["path"] == "/srvimg/approved.png";
    EXPECT_EQ(pictures, 1u);
}

namespace {

json pictureRoute(const QByteArray& png) {
    return {{"body_b64", png.toBase64().toStdString()}};
}

// `count` desktops whose first four pictures ("trickle0.png" ...) trickle a byte every `every` seconds for
// `seconds`; the others ("pic4.png" ...) are served at once.
json trickleFirst(int count, double every, double seconds) {
    // With count 6, p0 to p3 get trickle0.png to trickle3.png, and p4 and p5 get pic4.png and
    // pic5.png. Two wildcard routes serve both groups.
    json services = json::array();
    for (int i = 0; i < count; ++i)
        services.push_back(service("p" + std::to_string(i), "d" + std::to_string(i), "",
                                   {{"img_url", (i < 4 ? "trickle" : "pic") + std::to_string(i) + ".png"}}));
    json scenario = ListTest::routes(services);
    scenario["GET /srvimg/trickle*"] = {{"endless", true}, {"chunk", 1}, {"every", every}, {"for", seconds}};
    scenario["GET /srvimg/pic*"] = pictureRoute(pngOf(Qt::black));
    return scenario;
}

int threadCount() {
    // Each entry under /proc/self/task is one thread of this process.
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator()));
}

} // namespace

// Four trickling pictures come first. pic4 and pic5 must still settle while the trickles are
// running.
TEST_F(ListTest, PicturesThatTrickleHoldUpNoOther) {
    // A byte every second for half a minute: never silent for the time-out, never complete.
    broker->setRoutes(trickleFirst(6, 1, 30));
    open(false, 2);
    QStringList settled;
    QObject::connect(list, &DesktopClientList::pictureSettled, [&](const QString& id) { settled << id; });
    controller->update(profile());
    // 20000 ms is less than the 30 s the trickles last, so settling cannot rely on them ending.
    ASSERT_TRUE(waitFor([&] { return settled.contains("pic4.png") && settled.contains("pic5.png"); }, 20000))
        << settled.join(' ').toStdString();
    EXPECT_EQ(card(4)->body->pixmap(Qt::ReturnByValue).size(), QSize(160, 80));
    EXPECT_EQ(card(5)->body->pixmap(Qt::ReturnByValue).size(), QSize(160, 80));
}

// Eight pictures trickle for 60 s. The thread count is taken once trickle3 is requested. Each of
// ten reloads must then cause a fresh request for trickle3, bringing its count to refresh + 1.
// Afterwards the threads must fall back to that count.
TEST_F(ListTest, ARefreshGivesUpThePictureFetchesStillRunning) {
    json services = json::array();
    for (int i = 0; i < 8; ++i)
        services.push_back(service("p" + std::to_string(i), "d" + std::to_string(i), "G",
                                   {{"img_url", "trickle" + std::to_string(i) + ".png"}}));
    json scenario = routes(services);
    scenario["GET /srvimg/trickle*"] = {{"endless", true}, {"chunk", 1}, {"every", 1}, {"for", 60}};
    broker->setRoutes(scenario);
    open(false, 60);
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return requestsTo("/srvimg/trickle3.png") == 1; }));
    const int before = threadCount();
    for (int refresh = 1; refresh <= 10; ++refresh) {
        controller->servicesGroup->reload();
        ASSERT_TRUE(waitFor([&] { return requestsTo("/srvimg/trickle3.png") == std::size_t(refresh + 1); }));
    }
    // The workers of the fetches given up end; only the last fetch's stay. (The request tasks of the
    // reloads go with their deferred deletion.)
    EXPECT_TRUE(waitFor(
        [&] {
            // Objects passed to deleteLater are deleted only when DeferredDelete events are
            // delivered. Sending them here lets the given-up reload tasks go before threads are
            // counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return threadCount() <= before;
        },
        5000))
        << before << " threads before, " << threadCount() << " after";
}

// huge.png is built at 8192 by hugePng. Card 0 must equal the default theme picture at 160 x 160,
// while card 1 shows fine.png.
TEST_F(ListTest, APictureTooLargeToShowKeepsTheDefaultAndIsNotDecoded) {
    json scenario = routes(json::array({service("p1", "huge", "", {{"img_url", "huge.png"}}),
                                        service("p2", "fine", "", {{"img_url", "fine.png"}})}));
    const QByteArray huge = kvmr::test::hugePng(8192);
    scenario["GET /srvimg/huge.png"] = pictureRoute(huge);
    scenario["GET /srvimg/fine.png"] = pictureRoute(pngOf(Qt::black));
    broker->setRoutes(scenario);
    open();
    QStringList settled;
    QObject::connect(list, &DesktopClientList::pictureSettled, [&](const QString& id) { settled << id; });
    controller->update(profile());
    // Waiting for both pictures to settle ensures huge.png was handled and not merely still
    // pending.
    ASSERT_TRUE(waitFor([&] { return settled.contains("huge.png") && settled.contains("fine.png"); }));
    const QPixmap shown = card(0)->body->pixmap(Qt::ReturnByValue);
    EXPECT_EQ(shown.toImage(),
              ListItem::themePicture(ListItem::defaultIconName(), QSize(160, 160)).toImage());
    EXPECT_EQ(card(1)->body->pixmap(Qt::ReturnByValue).size(), QSize(160, 80));
}

// Twenty-four desktops; the first four trickle a byte every 5 s for 120 s. pic4 to pic23, twenty
// in all, must settle within 30 s.
TEST_F(ListTest, PicturesThatTrickleFirstHoldUpTheOthersForSecondsOnly) {
    // A byte every 5 s: never silent for the time-out, never complete before it.
    broker->setRoutes(trickleFirst(24, 5, 120));
    open(false, 60);
    QSet<QString> settled;
    QObject::connect(list, &DesktopClientList::pictureSettled, [&](const QString& id) { settled << id; });
    controller->update(profile());
    // Well within the time-out the trickling pictures are held to.
    auto served = [&] {
        // settled is a set, so an id reported twice still counts once.
        return std::count_if(settled.begin(), settled.end(),
                             [](const QString& id) { return id.startsWith("pic"); });
    };
    ASSERT_TRUE(waitFor([&] { return served() == 20; }, 30000)) << served() << " of 20 settled";
    // The last card, 23, shows its served picture.
    EXPECT_EQ(card(23)->body->pixmap(Qt::ReturnByValue).size(), QSize(160, 80));
}

// Run by PicturesThatHideTheirSizeAreNotDecoded in a child, over the parent's broker.
TEST_F(ListTest, PicturesThatHideTheirSizeKeepTheDefault) {
    // Skipped unless started by PicturesThatHideTheirSizeAreNotDecoded, which supplies the routes.
    if (!kvmr::test::inChild()) GTEST_SKIP() << "runs in a child of PicturesThatHideTheirSizeAreNotDecoded";
    open();
    QStringList settled;
    QObject::connect(list, &DesktopClientList::pictureSettled, [&](const QString& id) { settled << id; });
    controller->update(profile());
    // Four settled ids: the three lying pictures and fine.png.
    ASSERT_TRUE(waitFor([&] { return settled.size() == 4; }, 60000)) << settled.join(' ').toStdString();
    const QImage standard = ListItem::themePicture(ListItem::defaultIconName(), QSize(160, 160)).toImage();
    // Rows 0 to 2 are lying.ico, lying.cur and lying.svg, in the order they were pushed, and each
    // must keep the default.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(card(row)->body->pixmap(Qt::ReturnByValue).toImage(), standard)
            << card(row)->header->text().toStdString();
    EXPECT_EQ(card(3)->body->pixmap(Qt::ReturnByValue).size(), QSize(160, 80));
}

// Pictures whose stated size is not what decoding them takes: an icon and a cursor whose directory says
// 256 x 256 over a PNG of 16000 x 16000, and an SVG of 100 x 100 that embeds that PNG. Only the client is
// measured: the broker stays in this process.
TEST_F(ListTest, PicturesThatHideTheirSizeAreNotDecoded) {
    // In a child this test is skipped, so only the parent builds the routes and starts the child.
    if (kvmr::test::inChild()) GTEST_SKIP();
    const QByteArray huge = kvmr::test::hugePng(16000);
    // The SVG declares 100 x 100 and embeds the 16000 x 16000 PNG as a base64 data URI.
    const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='100' height='100'><image width='100' height='100' "
        "xlink:href='data:image/png;base64," +
        huge.toBase64() + "'/></svg>";
    const std::pair<std::string, QByteArray> lying[] = {{"lying.ico", kvmr::test::iconHolding(huge)},
                                                        {"lying.cur", kvmr::test::iconHolding(huge, 2)},
                                                        {"lying.svg", svg}};
    json services = json::array();
    for (const auto& [name, bytes] : lying)
        services.push_back(service(name, name, "", {{"img_url", name}}));
    services.push_back(service("fine", "fine", "", {{"img_url", "fine.png"}}));
    json scenario = routes(services);
    for (const auto& [name, bytes] : lying)
        scenario["GET /srvimg/" + name] = pictureRoute(bytes);
    scenario["GET /srvimg/fine.png"] = pictureRoute(pngOf(Qt::black));
    broker->setRoutes(scenario);
    const kvmr::test::ChildRun run =
        kvmr::test::runChild("ListTest.PicturesThatHideTheirSizeKeepTheDefault", "lying",
                             kvmr::test::memoryBoundMiB(1536), 120, brokerForChild());
    EXPECT_TRUE(run.passed()) << run.text();
    EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(512)) << run.text();
}

TEST_F(ListTest, AReloadPeriodOfZeroOrLessNeverReloads) {
    // 0 and -1 minutes must both leave the timer stopped.
    for (long long minutes : {0LL, -1LL}) {
        SCOPED_TRACE(minutes);
        open();
        showDesktops(json::array({service("p1", "one", "G")}));
        // Cleared after showDesktops, so the requests that showed the list are not counted.
        broker->clearRequests();
        controller->servicesGroup->startReload(minutes);
        EXPECT_FALSE(controller->servicesGroup->timer->isActive());
        // Fifty turns of event processing give any queued reload a chance to run before the count.
        for (int turn = 0; turn < 50; ++turn)
            QCoreApplication::processEvents();
        EXPECT_EQ(requestsTo("/rest/connection"), 0u);
        window.reset();
    }
}

TEST_F(ListTest, AnAutomaticReloadWaitsForTheRunningOne) {
    open();
    showDesktops(json::array({service("p1", "one", "G")}));
    // The reply is delayed by 1 s, so the manual reload is still running when the timer fires.
    json slow = reply({{"result", json::array({service("p1", "one", "G")})}});
    slow["delay"] = 1.0;
    broker->setRoutes(routes(json::array({slow})));
    broker->clearRequests();
    controller->servicesGroup->reload(false);
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(controller->servicesGroup->timer, "timeout");
    ASSERT_TRUE(waitFor([&] { return !controller->conn_task()->isRunning(); }));
    // Exactly one request means each timeout during the running reload was dropped and none was
    // queued for later.
    EXPECT_EQ(requestsTo("/rest/connection"), 1u);
    EXPECT_FALSE(controller->autoReload);
}

// Wheel steps and keys sent to the user menu must neither change its index nor emit logout. Only
// selecting the disconnect item signs out.
TEST_F(ListTest, OnlyChoosingDisconnectSignsOut) {
    open();
    showDesktops(json::array({service("p1", "a", "A")}));
    client::desktop::UserSettings* menu = controller->servicesGroup->user;
    int logouts = 0;
    QObject::connect(menu, &client::desktop::UserSettings::logout, [&] { ++logouts; });
    const QPointF at(menu->width() / 2.0, menu->height() / 2.0);
    for (int step : {-120, 120, -120}) {
        // A delta of 120 is one wheel notch; the steps go down, up, down.
        QWheelEvent wheel(at, QPointF(menu->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, step),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(menu, &wheel);
    }
    for (int key : {Qt::Key_End, Qt::Key_PageDown, Qt::Key_D}) {
        // Key_D carries the text "d", so the combo receives a typed letter and not only a key
        // code.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_D ? "d" : "");
        QCoreApplication::sendEvent(menu, &press);
    }
    EXPECT_EQ(logouts, 0);
    // Index 0 is where the menu stood after showDesktops.
    EXPECT_EQ(menu->currentIndex(), 0);
    EXPECT_TRUE(controller->servicesGroup->isVisible());

    // The item is picked by its data and not its row. Exactly one logout follows.
    menu->setCurrentIndex(menu->findData(client::desktop::UserSettings::ONCHANGE_DISCONNECT));
    EXPECT_EQ(logouts, 1);
}
