/*
 * Tests the credential scheme shared by the back-ends, the choice of back-end per platform and the
 * store-less token credential. MemoryCredential implements CredentialBase's three store hooks over
 * a shared MemoryStore, so the scheme's public calls can be watched: the first setPassword for a
 * login stores a new PSK, later ones reuse it, and each returns a token that getPassword opens
 * with a key made from the PSK's first 32 characters. The store can be set to drop writes or to
 * fail every hook, and each public call's error text is checked for its operation's prefix.
 */
#include "client/store/lcred/credential.h"
#include "client/store/lcred/fernet.h"
#include "client/store/lcred/secretService.h"
#include "client/store/lcred/token.h"
#include "client/core/log.h"

#include "support/errortext.h"

#include <gtest/gtest.h>

#include <map>

using namespace client::lcred;

using kvmr::test::errorOf;

namespace {

// A credential store held in memory: what the scheme sees of any platform store.
struct MemoryStore {
    // Keyed by service and login, so two logins or two services never share an entry.
    std::map<std::pair<std::string, std::string>, std::string> entries;
    // When false, writes are counted but dropped, so a save seems to work yet nothing can be read
    // back.
    bool keeps = true;
    // Counts every _setPassword call, kept or not, to show when the scheme writes a PSK.
    int writes = 0;
    std::optional<std::string> failure; // every hook throws this text
};

class MemoryCredential : public CredentialBase {
  public:
    // The service is always given here, so the hooks can dereference service_; the psk goes to
    // CredentialBase for the scheme to use or ignore.
    MemoryCredential(MemoryStore& store, std::optional<std::string> psk = std::nullopt)
        : CredentialBase("Kelvamoor Client", std::move(psk)), store_(store) {}

  protected:
    std::optional<std::string> _getPassword(const std::string& username) override {
        failIfAsked();
        auto it = store_.entries.find({*service_, username});
        if (it == store_.entries.end()) return std::nullopt;
        return it->second;
    }
    void _setPassword(const std::string& username, const std::string& password) override {
        failIfAsked();
        ++store_.writes;
        // writes grows before the keeps check, so a dropped write still counts.
        if (store_.keeps) store_.entries[{*service_, username}] = password;
    }
    void _deletePassword(const std::string& username) override {
        failIfAsked();
        store_.entries.erase({*service_, username});
    }

  private:
    void failIfAsked() {
        // Thrown before any lookup or change, so a failing store is left as it was.
        if (store_.failure) throw client::Error(*store_.failure);
    }
    MemoryStore& store_;
};

// Exactly 32 ASCII characters, the length the key is made from.
const std::string PSK_A = "0123456789abcdef0123456789abcdef";

} // namespace

TEST(CredentialScheme, FirstSaveMakesAPskThatLaterSavesReuse) {
    MemoryStore store;
    MemoryCredential first(store);
    const std::string token1 = first.setPassword("user1", "pässword");
    ASSERT_EQ(store.entries.size(), 1u);
    // The store holds the PSK for the login, never the password.
    const std::string psk = store.entries.at({"Kelvamoor Client", "user1"});
    EXPECT_EQ(psk.size(), 88u);
    // Only the PSK's length and its '==' padding are fixed; its content is not.
    EXPECT_EQ(psk.substr(86), "==");
    EXPECT_EQ(first.psk(), psk);
    EXPECT_EQ(first.token(), token1);

    // The PSK passed in gives way to the one already stored, and nothing new is written, as writes
    // stays 1.
    MemoryCredential second(store, "ignored: the stored PSK wins");
    const std::string token2 = second.setPassword("user1", "pässword");
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(second.psk(), psk);
    // Two saves of the same password with the same PSK still give different tokens, and both open.
    EXPECT_NE(token1, token2);
    for (const auto& token : {token1, token2})
        EXPECT_EQ(MemoryCredential(store).getPassword("user1", token), "pässword");

    // Without a token (or with an empty one) the stored PSK itself comes back.
    EXPECT_EQ(MemoryCredential(store).getPassword("user1"), psk);
    EXPECT_EQ(MemoryCredential(store).getPassword("user1", ""), psk);
    // Nothing stored for the login: nothing, and no error, even with a token.
    EXPECT_EQ(MemoryCredential(store).getPassword("user2", token1), std::nullopt);

    // Each login has its own PSK.
    MemoryCredential(store).setPassword("user2", "other");
    EXPECT_NE(store.entries.at({"Kelvamoor Client", "user2"}), psk);
    EXPECT_EQ(errorOf([&] { MemoryCredential(store).getPassword("user2", token1); }),
              "Failed to get password: invalid token or PSK key");
}

