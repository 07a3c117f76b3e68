/*
 * Tests the client logger from record to output: the verbose line format, printf-like merging of
 * arguments, level filtering and capture of the current exception through a collecting handler,
 * and thread names. It also covers size-based rotation of a log file with nine backups, the file's
 * permissions and refusal of symbolic links, and the mapping of levels to event-log types. Each
 * file test works in its own temporary directory, so rotation starts from a known set of files.
 */
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/core/windows/log.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace client::log;

namespace {

using TempDir = kvmr::test::TempDir;

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

// Keeps every record the logger hands on, in order, so a test can see which calls reached a
// handler and with what message.
struct Collect : Handler {
    std::vector<Record> records;
    void handle(const Record& r) override { records.push_back(r); }
};

} // namespace

TEST(Logger, LineFormat) {
    Record r;
    r.level = WARNING;
    r.name = "client";
    r.message = "50% done";
    r.process = 42;
    r.threadName = "MainThread";
    r.created = 0;
    const std::string line = formatVerbose(r);
    // The stamp's digits depend on the local time zone, so only its form is matched; a created
    // time of 0 still yields a full date and offset.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}\] \[42\] )"
                                                  R"(\[MainThread\] \[WARNING\] \[client\] 50% done)")))
        << line;
    // An error text goes on a line of its own after the message, leaving the first line as it was.
    r.error = "Error: boom";
    EXPECT_EQ(formatVerbose(r).substr(line.size()), "\nError: boom");
}

TEST(Logger, MergesArgumentsLikePrintf) {
    // %r quotes its argument and %% gives one percent sign; too few or too many arguments, or a
    // text for %d, throws.
    EXPECT_EQ(mergeArguments("%s of %d, %r, 100%%", {"one", 2, "x"}), "one of 2, 'x', 100%");
    EXPECT_THROW(mergeArguments("%s %s", {"one"}), client::Error);
    EXPECT_THROW(mergeArguments("%s", {"one", "two"}), client::Error);
    EXPECT_THROW(mergeArguments("%d", {"one"}), client::Error);

    Logger log("client");
    auto sink = std::make_shared<Collect>();
    log.addHandler(sink);
    // Without arguments the message is taken literally, so its percent sign needs no doubling.
    log.info("100% literal without arguments");
    log.debug("dropped below the level");
    log.setLevel(DEBUG);
    log.debug("value %s", std::optional<std::string>());
    log.info("bad %d", "text"); // reported on standard error and dropped
    try {
        throw client::Error("it broke");
    } catch (...) {
        log.exception("Failed: %s", "step");
    }
    // Three records come through: the literal info, the debug sent after the level was lowered,
    // and the exception. The early debug and the malformed line never reach the handler.
    ASSERT_EQ(sink->records.size(), 3u);
    EXPECT_EQ(sink->records[0].message, "100% literal without arguments");
    // An empty optional is written as None.
    EXPECT_EQ(sink->records[1].message, "value None");
    EXPECT_EQ(sink->records[2].message, "Failed: step");
    EXPECT_EQ(sink->records[2].level, ERROR);
    EXPECT_EQ(sink->records[2].error, "Error: it broke");
}

TEST(Logger, ThreadNames) {
    EXPECT_EQ(threadName(), "MainThread");
    std::string unnamed, named;
    std::thread([&] { unnamed = threadName(); }).join();
    std::thread([&] {
        setThreadName("ForwardThread");
        named = threadName();
    }).join();
    EXPECT_TRUE(std::regex_match(unnamed, std::regex("Thread-\\d+"))) << unnamed;
    EXPECT_EQ(named, "ForwardThread");
}

TEST(Logger, RotationKeepsNineBackups) {
    TempDir t;
    const fs::path log = t.path / "client.log";
    writeFile(log, std::string(95, 'x'));
    for (int n : {1, 2, 3})
        writeFile(log.string() + "." + std::to_string(n), "backup " + std::to_string(n));

    Record r;
    r.message = "m";
    r.name = "client";
    RotatingFileHandler handler(log.string(), 100, 9);
    // The backups shift up one (1→2, 2→3, 3→4), the current file becomes .1, and nothing is made
    // past .4.
    handler.handle(r); // 95 bytes plus the line reach the limit: rotate first
    EXPECT_EQ(readFile(log.string() + ".1"), std::string(95, 'x'));
    EXPECT_EQ(readFile(log.string() + ".2"), "backup 1");
    EXPECT_EQ(readFile(log.string() + ".4"), "backup 3");
    EXPECT_FALSE(fs::exists(log.string() + ".5"));
    EXPECT_EQ(readFile(log).substr(readFile(log).size() - 2), "m\n");

    // A line longer than the limit rotates even a fresh file, then lands alone in the new one.
    r.message = std::string(200, 'y');
    // Each 200-byte line passes the 100-byte limit on its own, so every call rotates; after twelve
    // calls the backups stop at .9 and the oldest are dropped.
    for (int i = 0; i < 12; ++i)
        handler.handle(r);
    for (int n = 1; n <= 9; ++n)
        EXPECT_TRUE(fs::exists(log.string() + "." + std::to_string(n))) << n;
    EXPECT_FALSE(fs::exists(log.string() + ".10"));
    EXPECT_NE(readFile(log).find(std::string(200, 'y')), std::string::npos);
}

TEST(Logger, RotationAtTheLimitNotPastIt) {
    Record r;
    r.message = "m";
    r.name = "client";
    const size_t line = formatVerbose(r).size() + 1;
    // A file one record short of the limit takes that record; a file that would reach it rotates first.
    for (const auto& [before, rotates] : {std::pair{200 - line - 1, false}, std::pair{200 - line, true}}) {
        TempDir t;
        const fs::path log = t.path / "client.log";
        writeFile(log, std::string(before, 'x'));
        RotatingFileHandler handler(log.string(), 200, 9);
        handler.handle(r);
        EXPECT_EQ(fs::exists(log.string() + ".1"), rotates) << before;
        EXPECT_EQ(fs::file_size(log), rotates ? line : before + line) << before;
    }
}

TEST(Logger, FileIsPrivateAndLinksAreNotFollowed) {
    TempDir t;
    const fs::path log = t.path / "client.log";
    { RotatingFileHandler handler(log.string(), 1000, 9); }
    // A new file is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const fs::path link = t.path / "link.log";
    fs::create_symlink(t.path / "target", link);
    // Opening through a symbolic link throws, and nothing is created at the link's target.
    EXPECT_THROW(RotatingFileHandler(link.string(), 1000, 9), client::Error);
    EXPECT_FALSE(fs::exists(t.path / "target"));
}

TEST(EventLog, LevelMapping) {
    using windows::EventType;
    struct Case {
        int level;
        std::optional<EventType> type;
    } cases[] = {{CRITICAL, EventType::Error},   {ERROR, EventType::Error}, {WARNING, EventType::Warning},
                 {INFO, EventType::Information}, {DEBUG, std::nullopt},     {25, EventType::Information}};
    for (const auto& c : cases) {
        auto e = windows::eventFor(c.level);
        ASSERT_EQ(e.has_value(), c.type.has_value()) << c.level;
        if (e) {
            EXPECT_EQ(e->type, *c.type);
            // The event id is the level number itself, so an unnamed level such as 25 keeps its
            // number and is reported as Information.
            EXPECT_EQ(e->eventId, c.level);
        }
    }
}
