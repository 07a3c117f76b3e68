#include "client/core/redact.h"

#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/textforms.h"
#include "support/childrun.h"
#include "support/secrets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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
        {"see <daas://h/tk/sc> or 'DAASS://h/t/s'", "see <daas://h/*****/*****> or 'DAASS://h/*****/*****"},
        // A link ends where no URL goes unencoded, and its query is masked whole: a later link in text
        // without spaces is found on its own.
        {R"({"back":"https://portal/?embedded","link":"daas://h/tk/sc","sig":"abc="})",
         R"({"back":"https://portal/?*****","link":"daas://h/*****/*****","sig":"abc="})"},
        {R"(["https://portal/?embedded","daas://h/tk/sc?lang=en"])",
         R"(["https://portal/?*****","daas://h/*****/*****?*****"])"},
        {R"({"a":"https://portal/x?a","b":"http://user:pw@h","c":"k=v"})",
         R"({"a":"https://portal/*****?*****","b":"http://*****@h","c":"k=v"})"},
        {R"({"html":"<a href=\"daas://h/tk/sc\">go</a>"})",
         R"({"html":"<a href=\"daas://h/*****/*****\">go</a>"})"},
        {"https://h/?a=1&b=2#f x", "https://h/?*****#***** x"},
        // Written forms that parsers read as "scheme://", shown as read.
        {R"(daas:\/\/h\/tk\/sc)", "daas://h/*****/*****"},
        {R"(daas\u003a\u002F\u002fh/tk/sc)", "daas://h/*****/*****"},
        {"daas%3A%2F%2Fh%2Ftk%2Fsc rest", "daas://h/*****/***** rest"},
        {"daas%3a%2f%2fh%2ftk%2fsc%22 rest", "daas://h/*****/*****%22 rest"},
        {"daas:%2F%2Fh%2Ftk", "daas://h/*****"},
        {"http:/user:pw@h/tk", "http:/*****/*****"},
        {"http:user:pw@h/tk", "*****@h/*****"},
        {R"(http:\\user:pw@h/tk)", "http://*****@h/*****"},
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

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text the log file took since it held `from` bytes, also where it was rotated once meanwhile.
std::string logSince(size_t from) {
    const std::string path = client::config().LOG_FILENAME;
    const std::string now = fileText(path);
    if (now.size() >= from) return now.substr(from);
    const std::string before = fileText(path + ".1");
    return (before.size() >= from ? before.substr(from) : before) + now;
}

// `link` with no slash after its scheme's colon; nothing where it has no user information, which alone makes
// that a link ("daas:host/t" is none).
std::optional<std::string> withoutSlashes(const std::string& link) {
    if (link.find('@') == std::string::npos) return std::nullopt;
    return replaced(link, "://", ":");
}

// `link` with its scheme's letters changed by `change`.
std::string withScheme(const std::string& link, const std::function<char(size_t, char)>& change) {
    std::string changed = link;
    for (size_t i = 0; i < changed.find(':'); ++i)
        changed[i] = change(i, changed[i]);
    return changed;
}

} // namespace

