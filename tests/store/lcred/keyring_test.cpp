/*
 * Drives the Secret Service back-end against a real service on a PrivateSessionBus, checking what
 * it stores with the secret-tool command and raw D-Bus calls on the same bus. Public getPassword
 * and setPassword go through the PSK scheme: the keyring item holds the PSK, and the caller keeps
 * a token. The Hooks subclass exposes the protected store hooks, which read, write and delete a
 * raw secret without the scheme. Each test opens its own bus; MissingServiceOrBus also changes
 * DBUS_SESSION_BUS_ADDRESS and DISPLAY and puts DISPLAY back.
 */
#include "client/store/lcred/secretService.h"

#include "fixtures/keyring/sessionbus.h"

#include "support/errortext.h"

#include <gtest/gtest.h>

#include <functional>

using client::lcred::secretService::Credential;
using kvmr::test::PrivateSessionBus;

using kvmr::test::errorOf;

namespace {

// The service name also appears in the labels the searches count, so the two must change together.
const std::string SERVICE = "Kelvamoor Client";

// The store hooks made reachable, to drive them one at a time as the scheme does.
class Hooks : public Credential {
  public:
    explicit Hooks(const std::string& service) : Credential(service) {}
    using Credential::_deletePassword;
    using Credential::_getPassword;
    using Credential::_setPassword;
};

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    // Restarting at pos + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

PrivateSessionBus::Result search(const PrivateSessionBus& bus, const QStringList& attributes) {
    // --all lists every matching item, not only the first, so duplicates show up in the counts.
    return bus.run("secret-tool", QStringList{"search", "--all"} + attributes);
}

} // namespace

TEST(SecretService, PskIsAnItemOfTheDefaultCollection) {
    PrivateSessionBus bus;
    // Before any save, nothing is stored and no error is raised.
    EXPECT_EQ(Credential(SERVICE).getPassword("user1"), std::nullopt);

    const std::string token = Credential(SERVICE).setPassword("user1", "pw");
    auto lookup =
        bus.run("secret-tool", {"lookup", "service", QString::fromStdString(SERVICE), "username", "user1"});
    ASSERT_EQ(lookup.exitCode, 0) << lookup.err;
    // The item holds the PSK, not "pw": its length is checked, and reading without a token returns
    // the same text.
    EXPECT_EQ(lookup.out.size(), 88u);
    EXPECT_EQ(Credential(SERVICE).getPassword("user1"), lookup.out);
    // Only the token together with the stored PSK gives the password back.
    EXPECT_EQ(Credential(SERVICE).getPassword("user1", token), "pw");

    auto found = search(bus, {"service", QString::fromStdString(SERVICE)});
    // Searching both output streams keeps the count right whichever stream secret-tool prints each
    // line on.
    EXPECT_EQ(countOf(found.out + found.err, "label = Password for 'user1' on 'Kelvamoor Client'"), 1)
        << found.out << found.err;
    // The two attributes (gnome-keyring may add its own "xdg:schema", which secret-tool shows apart).
    EXPECT_EQ(countOf(found.out + found.err, "attribute."), 2);

    // Another login or another service name finds nothing, and a second login gets its own PSK.
    EXPECT_EQ(Credential(SERVICE).getPassword("user2", token), std::nullopt);
    // A different service name misses the item, since lookups match on the service attribute as
    // well as the login.
    EXPECT_EQ(Credential("Other Service").getPassword("user1"), std::nullopt);
    Credential(SERVICE).setPassword("user2", "pw2");
    EXPECT_NE(Credential(SERVICE).getPassword("user2"), lookup.out);

    Credential(SERVICE).deletePassword("user1");
    // Once the item is gone, a token yields nothing rather than an error.
    EXPECT_EQ(Credential(SERVICE).getPassword("user1", token), std::nullopt);
    EXPECT_NO_THROW(Credential(SERVICE).deletePassword("user1"));
    // Deleting one login leaves the other login's item in place.
    EXPECT_TRUE(Credential(SERVICE).getPassword("user2").has_value());
}

TEST(SecretService, StoringAgainReplacesTheItem) {
    PrivateSessionBus bus;
    Hooks hooks(SERVICE);
    // The raw hooks store the text itself, with no PSK or token.
    hooks._setPassword("user1", "first secret");
    hooks._setPassword("user1", "second secret");
    auto found = search(bus, {"username", "user1"});
    // The second write replaced the first item instead of adding another.
    EXPECT_EQ(countOf(found.out + found.err, "label = Password for 'user1' on 'Kelvamoor Client'"), 1)
        << found.out << found.err;
    EXPECT_EQ(hooks._getPassword("user1"), "second secret");
}

