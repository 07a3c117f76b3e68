/*
 * Tests the Windows back-end without Windows: MemoryCredentialManager implements the
 * CredentialManager calls over a map keyed by target name and type, records each call's flags, and
 * returns an injected error code for any function named in failures. Credential keeps a single
 * generic credential per service whose blob is the PSK in UTF-16 little-endian, so every login
 * shares one PSK and tokens open under any login. Manager errors other than not-found surface with
 * the Windows function name and code, and encodeBlob and decodeBlob are checked on their own.
 */
#include "client/store/lcred/windows.h"

#include "support/errortext.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace client::lcred::windows;

using kvmr::test::errorOf;

namespace {

// The Credential Manager of one Windows user, held in memory; calls can be made to fail with a code.
class MemoryCredentialManager : public CredentialManager {
  public:
    // Keyed by target and type, so a second write to the same pair replaces the credential.
    std::map<std::pair<std::u16string, DWORD>, CredentialRecord> credentials;
    std::map<std::string, DWORD> failures; // function -> error code
    // Every call appends its flags, whatever it returns, so a test can check them all at once.
    std::vector<DWORD> flagsSeen;

    DWORD read(const std::u16string& target, DWORD type, DWORD flags, CredentialRecord& record) override {
        flagsSeen.push_back(flags);
        // An injected failure is returned before the map is read or changed.
        if (failures.count("read")) return failures["read"];
        auto it = credentials.find({target, type});
        if (it == credentials.end()) return ERROR_CODE_NOT_FOUND;
        record = it->second;
        return 0;
    }
    DWORD write(const CredentialRecord& record, DWORD flags) override {
        flagsSeen.push_back(flags);
        if (failures.count("write")) return failures["write"];
        CredentialRecord stored = record;
        // Each write gets a larger LastWritten, so any rewrite of a credential changes the record
        // and shows up in comparisons.
        stored.LastWritten = ++clock_;
        credentials[{record.TargetName, record.Type}] = stored;
        return 0;
    }
    DWORD remove(const std::u16string& target, DWORD type, DWORD flags) override {
        flagsSeen.push_back(flags);
        if (failures.count("remove")) return failures["remove"];
        return credentials.erase({target, type}) ? 0 : ERROR_CODE_NOT_FOUND;
    }
    DWORD enumerate(const std::optional<std::u16string>& filter, DWORD flags,
                    std::vector<CredentialRecord>& records) override {
        flagsSeen.push_back(flags);
        if (failures.count("enumerate")) return failures["enumerate"];
        if (filter) return 87; // ERROR_INVALID_PARAMETER: only the unfiltered form is expected
        // An empty store reports not-found, which enumerate() turns into nullopt.
        if (credentials.empty()) return ERROR_CODE_NOT_FOUND;
        for (const auto& entry : credentials)
            records.push_back(entry.second);
        return 0;
    }

  private:
    std::uint64_t clock_ = 0;
};

const std::u16string TARGET = u"Kelvamoor Client";

struct WindowsBackend : ::testing::Test {
    std::shared_ptr<MemoryCredentialManager> manager = std::make_shared<MemoryCredentialManager>();
    // Each call makes a new Credential over the same manager, so only what the manager holds
    // carries over between calls.
    Credential make() { return Credential(manager, "Kelvamoor Client"); }
};

} // namespace

TEST_F(WindowsBackend, OneCredentialPerServiceWrittenByTheFirstSave) {
    // An empty manager gives nullopt, not an empty list.
    EXPECT_EQ(make().enumerate(), std::nullopt);
    const std::string token1 = make().setPassword("user1", "pw1");
    ASSERT_EQ(manager->credentials.size(), 1u);
    const CredentialRecord record = manager->credentials.at({TARGET, CREDENTIAL_TYPE_GENERIC});
    // Without a token, getPassword returns the stored PSK.
    const std::string psk = *make().getPassword("user1");
    ASSERT_EQ(psk.size(), 88u);

    CredentialRecord expected;
    expected.Type = 1;
    expected.TargetName = TARGET;
    expected.UserName = u"user1";
    expected.CredentialBlob = encodeBlob(psk);
    expected.Persist = 3;
    // LastWritten comes from the fake clock, so it is copied rather than predicted.
    expected.LastWritten = record.LastWritten;
    EXPECT_EQ(record, expected);
    // Two bytes per character, low byte first, as the next two checks show for the PSK's first
    // character.
    EXPECT_EQ(record.CredentialBlob.size(), 2 * psk.size());
    EXPECT_EQ(record.CredentialBlob[0], std::uint8_t(psk[0]));
    EXPECT_EQ(record.CredentialBlob[1], 0);

    // A second login finds the same PSK and leaves the credential as it was.
    const std::string token2 = make().setPassword("user2", "pw2");
    // The credential, LastWritten included, is unchanged, so the second save wrote nothing.
    EXPECT_EQ(manager->credentials.at({TARGET, CREDENTIAL_TYPE_GENERIC}), record);
    // Tokens open under any login, since all logins share the credential's PSK.
    EXPECT_EQ(make().getPassword("anyone", token1), "pw1");
    EXPECT_EQ(make().getPassword("user1", token2), "pw2");
    EXPECT_EQ(make().enumerate()->size(), 1u);

    // Deleting for any login removes the one credential; deleting again is not an error.
    make().deletePassword("user2");
    EXPECT_TRUE(manager->credentials.empty());
    EXPECT_EQ(make().getPassword("user1", token1), std::nullopt);
    EXPECT_NO_THROW(make().deletePassword("user1"));
    // Every manager call made in this test passed flags of zero.
    for (DWORD flags : manager->flagsSeen)
        EXPECT_EQ(flags, 0u);
}

