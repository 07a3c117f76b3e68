// Time from the start of `KelvamoorClient daas://…` to the first line of the broker's connection script, on a
// loopback test broker: process start, configuration and logger, Qt set-up, the version and transport-data
// requests, decoding, the interpreter start and the scope. Prints minimum, median and maximum over the runs.
//
//   build/bench/bench-connection-startup [runs]      (QT_QPA_PLATFORM=offscreen is set when unset)

#include "connection/support.h"
#include "fixtures/broker/test_broker.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    char pattern[] = "/tmp/kvmr-bench-XXXXXX";
    const std::filesystem::path home = mkdtemp(pattern);
    const std::string mark = (home / "first-line").string();
    kvmr::test::TestBroker broker;
    const std::string script =
        "import time\nopen(" + nlohmann::json(mark).dump() + ", 'w').write(repr(time.time()))\n";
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
    const QString url =
        QString::fromStdString("daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1");

    std::vector<double> figures;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(mark);
        QProcess program;
        program.setProcessEnvironment(env);
        const double started = wallSeconds();
        program.start(KVMR_BINARY_DIR "/KelvamoorClient", {url});
        if (!program.waitForFinished(60000) || program.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed: %s\n", i, program.readAllStandardError().constData());
            return 1;
        }
        std::ifstream in(mark);
        double firstLine = 0;
        in >> firstLine;
        figures.push_back((firstLine - started) * 1000.0);
    }
    std::sort(figures.begin(), figures.end());
    std::printf(
        "process start to the script's first line, %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", runs,
        figures.front(), figures[figures.size() / 2], figures.back());
    std::filesystem::remove_all(home);
    return 0;
}
