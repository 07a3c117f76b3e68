#pragma once
// The real program on a connection URL: the test broker serves a connection script, KelvamoorClient runs it
// through its connection window with the broker pre-approved, and the test reads what the script reported.

#include "connection/support.h"
#include "fixtures/broker/test_broker.h"
#include "support/echotransfer.h"
#include "support/tempdir.h"

#include <QProcess>
#include <QSettings>

#include <filesystem>
#include <string>

namespace e2e {

// Python for the scripts: `transfer(port, greeting, report)` moves 100 MB each way through 127.0.0.1:port to
// an echo target and writes to `report` what arrived and whether it is what was sent.
inline const std::string kTransfer = std::string(kvmr::test::kEchoBothWays) + R"PY(
def transfer(port, greeting, report, size=100 * 1024 * 1024, echo_both_ways=echo_both_ways):
    import json
    echoed, intact = echo_both_ways(port, size, greeting)
    with open(report, "w") as out:
        json.dump({"echoed": echoed, "intact": intact}, out)
)PY";

struct Run {
    int status = -1;
    std::string log;    // the program's --debug output
    std::string report; // what the script wrote to REPORT
};

class Program {
  public:
    // Serves `script` and runs KelvamoorClient on it with HOME set to home(), which the caller may fill
    // first. The script starts with REPORT (a file of the test's directory) and `names` (strings and numbers)
    // bound as top-level names.
    Run run(const std::string& script, const nlohmann::json& names = nlohmann::json::object()) {
        const std::filesystem::path report = dir_.path / "report.json";
        std::string served = "REPORT = " + nlohmann::json(report.string()).dump() + "\n";
        for (const auto& [name, value] : names.items())
            served += name + " = " + value.dump() + "\n";
        served += script;
        broker_.setRoutes(
            {{"GET /rest/client", conntest::versionReply("2.2.0")},
             {"GET /rest/client/tk1/sc1", conntest::reply({{"result", conntest::transportForm(served)}})}});
        {
            QSettings approvals(
                QString::fromStdString((dir_.path / "config/Zarvex/Kelvamoor Client.conf").string()),
                QSettings::IniFormat);
            approvals.setValue("endpoints/127.0.0.1:" + QString::number(broker_.port()), true);
        }
        std::filesystem::create_directories(home());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString(home().string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir_.path / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((dir_.path / "data").string()));
        env.insert("XDG_CACHE_HOME", QString::fromStdString((dir_.path / "cache").string()));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(KVMR_BINARY_DIR "/KelvamoorClient",
                      {"--debug", QString::fromStdString(
                                      "daas://127.0.0.1:" + std::to_string(broker_.port()) + "/tk1/sc1")});
        Run run;
        const bool ended = program.waitForFinished(kLimitMs);
        if (!ended) {
            program.kill();
            program.waitForFinished(10000);
        }
        run.log =
            program.readAll().toStdString() +
            (ended ? "" : "\n[the program did not end within " + std::to_string(kLimitMs / 1000) + " s]");
        run.status = ended && program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        run.report = kvmr::test::readFile(report);
        return run;
    }

    std::filesystem::path home() const { return dir_.path / "home"; }

  private:
    // A run takes seconds; the limit leaves room for a loaded machine, well inside the suite's own.
    static constexpr int kLimitMs = 120000;

    kvmr::test::TempDir dir_{"kvmr-e2e"};
    kvmr::test::TestBroker broker_;
};

} // namespace e2e
