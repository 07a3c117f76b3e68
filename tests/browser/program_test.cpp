// The program in browser mode with some of its web-view modules removed from beside its library.

#include "fixtures/broker/test_broker.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>

namespace fs = std::filesystem;

TEST(BrowserProgram, withoutWebViewModulesBrowserModeStopsAtOnce) {
    kvmr::test::TempDir dir("kvmr-noview");
    // The program finds its library through its own directory; the modules are simply not copied.
    for (const char* file : {"KelvamoorClient", "libclient.so"})
        fs::copy_file(fs::path(KVMR_BINARY_DIR) / file, dir.path / file);
    for (const char* flag : {"-b", "--browser"}) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME and XDG_DATA_HOME point into the temporary directory, so whatever the run writes
        // stays there.
        env.insert("HOME", QString::fromStdString(dir.path.string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((dir.path / "data").string()));
        program.setProcessEnvironment(env);
        // Port 1 is never reached: the program is expected to stop before any view exists.
        program.start(QString::fromStdString((dir.path / "KelvamoorClient").string()),
                      {flag, "http://127.0.0.1:1/"});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        // The exit must be normal, with code 1 and exactly this line on standard error.
        EXPECT_EQ(program.readAllStandardError().toStdString(), "No WebEngine or WebKit found.\n");
    }
}

// With only the web-kit module beside the library, browser mode falls back to it; the portal's replies it
// cached leave nothing behind when the program is ended by a signal.
TEST(BrowserProgram, withOnlyTheWebKitModuleBrowserModeUsesIt) {
    kvmr::test::TempDir dir("kvmr-webkitonly");
    for (const char* file : {"KelvamoorClient", "libclient.so", "libclient_webkit.so"})
        fs::copy_file(fs::path(KVMR_BINARY_DIR) / file, dir.path / file);
    fs::copy(fs::path(KVMR_BINARY_DIR) / "images", dir.path / "images", fs::copy_options::recursive);
    kvmr::test::TestBroker broker;
    broker.setRoutes(
        {{"GET /portal", {{"body", "<html><body>Portal</body></html>"}, {"content_type", "text/html"}}}});
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(dir.path.string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((dir.path / "data").string()));
    // XDG_CONFIG_HOME and TMPDIR are also redirected, so the engine's temporary files can be
    // inspected in the fresh tmp directory once the program is gone.
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir.path / "config").string()));
    const fs::path temp = dir.path / "tmp";
    fs::create_directories(temp);
    env.insert("TMPDIR", QString::fromStdString(temp.string()));
    program.setProcessEnvironment(env);
    // Merged channels let the failure message below show both output streams together.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QString::fromStdString((dir.path / "KelvamoorClient").string()),
                  {"-b", QString::fromStdString(broker.url() + "/portal")});
    const auto portalSeen = [&] {
        for (const auto& r : broker.requests())
            if (r["path"] == "/portal") return true;
        return false;
    };
    // This polls up to 600 times for 100 ms, about 60 s, and stops early once the portal is
    // requested or the program has exited.
    for (int i = 0; i < 600 && !portalSeen() && program.state() != QProcess::NotRunning; ++i)
        program.waitForFinished(100);
    // The answer is taken before the program is stopped, so it reflects the run itself.
    const bool seen = portalSeen();
    program.terminate(); // SIGTERM
    // If SIGTERM does not end it within 30 s it is killed, and the extra wait lets the process
    // finish before tmp is scanned.
    if (!program.waitForFinished(30000)) program.kill();
    program.waitForFinished(10000);
    EXPECT_TRUE(seen) << program.readAll().toStdString();
    // Plain files may remain in tmp; any subdirectory counts as left behind.
    for (const auto& entry : fs::directory_iterator(temp))
        EXPECT_FALSE(entry.is_directory()) << "left behind: " << entry.path();
    const std::string log = kvmr::test::readFile(dir.path / "data/kelvamoor/client.log");
    // The client log, under the redirected data directory, must record the WebKit fallback
    // warning.
    EXPECT_NE(log.find("[WARNING] [client] Uses WebKit engine"), std::string::npos) << log;
}
