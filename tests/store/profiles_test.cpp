/*
 * Tests the profile layer over the shared settings file: a Settings object is built from JSON,
 * saved into a section named by its id and listed under desktop/profiles, and profiles() loads the
 * listed profiles back in list order. Each test starts from a file that holds only an empty
 * object, and uses a shared MemoryKeys object whose psks map and failing and forgetful flags the
 * tests read and set. Saving, removing and loading all go through Store on the default config
 * file. A last test kills child processes in the middle of saving and checks that the file still
 * parses and that no finished save is lost.
 */
#include "storetest.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/store/profiles.h"
#include "client/store/settings.h"
#include "client/store/store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>
#include <set>
#include <thread>

using namespace storetest;
using client::store::profiles;
using client::store::Settings;
using client::store::Store;
namespace level = client::log;

namespace {

// Every Settings and every Store() in these tests works on the same file,
// Store::defaultConfigFile().
class Profiles : public LoggingTest {
  protected:
    // Resets the file to an empty object, so that sections and list entries from an earlier test
    // cannot leak into this one.
    void SetUp() override {
        writeText(file, "{}");
        LoggingTest::SetUp();
    }
    // Reads the file again on each call, so it shows what is on disk rather than what any Store
    // holds.
    Json listed() { return readJson(file)["desktop"]["profiles"]; }
    // The false asks for no decryption, and the key store comes from the fixture's shared keys, so
    // a test can look into keys->psks after a save.
    Settings make(const Json& data) { return Settings(data, false, memoryFactory(keys)); }

    const fs::path file = Store::defaultConfigFile();
    // Shared by every profile built through make() and by every profiles() call, so a PSK that one
    // save stores is found by later loads.
    std::shared_ptr<MemoryKeys> keys = std::make_shared<MemoryKeys>();
    // The password holds non-ASCII bytes, a double quote, a single quote and a backslash, so any
    // plain or escaped copy of it in the file would show up in the raw-text checks.
    const Json remembered = {{"url", "https://broker.example"},
                             {"login", "alice"},
                             {"password", "p\xc3\xa4ss \"'\\ word"},
                             {"comment", "Office"},
                             {"remember", true},
                             {"auth", "ldap"}};
};

} // namespace

