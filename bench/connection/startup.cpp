// Time from the start of `KelvamoorClient daas://…` to the first line of the broker's connection script, on a
// loopback test broker with the host approved: the median and the spread over the runs, and the steps, cut at
// the moments the broker received its two requests. Beside it, figures that a regression elsewhere moves:
// `--version` (loading and configuration alone) and the desktop mode's main window mapped on an X server.
// Other work on the machine shows in every figure: the load average is printed with them.
//
//   build/bench/bench-connection-startup [runs [program]]
//
// At least 15 runs; QT_QPA_PLATFORM=offscreen when unset. `program` measures another build of the client (one
// made from an earlier commit, say) in place of this build's.

#include "connection/support.h"
#include "fixtures/broker/test_broker.h"
#include "support/windowtimer.h"
#include "support/xvfb.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using kvmr::bench::Figures;

QString program = QStringLiteral(KVMR_BINARY_DIR "/KelvamoorClient");

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void printLoad() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

// When the broker received the request for `path`, in wall-clock seconds.
std::optional<double> requestTime(const kvmr::test::TestBroker& broker, const std::string& path) {
    for (const auto& request : broker.requests())
        if (request.value("path", "") == path) return request.at("time").get<double>();
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = std::max(15, argc > 1 ? std::atoi(argv[1]) : 15);
    if (argc > 2) program = QString::fromLocal8Bit(argv[2]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    char pattern[] = "/tmp/kvmr-bench-XXXXXX";
    const std::filesystem::path home = mkdtemp(pattern);
    const std::string mark = (home / "first-line").string();
    kvmr::test::TestBroker broker;
    // The script notes the time and ends the process at once: the clean-up's wait is not measured.
    const std::string script = "import time\nopen(" + nlohmann::json(mark).dump() +
                               ", 'w').write(repr(time.time()))\nraise SystemExit(0)\n";
    broker.setRoutes(
        {{"GET /rest/client", {{"json", {{"result", {{"requiredVersion", "2.2.0"}, {"downloadUrl", "x"}}}}}}},
         {"GET /rest/client/tk1/sc1", {{"json", {{"result", conntest::transportForm(script)}}}}}});
    {
        QSettings approvals(QString::fromStdString((home / "config/Zarvex/Kelvamoor Client.conf").string()),
                            QSettings::IniFormat);
        approvals.setValue("endpoints/127.0.0.1:" + QString::number(broker.port()), true);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
    const QString url =
        QString::fromStdString("daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1");

    printLoad();
    Figures total, toVersion, toTransport, toFirstLine;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(mark);
        broker.clearRequests();
        QProcess client;
        client.setProcessEnvironment(env);
        const double started = wallSeconds();
        client.start(program, {url});
        if (!client.waitForFinished(60000) || client.exitStatus() != QProcess::NormalExit ||
            client.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed: %s\n", i, client.readAllStandardError().constData());
            return 1;
        }
        std::ifstream in(mark);
        double firstLine = 0;
        in >> firstLine;
        const auto version = requestTime(broker, "/rest/client");
        const auto transport = requestTime(broker, "/rest/client/tk1/sc1");
        if (!in || !version || !transport) {
            std::fprintf(stderr, "run %d: the script or a request is missing\n", i);
            return 1;
        }
        total.values.push_back((firstLine - started) * 1000.0);
        toVersion.values.push_back((*version - started) * 1000.0);
        toTransport.values.push_back((*transport - *version) * 1000.0);
        toFirstLine.values.push_back((firstLine - *transport) * 1000.0);
    }
    Figures versionOnly;
    for (int i = 0; i < runs; ++i) {
        QProcess client;
        client.setProcessEnvironment(env);
        const double started = wallSeconds();
        client.start(program, {"--version"});
        client.waitForFinished(60000);
        versionOnly.values.push_back((wallSeconds() - started) * 1000.0);
    }
    std::printf("process start to the script's first line, %d runs:\n", runs);
    std::printf("  min %.1f ms, quartiles %.1f / %.1f / %.1f ms (median in the middle), max %.1f ms\n",
                total.at(0), total.at(0.25), total.median(), total.at(0.75), total.at(1));
    const double pause = 100.0;
    auto step = [](const char* name, double ms) { std::printf("  %-68s %6.1f ms\n", name, ms); };
    std::printf("steps (medians; the broker's receipt of each request cuts them):\n");
    step("start, Qt, window and the pause, to the version request", toVersion.median());
    step("  of which loading and configuration (as --version)", versionOnly.median());
    step("  of which the pause", pause);
    step("  of which Qt, the window and the rest", toVersion.median() - pause - versionOnly.median());
    step("version reply and check, to the transport-data request", toTransport.median());
    step("transport-data reply, decoding and script start, to its first line", toFirstLine.median());

    versionOnly.print("--version, start to exit:", "ms");

    // The desktop mode's main window, on an X server of its own, with fresh directories per run.
    kvmr::test::Xvfb xvfb;
    Figures desktop;
    for (int i = 0; i < std::min(runs, 7); ++i) {
        const QString dir = QString::fromStdString((home / ("desktop" + std::to_string(i))).string());
        QProcessEnvironment desktopEnv = env;
        desktopEnv.insert("DISPLAY", QString::fromStdString(xvfb.display()));
        desktopEnv.remove("QT_QPA_PLATFORM");
        for (const char* d : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            QDir().mkpath(dir + "/" + d);
            desktopEnv.insert(d, dir + "/" + d);
        }
        const double seconds = kvmr::bench::timeToWindow(program, {"--desktop", "--force"}, desktopEnv,
                                                         "Kelvamoor Client - v3.3.0.0");
        if (seconds >= 0) desktop.values.push_back(seconds * 1000.0);
    }
    desktop.print("desktop mode, start to main window mapped:", "ms");
    printLoad();
    std::filesystem::remove_all(home);
    return 0;
}