TEST(CredentialScheme, KeyComesFromTheFirst32CharactersOfThePsk) {
    MemoryStore store;
    store.entries[{"Kelvamoor Client", "exact"}] = PSK_A;
    store.entries[{"Kelvamoor Client", "longer"}] = PSK_A + "anything after the 32nd character";
    const std::string token = MemoryCredential(store).setPassword("exact", "secret");
    // Both entries share their first 32 characters, so a token from "exact" opens under "longer"
    // and anything past the 32nd character is ignored.
    EXPECT_EQ(MemoryCredential(store).getPassword("longer", token), "secret");

    // The key is the URL-safe Base64 of the PSK's characters, as any Fernet implementation reads it.
    Fernet::Iv iv{};
    // A token dated one second after the epoch still opens, so its age is not checked.
    const std::string old = Fernet(base64UrlEncode(PSK_A)).encryptAtTime("from long ago", 1, iv);
    EXPECT_EQ(MemoryCredential(store).getPassword("exact", old), "from long ago");

    std::string altered = token;
    // Switching between 'A' and 'B' always changes the character, whatever it was.
    altered[20] = altered[20] == 'A' ? 'B' : 'A';
    EXPECT_EQ(errorOf([&] { MemoryCredential(store).getPassword("exact", altered); }),
              "Failed to get password: invalid token or PSK key");
    // Text that is not a token at all gets the same error as a tampered one.
    EXPECT_EQ(errorOf([&] { MemoryCredential(store).getPassword("exact", "not a token"); }),
              "Failed to get password: invalid token or PSK key");
}

TEST(CredentialScheme, ShortOrNonAsciiPskMakesNoKey) {
    struct Case {
        std::string psk;
        std::string inner; // empty: any text
    };
    // Lengths count characters: the second case is 32 bytes but 31 characters, so it fails exactly
    // like the first.
    const std::vector<Case> cases = {
        {PSK_A.substr(0, 31), "wrong PSK key, length 31"},
        {"\xC3\xA9" + PSK_A.substr(0, 30), "wrong PSK key, length 31"}, // length counts characters
        {"\xC3\xA9" + PSK_A.substr(0, 31), ""},                         // 32 characters, 33 bytes
    };
    for (const auto& c : cases) {
        MemoryStore store;
        store.entries[{"Kelvamoor Client", "u"}] = c.psk;
        // Both calls must fail; get is given a token, so it needs a key instead of returning the
        // PSK.
        const std::string set = errorOf([&] { MemoryCredential(store).setPassword("u", "pw"); });
        const std::string get = errorOf([&] { MemoryCredential(store).getPassword("u", "token"); });
        EXPECT_EQ(set.rfind("Failed to set password: ", 0), 0u) << set;
        EXPECT_EQ(get.rfind("Failed to get password: ", 0), 0u) << get;
        if (!c.inner.empty()) {
            EXPECT_EQ(set, "Failed to set password: " + c.inner);
            EXPECT_EQ(get, "Failed to get password: " + c.inner);
        }
        // A stored PSK that makes no key is never replaced.
        EXPECT_EQ(store.writes, 0);
        EXPECT_EQ(store.entries.at({"Kelvamoor Client", "u"}), c.psk);
    }
}

TEST(CredentialScheme, StoreFailuresCarryTheOperationsPrefix) {
    MemoryStore forgetful;
    forgetful.keeps = false;
    MemoryCredential credential(forgetful);
    // The dropped write leaves nothing to read back, so setPassword fails with this text and keeps
    // no token.
    EXPECT_EQ(errorOf([&] { credential.setPassword("u", "pw"); }), "Failed to set password: PSK not created");
    EXPECT_EQ(credential.token(), std::nullopt);

    MemoryStore broken;
    broken.failure = "the store went away";
    // The hook's own message follows the operation's prefix unchanged.
    EXPECT_EQ(errorOf([&] { MemoryCredential(broken).setPassword("u", "pw"); }),
              "Failed to set password: the store went away");
    EXPECT_EQ(errorOf([&] { MemoryCredential(broken).getPassword("u", "t"); }),
              "Failed to get password: the store went away");
    EXPECT_EQ(errorOf([&] { MemoryCredential(broken).deletePassword("u"); }),
              "Failed to delete password: the store went away");

    MemoryStore store;
    MemoryCredential(store).setPassword("u", "pw");
    // Deleting through the scheme removes the stored PSK entry.
    MemoryCredential(store).deletePassword("u");
    EXPECT_TRUE(store.entries.empty());

    // CredentialBase's own hooks throw, so a bare object fails on delete and on get.
    CredentialBase bare;
    EXPECT_EQ(errorOf([&] { bare.deletePassword("u"); }),
              "Failed to delete password: This method needs to be overridden");
    EXPECT_EQ(errorOf([&] { bare.getPassword("u"); }),
              "Failed to get password: This method needs to be overridden");
}

