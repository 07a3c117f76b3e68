/*
 * Checks how PlatformInputs are classified and named, and how os-release files are read. The table
 * test runs every predicate and getOs on each row built by platform(). The file tests write a
 * temporary os-release file and read it back through osRelease, decodeQuotedValue or osName.
 * osName takes the first listed os-release path that exists, and falls back to the system name and
 * release when that path gives no name.
 */
#include "client/core/platforms.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace client::platforms;

namespace {

using TempDir = kvmr::test::TempDir;

// The fields go in by position: identifier, system name, release, machine, then a fixed fifth
// value. That value shows only in the Windows name, where osName turns release "10" into
// "10.19045".
PlatformInputs platform(std::string id, std::string name, std::string release, std::string machine) {
    return {std::move(id), std::move(name), std::move(release), std::move(machine), 19045};
}

} // namespace

// The rows pin down each boundary. AMD64, amd64, arm64 and x86_64 count as 64-bit; i386 and
// ppc64le do not. The row with system name "freebsd" and machine i386 expects isFreeBSD false
// while getOs still returns "FreeBSD".
TEST(Platforms, Tests) {
    struct Case {
        PlatformInputs p;
        bool windows, linux_, mac, freebsd, is64;
        std::string os;
    } cases[] = {
        {platform("linux", "Linux", "6.1", "x86_64"), false, true, false, false, true, "Linux"},
        {platform("win32", "Windows", "10", "AMD64"), true, false, false, false, true, "Windows"},
        {platform("darwin", "Darwin", "21.6.0", "arm64"), false, false, true, false, true, "Mac os x"},
        {platform("freebsd13", "FreeBSD", "13.2", "amd64"), false, false, false, true, true, "FreeBSD"},
        {platform("freebsd13", "freebsd", "13.2", "i386"), false, false, false, false, false, "FreeBSD"},
        {platform("cygwin", "CYGWIN", "3", "ppc64le"), false, false, false, false, false, "UnknownOS"},
    };
    for (const auto& c : cases) {
        // Two rows share the identifier "freebsd13", and only the system name's case tells their
        // failures apart.
        SCOPED_TRACE(c.p.identifier + "/" + c.p.systemName);
        EXPECT_EQ(isWindows(c.p), c.windows);
        EXPECT_EQ(isLinux(c.p), c.linux_);
        EXPECT_EQ(isMac(c.p), c.mac);
        EXPECT_EQ(isFreeBSD(c.p), c.freebsd);
        EXPECT_EQ(is64os(c.p), c.is64);
        EXPECT_EQ(getOs(c.p), c.os);
    }
}

TEST(Platforms, OsReleaseParsing) {
    TempDir t;
    const fs::path file = t.path / "os-release";
    // Lines end in "\n", "\r\n" or a lone "\r". The reader skips a line indented before its key, a
    // lower-case key and a line with no "=", and reading goes on after each of them. The unclosed
    // quote in BROKEN ends the reading, so every later line is lost.
    std::ofstream(file) << "PRETTY_NAME=\"Sample OS 7.1\"\n"
                           "ID=first\n"
                           "NAME='Sample'\r\n"
                           "VARIANT_ID=sample # note\r"
                           "VERSION_ID=\n"
                           "\n# comment\n"
                           " NAME=indented\nname=lower\nX=1\nno equals sign\n"
                           "QUOTED=\"a\\\"b\"\n"
                           "KEPT=\"a\\$\"\n"
                           "ESCAPES=\"\\t\\x41\\101\\u00e9\"\n"
                           "ID=second\n"
                           "CODENAME=quartz   \n"
                           "BROKEN=\"no closing quote\n"
                           "AFTER=never\n";
    osRelease r({file.string()});
    EXPECT_EQ(r.get("PRETTY_NAME"), "Sample OS 7.1");
    // The indented " NAME=indented" line does not replace NAME. Single quotes are stripped like
    // double ones.
    EXPECT_EQ(r.get("NAME"), "Sample");
    EXPECT_EQ(r.get("ID"), "second") << "a later line wins";
    EXPECT_EQ(r.get("VARIANT_ID"), "sample # note") << "\"#\" belongs to the value";
    EXPECT_EQ(r.get("VERSION_ID"), "");
    EXPECT_EQ(r.get("QUOTED"), "a\"b");
    // A backslash before "$" stays in the value, while the backslash before the quote in QUOTED is
    // removed.
    EXPECT_EQ(r.get("KEPT"), "a\\$");
    EXPECT_EQ(r.get("ESCAPES"), "\tAA\xc3\xa9");
    // Trailing spaces after an unquoted value are dropped.
    EXPECT_EQ(r.get("CODENAME"), "quartz");
    EXPECT_FALSE(r.get("AFTER")) << "reading stops at the undecodable line";
    EXPECT_FALSE(r.get("BROKEN"));
    EXPECT_FALSE(r.get("HOME_URL"));
    // items() starts with a key that the file never names, so it lists more than the parsed lines.
    EXPECT_EQ(r.items().front().first, "BUG_REPORT_URL");
}

