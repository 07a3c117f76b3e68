// One application object for every case; settings, data and caches go to a private directory.
#include "client/core/log.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    char pattern[] = "/tmp/kvmr-list-XXXXXX";
    const std::string home = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    QApplication app(argc, argv);
    app.setOrganizationName("ZarvexTest");
    app.setApplicationName("DesktopListTests");
    client::logger().setLevel(client::log::DEBUG);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::filesystem::remove_all(home);
    return rc;
}
