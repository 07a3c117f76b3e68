// Time from the start of `KelvamoorClient --desktop` (fresh data directories) to its main window mapped on an
// X server, beside the same figure for the connection mode's window (`KelvamoorClient daas://…` on a test
// broker that never answers, so the window stays up). Starts its own Xvfb and finds the windows with
// xwininfo. Prints minimum, median and maximum over the runs, and the ratio of the medians.
//
//   build/bench/bench-desktop-startup [runs]

#include "fixtures/broker/test_broker.h"
#include "support/windowtimer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    const QString program = QStringLiteral(KVMR_BINARY_DIR "/KelvamoorClient");
    const QString display = QStringLiteral(":87");
    QProcess xvfb;
    xvfb.start("Xvfb", {display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists("/tmp/.X11-unix/X87") && wait.elapsed() < 10000)
        QThread::msleep(20);

    char pattern[] = "/tmp/kvmr-bench-XXXXXX";
    const std::string home = mkdtemp(pattern);
    kvmr::test::TestBroker broker;
    broker.setRoutes({{"GET /rest/client", {{"hang", true}}}});

    kvmr::bench::Figures desktop, connection;
    for (int i = 0; i < runs; ++i) {
        for (bool desktopMode : {true, false}) {
            // Fresh data, cache and config directories for every run.
            const QString run =
                QString::fromStdString(home) + QStringLiteral("/run%1").arg(i * 2 + desktopMode);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", display);
            env.remove("QT_QPA_PLATFORM");
            for (const char* d : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
                QDir().mkpath(run + "/" + d);
                env.insert(d, run + "/" + d);
            }
            double s;
            if (desktopMode) {
                s = kvmr::bench::timeToWindow(program, {"--desktop", "--force"}, env,
                                              "Kelvamoor Client - v3.3.0.0");
            } else {
                // Host approval is asked before the window shows; the bench's broker counts as approved.
                QSettings approvals(run + "/XDG_CONFIG_HOME/Zarvex/Kelvamoor Client.conf",
                                    QSettings::IniFormat);
                approvals.setValue("endpoints/127.0.0.1:" + QString::number(broker.port()), true);
                approvals.sync();
                s = kvmr::bench::timeToWindow(
                    program, {QStringLiteral("daas://127.0.0.1:%1/tk1/sc1").arg(broker.port())}, env,
                    "VDI Connection");
            }
            if (s < 0) {
                std::fprintf(stderr, "run %d: the %s window did not appear\n", i,
                             desktopMode ? "desktop" : "connection");
                continue;
            }
            (desktopMode ? desktop : connection).values.push_back(s);
        }
    }
    xvfb.kill();
    xvfb.waitForFinished(5000);
    std::filesystem::remove_all(home);
    if (desktop.values.empty() || connection.values.empty()) return 1;
    desktop.print("desktop mode: main window shown");
    connection.print("connection mode: window shown");
    std::printf("ratio of the medians: %.2f (goal: at most 1.5)\n", desktop.median() / connection.median());
    return 0;
}
