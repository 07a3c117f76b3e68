/*
 * Tests Store, which keeps the JSON settings file, and two text helpers: writtenForm renders JSON
 * the way the file holds it, and maskedText renders it for logs with secret keys hidden. Each
 * StoreFile test uses client.json in its own temporary directory and checks the bytes on disk, the
 * file mode, the log lines and the files left beside it. Together the tests pin down several
 * behaviours. A change is merged into the file as it is on disk at write time, under a lock. A
 * missing or empty file is looked for again on later reads. An unparsable file is kept aside
 * before it is overwritten, and a save removes the temporary files of killed writers.
 */
#include "storetest.h"

#include "client/core/error.h"
#include "client/core/log.h"
#include "client/store/store.h"
#include "client/store/storetext.h"

#include "support/errortext.h"
#include "support/lockholder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

using namespace storetest;
using client::store::maskedText;
using client::store::Store;
using client::store::writtenForm;
using kvmr::test::errorOf;
using kvmr::test::LockHolder;
namespace level = client::log;

namespace {

class StoreFile : public LoggingTest {
  protected:
    // Only the debug lines captured since the test began.
    std::vector<std::string> debugs() { return LogCapture::instance().messages(level::DEBUG); }
    // Uses lstat, so for a symlink it reports the link's own mode. The mask keeps the permission
    // and special bits.
    unsigned mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // The copies of unparsable files that were kept aside, found by their client.json.bad- prefix.
    std::vector<fs::path> badCopies() {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir.path))
            if (entry.path().filename().string().rfind("client.json.bad-", 0) == 0)
                found.push_back(entry.path());
        return found;
    }

    TempDir dir;
    // The settings file inside this test's own temporary directory.
    fs::path path = dir.path / "client.json";
};

} // namespace

