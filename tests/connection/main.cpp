// Widget tests need one QApplication; settings go to a private configuration directory.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    char pattern[] = "/tmp/kvmr-conn-XXXXXX";
    const std::string home = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    // The log stays where the suite's environment puts it (the build tree), for the check of its secrets.
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 0);
    QApplication app(argc, argv);
    app.setOrganizationName("ZarvexTest");
    app.setApplicationName("ConnectionTests");
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::filesystem::remove_all(home);
    return rc;
}