// A default Settings has no id and dumps every field at its default. One built from data gets a
// fresh id in version-4 UUID form.
TEST_F(Profiles, DefaultsAndFreshIds) {
    Settings blank;
    EXPECT_FALSE(blank.id.has_value());
    EXPECT_EQ(blank.dump(), Json::parse(R"({"id": null, "url": "", "login": "", "password": "", "comment": "",
                                            "remember": null, "auth": "", "ssl_verify": true})"));
    EXPECT_TRUE(blank.isSaved());

    // Without an id the password is taken as it is, also when decryption is asked for.
    Settings fresh({{"url", "u"}, {"password", "plain"}, {"unknown", 1}}, true, memoryFactory(keys));
    ASSERT_TRUE(fresh.id.has_value());
    EXPECT_TRUE(std::regex_match(
        *fresh.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // A second profile with the same url still gets a different id, so ids do not come from the
    // content.
    EXPECT_NE(*fresh.id, *Settings(Json{{"url", "u"}}).id);
    EXPECT_EQ(fresh.password, "plain");
    // Constructing alone writes nothing to the file and stores no key.
    EXPECT_EQ(readText(file), "{}");
    EXPECT_TRUE(keys->psks.empty());
}

// Saving a remembered profile writes a token in place of the password and creates one PSK. A later
// load with the same keys gives back an identical profile, plain password included.
TEST_F(Profiles, RememberedPasswordReachesTheFileOnlyAsToken) {
    Settings profile = make(remembered);
    profile.save();

    const std::string raw = readText(file);
    const Json section = readJson(file)[*profile.id];
    // Neither the escaped start of the password nor its quoted, backslashed tail may appear
    // anywhere in the raw text.
    EXPECT_EQ(raw.find("p\\u00e4ss"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("ss \\\"'\\\\ word"), std::string::npos) << raw;
    EXPECT_TRUE(
        std::regex_match(section["password"].get<std::string>(), std::regex("gAAAAA[A-Za-z0-9_=-]+")));
    EXPECT_EQ(section["login"], "alice");
    EXPECT_EQ(listed(), Json::array({*profile.id}));
    EXPECT_EQ(keys->psks.size(), 1u);
    EXPECT_EQ(profile.password, remembered["password"]); // the object keeps the plain password

    // The fresh load decrypts the token through the same key store, so the two dumps match field
    // for field.
    auto loaded = profiles(memoryFactory(keys));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].dump(), profile.dump());
    EXPECT_TRUE(errors().empty());
}

// With remember set to false or to null, the section keeps the url and the remember value but
// blanks login and password. No PSK is made, and the object in memory keeps its login.
TEST_F(Profiles, ForgottenAccountLeavesLoginAndPasswordBlank) {
    for (const Json& remember : {Json(false), Json(nullptr)}) {
        Json data = remembered;
        data["remember"] = remember;
        Settings profile = make(data);
        profile.save();
        const Json section = readJson(file)[*profile.id];
        EXPECT_EQ(section["login"], "");
        EXPECT_EQ(section["password"], "");
        EXPECT_EQ(section["url"], "https://broker.example");
        EXPECT_EQ(section["remember"], remember);
        EXPECT_EQ(profile.login, "alice");
    }
    EXPECT_TRUE(keys->psks.empty());
    // Each pass builds a new profile with its own id, so two ids end up listed.
    EXPECT_EQ(listed().size(), 2u);
}

// Both ways the key store can fail, an error when storing or a forgetful store that yields "PSK
// not created", lead to the same result. The section is written blank and not remembered, exactly
// one error is logged, and the profile is still listed.
TEST_F(Profiles, FailedEncryptionWritesNoPassword) {
    struct Case {
        bool failing, forgetful;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{{true, false, "Failed to set password: credential store offline"},
                                           {false, true, "Failed to set password: PSK not created"}}) {
        keys->failing = c.failing;
        keys->forgetful = c.forgetful;
        // Clears the capture so that errors() holds only this pass's messages.
        LogCapture::instance().clear();
        Settings profile = make(remembered);
        profile.save();
        const Json section = readJson(file)[*profile.id];
        // A password that could not be kept leaves a profile that is not remembered, as the user is told.
        EXPECT_EQ(section["password"], "");
        EXPECT_EQ(section["login"], "");
        EXPECT_EQ(section["remember"], false);
        EXPECT_EQ(errors(), std::vector<std::string>{c.error});
        EXPECT_EQ(listed().back(), *profile.id);
    }
}

TEST_F(Profiles, PasswordsThatCannotBeOpenedLoadEmpty) {
    Settings profile = make(remembered);
    profile.save();
    const std::string token = readJson(file)[*profile.id]["password"];
    std::string damaged = token;
    // Swaps the middle character for another letter, so the token keeps its shape but no longer
    // matches what was encrypted.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';

    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool logged;
    };
    // The single PSK that the save above stored. Each case starts again from this key.
    const auto key = keys->psks.begin()->first;
    const std::string psk = keys->psks.begin()->second;
    const std::vector<Case> cases = {
        {"no key stored", [&] { keys->psks.clear(); }, false},
        {"another key", [&] { keys->psks[key] = std::string(88, 'k'); }, true},
        {"damaged token", [&] { Store().set(*profile.id, "password", damaged); }, true},
        {"store offline", [&] { keys->failing = true; }, true},
    };
    // Loading a token that cannot be opened gives an empty password and keeps the other fields.
    // Only a missing key goes unlogged; every other cause logs one "Failed to get password" error.
    // Each pass first restores the key, the flag and the good token, so one case cannot leak into
    // the next.
    for (const Case& c : cases) {
        keys->psks = {{key, psk}};
        keys->failing = false;
        Store().set(*profile.id, "password", token);
        c.arrange();
        LogCapture::instance().clear();
        auto loaded = profiles(memoryFactory(keys));
        ASSERT_EQ(loaded.size(), 1u) << c.name;
        EXPECT_EQ(loaded[0].password, "") << c.name;
        EXPECT_EQ(loaded[0].login, "alice") << c.name;
        EXPECT_EQ(loaded[0].comment, "Office") << c.name;
        EXPECT_EQ(errors().size(), c.logged ? 1u : 0u) << c.name;
        if (c.logged) {
            EXPECT_EQ(errors()[0].rfind("Failed to get password: ", 0), 0u) << errors()[0];
        }
    }
}

