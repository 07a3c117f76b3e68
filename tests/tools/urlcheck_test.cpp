/*
 * Tests the URL checking and splitting helpers and the local host-name queries. `checkURL` either
 * returns the split parts of an accepted URL or throws `client::Error`, and `refusal` turns that
 * outcome into an optional message so that tables of URL, accepted schemes and expected text can
 * be compared in one loop. `splitURL` is tested on its own for generic syntax: scheme, netloc,
 * path, query and fragment. The host-name case checks the library's answers against what
 * `gethostname` and `getaddrinfo` report on the running machine.
 */
#include "client/core/error.h"
#include "client/tools/tools.h"
#include "client/tools/urlsplit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <netdb.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using client::SplitURL;
using client::splitURL;
using client::tools::checkURL;

namespace {

// Yields nothing when `checkURL` returns and the error's text when it throws; only `client::Error`
// is caught, so any other exception fails the test instead of counting as a refusal.
std::optional<std::string> refusal(const std::optional<std::string>& url,
                                   const std::vector<std::string>& schemes) {
    try {
        checkURL(url, schemes);
        return std::nullopt;
    } catch (const client::Error& e) {
        return std::string(e.what());
    }
}

const std::vector<std::string> DEFAULT_SCHEMES = {"http", "https"};
const std::vector<std::string> LAUNCHER_SCHEMES = {"daas", "daass", "http", "https"};
// The one message for every host part that fails the pattern: credentials, brackets, capitals in
// the first label, a bad or empty port, and some plain names alike.
const std::string ADDRESS_PATTERN = "The address must contain IP or domain address";

} // namespace

// The order of checks shows in the cases: a missing or empty URL, then a URL with no scheme, then
// the scheme, then the host, then the pattern or length. For example, "example.com:8080/a" parses
// "example.com" as its scheme and is refused as unknown, while "example.com:8080" has no slash and
// counts as a wrong URL.
TEST(CheckURL, messages) {
    struct Case {
        std::optional<std::string> url;
        std::vector<std::string> schemes;
        // No message means the URL is accepted.
        std::optional<std::string> error;
    } cases[] = {
        {std::nullopt, DEFAULT_SCHEMES, "URL not set"},
        {"", DEFAULT_SCHEMES, "URL not set"},
        {"example.com", DEFAULT_SCHEMES, "Wrong URL: example.com"},
        {"example.com:8080", DEFAULT_SCHEMES, "Wrong URL: example.com:8080"},
        {"ftp://example.com/", DEFAULT_SCHEMES, "Unknown URL scheme: ftp"},
        {"example.com:8080/a", DEFAULT_SCHEMES, "Unknown URL scheme: example.com"},
        {"https:example.com/a", DEFAULT_SCHEMES, "Hostname not set in URL: https:example.com/a"},
        {"https:///a/b", DEFAULT_SCHEMES, "Hostname not set in URL: https:///a/b"},
        {"https://user:pw@example.com/", DEFAULT_SCHEMES, ADDRESS_PATTERN},
        {"https://[::1]:443/", DEFAULT_SCHEMES, ADDRESS_PATTERN},
        {"https://Example.com/", DEFAULT_SCHEMES, ADDRESS_PATTERN},
        {"https://localhost/", DEFAULT_SCHEMES, ADDRESS_PATTERN},
        {"https://example.com:65536/", DEFAULT_SCHEMES, ADDRESS_PATTERN},
        {"https://example.com:/", DEFAULT_SCHEMES, ADDRESS_PATTERN},
        {"https://ab/", DEFAULT_SCHEMES, "The host address must contain from 3 to 105 characters"},
        {"HTTPS://example.com/", DEFAULT_SCHEMES, std::nullopt},
        {"https://vdi/", DEFAULT_SCHEMES, std::nullopt},
        {"http://10.0.0.1:8080", DEFAULT_SCHEMES, std::nullopt},
        {"daas://broker.example.com/ticket/scrambler", DEFAULT_SCHEMES, "Unknown URL scheme: daas"},
        {"daas://broker.example.com/ticket/scrambler", LAUNCHER_SCHEMES, std::nullopt},
        {"https://example.com/a/b", LAUNCHER_SCHEMES, std::nullopt},
        // Control characters: tab, CR and LF vanish; any other one is refused, shown escaped.
        {"https://exa\tmple.com/\r\n", DEFAULT_SCHEMES, std::nullopt},
        {std::string("https://example.com/\0x", 22), DEFAULT_SCHEMES,
         "Wrong URL: https://example.com/\\x00x"},
        {"https://example.com/\x1b[2J", DEFAULT_SCHEMES, "Wrong URL: https://example.com/\\x1b[2J"},
        {"https://example.com/\x7f", DEFAULT_SCHEMES, "Wrong URL: https://example.com/\\x7f"},
        {"https://example.com/\xc2\x85", DEFAULT_SCHEMES, "Wrong URL: https://example.com/\\xc2\\x85"},
        // A dropped LF inside a UTF-8 sequence must not hide the C1 control it leaves behind.
        {"http://h.example.com/p\xc2\n\x85q", DEFAULT_SCHEMES,
         "Wrong URL: http://h.example.com/p\xc2\\x0a\x85q"},
        {"https://example.com/caf\xc3\xa9", DEFAULT_SCHEMES, std::nullopt},
        {"example\n.com", DEFAULT_SCHEMES, "Wrong URL: example\\x0a.com"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.url, c.schemes), c.error) << c.url.value_or("<none>");
}

