/*
 * Tests loadConfig, which builds the constants record from a ConfigInputs: the library's path, the
 * raw arguments, an environment map, a platform name and a temporary directory. inputs() lays out
 * root/install/pkg/bin inside a temporary directory. From it, BASE_DIR is the library's folder,
 * LIB_DIR is its lib subfolder and PROJECT_DIR is install, two levels up. The tests cover built-in
 * values, overrides from the environment and arguments, fallbacks for the data directory,
 * settings.json files found in LIB_DIR and PROJECT_DIR with their permission and range checks, and
 * the JSON view of the record.
 */
#include "client/core/config.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using TempDir = kvmr::test::TempDir;

// Only the bin folder and the temporary directory are created; the library file itself is never
// written.
client::ConfigInputs inputs(const fs::path& root, std::map<std::string, std::string> env) {
    client::ConfigInputs in;
    fs::create_directories(root / "install" / "pkg" / "bin");
    in.libraryPath = (root / "install" / "pkg" / "bin" / "libclient.so").string();
    in.rawArguments = {"KelvamoorClient"};
    in.environment = std::move(env);
    in.platformName = "Linux";
    in.tempDir = (root / "tmp").string();
    fs::create_directories(in.tempDir);
    return in;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

TEST(Config, BuiltInValues) {
    TempDir t;
    auto c = client::loadConfig(inputs(t.path, {{"HOME", (t.path / "home").string()}}));
    const std::string base = (t.path / "install" / "pkg" / "bin").string();
    EXPECT_EQ(c.BASE_DIR, base);
    EXPECT_EQ(c.LIB_DIR, base + "/lib");
    EXPECT_EQ(c.PROJECT_DIR, (t.path / "install").string());
    EXPECT_EQ(c.USER_AGENT, "Mozilla/5.0 (Linux) AppleWebKit/537.21 (KHTML, like Gecko) Kelvamoor "
                            "Client/3.3.0 (QtWebKitWidgets)");
    // With only HOME set, the data directory is HOME/.local/share/kelvamoor and is created. The
    // cache directory is computed but left uncreated.
    EXPECT_EQ(c.APPL_DIR, (t.path / "home/.local/share/kelvamoor").string());
    EXPECT_TRUE(fs::is_directory(c.APPL_DIR));
    EXPECT_EQ(c.CACHE_DIR, (t.path / "home/.cache/kelvamoor").string());
    EXPECT_FALSE(fs::exists(c.CACHE_DIR));
    EXPECT_EQ(c.LOG_FILENAME, c.APPL_DIR + "/client.log");
    EXPECT_EQ(c.VDI_HOST_TIMEOUT, 60);
    EXPECT_FALSE(c.VDI_URL_DEFAULT);
    EXPECT_FALSE(c.DEBUG);
    EXPECT_EQ(c.VERSION_DISPLAY, "3.3.0.0");
    EXPECT_EQ(c.QT5_THEME_DIR, base + "/images/default");
}

TEST(Config, EnvironmentAndArguments) {
    TempDir t;
    auto in = inputs(t.path, {{"XDG_DATA_HOME", (t.path / "data").string()},
                              {"XDG_CACHE_HOME", (t.path / "cache").string()},
                              {"KVMR_TIMEOUT", "30"},
                              {"KVMR_VDI_URL", "https://broker.example/"},
                              {"KVMR_USER_NAME", "alice"}});
    // Neither "-d" nor "--debug=1" turns on DEBUG. The next step adds the exact "--debug".
    in.rawArguments = {"KelvamoorClient", "-d", "--debug=1"};
    auto c = client::loadConfig(in);
    EXPECT_EQ(c.APPL_DIR, (t.path / "data/kelvamoor").string());
    EXPECT_EQ(c.CACHE_DIR, (t.path / "cache/kelvamoor").string());
    EXPECT_EQ(c.VDI_HOST_TIMEOUT, 30);
    EXPECT_EQ(c.VDI_URL_DEFAULT, "https://broker.example/");
    EXPECT_EQ(c.LOGIN_USER_NAME, "alice");
    EXPECT_FALSE(c.LOGIN_USER_PASSWORD);
    EXPECT_FALSE(c.DEBUG) << "only the exact raw argument --debug counts";

    in.rawArguments.push_back("--debug");
    in.environment["KVMR_TIMEOUT"] = "abc";
    c = client::loadConfig(in);
    EXPECT_TRUE(c.DEBUG);
    EXPECT_EQ(c.VDI_HOST_TIMEOUT, 60) << "a timeout that is no whole number falls back to the default";
}

TEST(Config, DataDirectoryFallbacks) {
    TempDir t;
    // No HOME: everything lies under the temporary directory.
    auto c = client::loadConfig(inputs(t.path, {}));
    // Without HOME, the temporary directory is used as HOME.
    EXPECT_EQ(c.HOME, (t.path / "tmp").string());
    EXPECT_EQ(c.APPL_DIR, (t.path / "tmp/.local/share/kelvamoor").string());

    // A file where a parent directory should be: the temporary directory takes the data directory's place.
    writeFile(t.path / "blocked", "x");
    // When XDG_DATA_HOME is a file, the temporary directory itself, with no kelvamoor folder,
    // becomes APPL_DIR. The log file moves with it.
    c = client::loadConfig(inputs(t.path, {{"XDG_DATA_HOME", (t.path / "blocked").string()}}));
    EXPECT_EQ(c.APPL_DIR, (t.path / "tmp").string());
    EXPECT_EQ(c.LOG_FILENAME, (t.path / "tmp/client.log").string());

    // A file at the data directory's own path counts as present.
    writeFile(t.path / "data/kelvamoor", "x");
    c = client::loadConfig(inputs(t.path, {{"XDG_DATA_HOME", (t.path / "data").string()}}));
    EXPECT_EQ(c.APPL_DIR, (t.path / "data/kelvamoor").string());
}

// Empty or relative directories from the environment count as unset.
TEST(Config, EmptyOrRelativeDirectoriesCountAsUnset) {
    TempDir t;
    const std::string home = (t.path / "home").string();
    struct Case {
        std::map<std::string, std::string> env;
        std::string applDir;
    } cases[] = {
        {{{"HOME", home}, {"XDG_DATA_HOME", ""}}, home + "/.local/share/kelvamoor"},
        {{{"HOME", home}, {"XDG_DATA_HOME", "relative/data"}}, home + "/.local/share/kelvamoor"},
        {{{"HOME", ""}}, (t.path / "tmp/.local/share/kelvamoor").string()},
        {{{"HOME", "."}, {"XDG_DATA_HOME", ""}}, (t.path / "tmp/.local/share/kelvamoor").string()},
        {{{"HOME", home}}, home + "/.local/share/kelvamoor"},
    };
    // For example, HOME "." is relative and so counts as unset, and APPL_DIR falls back under tmp.
    // In every case the log file and cache paths come out absolute.
    for (const auto& c : cases) {
        auto cfg = client::loadConfig(inputs(t.path, c.env));
        EXPECT_EQ(cfg.APPL_DIR, c.applDir) << c.env.begin()->second;
        EXPECT_TRUE(fs::path(cfg.LOG_FILENAME).is_absolute());
        EXPECT_TRUE(fs::path(cfg.CACHE_DIR).is_absolute());
    }
}

TEST(Config, SiteSettingsOthersCanWriteAreIgnored) {
    TempDir t;
    auto in = inputs(t.path, {{"HOME", (t.path / "home").string()}});
    const fs::path lib = t.path / "install/pkg/bin/lib/settings.json";
    writeFile(lib, R"({"approveHostDialog": false})");
    // A lib folder that group or others can write makes the file's false be ignored. The default
    // true stays, and exactly one warning names the file.
    fs::permissions(lib.parent_path(), fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::add);
    auto c = client::loadConfig(in);
    EXPECT_TRUE(c.approveHostDialog);
    ASSERT_EQ(c.warnings.size(), 1u);
    EXPECT_EQ(c.warnings[0], "Site settings " + lib.string() + " ignored: writable by group or others");

    fs::permissions(lib.parent_path(), fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The file's own group-write bit is enough to ignore it. Once the bit is removed, the file's
    // false takes effect.
    fs::permissions(lib, fs::perms::group_write, fs::perm_options::add);
    EXPECT_TRUE(client::loadConfig(in).approveHostDialog) << "a file the group may write is ignored too";
    fs::permissions(lib, fs::perms::group_write, fs::perm_options::remove);
    EXPECT_FALSE(client::loadConfig(in).approveHostDialog);
}

TEST(Config, SiteNumbersOutsideAConstantsRangeDoNotFit) {
    TempDir t;
    auto in = inputs(t.path, {{"HOME", (t.path / "home").string()}});
    const fs::path lib = t.path / "install/pkg/bin/lib/settings.json";
    // Each of these values leaves the default 60.
    for (const char* value :
         {"1e300", "-1e300", "9223372036854775808", "18446744073709551615", "2.5", "\"4\u0000\""}) {
        writeFile(lib, std::string(R"({"VDI_HOST_TIMEOUT": )") + value + "}");
        EXPECT_EQ(client::loadConfig(in).VDI_HOST_TIMEOUT, 60) << value;
    }
    // 1e2 is accepted as 100, so an exponent form counts when the value is a whole number in
    // range.
    writeFile(lib, R"({"VDI_HOST_TIMEOUT": 1e2})");
    EXPECT_EQ(client::loadConfig(in).VDI_HOST_TIMEOUT, 100);
}

TEST(Config, SiteSettings) {
    TempDir t;
    auto in = inputs(t.path, {{"HOME", (t.path / "home").string()}});
    const fs::path lib = t.path / "install/pkg/bin/lib/settings.json";
    const fs::path project = t.path / "install/settings.json";

    writeFile(project, R"({"VERSION": "9.9.9"})");
    writeFile(lib, R"({"VERSION": "4.0.0", "approveHostDialog": false, "VDI_HOST_TIMEOUT": "45",
                      "UI_SERVICES_TIME_RELOAD": "soon", "SITE_NAME": "north", "URL_SCHEMES": ["a", "b"]})");
    // LIB_DIR wins over PROJECT_DIR, so VERSION is 4.0.0 and VERSION_DISPLAY appends ".0".
    // APPLICATION_VERSION and the user agent keep 3.3.0. The string "45" becomes 45, "soon" is
    // dropped, and the two-item list becomes the URL_SCHEMES pair. An unknown key such as
    // SITE_NAME still appears in toJson.
    auto c = client::loadConfig(in);
    EXPECT_EQ(c.VERSION, "4.0.0") << "LIB_DIR is searched before PROJECT_DIR";
    EXPECT_EQ(c.VERSION_DISPLAY, "4.0.0.0");
    EXPECT_EQ(c.APPLICATION_VERSION, "3.3.0");
    EXPECT_NE(c.USER_AGENT.find("/3.3.0 "), std::string::npos);
    EXPECT_FALSE(c.approveHostDialog);
    EXPECT_EQ(c.VDI_HOST_TIMEOUT, 45);
    EXPECT_EQ(c.UI_SERVICES_TIME_RELOAD, 5) << "a value that does not fit the constant is ignored";
    EXPECT_EQ(c.URL_SCHEMES, std::make_pair(std::string("a"), std::string("b")));
    EXPECT_EQ(c.toJson()["SITE_NAME"], "north");

    writeFile(lib, "{ not json");
    // The broken lib file stops the search, so even the project file's 9.9.9 is not read.
    c = client::loadConfig(in);
    EXPECT_EQ(c.VERSION, "3.3.0") << "a broken file is ignored as a whole, and the search stops at it";
    EXPECT_TRUE(c.approveHostDialog);

    fs::remove(lib);
    // With the lib file gone, the project file is read and its 9.9.9 is shown as 9.9.9.0.
    c = client::loadConfig(in);
    EXPECT_EQ(c.VERSION_DISPLAY, "9.9.9.0");
}

TEST(Config, JsonListsEveryConstantInOrder) {
    TempDir t;
    // toJson keeps the record's order, from BASE_DIR first to VERSION_DISPLAY last. Unset values
    // appear as null, and URL_SCHEMES holds its built-in pair.
    auto j = client::loadConfig(inputs(t.path, {})).toJson();
    auto it = j.begin();
    EXPECT_EQ(it.key(), "BASE_DIR");
    EXPECT_TRUE(j["LOGIN_USER_AUTH"].is_null());
    EXPECT_EQ(j["URL_SCHEMES"], nlohmann::ordered_json::array({"daas", "daass"}));
    EXPECT_EQ((--j.end()).key(), "VERSION_DISPLAY");
}