// save() does nothing while the profile is marked unsaved. Once it is marked saved, the first save
// lists the id and later saves of the same profile do not list it twice. Keys that another Store
// added to the section survive a re-save.
TEST_F(Profiles, SaveListsOnceAndKeepsUnknownKeys) {
    Settings first = make({{"url", "one"}});
    Settings second = make({{"url", "two"}});
    first.setSaved(false);
    first.save();
    // With setSaved(false), nothing is written, so the file is still the empty object from SetUp.
    EXPECT_EQ(readText(file), "{}");

    first.setSaved(true);
    first.save();
    EXPECT_EQ(readJson(file)["desktop"], Json::parse("{\"profiles\": [\"" + *first.id + "\"]}"));
    second.save();
    // Written by a separate Store, so first's next save must merge with this key rather than
    // replace the section.
    Store().set(*first.id, "extra", "kept");
    first.comment = "renamed";
    first.save();
    EXPECT_EQ(listed(), Json::array({*first.id, *second.id}));
    EXPECT_EQ(readJson(file)[*first.id]["extra"], "kept");
    EXPECT_EQ(readJson(file)[*first.id]["comment"], "renamed");
}

// first's save, remove and save again all come after second's save, which first's store has not
// seen. second's section and list entry must still be there at the end.
TEST_F(Profiles, ProfilesSavedThroughStaleStoresAreNotLost) {
    Settings first = make({{"url", "one"}});
    Settings second = make({{"url", "two"}});
    first.save();  // first's store now holds the file as it was then
    second.save(); // and second's store has added to it since
    first.comment = "changed";
    first.save();
    first.remove();
    first.save();
    // After being removed, first is saved again and appended behind second, since a new save lists
    // the id at the end.
    EXPECT_EQ(listed(), Json::array({*second.id, *first.id}));
    EXPECT_EQ(readJson(file)[*second.id]["url"], "two");
}

// remove() drops the id from the list and the section from the file, but leaves the PSK. A second
// remove of the same profile throws client::Error and leaves the file byte for byte as it was.
TEST_F(Profiles, DeleteUnlistsAndRemovesTheSection) {
    Settings profile = make(remembered);
    Settings other = make({{"url", "other"}});
    profile.save();
    other.save();
    profile.remove();
    EXPECT_EQ(listed(), Json::array({*other.id}));
    EXPECT_FALSE(readJson(file).contains(*profile.id));
    EXPECT_EQ(keys->psks.size(), 1u); // the credential entry is shared by the login and stays

    const std::string before = readText(file);
    EXPECT_THROW(profile.remove(), client::Error);
    EXPECT_EQ(readText(file), before);
}

// profiles() follows desktop/profiles in order. An id that has no section is skipped with one
// warning, an id listed twice is loaded once per occurrence, and ssl_verify is read for each
// profile.
TEST_F(Profiles, ListingFollowsTheList) {
    fs::remove(file);
    EXPECT_TRUE(profiles(memoryFactory(keys)).empty());
    EXPECT_TRUE(errors().empty()); // no file yet is no failure

    Settings a = make({{"url", "a"}}), b = make({{"url", "b"}, {"ssl_verify", false}});
    a.save();
    b.save();
    // The list names b first, then an id with no section, then a, then b again.
    Store().set("desktop", "profiles", Json::array({*b.id, "gone", *a.id, *b.id}));
    LogCapture::instance().clear();
    auto loaded = profiles(memoryFactory(keys));
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].url, "b");
    EXPECT_FALSE(loaded[0].ssl_verify);
    EXPECT_EQ(loaded[1].url, "a");
    EXPECT_TRUE(loaded[1].ssl_verify);
    EXPECT_EQ(loaded[2].id, b.id);
    EXPECT_EQ(LogCapture::instance().messages(level::WARNING),
              std::vector<std::string>{"Profile gone not found cfg"});

    loaded[0].remove(); // the first occurrence only
    // "gone" stays in the list, and only b's first entry is removed.
    EXPECT_EQ(listed(), Json::array({"gone", *a.id, *b.id}));
}

// A listed section whose id key was erased still loads under the id it is listed as, with its
// password opened. Saving it again does not add a second list entry.
TEST_F(Profiles, ListedSectionWithoutIdKeepsItsListedId) {
    Settings profile = make(remembered);
    profile.save();
    Json all = readJson(file);
    all[*profile.id].erase("id");
    Store().setData(all);

    auto loaded = profiles(memoryFactory(keys));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, profile.id);
    EXPECT_EQ(loaded[0].password, remembered["password"]);
    loaded[0].save();
    EXPECT_EQ(listed(), Json::array({*profile.id}));
}