TEST(CheckURL, answersTheParts) {
    // The scheme comes back in lower case, the port stays in netloc, and query and fragment come
    // without their '?' and '#'.
    const SplitURL parts = checkURL("DAASS://10.1.2.3:8443/tk/sc/more?q=1#frag", LAUNCHER_SCHEMES);
    EXPECT_EQ(parts.scheme, "daass");
    EXPECT_EQ(parts.netloc, "10.1.2.3:8443");
    EXPECT_EQ(parts.path, "/tk/sc/more");
    EXPECT_EQ(parts.query, "q=1");
    EXPECT_EQ(parts.fragment, "frag");
}

// A scheme is taken only when the text before ':' is made of letters, digits, '+', '-' and '.', so
// "a_b:rest" and ":rest" stay whole paths. A netloc follows only after "//". The query ends at
// '#', a later '?' stays in the fragment, and escapes such as "%2F" are kept as they are.
TEST(SplitURL, genericSyntax) {
    struct Case {
        std::string url;
        SplitURL expected;
    } cases[] = {
        {"daas://h.example.com/t/s", {"daas", "h.example.com", "/t/s", "", ""}},
        {"daas:t/s", {"daas", "", "t/s", "", ""}},
        {"https://h.example.com?x=/y#z?w", {"https", "h.example.com", "", "x=/y", "z?w"}},
        {"https://u@h:1#f", {"https", "u@h:1", "", "", "f"}},
        {"//h.example.com/p", {"", "h.example.com", "/p", "", ""}},
        {"h.example.com:443", {"", "", "h.example.com:443", "", ""}},
        {"a+b-c.d:rest", {"a+b-c.d", "", "rest", "", ""}},
        {"a_b:rest", {"", "", "a_b:rest", "", ""}},
        {":rest", {"", "", ":rest", "", ""}},
        {"https://h/%2Fx", {"https", "h", "/%2Fx", "", ""}},
    };
    // Each field is compared on its own, so a failure names both the field and the URL.
    for (const auto& c : cases) {
        const SplitURL got = splitURL(c.url);
        EXPECT_EQ(got.scheme, c.expected.scheme) << c.url;
        EXPECT_EQ(got.netloc, c.expected.netloc) << c.url;
        EXPECT_EQ(got.path, c.expected.path) << c.url;
        EXPECT_EQ(got.query, c.expected.query) << c.url;
        EXPECT_EQ(got.fragment, c.expected.fragment) << c.url;
    }
}

TEST(HostNames, localHost) {
    // The buffer is zeroed and one byte is held back, so the name ends in NUL even when
    // `gethostname` truncates it.
    char expected[256] = {};
    ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
    // Both helpers must give the system's own host name.
    EXPECT_EQ(client::tools::localHostName(), expected);
    EXPECT_EQ(client::tools::getHostName(), expected);
    // The address is whatever the system's name resolution says: its first IPv4 answer, or the resolver's
    // own failure text.
    addrinfo hints{};
    // Only IPv4 answers are asked for, since the expected address is formatted with `AF_INET`.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(expected, nullptr, &hints, &found);
    // Only the first answer of the list is formatted and compared.
    if (status == 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text,
                    sizeof text);
        ::freeaddrinfo(found);
        EXPECT_EQ(client::tools::localHostAddress(), text);
    } else if (status != EAI_SYSTEM) {
        try {
            client::tools::localHostAddress();
            // Reached only when `localHostAddress` returned although the resolver failed.
            ADD_FAILURE() << "no error for a name that does not resolve";
        } catch (const client::Error& e) {
            // The error must carry exactly the resolver's own text for that status.
            EXPECT_STREQ(e.what(), ::gai_strerror(status));
        }
    }
}