TEST(Platforms, OsReleaseEscapesNameCharactersOnly) {
    const struct {
        const char* quoted;
        std::optional<std::string> decoded;
    } cases[] = {
        {R"("\uD7FF")", "\xed\x9f\xbf"},
        {R"("\uE000")", "\xee\x80\x80"},
        {R"("\U0010FFFF")", "\xf4\x8f\xbf\xbf"},
        {R"("\uD800")", std::nullopt},
        {R"("\udfff")", std::nullopt},
        {R"("a\uD83D\uDE00b")", std::nullopt}, // a pair is no character either
        {R"('\U0000DC00')", std::nullopt},
        {R"("\U00110000")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeQuotedValue(c.quoted), c.decoded) << c.quoted;

    // Such a line ends the reading, as any undecodable line does: nothing invalid reaches the OS name.
    TempDir t;
    const fs::path file = t.path / "os-release";
    std::ofstream(file) << "PRETTY_NAME=\"Sample\"\nPRETTY_NAME=\"Bad \\uDC80\"\n";
    // The first PRETTY_NAME survives because reading stops at the second one, before that line
    // replaces it.
    EXPECT_EQ(osRelease({file.string()}).get("PRETTY_NAME"), "Sample");
}

TEST(Platforms, OsReleaseSearchAndOsName) {
    TempDir t;
    const std::string first = (t.path / "etc-os-release").string(),
                      second = (t.path / "lib-os-release").string();
    std::ofstream(second) << "PRETTY_NAME=\"From Second\"\n";
    const auto linux64 = platform("linux", "Linux", "5.10.0-sample", "x86_64");
    // The first path does not exist yet, so the search moves on to the second. An x86_64 machine
    // adds " 64bit".
    EXPECT_EQ(osName(linux64, {first, second}), "From Second 64bit");

    fs::create_directory(first); // exists, cannot be read: the search still stops there
    // The directory is the first path that exists, so the search ends there without a name. The
    // fallback joins system name and release, and i686 gives " 32bit".
    EXPECT_EQ(osName(platform("linux", "Linux", "5.10.0-sample", "i686"), {first, second}),
              "Linux 5.10.0-sample 32bit");
    EXPECT_EQ(osName(platform("win32", "Windows", "10", "AMD64"), {}), "Windows 10.19045 64bit");
    // A Darwin name gets no bit suffix.
    EXPECT_EQ(osName(platform("darwin", "Darwin", "21.6.0", "x86_64"), {}), "Darwin 21.6.0");
    // An unknown system gives "Unknown OS" without reading any file.
    EXPECT_EQ(osName(platform("sunos5", "SunOS", "5.11", "i86pc"), {}), "Unknown OS");
}

TEST(Platforms, OsNameCannotForgeALogRecord) {
    // The name is logged at the start: an escaped line end in the file must not end that record.
    TempDir t;
    const std::string file = (t.path / "os-release").string();
    std::ofstream(file) << "PRETTY_NAME=\"Sample\\n[2026-01-01 00:00:00,000 +0000] [1] [MainThread] [ERROR] "
                           "[client] forged\\x1b[2J\"\n";
    // A decoded newline appears as the text "\x0a" and the escape character as "\x1b". The name
    // therefore stays on one log line, and the " 64bit" suffix follows it.
    EXPECT_EQ(
        osName(platform("linux", "Linux", "5.10.0-sample", "x86_64"), {file}),
        "Sample\\x0a[2026-01-01 00:00:00,000 +0000] [1] [MainThread] [ERROR] [client] forged\\x1b[2J 64bit");
}