// Removes the blanks on both sides, including the multi-byte sequence before the trailing newline.
TEST_F(Profiles, SetLoginTrims) {
    Settings profile;
    profile.setLogin(" \t bob \xe2\x80\x83\n");
    EXPECT_EQ(profile.login, "bob");
}

namespace {

// A store_child saving profiles without end, its standard output read by the test.
struct SaveLoop {
    // The child's process id, or -1 before start().
    pid_t pid = -1;
    // The read end of the pipe that carries the child's standard output.
    int out = -1;
    // Everything read from the child so far, including the "ready" line.
    std::string printed;

    void start() {
        // The store_child binary, run in save-loop mode.
        const std::string child = std::string(KVMR_BINARY_DIR) + "/tests/store_child";
        int pipe[2];
        // O_CLOEXEC keeps both pipe ends out of the exec'd program, so the child holds only its
        // duplicated stdout. Without it, a second child started in the same round would hold this
        // write end, and the reads in kill() would never reach end of file.
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(pipe[1], STDOUT_FILENO);
            ::execl(child.c_str(), child.c_str(), "save-loop", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        out = pipe[0];
        // Saving starts only after the child has loaded: the kill below must not depend on how fast that is.
        while (printed.find("ready\n") == std::string::npos) {
            char buffer[256];
            ssize_t n = ::read(out, buffer, sizeof buffer);
            // A read of zero means the child closed its output, for example when execl failed and
            // it exited with 127.
            ASSERT_GT(n, 0) << "the child ended before it was ready";
            printed.append(buffer, size_t(n));
        }
    }

    // Kills the child and adds the ids of the saves it reported as done.
    void kill(std::set<std::string>& completed) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child has to have died from the kill. A child that exited on its own fails here.
        EXPECT_TRUE(WIFSIGNALED(status));
        char buffer[4096];
        // Drains what the child wrote before dying; read returns 0 once the dead child's write end
        // is closed.
        for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;)
            printed.append(buffer, size_t(n));
        ::close(out);
        // Only lines that end in a newline count, so an id cut off mid-write is left out. The
        // "ready" line is skipped.
        for (size_t start = 0, end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1)
            if (printed.compare(start, end - start, "ready") != 0)
                completed.insert(printed.substr(start, end - start));
    }
};

} // namespace

// Processes that save profiles without end, one or two at a time, are killed at random moments: the file
// always parses, and every profile whose save had returned is listed with its section.
TEST_F(Profiles, KilledWritersNeverCorruptTheFileNorLoseASave) {
    std::random_device seedSource;
    // A fresh seed on each run, printed with every failure so the timing of a failing run can be
    // replayed.
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(30, 250);
    std::set<std::string> completed;
    // Thirty rounds that alternate between one writer and two writers.
    for (int round = 0; round < 30; ++round) {
        const int writers = round % 2 + 1;
        SaveLoop loops[2];
        for (int i = 0; i < writers; ++i)
            ASSERT_NO_FATAL_FAILURE(loops[i].start());
        // Waits 30 to 250 ms, doubled when two writers run.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random) * writers));
        for (int i = 0; i < writers; ++i)
            loops[i].kill(completed);

        Json all;
        // The file must parse after every round of kills.
        ASSERT_NO_THROW(all = readJson(file)) << "seed " << seed << ", round " << round;
        const Json list = all["desktop"]["profiles"];
        // completed grows across rounds, so a save finished in an early round must survive every
        // later round too.
        for (const std::string& id : completed) {
            EXPECT_NE(std::find(list.begin(), list.end(), id), list.end()) << id << ", seed " << seed;
            EXPECT_EQ(all[id]["id"], id) << "seed " << seed;
        }
    }
    // At least one save must have finished, or the checks above tested nothing.
    EXPECT_FALSE(completed.empty());

    // What the killed saves left goes with the next save.
    Store().set("after", "k", 1);
    // No entry with the temporary-file prefix may remain in the directory after the plain save
    // above.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_NE(entry.path().filename().string().rfind("client.json.tmp-", 0), 0u) << entry.path();
}
