#include "client/core/redact.h"

#include <gtest/gtest.h>

using client::redact::url;

// What a log line or an error text shows of a URL: enough to see what was wrong with it (scheme and host as
// typed, the shape of the path, the query's keys), nothing of its secrets.
TEST(RedactUrl, KeepsWhatWasTypedAndMasksTheSecrets) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"DAAS://H:1/onlyticket?x=1", "DAAS://H:1/*****?x=*****"},
        {"daas://h:8443/onlyticket", "daas://h:8443/*****"},
        {"DaaSS://Broker.Example.COM:443/TK/SC", "DaaSS://Broker.Example.COM:443/*****/*****"},
        {"daas://user:pw@host/tk/sc", "daas://*****@host/*****/*****"},
        {"daas://broker.example.com@evil.example/t", "daas://*****@evil.example/*****"},
        {"https://h/a//b/?k=v&flag&e=&=v2#frag", "https://h/*****//*****/?k=*****&*****&e=&=*****#*****"},
        {"https://h/?#", "https://h/?#"},
        {"https://[::1]:8080/t", "https://[::1]:8080/*****"},
        {"daas:/TK/S%65C?q#f", "daas:/*****/*****?*****#*****"},
        {"https:example.com/a", "https:example.com/*****"},
        {"host:8080/ticket", "host:8080/*****"},
        // User information where lenient parsers find it without "//".
        {"http:/u:pw@h:1/tk", "http:/*****/*****"},
        {"http:///u:pw@h:1", "http:///*****"},
        {"http:u:pw@h:1/tk", "*****@h:1/*****"},
        {"u:pw@h:1", "*****@h:1"},
        {"http:\\\\u:pw@h", "*****@h"},
        {"no url at all", "no url at all"},
        {"", ""},
        {"daas://h/t\xff", "daas://h/*****"},
        {"daas://h\xff/t", "daas://h\xef\xbf\xbd/*****"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url(std::string(c.given)), c.shown) << c.given;
    EXPECT_EQ(url(QStringLiteral("DAAS://u:p@H:1/tk?x=1")), QStringLiteral("DAAS://*****@H:1/*****?x=*****"));
}

// Every URL inside a text, and inside every text and key of a JSON value of any shape, masked as url() masks
// one; the words around it kept.
TEST(RedactUrl, EveryUrlInATextOrValue) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"cannot load daas://h:1/tk/sc.", "cannot load daas://h:1/*****/*****"},
        {"see <daas://h/tk/sc> or 'DAASS://h/t/s'", "see <daas://h/*****/***** or 'DAASS://h/*****/*****"},
        {"a://h/x\tb://h/y", "a://h/*****\tb://h/*****"},
        {"://h/t and 1x://h/t", "://h/t and 1x://h/*****"},
        {"no url at all", "no url at all"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client::redact::urls(c.given), c.shown) << c.given;
    const auto value = nlohmann::json::parse(
        R"({"a": ["daas://h/tk/sc"], "daas://h/k/s": {"ticket": "t", "n": 1, "u": "x daas://h/t/s"}})");
    EXPECT_EQ(
        client::redact::urlsMaskedDump(value),
        R"({"a":["daas://h/*****/*****"],"daas://h/*****/*****":{"n":1,"ticket":"*****","u":"x daas://h/*****/*****"}})");
}
