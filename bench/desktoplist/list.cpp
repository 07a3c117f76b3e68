// The desktop list against a loopback test broker, in the cases users hit:
//   - flat:    1000 desktops without job groups, all in the list, pictures served in 30 ms each;
//   - grouped: 1000 desktops in 50 job groups, pictures served in 30 ms each;
//   - dead:    1000 desktops without job groups whose pictures never answer;
//   - long:    200 desktops whose names are 100 000 characters long, pictures served in 30 ms each;
//   - memory:  1000 and 10 000 desktops, each with a picture of its own, each count in a process of its own;
//   - hostile: peak resident memory of a sign-in to a list of 20 desktops with pictures, beside the same with
//              what a hostile broker may send: four icons whose directory says 256 x 256 over a PNG of
//              16000 x 16000, a list of 20 million empty objects under the reply's byte cap, a list
//              compressed with gzip that the client did not ask for; lists of many records: 2 million
//              empty ones, 600 000 minimal desktops, 2 million that are no objects, one desktop of
//              300 000 or a million keys; and pictures listed before 20 normal ones: four progressive
//              JPEGs of 4096 x 4096 with 95 000 scans, eight 16-bit PNGs of 4096 x 4096, and two each of
//              PNG, JPEG, run-length BMP and GIF of 4096 x 4096; six GIFs of two pixels a side on a logical
//              screen of 16000 x 16000; four icons whose one entry claims 0x7ffffff0 bytes; six PNGs of
//              16 x 16 with a hundred compressed texts of 7.9 MB each (771 KB), six icons holding such a
//              PNG, six JPEGs of 16 x 16 with 62 comment, Exif and colour profile segments of 64 KB, and six
//              icons of 48 000 entries that all point at one PNG of 1350 empty texts (784 KB). And
//              ten refreshes of a list of 200 interlaced PNGs of 2400 x 2400 (each within what a decode may
//              take) before its 20 normal desktops, each refresh while a picture decodes, beside one
//              refresh of the same list. Each in a child process of its own, killed past a ceiling of
//              3 GiB; the broker stays in the parent, so only the client is measured. Beside the memory, the
//              seconds until the list or a box, and until the pictures of the list (of the normal ones where
//              some are hostile; after the last refresh where there are several).
// For each of the first four it prints:
//   - shown:  from the broker's reply to the list shown with every card in view built (the GUI thread's
//             share), and from the request (the broker's answer on loopback included);
//   - switch: the same for choosing another job group (grouped only);
//   - stall:  the GUI thread's longest gap between two turns of its event loop while the list is built and
//             its pictures arrive, while the window is resized back and forth, and while the list is
//             scrolled from top to bottom.
// Figures in milliseconds; minimum, median and maximum over the runs. For memory it prints the resident
// memory once every picture arrived, the list scrolled to its end and back, and whether the first cards
// showed their pictures again.
//
//   build/bench/bench-desktop-list [runs] [--shot SECONDS] [--only flat,grouped,dead,long,memory,hostile]
// QT_QPA_PLATFORM=offscreen is set when unset. With --shot (and a display) the window stays up for SECONDS
// after the last resize of the flat case, then shows a desktop whose name holds markup for as long, and
// then the user menu open; and for SECONDS after the long case.

#include "client/app/boxseam.h"
#include "client/broker/kelvamoor.h"
#include "client/core/config.h"
#include "client/desktop/desktopclientlist.h"
#include "client/desktop/desktoplistcontroller.h"
#include "client/desktop/listitem.h"
#include "client/desktop/mainwindow.h"
#include "client/desktop/servicesfetch.h"
#include "client/desktop/servicesgroup.h"
#include "client/desktop/usersettings.h"
#include "fixtures/broker/test_broker.h"
#include "support/childrun.h"
#include "support/listed.h"
#include "support/manyvalues.h"
#include "support/png.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using client::desktop::DesktopClientList;
using client::desktop::DesktopListController;
using nlohmann::json;

namespace {

constexpr int kServices = 1000;

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void print(const char* what, std::vector<double> ms, double goal) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    std::printf("  %-16s min %8.2f  median %8.2f  max %8.2f ms   (goal <= %g ms)%s\n", what, ms.front(),
                ms[ms.size() / 2], ms.back(), goal, ms[ms.size() / 2] <= goal ? "" : "   MISSED");
}