// However a link holding secrets is written and wherever it stands in a text, none of its secrets survives
// the masking of texts, of JSON values holding them, or the log file the masked records are written to.
TEST(RedactUrl, NoSecretSurvivesAnyWrittenFormOfALink) {
    namespace secrets = kvmr::test::secrets;
    const std::vector<std::string> allSecrets = {secrets::TICKET,
                                                 secrets::SCRAMBLER,
                                                 secrets::ESCAPED_SCRAMBLER,
                                                 secrets::UNESCAPED_SCRAMBLER,
                                                 secrets::ADDRESS_PASSWORD,
                                                 secrets::TOKEN,
                                                 secrets::PASSWORD};
    // A secret in each place a link holds one: path, user information, query, fragment.
    const std::vector<std::string> links = {
        "daas://broker.example:8443/" + secrets::TICKET + "/" + secrets::SCRAMBLER,
        "daas://broker.example/" + secrets::TICKET + "/" + secrets::ESCAPED_SCRAMBLER + "?lang=en",
        "https://user:" + secrets::ADDRESS_PASSWORD + "@broker.example/",
        "http://" + secrets::TOKEN + "@broker.example",
        "web+app.v-2://broker.example/" + secrets::TICKET,
        "https://broker.example/connect?ticket=" + secrets::TICKET + "&password=" + secrets::PASSWORD + "#" +
            secrets::TOKEN,
    };
    const std::vector<std::pair<const char*, std::function<char(size_t, char)>>> schemeCases = {
        {"as given", [](size_t, char c) { return c; }},
        {"upper case", [](size_t, char c) { return static_cast<char>(std::toupper(c)); }},
        {"mixed case", [](size_t i, char c) { return static_cast<char>(i % 2 ? c : std::toupper(c)); }},
    };
    // How a text may write a link; nothing where that form is no link.
    const std::vector<std::pair<const char*, std::function<std::optional<std::string>(const std::string&)>>>
        forms = {
            {"plain", [](const std::string& l) { return l; }},
            {"JSON-escaped slashes", [](const std::string& l) { return replaced(l, "/", "\\/"); }},
            {"\\u-escaped ://",
             [](const std::string& l) { return replaced(l, "://", "\\u003a\\u002f\\u002F"); }},
            {"\\u-escaped throughout",
             [](const std::string& l) { return replaced(replaced(l, "/", "\\u002f"), ":", "\\u003A"); }},
            {"percent-encoded whole",
             [](const std::string& l) { return client::text::percentEncodedSegment(l); }},
            {"percent-encoded whole, lower-case",
             [](const std::string& l) {
                 return replaced(replaced(client::text::percentEncodedSegment(l), "%3A", "%3a"), "%2F",
                                 "%2f");
             }},
            {"one slash", [](const std::string& l) { return replaced(l, "://", ":/"); }},
            {"no slash", withoutSlashes},
            {"percent-encoded whole, no slash",
             [](const std::string& l) -> std::optional<std::string> {
                 const auto written = withoutSlashes(l);
                 if (!written) return std::nullopt;
                 return client::text::percentEncodedSegment(*written);
             }},
            {"backslashes", [](const std::string& l) { return replaced(l, "/", "\\"); }},
            {"backslashes, JSON-escaped", [](const std::string& l) { return replaced(l, "/", "\\\\"); }},
        };
    // Where a link stands: on its own, in words, behind an earlier link with a query, in JSON text.
    const std::vector<std::pair<const char*, std::string>> places = {
        {"alone", "@"},
        {"in words", "cannot load @."},
        {"after a colon", "Error: cannot load @"},
        {"right after a colon", "Error:@"},
        {"in quotes", "console.log('@')"},
        {"in an earlier query", "https://portal/?next=@&x=1"},
        {"JSON object", R"({"back":"https://portal/?embedded","link":"@","sig":"abc="})"},
        {"JSON array", R"(["https://portal/?embedded","@"])"},
        {"JSON-escaped HTML", R"({"a":"https://portal/x?a","html":"<a href=\"@\">go</a>","c":"k=v"})"},
    };

    client::logger();
    const size_t logStart = fileText(client::config().LOG_FILENAME).size();
    std::vector<std::string> leaks;
    size_t texts = 0;
    const auto check = [&](const std::string& what, const std::string& masked) {
        for (const std::string& secret : allSecrets)
            if (masked.find(secret) != std::string::npos) leaks.push_back(what + ": " + masked);
    };
    for (const std::string& link : links)
        for (const auto& [schemeCase, change] : schemeCases)
            for (const auto& [form, write] : forms) {
                const std::optional<std::string> written = write(withScheme(link, change));
                if (!written) continue;
                for (const auto& [place, around] : places) {
                    const std::string text = replaced(around, "@", *written);
                    const std::string what =
                        std::string(form) + ", " + schemeCase + ", " + place + ": " + text;
                    const std::string masked = client::redact::urls(text);
                    nlohmann::json value = {{"message", text}, {"list", {text}}};
                    value[text] = 1;
                    const std::string dumped = client::redact::urlsMaskedDump(value);
                    check(what, masked);
                    check(what + " (in JSON)", dumped);
                    client::logger().info("masked: %s %s", masked, dumped);
                    ++texts;
                }
            }
    ASSERT_GT(texts, 0u);
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " leaks, the first: " << leaks.front();
    const std::string written = logSince(logStart);
    size_t records = 0;
    for (size_t at = written.find("] masked: "); at != std::string::npos;
         at = written.find("] masked: ", at + 1))
        ++records;
    EXPECT_EQ(records, texts);
    for (const std::string& secret : allSecrets)
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
}

// Texts that hold no link stay as they are, however much they look like one in places.
TEST(RedactUrl, OrdinaryTextsStayAsTheyAre) {
    const char* texts[] = {
        "Connection link refused: daas://host:8443/*****/*****",
        "time 10:30, at 12:00:00",
        R"(C:\path\to\file and C:/Users/me and C:\\share)",
        R"(File "x.py", line 3, in <module>)",
        "Error: nothing to do; std::string, QWidget::setLayout: no layout",
        "localhost:8080/path and [::1]:443",
        "ratio 3:2, mail me@example.com, a:b",
        R"({"error":"Not found","code":404,"where":"x:y"})",
    };
    for (const std::string text : texts) {
        EXPECT_EQ(client::redact::urls(text), text);
        const nlohmann::json value = {{"t", text}};
        EXPECT_EQ(client::redact::urlsMaskedDump(value), value.dump()) << text;
    }
}

namespace {

// Texts of a mebibyte with a colon every few bytes and no link, written plainly and percent-encoded: a scan
// for user information that starts again at every colon reads the rest of the text each time (160 KB of
// "a:b;" took tens of seconds).
const struct {
    const char* name;
    const char* piece;
} kColonTexts[] = {
    {"a:b; repeated", "a:b;"},
    {"a%3Ab; repeated", "a%3Ab;"},
};

} // namespace

// One text of kColonTexts masked.
TEST(RedactUrlBounds, Case) {
    if (!kvmr::test::inChild()) GTEST_SKIP() << "runs in a child of RedactUrl.ManyColonsAreReadInLinearTime";
    std::string text;
    for (const auto& c : kColonTexts)
        if (kvmr::test::childCase() == c.name)
            while (text.size() < (1u << 20))
                text += c.piece;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(client::redact::urls(text), text);
}

// Each text is masked within the 10 s of processor time that JSON texts of every shape get; it takes
// hundredths of a second, a scan from every colon minutes.
TEST(RedactUrl, ManyColonsAreReadInLinearTime) {
    for (const auto& c : kColonTexts) {
        SCOPED_TRACE(c.name);
        const auto run =
            kvmr::test::runChild("RedactUrlBounds.Case", c.name, kvmr::test::memoryBoundMiB(2048), 60);
        EXPECT_TRUE(run.passed()) << run.text();
        EXPECT_LT(run.cpuSeconds, kvmr::test::cpuBoundSeconds(10)) << run.text();
        std::printf("%-20s %6.2f s of CPU\n", c.name, run.cpuSeconds);
    }
}