TEST(CredentialChoice, BackEndPerPlatform) {
    // Only "linux" and "win32" get a store in these cases; the rest, cygwin included, fall to
    // StoreLess.
    const std::vector<std::pair<std::string, Backend>> cases = {
        {"linux", Backend::SecretService}, {"win32", Backend::Windows},       {"cygwin", Backend::StoreLess},
        {"darwin", Backend::StoreLess},    {"freebsd13", Backend::StoreLess},
    };
    for (const auto& [identifier, expected] : cases) {
        client::platforms::PlatformInputs platform;
        platform.identifier = identifier;
        EXPECT_EQ(chooseBackend(platform), expected) << identifier;
    }
    // Expects the host these tests run on to choose the Secret Service.
    EXPECT_EQ(backend(), Backend::SecretService);
    // The Credential factory returns a smart pointer; for this back-end it points at a
    // secretService::Credential.
    EXPECT_NE(dynamic_cast<secretService::Credential*>(Credential("Kelvamoor Client", PSK_A).get()), nullptr);
}

namespace {
// Log handler that keeps every record it receives, so the test can inspect the messages.
struct Collect : client::log::Handler {
    std::vector<client::log::Record> records;
    void handle(const client::log::Record& r) override { records.push_back(r); }
};
} // namespace

TEST(StoreLessCredential, KeyComesFromTheGivenPsk) {
    auto sink = std::make_shared<Collect>();
    // Added before any token::Credential use in this test, so it sees the warnings these calls
    // log.
    client::logger().addHandler(sink);

    const std::string profileId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    std::string psk = profileId;
    // Removing the four dashes from the 36-character id leaves exactly 32 characters for the key.
    psk.erase(std::remove(psk.begin(), psk.end(), '-'), psk.end());
    // The token depends only on the psk: the next line opens it with no service name and another
    // login.
    const std::string token = token::Credential("Kelvamoor Client", psk).setPassword("user1", "pw");

    // Any object with the same psk opens it, whatever the login.
    EXPECT_EQ(token::Credential(std::nullopt, psk).getPassword("someone else", token), "pw");
    // The id with its dashes has different first 32 characters, so its key cannot open the token.
    EXPECT_EQ(errorOf([&] { token::Credential(std::nullopt, profileId).getPassword("user1", token); }),
              "Failed to get password: invalid token or PSK key");
    // Without a token there is no stored PSK to return, so getPassword fails; an empty token
    // counts as none.
    EXPECT_EQ(errorOf([&] { token::Credential(std::nullopt, psk).getPassword("user1"); }),
              "Failed to get password: \xD0\xA1urrently need to use token");
    EXPECT_EQ(errorOf([&] { token::Credential(std::nullopt, psk).getPassword("user1", ""); }),
              "Failed to get password: \xD0\xA1urrently need to use token");
    // "short" has 5 characters, and the message carries that length.
    EXPECT_EQ(errorOf([&] { token::Credential(std::nullopt, "short").setPassword("u", "pw"); }),
              "Failed to set password: wrong PSK key, length 5");
    // With neither service nor psk, setPassword fails; only the prefix is fixed.
    EXPECT_EQ(
        errorOf([&] { token::Credential().setPassword("u", "pw"); }).rfind("Failed to set password: ", 0),
        0u);
    // Gets the same message as a bare CredentialBase.
    EXPECT_EQ(errorOf([&] { token::Credential(std::nullopt, psk).deletePassword("u"); }),
              "Failed to delete password: This method needs to be overridden");

    // It only obfuscates: one warning per process, and no secret in it.
    int warnings = 0;
    // The messages may not contain the psk or the token anywhere.
    for (const auto& r : sink->records) {
        if (r.level == client::log::WARNING) ++warnings;
        EXPECT_EQ(r.message.find(psk), std::string::npos);
        EXPECT_EQ(r.message.find(token), std::string::npos);
    }
    EXPECT_EQ(warnings, 1);
}