// The longest gap between two turns of the event loop while it lives.
class StallMeter {
  public:
    StallMeter() {
        tick_.setInterval(1);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, double(gap_.nsecsElapsed()) / 1e6);
            gap_.restart();
        });
        gap_.start();
        tick_.start();
    }
    double longest() const { return longest_; }

  private:
    QTimer tick_;
    QElapsedTimer gap_;
    double longest_ = 0;
};

json services(int groups, const std::string& name = "Desktop ", int count = kServices) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        json s = {
            {"id", "p" + std::to_string(i)},
            {"name", name + std::to_string(i)},
            {"comments", "A desktop"},
            {"img_url", "/images/pic" + std::to_string(i) + ".png"},
            {"maintenance", i % 7 == 0},
            {"in_use", i % 5 == 0},
            {"transports", json::array({{{"id", "t1"}, {"name", "RDP"}}, {{"id", "t2"}, {"name", "SSH"}}})}};
        if (groups > 0) s["group"] = {{"name", "Group " + std::to_string(i % groups)}};
        list.push_back(s);
    }
    return list;
}

// Whether every row in view has its card.
bool cardsInView(DesktopClientList* list) {
    const QRect view = list->viewport()->rect();
    for (int r = 0; r < list->count(); ++r)
        if (list->visualItemRect(list->item(r)).intersects(view) && !list->itemWidget(list->item(r)))
            return false;
    return true;
}

json routes(const json& answer, const json& pictures) {
    return json{{"POST /rest/auth/login", {{"json", {{"result", "ok"}, {"token", "T"}}}}},
                {"GET /rest/connection", {{"json", {{"result", answer}}}}},
                {"GET /srvimg/*", pictures}};
}

// The main window on screen with its list, its controller and a profile of `broker` to sign in with.
struct Desk {
    Desk(QApplication& app, const std::string& brokerUrl, long long timeout)
        : args(optionsWith(timeout)), window(args, &app, [] { return false; }) {
        window.resize(1280, 800);
        window.show();
        list = window.findChild<DesktopClientList*>("DesktopClientList");
        controller = window.findChild<DesktopListController*>();
        profile = std::make_shared<client::store::Settings>();
        profile->url = brokerUrl;
        profile->login = "bench";
        profile->password = "pw";
        profile->auth = "a1";
    }
    static client::Options optionsWith(long long timeout) {
        client::Options options;
        options.timeout = timeout;
        return options;
    }

    client::Options args;
    client::desktop::MainWindow window;
    DesktopClientList* list = nullptr;
    DesktopListController* controller = nullptr;
    std::shared_ptr<client::store::Settings> profile;
};

// Resident memory of this process in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

// A picture of its own for desktop `i`.
QByteArray pngOf(int i) {
    QImage picture(256, 256, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(i % 360, 128 + i % 128, 200));
    return kvmr::test::pngBytes(picture);
}

// The memory case in this process: `count` desktops with pictures of their own. Prints one line,
// "<MiB> <pictures back: 1 or 0>".
int memoryRun(QApplication& app, int count) {
    kvmr::test::TestBroker broker;
    // Every id is a picture of its own (a download, a file, a decoded and scaled picture), whatever its
    // bytes.
    broker.setRoutes(
        routes(services(0, "Desktop ", count), {{"body_b64", pngOf(count).toBase64().toStdString()}}));
    Desk desk(app, broker.url(), 10);
    DesktopClientList* list = desk.list;
    int settled = 0;
    QObject::connect(list, &DesktopClientList::pictureSettled, [&settled] { ++settled; });
    desk.controller->update(desk.profile);
    waitFor([&] { return settled >= count; }, 600000);
    const QImage firstPicture = list->card(0)->body->pixmap(Qt::ReturnByValue).toImage();
    QScrollBar* bar = list->verticalScrollBar();
    for (int value = bar->minimum(); value <= bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        waitFor([&] { return cardsInView(list); });
    }
    bar->setValue(bar->maximum());
    waitFor([&] { return cardsInView(list); });
    bar->setValue(0);
    const bool back = waitFor(
        [&] {
            return cardsInView(list) &&
                   list->card(0)->body->pixmap(Qt::ReturnByValue).toImage() == firstPicture;
        },
        10000);
    std::printf("%.1f %d %d\n", residentMiB(), back ? 1 : 0, settled);
    return 0;
}