TEST_F(WindowsBackend, EmptyBlobCountsAsNothingStored) {
    CredentialRecord empty;
    empty.Type = CREDENTIAL_TYPE_GENERIC;
    empty.TargetName = TARGET;
    empty.UserName = u"old";
    manager->credentials[{TARGET, CREDENTIAL_TYPE_GENERIC}] = empty;
    // A credential with an empty blob reads as nothing stored.
    EXPECT_EQ(make().getPassword("user1"), std::nullopt);
    const std::string token = make().setPassword("user1", "pw");
    const auto& record = manager->credentials.at({TARGET, CREDENTIAL_TYPE_GENERIC});
    // The empty credential is overwritten: 88 PSK characters at two bytes each make 176 bytes, and
    // the user name becomes the login that saved.
    EXPECT_EQ(record.CredentialBlob.size(), 176u);
    EXPECT_EQ(record.UserName, u"user1");
    EXPECT_EQ(make().getPassword("user1", token), "pw");
}

TEST_F(WindowsBackend, FailuresOtherThanNotFoundPassOn) {
    // An injected code other than not-found is reported with the function's name and the code.
    manager->failures["read"] = 5;
    EXPECT_EQ(errorOf([&] { make().getPassword("u"); }),
              "Failed to get password: CredRead failed with Windows error 5");
    manager->failures = {{"write", 1312}};
    EXPECT_EQ(errorOf([&] { make().setPassword("u", "pw"); }),
              "Failed to set password: CredWrite failed with Windows error 1312");
    manager->failures = {{"remove", 5}};
    EXPECT_EQ(errorOf([&] { make().deletePassword("u"); }),
              "Failed to delete password: CredDelete failed with Windows error 5");
    manager->failures = {{"enumerate", 5}};
    try {
        // enumerate throws the CredentialManagerError itself, carrying the code and the Windows
        // function name.
        make().enumerate();
        FAIL() << "no error";
    } catch (const CredentialManagerError& e) {
        EXPECT_EQ(e.code(), 5u);
        EXPECT_EQ(e.function(), "CredEnumerate");
    }

    manager->failures.clear();
    CredentialRecord odd;
    odd.Type = CREDENTIAL_TYPE_GENERIC;
    odd.TargetName = TARGET;
    // Three bytes cannot form whole UTF-16 units, so reading the credential fails.
    odd.CredentialBlob = {'a', 0, 'b'};
    manager->credentials[{TARGET, CREDENTIAL_TYPE_GENERIC}] = odd;
    EXPECT_EQ(errorOf([&] { make().getPassword("u", "token"); }),
              "Failed to get password: The stored credential is not valid UTF-16 text");
}

TEST(WindowsBlob, Utf16Forms) {
    const std::string text = "k\xC3\xA9y \xF0\x9F\x94\x91"; // "kéy 🔑": a surrogate pair at the end
    // Little-endian UTF-16: the non-ASCII letter takes one unit, and the last character a
    // surrogate pair of two units.
    const std::vector<std::uint8_t> le = {'k', 0, 0xE9, 0, 'y', 0, ' ', 0, 0x3D, 0xD8, 0x11, 0xDD};
    EXPECT_EQ(encodeBlob(text), le);
    EXPECT_EQ(decodeBlob(le), text);

    // A leading FF FE mark is dropped and the rest read as little-endian.
    EXPECT_EQ(decodeBlob({0xFF, 0xFE, 'k', 0, 0xE9, 0, 'y', 0, ' ', 0, 0x3D, 0xD8, 0x11, 0xDD}), text);
    // A leading FE FF mark switches to big-endian, so the zero byte comes before each character.
    EXPECT_EQ(decodeBlob({0xFE, 0xFF, 0, 'k', 0, 'y'}), "ky");
    // An empty blob is empty text, not an error.
    EXPECT_EQ(decodeBlob({}), "");

    const std::vector<std::vector<std::uint8_t>> malformed = {
        {'a', 0, 'b'},        // odd size
        {0x3D, 0xD8},         // high surrogate at the end
        {0x11, 0xDD, 'a', 0}, // low surrogate alone
        {0x3D, 0xD8, 'a', 0}, // high surrogate before an ordinary unit
    };
    for (const auto& blob : malformed)
        EXPECT_THROW(decodeBlob(blob), client::Error);
    // A lone lead byte is not valid UTF-8, so encodeBlob throws.
    EXPECT_THROW(encodeBlob("\xC3"), client::Error);
}