TEST(SecretService, OfSeveralMatchingItemsTheFirstIsReadAndDeleted) {
    PrivateSessionBus bus;
    // The extra "copy" attribute makes two distinct items that both match the service and the
    // username.
    for (const char* which : {"one", "two"}) {
        auto stored = bus.run("secret-tool",
                              {"store", "--label=made elsewhere", "service", QString::fromStdString(SERVICE),
                               "username", "shared", "copy", which},
                              std::string("secret ") + which);
        ASSERT_EQ(stored.exitCode, 0) << stored.err;
    }
    Hooks hooks(SERVICE);
    const auto first = hooks._getPassword("shared");
    // Which item comes first is up to the service, so either secret is accepted.
    ASSERT_TRUE(first == "secret one" || first == "secret two") << first.value_or("nothing");
    hooks._deletePassword("shared");
    const auto remaining = hooks._getPassword("shared");
    ASSERT_TRUE(remaining.has_value());
    // Deleting removed exactly the item that was read, and the other is still there.
    EXPECT_NE(remaining, first);
    EXPECT_EQ(countOf(search(bus, {"username", "shared"}).out, "label = "), 1);
}

TEST(SecretService, SecretThatIsNotUtf8IsAnError) {
    PrivateSessionBus bus;
    // Written with secret-tool rather than the back-end, so the item can hold bytes that are not
    // UTF-8.
    auto stored =
        bus.run("secret-tool",
                {"store", "--label=binary", "service", QString::fromStdString(SERVICE), "username", "bin"},
                "\xFF\xFE not text");
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    const std::string error = errorOf([] { Credential(SERVICE).getPassword("bin", "token"); });
    EXPECT_EQ(error, "Failed to get password: The stored secret is not valid UTF-8 text");
}

TEST(SecretService, LockedCollectionThatStaysLockedFails) {
    PrivateSessionBus bus;
    Credential(SERVICE).setPassword("user1", "pw");
    // ReadAlias replies with the object path of the default collection, printed as a quoted
    // string.
    auto alias = bus.call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                          "org.freedesktop.Secret.Service.ReadAlias", {"string:default"});
    const auto start = alias.out.find("\"/org/freedesktop/secrets/collection/");
    ASSERT_NE(start, std::string::npos) << alias.out;
    // Takes the text between the opening quote and the next one: start + 1 skips the quote, and
    // the length stops just before the closing quote.
    const std::string collection = alias.out.substr(start + 1, alias.out.find('"', start + 1) - start - 1);
    // Locking by object path leaves the item in place, but the next read or write must unlock the
    // collection first.
    auto locked =
        bus.call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                 {"array:objpath:" + QString::fromStdString(collection)});
    ASSERT_EQ(locked.exitCode, 0) << locked.err;

    // The unlock request raises a prompt that nobody can answer here: it ends dismissed.
    EXPECT_EQ(errorOf([] { Credential(SERVICE).getPassword("user1", "token"); }),
              "Failed to get password: Failed to unlock");
    EXPECT_EQ(errorOf([] { Credential(SERVICE).setPassword("user1", "pw"); }),
              "Failed to set password: Failed to unlock");
}

TEST(SecretService, MissingServiceOrBus) {
    {
        // With no keyring on the bus, connecting works but getting the collection fails, and the
        // message says so.
        PrivateSessionBus bus(PrivateSessionBus::Keyring::None);
        const std::string error = errorOf([] { Credential(SERVICE).getPassword("user1"); });
        EXPECT_EQ(error.rfind("Failed to get password: Failed to get the collection: ", 0), 0u) << error;
    }
    const char* display = std::getenv("DISPLAY");
    // Copied before unsetenv, since the text getenv points at need not survive changes to the
    // environment.
    const std::string savedDisplay = display ? display : "";
    // DISPLAY is cleared for the loop, so the lookups run as without a graphical session.
    unsetenv("DISPLAY");
    // nullptr stands for no bus address at all; the second address names a socket path that does
    // not exist.
    for (const char* address : {static_cast<const char*>(nullptr), "unix:path=/nonexistent/kvmr-bus"}) {
        if (address)
            setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const std::string error = errorOf([] { Credential(SERVICE).getPassword("user1"); });
        EXPECT_EQ(error.rfind("Failed to get password: ", 0), 0u) << error;
        // These errors come before the collection step, unlike the case with a bus but no keyring.
        EXPECT_EQ(error.find("Failed to get the collection"), std::string::npos) << error;
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // DISPLAY is restored only if it was set at the start.
    if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
}