// The hostile cases: the broker's routes of each, by name; "normal" first, the one the others are held to.
constexpr int kHostileDesktops = 20;
constexpr long long kHostileCeilingMiB = 3072;
constexpr const char* kBrokerPortVariable = "KVMR_BENCH_BROKER_PORT";
constexpr const char* kHostilePicture = "hostile-picture-";
// How often the child signs in; unset: once.
constexpr const char* kRefreshesVariable = "KVMR_BENCH_REFRESHES";

// A list reply of `count` times `item`, streamed by the broker.
json manyItems(const std::string& item, long long count) {
    return {{"many", {{"head", R"({"result": [)"}, {"item", item}, {"count", count}, {"tail", "]}"}}}};
}

// A list of one desktop that carries `keys` extra members of distinct names.
json manyKeys(int keys) {
    std::string body = R"({"result": [{"id": "p1", "name": "Desktop 1")";
    body.reserve(body.size() + size_t(keys) * 14);
    for (int i = 0; i < keys; ++i)
        body += ",\"k" + std::to_string(i) + "\":0";
    body += "}]}";
    return {{"body", body}, {"content_type", "application/json"}};
}

// The cases whose list names no picture: the list alone is waited for.
bool withoutPictures(const std::string& name) {
    for (const char* list : {"2M-empty", "600k-desktops", "2M-no-objects", "300k-keys", "1M-keys"})
        if (name == list) return true;
    return false;
}

// A case: the broker's routes, how often the list is signed in to (each refresh while a picture of the one
// before decodes), and the case its peak is held to, within `goal` times (0: none, a figure to compare with).
struct HostileCase {
    std::string name;
    json routes;
    int refreshes = 1;
    std::string baseline = "normal";
    double goal = 1.5;
};

constexpr const char* kOneRefresh = "1-refresh";

// A GIF of 2 x 2 pixels on a logical screen of `screen` x `screen`.
QByteArray screenGif(int screen) {
    return kvmr::test::gifOf(screen, screen, {{0, 0, 2, 2}});
}

// An icon of one entry, a small PNG, whose directory claims `claimed` bytes for it.
QByteArray claimingIcon(quint32 claimed) {
    QByteArray icon = kvmr::test::iconHolding(pngOf(3));
    qToLittleEndian(claimed, icon.data() + 6 + 8);
    return icon;
}

