// The program in browser mode without any web-view module beside its library: it stops before any window.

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
        env.insert("HOME", QString::fromStdString(dir.path.string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((dir.path / "data").string()));
        program.setProcessEnvironment(env);
        program.start(QString::fromStdString((dir.path / "KelvamoorClient").string()),
                      {flag, "http://127.0.0.1:1/"});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_EQ(program.readAllStandardError().toStdString(), "No WebEngine or WebKit found.\n");
    }
}
