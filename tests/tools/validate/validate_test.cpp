/*
 * Tests the host, name and digest validators, each of which accepts a `QString` in its constructor
 * or throws `client::Error` with a message. `refusal` turns construction into an optional message,
 * and `expectCases` runs a table of values against one validator type. The pattern constants are
 * checked as compositions of one another, then each validator is tested at its length limits and
 * pattern edges.
 */
#include "client/core/error.h"
#include "client/tools/validate/domain.h"
#include "client/tools/validate/ipaddress.h"
#include "client/tools/validate/validate.h"

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <optional>
#include <string>

using namespace client::validate;

namespace {

// The same text that the URL check gives for a host part that fails the pattern.
const std::string ADDRESS_PATTERN = "The address must contain IP or domain address";
const std::string NAME_PATTERN =
    "The hostname must contain ASCII letters a through z, the digits 0 through 9, "
    "and the hyphen-minus character ('-').";
// Builds the length message; for example, `addressLength(3, 100)` gives "...from 3 to 100
// characters".
std::string addressLength(int min, int max) {
    return "The host address must contain from " + std::to_string(min) + " to " + std::to_string(max) +
           " characters";
}

// The error text of making a validator from `value`, or nothing when it is accepted.
template <typename V> std::optional<std::string> refusal(const QString& value) {
    try {
        // Only construction is tried; the validated object is dropped at once.
        V checked(value);
        return std::nullopt;
    } catch (const client::Error& e) {
        return std::string(e.what());
    }
}

// One value and the message it must produce.
struct Case {
    QString value;
    std::optional<std::string> error; // nothing: accepted
};

template <typename V> void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(refusal<V>(c.value), c.error) << c.value.toStdString();
}

} // namespace

// The patterns nest: IPv4 is four `UINT8` parts joined by dots, a host address is IPv4 or a
// domain, and a host socket adds an optional ":port" made from `UINT16`.
TEST(Validators, constantsAsSpecified) {
    EXPECT_EQ(UINT8::REGEXP, R"(([\d]|[1-9][\d]|1[\d]{2}|2[0-4][\d]|25[0-5]))");
    EXPECT_EQ(IPAddressV4::REGEXP, "(" + UINT8::REGEXP + R"(\.){3})" + UINT8::REGEXP);
    EXPECT_EQ(HostAddress::REGEXP, "(" + IPAddressV4::REGEXP + "|" + Domain::REGEXP + ")");
    EXPECT_EQ(hostsocket::REGEXP, HostAddress::REGEXP + "(:" + UINT16::REGEXP + ")?");
    EXPECT_EQ(hostsocket::LENGTH_MIN, 3);
    EXPECT_EQ(hostsocket::LENGTH_MAX, 105);
    EXPECT_EQ(hostaddress::LENGTH_MAX, 100);
    EXPECT_EQ(hostname::LENGTH_MAX, 255);
    EXPECT_EQ(UINT8::LENGTH_MAX, 3);
    EXPECT_EQ(UINT16::LENGTH_MAX, 5);
}