TEST(StoreText, WrittenFormEscapesLikeTheFileFormat) {
    struct Case {
        Json value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Json::object(), "{}"},
        {Json::parse(R"({"z": {}, "a": [], "m": [1, [2, {}]]})"), R"({"z": {}, "a": [], "m": [1, [2, {}]]})"},
        {Json::parse(R"({"t": true, "f": false, "n": null, "i": -7, "x": 0.5})"),
         R"({"t": true, "f": false, "n": null, "i": -7, "x": 0.5})"},
        {Json("q\" b\\ s/ \n\r\t\b\f"), R"("q\" b\\ s/ \n\r\t\b\f")"},
        {Json(std::string("\x01\x1f\x7f", 3)), R"("\u0001\u001f\u007f")"},
        {Json("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), R"("\u00e9\u20ac\ud83d\ude00")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writtenForm(c.value), c.text);
    // A lone byte that is not valid UTF-8 throws rather than being written.
    EXPECT_ANY_THROW(writtenForm(Json("\xff")));
}

// maskedText quotes strings with single quotes, or with double quotes when the text holds a single
// quote. It writes True, False and None, leaves non-ASCII text raw and escapes control characters.
// The value under keys such as password, Token, ticket and scrambler becomes five asterisks
// whatever its type, at any depth and inside lists.
TEST(StoreText, MaskedTextHidesEveryPassword) {
    struct Case {
        Json value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Json::parse(R"({"password": "s3cret", "url": "u"})"), "{'password': '*****', 'url': 'u'}"},
        {Json::parse(R"({"url": "u", "password": "a', 'b': 'c", "ok": true})"),
         "{'url': 'u', 'password': '*****', 'ok': True}"},
        {Json::parse(R"({"url": "u", "password": "}\n'\\ \u00e9"})"), "{'url': 'u', 'password': '*****'}"},
        {Json::parse(R"({"password": ""})"), "{'password': '*****'}"},
        {Json::parse(R"({"password": null, "n": null, "list": [1, 2.5, false]})"),
         "{'password': '*****', 'n': None, 'list': [1, 2.5, False]}"},
        {Json::parse(R"({"p1": {"password": "inner"}, "other": "it's"})"),
         "{'p1': {'password': '*****'}, 'other': \"it's\"}"},
        {Json::parse(R"({"list": [{"Token": "t", "ticket": ["tk"], "scrambler": {"s": 1}}]})"),
         "{'list': [{'Token': '*****', 'ticket': '*****', 'scrambler': '*****'}]}"},
        {Json::parse(R"({"t": "tab\t nl\n bell\u0007 \u00e9 \\"})"),
         "{'t': 'tab\\t nl\\n bell\\x07 \xc3\xa9 \\\\'}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskedText(c.value), c.text);
}

TEST_F(StoreFile, GoldenFileKeepsOrderAndUnknownKeys) {
    fs::copy_file(fs::path(KVMR_FIXTURES_DIR) / "store" / "readable.json", path);
    Store store(path.string());
    EXPECT_EQ(store.get("MainWindow", "geometry"), "01d9");
    store.set("MainWindow", "state", "00");
    EXPECT_EQ(readText(path), readText(fs::path(KVMR_FIXTURES_DIR) / "store" / "written.json"));
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_TRUE(errors().empty());
}

// Texts with control characters, quotes, an embedded NUL and non-ASCII bytes must come back
// unchanged from a separate reader. The file itself holds only printable ASCII.
TEST_F(StoreFile, RoundTripOfAwkwardValues) {
    const std::vector<std::string> texts = {"",
                                            "plain",
                                            "Gr\xc3\xbc\xc3\x9f"
                                            "e \xe2\x80\x94 \xf0\x9f\x98\x80",
                                            "ctl \x01\x02\x1b\x7f end",
                                            "quote\" back\\ slash/ \n\r\t\b\f",
                                            std::string("nul\0inside", 10),
                                            "\xe2\x80\xa8 line sep"};
    Store writer(path.string());
    for (size_t i = 0; i < texts.size(); ++i)
        writer.set("section \xc3\xa9", "key" + std::to_string(i), texts[i]);
    writer.set("other", "list", Json::parse(R"([1, -2, 3.25, true, null, {"a": []}])"));

    const std::string raw = readText(path);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) << raw;
    Store reader(path.string());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(reader.get("section \xc3\xa9", "key" + std::to_string(i)), texts[i]) << i;
    EXPECT_EQ(reader.get("other", "list"), Json::parse(R"([1, -2, 3.25, true, null, {"a": []}])"));
    // Sections come back in the order they were first written.
    EXPECT_EQ(reader.sections(), (std::vector<std::string>{"section \xc3\xa9", "other"}));
}

// While the file is missing, each read returns the default or null and logs one info line naming
// the path, with no error. Nothing is created until the first set, which writes mode 0600.
TEST_F(StoreFile, MissingFileIsReadAgainAndCreatedByTheFirstChange) {
    Store store(path.string());
    EXPECT_EQ(store.get("s", "k", 5), 5);
    EXPECT_EQ(store.get("s", "k"), nullptr);
    // No file yet is how a first start begins: said at info, no error.
    const auto infos = LogCapture::instance().messages(client::log::INFO);
    // Two reads give two info lines, so the missing file is looked for again on each read.
    EXPECT_EQ(infos.size(), 2u);
    EXPECT_NE(infos[0].find(path.string()), std::string::npos);
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(fs::exists(path));

    store.set("s", "k", "v");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(readText(path), R"({"s": {"k": "v"}})");
    EXPECT_EQ(mode(path), 0600u);
}

// Holding only an empty object does not stop the store from looking at the file again: the get
// after the rewrite sees the new key. A store with data sees others' changes only when it changes
// something itself.
TEST_F(StoreFile, EmptyObjectIsReadAgainWithoutLogging) {
    writeText(path, "{}");
    Store store(path.string());
    EXPECT_TRUE(store.sections().empty());
    writeText(path, R"({"s": {"k": 1}})");
    EXPECT_EQ(store.get("s", "k"), 1);
    EXPECT_TRUE(errors().empty());
}

// store() writes each entry of the object into the section, keeps keys the object does not name,
// and logs one debug line with the object masked. An empty object still logs but writes nothing.
TEST_F(StoreFile, StoreSetsEachEntryAndLogsOneMaskedLine) {
    writeText(path, R"({"p": {"old": 1, "url": "x"}})");
    Store store(path.string());
    store.store("p", Json::object());
    EXPECT_EQ(debugs(), std::vector<std::string>{"Store settings in section p: {}"});
    // Byte for byte unchanged, so the empty store() did not rewrite the file.
    EXPECT_EQ(readText(path), R"({"p": {"old": 1, "url": "x"}})");

    store.store("p", Json::parse(R"({"url": "u", "password": "hunter2', 'x", "n": 2})"));
    EXPECT_EQ(debugs().back(), "Store settings in section p: {'url': 'u', 'password': '*****', 'n': 2}");
    EXPECT_EQ(readText(path), R"({"p": {"old": 1, "url": "u", "password": "hunter2', 'x", "n": 2}})");
}

// Removing a section that is not there logs a line but leaves the file alone. destroy() leaves the
// file as an empty object.
TEST_F(StoreFile, RemoveAndDestroy) {
    writeText(path, R"({"a": {"k": 1}, "b": {}, "c": {"k": [2]}})");
    Store store(path.string());
    store.remove("missing");
    EXPECT_EQ(debugs(), std::vector<std::string>{"Delete section missing from settings"});
    EXPECT_EQ(readText(path), R"({"a": {"k": 1}, "b": {}, "c": {"k": [2]}})");

    store.remove("b");
    EXPECT_EQ(readText(path), R"({"a": {"k": 1}, "c": {"k": [2]}})");
    store.destroy();
    // Four debug lines in all, from the two removes and destroy.
    EXPECT_EQ(debugs().size(), 4u);
    EXPECT_EQ(readText(path), "{}");
}

// Qset stores the bytes as hex text, and Qget returns that text as it is, not decoded back into
// bytes. Qget throws client::Error for a key never set, for a number, for a non-ASCII string and
// for a missing section.
TEST_F(StoreFile, QsetStoresHexTextThatQgetReturns) {
    Store store(path.string());
    store.Qset("MainWindow", "geometry", QByteArray::fromHex("01d9"));
    EXPECT_EQ(readText(path), R"({"MainWindow": {"geometry": "01d9"}})");
    EXPECT_EQ(Store(path.string()).Qget("MainWindow", "geometry"), QByteArray("01d9"));

    store.set("MainWindow", "number", 3);
    store.set("MainWindow", "wide", "\xc3\xa9");
    for (const char* key : {"state", "number", "wide"})
        EXPECT_THROW(store.Qget("MainWindow", key), client::Error);
    EXPECT_THROW(store.Qget("Other", "geometry"), client::Error);
}

// A file that will not parse reads as empty, logs one error and is left untouched. The file may be
// cut short, hold an array at the top, or nest too deeply. On the first set the content is copied
// to a client.json.bad- file with mode 0600, an error names that copy, and then the new data is
// written. An empty file also logs an error but is not copied.
TEST_F(StoreFile, UnparsableFileIsKeptAsideBeforeTheFirstSave) {
    struct Case {
        std::string content;
        bool keptAside;
    };
    // Twenty thousand nested arrays, a depth at which the read fails like the other bad content.
    const std::string deep = R"({"a": )" + std::string(20000, '[') + std::string(20000, ']') + "}";
    for (const Case& c :
         std::vector<Case>{{"{\"a\": {\"k\": 1", true}, {"[1, 2]", true}, {deep, true}, {"", false}}) {
        writeText(path, c.content);
        LogCapture::instance().clear();
        Store store(path.string());
        EXPECT_TRUE(store.sections().empty());
        EXPECT_EQ(errors().size(), 1u);
        EXPECT_EQ(readText(path), c.content);

        store.set("s", "k", "v");
        EXPECT_EQ(readText(path), R"({"s": {"k": "v"}})");
        auto copies = badCopies();
        ASSERT_EQ(copies.size(), c.keptAside ? 1u : 0u) << c.content;
        if (c.keptAside) {
            EXPECT_EQ(readText(copies[0]), c.content);
            EXPECT_EQ(mode(copies[0]), 0600u);
            EXPECT_NE(errors().back().find(copies[0].string()), std::string::npos);
            // Removes the copy so that the next case counts only its own.
            fs::remove(copies[0]);
        }
    }
}

// The file is read again at save time. Content that has turned unparsable since is kept aside in
// the same way, and the store's data with the new change is written.
TEST_F(StoreFile, FileDamagedAfterReadingIsKeptAsideToo) {
    Store store(path.string());
    store.set("a", "k", 1);
    writeText(path, "garbage");
    store.set("b", "k", 2);
    EXPECT_EQ(readText(path), R"({"a": {"k": 1}, "b": {"k": 2}})");
    ASSERT_EQ(badCopies().size(), 1u);
    EXPECT_EQ(readText(badCopies()[0]), "garbage");
}

// Each store applies only its own change to the file as it reads it at write time. b adds b/k, a
// adds a/j on top, b's removal of x keeps a's section, and a's second set changes only j.
TEST_F(StoreFile, StoresNeverEraseEachOthersChanges) {
    writeText(path, R"({"x": {"k": 0}})");
    Store a(path.string()), b(path.string());
    EXPECT_EQ(a.get("x", "k"), 0);
    EXPECT_EQ(b.get("x", "k"), 0);

    b.set("b", "k", 1);
    a.set("a", "j", 2);
    b.remove("x");
    a.set("a", "j", 3);
    EXPECT_EQ(readText(path), R"({"b": {"k": 1}, "a": {"j": 3}})");
    EXPECT_EQ(b.get("a", "j"), 2); // a store sees others' changes only when it changes something itself
    EXPECT_TRUE(errors().empty());
}

// When the directory is missing, set logs one error but keeps the value in memory. The next
// successful write carries both keys.
TEST_F(StoreFile, FailedWriteKeepsTheChange) {
    const fs::path missingDir = dir.path / "missing" / "client.json";
    Store store(missingDir.string());
    store.set("s", "k", "v");
    EXPECT_EQ(store.get("s", "k"), "v");
    EXPECT_EQ(errors().size(), 1u); // the write; no file yet is said at info

    fs::create_directory(dir.path / "missing");
    store.set("s", "j", "w");
    EXPECT_EQ(readText(missingDir), R"({"s": {"k": "v", "j": "w"}})");
}

// A change whose write failed is applied again on top of what another store wrote meanwhile.
TEST_F(StoreFile, FailedWriteSurvivesAnotherStoresSave) {
    // k0 is written and then lost along with the directory, and k1 fails. A second store writes k2
    // into a new file, and a's next set reads that file and applies k1 and k3 on top, giving k2,
    // k1, k3.
    const fs::path sub = dir.path / "sub", file = sub / "client.json";
    fs::create_directory(sub);
    Store a(file.string());
    a.set("s", "k0", 0);
    fs::remove_all(sub);
    a.set("s", "k1", 1); // cannot be written
    fs::create_directory(sub);
    Store(file.string()).set("s", "k2", 2);
    a.set("s", "k3", 3);
    EXPECT_EQ(readText(file), R"({"s": {"k2": 2, "k1": 1, "k3": 3}})");
}

// Another process that keeps the lock past the wait: the change is refused, here and on disk, and says so;
// kept in memory it would be lost unseen when the program ends.
TEST_F(StoreFile, ChangeWaitsForTheLockAndFailsWhenAnotherProcessKeepsIt) {
    writeText(path, R"({"s": {"old": 0}})");
    Store store(path.string());
    EXPECT_EQ(store.get("s", "old"), 0);
    {
        // Holds the .lock file beside the settings file, as another process would.
        LockHolder holder(path.string() + ".lock", LockHolder::Kind::WholeFile);
        ASSERT_TRUE(holder.locked());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(errorOf([&] { store.set("s", "k", 1); }),
                  "Cannot lock settings file " + path.string() + ": another process holds it");
        // The set must have waited at least LOCK_WAIT before giving up.
        EXPECT_GE(std::chrono::steady_clock::now() - start, Store::LOCK_WAIT);
        EXPECT_EQ(store.get("s", "k"), nullptr);
        EXPECT_EQ(readText(path), R"({"s": {"old": 0}})");
    }
    // Once the lock is free the next set succeeds, and the refused key does not come back.
    store.set("s", "j", 2);
    EXPECT_EQ(readText(path), R"({"s": {"old": 0, "j": 2}})");
}

// Temporary files that killed writers left beside the file go with the next save; look-alikes stay.
TEST_F(StoreFile, SaveRemovesTemporaryFilesOfKilledWriters) {
    writeText(path, R"({"s": {"k": 0}})");
    const std::vector<std::string> leftovers = {"client.json.tmp-aB3xYz", "client.json.tmp-000000"};
    // Six-character suffixes are removed, but a five- or seven-character suffix, another base name
    // and a bad- copy are not.
    const std::vector<std::string> others = {"client.json.tmp-notes", "client.json.tmp-aB3xYz7",
                                             "other.json.tmp-aB3xYz", "client.json.bad-20260101-000000"};
    for (const auto& name : leftovers)
        writeText(dir.path / name, R"({"s": {"k": "cut)");
    for (const auto& name : others)
        writeText(dir.path / name, "kept");
    // A directory whose name fits the pattern is not removed either.
    fs::create_directory(dir.path / "client.json.tmp-Folder");

    Store store(path.string());
    EXPECT_EQ(store.get("s", "k"), 0);
    EXPECT_TRUE(fs::exists(dir.path / leftovers[0])); // reading writes nothing
    store.set("s", "k", 1);
    for (const auto& name : leftovers)
        EXPECT_FALSE(fs::exists(dir.path / name)) << name;
    for (const auto& name : others)
        EXPECT_EQ(readText(dir.path / name), "kept") << name;
    EXPECT_TRUE(fs::is_directory(dir.path / "client.json.tmp-Folder"));
    EXPECT_EQ(readText(path), R"({"s": {"k": 1}})");
}

// When the path is a symlink, a save reads the target's content through it but then replaces the
// link with a regular file of mode 0600, leaving the target unchanged.
TEST_F(StoreFile, SaveReplacesALinkInsteadOfWritingThroughIt) {
    const fs::path target = dir.path / "elsewhere";
    writeText(target, R"({"t": {"k": 1}})");
    ::chmod(target.c_str(), 0644);
    fs::create_symlink(target, path);
    Store store(path.string());
    store.set("s", "k", 2);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(readText(path), R"({"t": {"k": 1}, "s": {"k": 2}})");
    EXPECT_EQ(readText(target), R"({"t": {"k": 1}})");
    EXPECT_EQ(mode(path), 0600u);
}
