// Browser mode on a loopback portal served by the test broker, the real program on an X server of its own:
//   - process start to the portal page loaded (the page reports its load to the broker);
//   - a click on a "daas" link to the connection script's first line;
//   - for comparison, connection mode's start-to-script time minus its bare process start (--version).
// Prints minimum, median and maximum over the runs.
//
//   build/bench/bench-browser-portal [runs]      (run as root: pass KVMR_BENCH_NO_SANDBOX=1 to give the
//                                                 program "--no-sandbox")

#include "connection/support.h"
#include "fixtures/broker/test_broker.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace {

// Wall-clock seconds since the epoch, not a steady clock, because the figures subtract it from
// times the broker records and from the script's time.time().
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The first recorded request with that path, or nullopt if the broker received none.
std::optional<double> requestTime(const kvmr::test::TestBroker& broker, const std::string& path) {
    for (const auto& r : broker.requests())
        if (r["path"] == path) return r["time"].get<double>();
    return std::nullopt;
}

// Gives 0 when the file is missing, empty or not yet written, which the wait loop treats as no
// first line yet.
double readNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    double value = 0;
    in >> value;
    return value;
}

// Sorts its copy and takes the median as the element at size/2, the upper middle for an even count
// (of 4 figures, the third smallest). Needs at least one figure, which runs >= 1 guarantees.
void print(const char* what, std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    std::printf("%s, %zu runs: min %.1f ms, median %.1f ms, max %.1f ms\n", what, figures.size(),
                figures.front(), figures[figures.size() / 2], figures.back());
}

double median(std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // At least one run: a non-numeric argument gives atoi's 0, which is raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    kvmr::test::Xvfb xvfb;
    kvmr::test::TempDir home("kvmr-bench-browser");
    const std::filesystem::path mark = home.path / "first-line";
    kvmr::test::TestBroker broker;
    const std::string link = "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1";
    // The first portal reports its load, then follows the link; the portal shown after the connection is
    // plain.
    const std::string clicking =
        "<html><body><a id=\"go\" href=\"" + link +
        "\">Desktop</a><script>window.onload = function() { fetch('/loaded').then(function() {"
        " fetch('/clicked').then(function() { document.getElementById('go').click(); }); }); };</script>"
        "</body></html>";
    const std::string plain = "<html><body>Portal</body></html>";
    // The JSON dump quotes the path as a string literal that Python also reads.
    const std::string script =
        "import time\nopen(" + nlohmann::json(mark.string()).dump() + ", 'w').write(repr(time.time()))\n";
    const nlohmann::json routes = {
        {"GET /portal",
         {{{"body", clicking}, {"content_type", "text/html"}},
          {{"body", plain}, {"content_type", "text/html"}}}},
        {"GET /rest/client", conntest::versionReply("2.2.0")},
        {"GET /rest/client/tk1/sc1", conntest::reply({{"result", conntest::transportForm(script)}})}};
    {
        // Marks the broker's host and port as approved in the settings file under the temporary
        // XDG_CONFIG_HOME. The block closes QSettings so the file is written before any program
        // starts.
        QSettings approvals(
            QString::fromStdString((home.path / "config/Zarvex/Kelvamoor Client.conf").string()),
            QSettings::IniFormat);
        approvals.setValue("endpoints/127.0.0.1:" + QString::number(broker.port()), true);
    }
    // Every run uses the Xvfb display and keeps its home, configuration, data and cache inside the
    // temporary directory.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(xvfb.display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home.path.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home.path / "data").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((home.path / "cache").string()));
    QStringList browserArgs = {"-b", "-f"};
    if (qEnvironmentVariableIntValue("KVMR_BENCH_NO_SANDBOX")) browserArgs << "--no-sandbox";
    browserArgs << QString::fromStdString(broker.url() + "/portal");

    std::vector<double> toPortal, linkToScript;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(mark);
        // Routes and recorded requests are reset before each run, so each run sees the same routes
        // and only its own requests.
        broker.setRoutes(routes);
        broker.clearRequests();
        QProcess program;
        program.setProcessEnvironment(env);
        const double started = wallSeconds();
        program.start(KVMR_BINARY_DIR "/KelvamoorClient", browserArgs);
        const double deadline = started + 120;
        // Polls every 10 ms until the mark holds a positive time, the program exits, or 120 s
        // pass. Reading the number guards against a file that exists but is not yet written.
        while (wallSeconds() < deadline && !(std::filesystem::exists(mark) && readNumber(mark) > 0) &&
               program.state() != QProcess::NotRunning)
            QThread::msleep(10);
        const auto loaded = requestTime(broker, "/loaded");
        const auto clicked = requestTime(broker, "/clicked");
        const bool done = std::filesystem::exists(mark) && loaded && clicked;
        // The program is killed whether or not the run succeeded, and the failure message prints
        // what it wrote.
        program.kill();
        program.waitForFinished(10000);
        if (!done) {
            std::fprintf(stderr, "run %d failed:\n%s\n", i, program.readAll().constData());
            return 1;
        }
        toPortal.push_back((*loaded - started) * 1000.0);
        // The link-to-script figure starts at the /clicked request, which the page sends just
        // before it clicks. It therefore includes the click, the link's handling and the script's
        // start.
        linkToScript.push_back((readNumber(mark) - *clicked) * 1000.0);
    }

    std::vector<double> connection, bareStart;
    const QString url = QString::fromStdString(link);
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(mark);
        QProcess program;
        program.setProcessEnvironment(env);
        double started = wallSeconds();
        // Connection mode gets only the link and must end by itself with status 0 within 60 s.
        program.start(KVMR_BINARY_DIR "/KelvamoorClient", {url});
        if (!program.waitForFinished(60000) || program.exitCode() != 0) {
            std::fprintf(stderr, "connection run %d failed\n", i);
            return 1;
        }
        connection.push_back((readNumber(mark) - started) * 1000.0);
        QProcess version;
        started = wallSeconds();
        version.start(KVMR_BINARY_DIR "/KelvamoorClient", {"--version"});
        version.waitForFinished(60000);
        bareStart.push_back((wallSeconds() - started) * 1000.0);
    }

    print("browser mode: process start to the portal loaded", toPortal);
    print("browser mode: click on a daas link to the script's first line", linkToScript);
    print("connection mode: process start to the script's first line", connection);
    print("bare process start and end (--version)", bareStart);
    // The bare start is taken off so that only connection work is compared. For medians of 900 ms
    // and 300 ms the reference is 600 ms, and a link-to-script median of 660 ms prints 1.10.
    const double reference = median(connection) - median(bareStart);
    std::printf(
        "link-to-script median / (connection-mode median - bare start median) = %.2f (goal <= 1.20)\n",
        median(linkToScript) / reference);
    return 0;
}