// The length test runs before the pattern: "a"×99 + ".x" is 101 characters and gets the length
// message even though it would not match the pattern anyway.
TEST(Validators, hostAddress) {
    expectCases<hostaddress>({
        {"192.168.0.1", {}},
        {"0.0.0.0", {}},
        {"255.255.255.255", {}},
        {"256.1.1.1", ADDRESS_PATTERN},
        {"01.2.3.4", ADDRESS_PATTERN},
        {"example.com", {}},
        {"eXAMPLE.com", {}},
        {"Example.com", ADDRESS_PATTERN},
        {"example.COM", ADDRESS_PATTERN},
        {"a.example.com", ADDRESS_PATTERN},
        {"ab.example.com", {}},
        {"example.local", {}},
        {"example.online", ADDRESS_PATTERN},
        {"vdi", {}},
        {"daas", {}},
        {"localhost", ADDRESS_PATTERN},
        {"broker", ADDRESS_PATTERN},
        {"host1", ADDRESS_PATTERN},
        {"example.com.", ADDRESS_PATTERN},
        {"my_host.example.com", {}},
        {"ab-.com", {}},
        {"user:secret@example.com", ADDRESS_PATTERN},
        {"[::1]", ADDRESS_PATTERN},
        {"ab", addressLength(3, 100)},
        {"", addressLength(3, 100)},
        // "$" also matches before one final line feed, which the length counts.
        {"example.com\n", {}},
        {"example\n.com", ADDRESS_PATTERN},
        {"example.com\n\n", ADDRESS_PATTERN},
        // \w and \d are Unicode classes.
        {QString::fromUtf8("bü.example.com"), {}},
        {QString::fromUtf8("١.٢.٣.٤"), {}},
        {QString(97, 'a') + ".xy", {}},                    // 100 characters
        {QString(98, 'a') + ".xy", addressLength(3, 100)}, // 101
        {QString(99, 'a') + ".x", addressLength(3, 100)},  // the length test comes first
    });
}

TEST(Validators, hostSocket) {
    // 97 + 3 = 100 characters, the most a host address may have; adding ":12345" makes 106, one
    // over the socket limit.
    const QString host100 = QString(97, 'a') + ".xy";
    expectCases<hostsocket>({
        {"example.com:443", {}},
        {"1.2.3.4:8080", {}},
        {"example.com:0", {}},
        {"example.com:65535", {}},
        {"example.com:65536", ADDRESS_PATTERN},
        {"example.com:080", ADDRESS_PATTERN},
        {"example.com:", ADDRESS_PATTERN},
        {"[::1]:443", ADDRESS_PATTERN},
        {"user:pw@example.com:443", ADDRESS_PATTERN},
        {"", addressLength(3, 105)},
        {QString(96, 'a') + ".xy:12345", {}},        // 105 characters
        {host100 + ":12345", addressLength(3, 105)}, // 106 characters
    });
    // `toString` gives back the accepted text unchanged.
    EXPECT_EQ(hostsocket("example.com:443").toString(), "example.com:443");
    EXPECT_EQ(hostaddress("1.2.3.4").toString(), "1.2.3.4");
}

// One to 255 characters of letters, digits and '-', with no dot, underscore, or hyphen at either
// end.
TEST(Validators, hostName) {
    const std::string length = "The hostname must contain from 1 to 255 characters";
    expectCases<hostname>({
        {"Host", {}},
        {"HOST-1", {}},
        {"h", {}},
        {"my.host", NAME_PATTERN},
        {"-host", NAME_PATTERN},
        {"host-", NAME_PATTERN},
        {"x_y", NAME_PATTERN},
        {"", length},
        {QString(255, 'a'), {}},
        {QString(256, 'a'), length},
        {QString::fromUtf8("h\U0001F600"), NAME_PATTERN}, // one character beyond the BMP counts once
    });
    // 254 letters plus one character beyond the BMP take 256 UTF-16 units but count as 255
    // characters, so the pattern, not the length, refuses the value.
    EXPECT_EQ(refusal<hostname>(QString(254, 'a') + QString::fromUtf8("\U0001F600")), NAME_PATTERN);
    EXPECT_EQ(hostname("HOST-1").toString(), "HOST-1");
}

// MD5 takes exactly 32 hex digits in either case; SHA256 takes exactly 64.
TEST(Validators, digests) {
    const QString md5 = "0123456789abcdefABCDEF0123456789";
    expectCases<MD5>({
        {md5, {}},
        {md5.left(31), "Failed Validate MD5"},
        {md5 + "0", "Failed Validate MD5"},
        {md5.left(31) + "g", "Failed Validate MD5"},
        {"", "Failed Validate MD5"},
    });
    expectCases<SHA256>({
        {md5 + md5, {}},
        {(md5 + md5).left(63), "Failed Validate sha256"},
        {md5 + md5 + "a", "Failed Validate sha256"},
        {"", "Failed Validate sha256"},
    });
}