std::vector<HostileCase> hostileCases() {
    const json pictures = {{"body_b64", pngOf(7).toBase64().toStdString()}};
    const json normal = routes(services(0, "Desktop ", kHostileDesktops), pictures);
    json lying = normal;
    json lyingList = services(0, "Desktop ", kHostileDesktops);
    // Exact routes: a pattern route would be tried in the order of its name, after "/srvimg/*".
    const json icon = {
        {"body_b64", kvmr::test::iconHolding(kvmr::test::hugePng(16000)).toBase64().toStdString()}};
    for (int i = 0; i < 4; ++i) {
        lyingList[i]["img_url"] = "lying" + std::to_string(i) + ".ico";
        lying["GET /srvimg/lying" + std::to_string(i) + ".ico"] = icon;
    }
    lying["GET /rest/connection"] = {{"json", {{"result", lyingList}}}};
    // Hostile pictures listed before the 20 normal ones.
    auto picturesFirst = [&normal](const std::vector<QByteArray>& hostile) {
        json scenario = normal;
        json list = services(0, "Desktop ", kHostileDesktops);
        for (size_t i = 0; i < hostile.size(); ++i) {
            const std::string name = kHostilePicture + std::to_string(i);
            json record = list[0];
            record["id"] = record["name"] = record["img_url"] = name;
            list.insert(list.begin() + long(i), record);
            scenario["GET /srvimg/" + name] = {{"body_b64", hostile[i].toBase64().toStdString()}};
        }
        scenario["GET /rest/connection"] = {{"json", {{"result", list}}}};
        return scenario;
    };
    const QByteArray manyScans = kvmr::test::manyScanJpeg(4096, 95000);
    const QByteArray deep = kvmr::test::blankPng(4096, 4096, 6, 16);
    QImage green(4096, 4096, QImage::Format_RGB32);
    green.fill(Qt::darkGreen);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    green.save(&buffer, "JPEG");
    std::vector<QByteArray> mix;
    for (int i = 0; i < 2; ++i)
        mix.insert(mix.end(), {kvmr::test::blankPng(4096, 4096, 6, 8), jpeg, kvmr::test::rleBmp(4096),
                               kvmr::test::blankGif(4096)});
    json objects = normal;
    objects["GET /rest/connection"] = kvmr::test::manyValuesReply();
    json gzipped = normal;
    gzipped["GET /rest/connection"] = {{"endless", true}, {"gzip", true}, {"for", 10}};
    const QByteArray texts = kvmr::test::withChunks(
        kvmr::test::blankPng(16, 16, 6),
        kvmr::test::pngText(kvmr::test::PngText::Compressed, 7900000).repeated(100), false);
    QByteArray comments = kvmr::test::jpegBytes(green.scaled(16, 16));
    for (const quint8 marker : {0xfe, 0xe1, 0xe2})
        comments =
            kvmr::test::withSegments(comments, marker, QByteArray(65533, 'a'), marker == 0xe2 ? 20 : 21);
    // Each decoded whole within what a decode may take: 22 MiB, and as much again to scale it.
    const json heavy =
        picturesFirst(std::vector<QByteArray>(200, kvmr::test::blankPng(2400, 2400, 4, 8, true)));
    std::vector<HostileCase> cases = {
        {"normal", normal},
        {"lying-ico", lying},
        {"20M-objects", objects},
        {"gzip-list", gzipped},
        {"scan-jpeg", picturesFirst(std::vector<QByteArray>(4, manyScans))},
        {"16bit-png", picturesFirst(std::vector<QByteArray>(8, deep))},
        {"4096-mix", picturesFirst(mix)},
        {"16000-gif", picturesFirst(std::vector<QByteArray>(6, screenGif(16000))), 1, "normal", 1.1},
        {"2GB-ico", picturesFirst(std::vector<QByteArray>(4, claimingIcon(0x7ffffff0))), 1, "normal", 1.1},
        {"png-texts", picturesFirst(std::vector<QByteArray>(6, texts)), 1, "normal", 1.1},
        {"ico-texts", picturesFirst(std::vector<QByteArray>(6, kvmr::test::iconHolding(texts))), 1, "normal",
         1.1},
        {"jpeg-comment", picturesFirst(std::vector<QByteArray>(6, comments)), 1, "normal", 1.1},
        {"shared-ico", picturesFirst(std::vector<QByteArray>(6, kvmr::test::sharedEntryIcon())), 1, "normal",
         1.1},
        {kOneRefresh, heavy, 1, "normal", 0},
        {"10-refreshes", heavy, 10, kOneRefresh, 1.1}};
    const std::pair<std::string, json> lists[] = {
        {"2M-empty", manyItems("{}", 1'999'990)},
        {"600k-desktops", manyItems(R"({"id": "pool-123456", "name": "Desktop 123"})", 600'000)},
        {"2M-no-objects", manyItems(R"(0,[],"x")", 666'663)},
        {"300k-keys", manyKeys(300'000)},
        {"1M-keys", manyKeys(1'000'000)}};
    for (const auto& [name, reply] : lists) {
        json scenario = normal;
        scenario["GET /rest/connection"] = reply;
        cases.push_back({name, scenario});
    }
    return cases;
}

// One hostile case in this (child) process, over the parent's broker: signs in and waits until the list and
// its pictures are shown or a failure is; prints "outcome: ...".
int hostileRun(QApplication& app) {
    client::BoxSeam seam;
    Desk desk(app, "http://127.0.0.1:" + qEnvironmentVariable(kBrokerPortVariable).toStdString(), 60);
    const int pictures = withoutPictures(kvmr::test::childCase()) ? 0 : kHostileDesktops;
    bool shown = false;
    // Distinct pictures: a card built again asks for its picture again once the list let it go.
    QSet<QString> settled;
    int normal = 0;
    QElapsedTimer clock;
    double listAfter = -1, picturesAfter = 0; // seconds until the list or a box, until the normal pictures
    // Only the pictures of the list last shown count: until it is, the list before still takes its own.
    QObject::connect(desk.controller, &DesktopListController::desktopsShown, [&] {
        shown = true;
        settled.clear();
        normal = 0;
        if (listAfter < 0) listAfter = double(clock.elapsed()) / 1000;
    });
    QObject::connect(desk.list, &DesktopClientList::pictureSettled, [&](const QString& id) {
        if (settled.contains(id)) return;
        settled.insert(id);
        if (!id.startsWith(kHostilePicture) && ++normal == kHostileDesktops)
            picturesAfter = double(clock.elapsed()) / 1000;
    });
    // Each refresh once the one before has shown its list and a picture: the next one is being decoded.
    const int refreshes = std::max(1, qEnvironmentVariableIntValue(kRefreshesVariable));
    for (int refresh = 0; refresh < refreshes; ++refresh) {
        if (refresh > 0 &&
            !waitFor([&] { return (shown && !settled.isEmpty()) || !seam.seen().empty(); }, 100000))
            break;
        shown = false;
        listAfter = -1;
        clock.start();
        desk.controller->update(desk.profile);
    }
    waitFor(
        [&] {
            if (!seam.seen().empty() && listAfter < 0) listAfter = double(clock.elapsed()) / 1000;
            return (shown && (pictures == 0 || settled.size() >= desk.list->count())) || !seam.seen().empty();
        },
        300000); // 200 pictures of 2400 x 2400, one after another, on a busy machine
    if (shown)
        std::printf("times: list %.2f s, pictures %s\n", listAfter,
                    pictures == 0 ? "none listed"
                    : normal < kHostileDesktops
                        ? "not all"
                        : (QString::number(picturesAfter, 'f', 2) + " s").toUtf8().constData());
    if (!seam.seen().empty())
        std::printf("outcome: after %.1f s box \"%s\"\n", listAfter,
                    seam.seen()[0].text.left(100).simplified().toUtf8().constData());
    else
        std::printf("outcome: %d desktops, %d pictures settled\n", shown ? desk.list->count() : 0,
                    int(settled.size()));
    return 0;
}

// Runs each hostile case in a child and prints its peak resident memory beside the normal sign-in's.
void hostileRows() {
    std::printf("hostile: peak resident memory of a sign-in, each case in a process of its own (goal: within "
                "the case's ratio to the one named, the list or a box within 5 s)\n");
    kvmr::test::TestBroker broker;
    std::map<std::string, double> peaks;
    for (const HostileCase& c : hostileCases()) {
        const std::string& name = c.name;
        broker.setRoutes(c.routes);
        const kvmr::test::ChildRun run =
            kvmr::test::runChild("hostile", name, kHostileCeilingMiB, 360,
                                 {std::string(kBrokerPortVariable) + "=" + std::to_string(broker.port()),
                                  std::string(kRefreshesVariable) + "=" + std::to_string(c.refreshes)});
        const double peak = double(run.peakKiB) / 1024;
        peaks[name] = peak;
        const auto at = run.output.find("outcome: ");
        const std::string outcome =
            run.overCeiling ? "KILLED past the ceiling of " + std::to_string(kHostileCeilingMiB) + " MiB"
            : run.overTime  ? "KILLED past its time"
            : at == std::string::npos ? "no outcome (exit " + std::to_string(run.exitCode) + ")"
                                      : run.output.substr(at + 9, run.output.find('\n', at) - at - 9);
        const double ratio = peaks[c.baseline] > 0 ? peak / peaks[c.baseline] : 0;
        const auto times = run.output.find("times: ");
        const std::string goal = c.goal > 0 ? "(goal <= " + QString::number(c.goal).toStdString() + "x)" +
                                                  (ratio <= c.goal ? "" : " MISSED")
                                            : "(no goal)";
        std::printf(
            "  %-12s peak %8.1f MiB  %5.2fx %-9s %s  %s%s\n", name.c_str(), peak, ratio, c.baseline.c_str(),
            goal.c_str(), outcome.c_str(),
            times == std::string::npos
                ? ""
                : ("; " + run.output.substr(times + 7, run.output.find('\n', times) - times - 7)).c_str());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    char pattern[] = "/tmp/kvmr-bench-list-XXXXXX";
    const std::filesystem::path home = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    QApplication app(argc, argv);
    if (kvmr::test::inChild()) { // a hostile case (its name in the variable), run by hostileRows
        const int status = hostileRun(app);
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        return status;
    }
    int runs = 3, shot = 0, memoryOf = 0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--shot") && i + 1 < argc)
            shot = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--memory-of") && i + 1 < argc) // the memory case's own process
            memoryOf = std::atoi(argv[++i]);
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    if (memoryOf) {
        const int status = memoryRun(app, memoryOf);
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        return status;
    }

    QImage picture(256, 256, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 180));
    const QByteArray png = kvmr::test::pngBytes(picture);

    kvmr::test::TestBroker broker;
    const json slowPictures = {{"body_b64", png.toBase64().toStdString()}, {"delay", 0.03}};
    const json deadPictures = {{"hang", true}};

    Desk desk(app, broker.url(), 3);
    client::desktop::MainWindow& window = desk.window;
    DesktopClientList* list = desk.list;
    DesktopListController* controller = desk.controller;
    const auto& profile = desk.profile;

    // From `start` to the list shown with its cards in view.
    auto shownAfter = [&](const std::function<void()>& start) {
        bool shown = false;
        auto done =
            QObject::connect(controller, &DesktopListController::desktopsShown, [&shown] { shown = true; });
        QElapsedTimer clock;
        clock.start();
        start();
        waitFor([&] { return shown && cardsInView(list); });
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        QObject::disconnect(done);
        return ms;
    };

    struct Case {
        const char* name;
        int groups;
        json pictures;
        int count = kServices;
        std::string desktopName = "Desktop ";
    } cases[] = {{"flat", 0, slowPictures},
                 {"grouped", 50, slowPictures},
                 {"dead", 0, deadPictures},
                 {"long", 0, slowPictures, 200, std::string(100000, 'W')}};

    // The window has been on screen before the broker answers: its first paint is not the list's.
    broker.setRoutes(routes(services(0), slowPictures));
    shownAfter([&] { controller->update(profile); });
    controller->profiles();
    waitFor([] { return false; }, 500);

    for (const Case& c : cases) {
        if (!kvmr::bench::listed(only, c.name)) continue;
        std::printf("%d desktops, each with a picture of its own%s\n", c.count,
                    c.desktopName.size() > 100 ? ", names of 100 000 characters" : "");
        controller->profiles(); // signed out: the job-group choice of the case before is gone
        std::vector<double> shown, shownReply, change, changeReply, build, resize, scroll;
        broker.setRoutes(routes(services(c.groups, c.desktopName, c.count), c.pictures));
        client::kelvamoor::KELVAMOOR::Options options;
        options.url = broker.url();
        options.username = "bench";
        options.password = "pw";
        options.authDB = "a1";
        client::kelvamoor::KELVAMOOR api(options);
        const std::vector<client::desktop::ServiceRecord> records =
            client::desktop::fetchServices(api).records;
        // The GUI thread's share: the parsed answer handed to the list, to its cards in view.
        auto fromReply = [&] {
            QElapsedTimer clock;
            clock.start();
            controller->showConnections(records);
            waitFor([&] { return cardsInView(list); });
            return double(clock.nsecsElapsed()) / 1e6;
        };
        for (int run = 0; run < runs; ++run) {
            // Every picture is fetched anew: the cache starts empty.
            std::error_code ignored; // a fetch of the run before may still be writing there
            std::filesystem::remove_all(client::config().CACHE_DIR, ignored);
            int settled = 0;
            auto count =
                QObject::connect(list, &DesktopClientList::pictureSettled, [&settled] { ++settled; });
            {
                StallMeter meter;
                shown.push_back(shownAfter([&] { controller->update(profile); }));
                // The pictures of the cards shown arrive meanwhile (those that never answer: for 2 s).
                waitFor([&] { return settled >= list->count(); }, c.pictures.contains("hang") ? 2000 : 30000);
                build.push_back(meter.longest());
            }
            QObject::disconnect(count);
            shownReply.push_back(fromReply());
            if (c.groups > 0) {
                QComboBox* combo = controller->servicesGroup->services;
                int next = (combo->currentIndex() + 1) % combo->count();
                change.push_back(shownAfter([&] {
                    combo->setCurrentIndex(next);
                    Q_EMIT combo->activated(next);
                }));
                next = (combo->currentIndex() + 1) % combo->count();
                combo->setCurrentIndex(next);
                changeReply.push_back(fromReply());
            }
            {
                StallMeter meter;
                for (int step = 0; step < 20; ++step) {
                    window.resize(step % 2 ? 1280 : 1600 - step * 10, step % 2 ? 800 : 1000 - step * 5);
                    waitFor([&] { return false; }, 30);
                }
                waitFor([&] { return cardsInView(list); });
                resize.push_back(meter.longest());
            }
            {
                StallMeter meter;
                QScrollBar* bar = list->verticalScrollBar();
                for (int value = bar->minimum(); value <= bar->maximum(); value += bar->singleStep() * 3) {
                    bar->setValue(value);
                    QCoreApplication::processEvents();
                }
                waitFor([&] { return cardsInView(list); });
                scroll.push_back(meter.longest());
                bar->setValue(0);
            }
        }
        std::printf("%s: %d job groups, %d rows, %d cards built\n", c.name, c.groups, list->count(),
                    list->builtCards());
        print("shown (reply)", shownReply, 300);
        print("shown (request)", shown, 300);
        print("switch (reply)", changeReply, 50);
        print("switch (request)", change, 50);
        print("stall build", build, 50);
        print("stall resize", resize, 50);
        print("stall scroll", scroll, 50);
        std::fflush(stdout);
        if (shot && !std::strcmp(c.name, "long")) {
            window.resize(1500, 950);
            waitFor([] { return false; }, shot * 1000);
        }
        if (shot && !std::strcmp(c.name, "flat")) {
            window.resize(1500, 950);
            waitFor([] { return false; }, shot * 1000);
            broker.setRoutes(
                routes(json::array({{{"id", "m"},
                                     {"name", "<b>bold</b><img src=/etc/hostname>"},
                                     {"comments", "<a href='http://x/'>click</a>"},
                                     {"transports", json::array({{{"id", "t"}, {"name", "R&D"}}})}}}),
                       slowPictures));
            shownAfter([&] { controller->update(profile); });
            waitFor([] { return false; }, shot * 1000);
            controller->servicesGroup->user->showPopup(); // the user menu open
            waitFor([] { return false; }, shot * 1000);
            controller->servicesGroup->user->hidePopup();
            broker.setRoutes(routes(services(c.groups, c.desktopName, c.count), c.pictures));
        }
    }
    if (kvmr::bench::listed(only, "memory")) {
        // Each count in a fresh process, so neither inherits the other's heap.
        std::vector<double> resident;
        std::printf("memory: resident once every picture arrived and the list was scrolled through\n");
        for (int count : {1000, 10000}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), {"--memory-of", QString::number(count)});
            child.waitForFinished(-1);
            const QStringList figures = QString::fromLatin1(child.readAllStandardOutput()).split(' ');
            const double mib = figures.value(0).toDouble();
            resident.push_back(mib);
            std::printf("  %5d desktops  %8.1f MiB   %s deliveries (those asked again included), first "
                        "cards' pictures back after the "
                        "scroll: %s\n",
                        count, mib, figures.value(2).trimmed().toLatin1().constData(),
                        figures.value(1) == "1" ? "yes" : "NO");
        }
        const double ratio = resident[0] > 0 ? resident[1] / resident[0] : 0;
        std::printf("  10000 / 1000     %8.2f      (goal <= 2)%s\n", ratio, ratio <= 2 ? "" : "   MISSED");
    }
    if (kvmr::bench::listed(only, "hostile")) hostileRows();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
