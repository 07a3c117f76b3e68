// The checked record read from the broker's service list: documented keys with their types, defaults for
// what is missing or of the wrong type.

#include "client/desktop/servicerecord.h"
#include "client/core/error.h"
#include "client/core/jsonitems.h"
#include "client/core/log.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

using client::desktop::ServiceRecord;
using client::desktop::ServiceSieve;
using kvmr::test::LogCapture;
using Json = nlohmann::ordered_json;

TEST(ServiceRecord, FullRecordIsTakenOver) {
    const ServiceRecord r = ServiceRecord::fromJson(Json::parse(R"({
        "id": "p1", "name": "Desk", "comments": "nice", "img_url": "img/a.png", "group": {"name": "A"},
        "help_url": "https://help.example/", "maintenance": true, "in_use": 1,
        "transports": [{"id": "t1", "name": "RDP"}, {"id": 7, "name": "SSH"}],
        "show_transports": false, "autorun": "yes", "unknown": {"x": 1}})"));
    EXPECT_EQ(r.id, QString("p1"));
    EXPECT_EQ(r.name, "Desk");
    EXPECT_EQ(r.comments, "nice");
    EXPECT_EQ(r.img_url, QString("img/a.png"));
    EXPECT_EQ(r.group, QString("A"));
    EXPECT_EQ(r.help_url, "https://help.example/");
    EXPECT_TRUE(r.maintenance);
    EXPECT_TRUE(r.in_use);
    ASSERT_EQ(r.transports.size(), 2u);
    EXPECT_EQ(r.transports[1].id, "7");
    EXPECT_EQ(r.transports[1].name, "SSH");
    EXPECT_FALSE(r.show_transports);
    EXPECT_TRUE(r.autorun);
}

TEST(ServiceRecord, MissingOrMistypedKeysGiveTheDefaults) {
    struct Case {
        const char* record;
        size_t transports;
        bool hasGroup, showTransports, autorun, maintenance;
    } cases[] = {
        {R"({"id": "p"})", 0, false, true, false, false},
        {R"({"transports": {"id": "t", "name": "n"}})", 0, false, true, false, false}, // not a list
        {R"({"transports": [{"id": "t"}]})", 0, false, true, false, false},            // no name
        {R"({"transports": [{"id": "t", "name": "n"}, "x"]})", 0, false, true, false, false},
        {R"({"transports": [{"id": null, "name": "n"}]})", 0, false, true, false, false},
        {R"({"group": {}})", 0, false, true, false, false},
        {R"({"group": {"name": ""}})", 0, false, true, false, false},
        {R"({"group": "A"})", 0, false, true, false, false},
        {R"({"group": {"name": "B"}, "show_transports": 0, "autorun": [], "maintenance": "0"})", 0, true,
         false, false, true},
        {R"({"show_transports": null, "autorun": null})", 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        const ServiceRecord r = ServiceRecord::fromJson(Json::parse(c.record));
        EXPECT_EQ(r.transports.size(), c.transports) << c.record;
        EXPECT_EQ(r.group.has_value(), c.hasGroup) << c.record;
        EXPECT_EQ(r.show_transports, c.showTransports) << c.record;
        EXPECT_EQ(r.autorun, c.autorun) << c.record;
        EXPECT_EQ(r.maintenance, c.maintenance) << c.record;
        EXPECT_TRUE(r.help_url.isEmpty());
        EXPECT_FALSE(r.img_url.has_value());
    }
}

TEST(ServiceRecord, AnswerMustBeAList) {
    EXPECT_THROW(ServiceRecord::listFromJson(Json::object()), client::Error);
    EXPECT_THROW(ServiceRecord::listFromJson(nullptr), client::Error);
    const auto records = ServiceRecord::listFromJson(
        Json::parse(R"([{"id": 1, "name": "a"}, 3, "x", {"id": 2, "name": "b"}])"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].name, "b");
}

// Only a record with an id is a desktop; what is skipped is told in one warning, with a few examples.
TEST(ServiceSieve, KeepsDesktopsAndTellsWhatItSkipsOnce) {
    const struct {
        const char* item;
        bool kept;
    } cases[] = {
        {R"({"id": "p1"})", true},
        {R"({"id": 7, "name": "n"})", true},
        {R"({"id": ""})", false},
        {R"({"name": "x"})", false},
        {R"({"id": null})", false},
        {R"({"id": 1.5})", false},
        {R"({"id": ["p"]})", false},
        {"{}", false},
        {"0", false},
        {"[]", false},
        {R"("text")", false},
        {"null", false},
    };
    LogCapture::instance().clear();
    ServiceSieve sieve;
    for (const auto& c : cases)
        EXPECT_EQ(sieve.keep(Json::parse(c.item)), c.kept) << c.item;
    EXPECT_TRUE(LogCapture::instance().messages(client::log::WARNING).empty());
    sieve.report();
    EXPECT_EQ(LogCapture::instance().messages(client::log::WARNING),
              std::vector<std::string>{"Service records skipped: 4 not objects (first: 0; a list of 0 items; "
                                       "\"text\"), 6 without id (first: an object of 1 key; an object of 1 "
                                       "key named \"x\"; an object of 1 key)"});
    EXPECT_EQ(sieve.leftOut(), 0);
}

// An example of a skipped item is a glimpse of it: a long text, name or picture name is cut to its first 40
// characters, never logged whole.
TEST(ServiceSieve, ExamplesOfSkippedItemsAreShortened) {
    const std::string longText(300, 'x'), shortened = "\"" + std::string(40, 'x') + "\"...";
    const struct {
        const char* what;
        Json item; // skipped as it is, or for its picture
    } cases[] = {
        {"a text", longText},
        {"an object's name", {{"name", longText}}},
        {"a picture's name", {{"id", "p"}, {"img_url", longText + "/"}}},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        ServiceSieve sieve;
        if (sieve.keep(c.item)) sieve.records(Json::array({c.item}));
        sieve.report();
        const std::vector<std::string> told = LogCapture::instance().messages(client::log::WARNING);
        ASSERT_EQ(told.size(), 1u) << c.what;
        EXPECT_NE(told[0].find(shortened), std::string::npos) << c.what << ": " << told[0];
        EXPECT_EQ(told[0].find(std::string(41, 'x')), std::string::npos) << c.what << ": " << told[0];
    }
}

TEST(ServiceSieve, HoldsAtMostItsBoundOfDesktopsAndCountsTheRest) {
    ServiceSieve sieve;
    const Json desktop = {{"id", "p"}};
    for (long long i = 0; i < ServiceSieve::MAX_DESKTOPS; ++i)
        ASSERT_TRUE(sieve.keep(desktop)) << i;
    EXPECT_FALSE(sieve.keep(desktop));
    EXPECT_FALSE(sieve.keep(Json::object())); // no desktop: not counted as left out
    EXPECT_FALSE(sieve.keep(desktop));
    EXPECT_EQ(sieve.leftOut(), 2);
}

// A picture the cache could not hold by its name is not asked for: each would be refused and logged.
TEST(ServiceSieve, PicturesNamedWithNoFileNameAreDroppedAndToldOnce) {
    Json answer = Json::array();
    for (const std::string& url :
         std::vector<std::string>{"a/..", ".", "x/", std::string("p\0q", 4), "pics/ok.png"})
        answer.push_back({{"id", "p"}, {"img_url", url}});
    LogCapture::instance().clear();
    const auto records = ServiceRecord::listFromJson(answer);
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(records[i].img_url) << i;
    EXPECT_EQ(records[4].img_url, QString("pics/ok.png"));
    EXPECT_EQ(LogCapture::instance().mentions("Desktop pictures not fetched"), 1u);
}

// The items of the reply's list are decided on as each is parsed, and the members of an item it does not
// want are never built; nothing else of the reply is touched.
TEST(ServiceSieve, ItemsOfTheRootsListAreSiftedWhileParsed) {
    const struct {
        const char* text;
        bool members;     // only "id" and "k" of an item are built
        const char* kept; // the reply as parsed, dumped
        long long dropped;
    } cases[] = {
        {R"({"result": [{"id": 1}, 0, {"id": 2, "x": [0]}, [], "s"], "n": [0]})", false,
         R"({"result":[{"id":1},{"id":2,"x":[0]}],"n":[0]})", 3},
        {R"({"a": {"result": [0]}, "result": [[0], {"id": 1}], "b": 0})", false,
         R"({"a":{"result":[0]},"result":[{"id":1}],"b":0})", 1},
        {R"({"result": [0], "other": 1, "result": [{"id": 3}, 1]})", false,
         R"({"result":[{"id":3}],"other":1})", 2},
        {R"({"result": {"id": 1}})", false, R"({"result":{"id":1}})", 0},
        {R"([{"result": [0]}, 0])", false, R"([{"result":[0]},0])", 0},
        {R"({"result": [{"x": {"a": [1, {"b": 2}]}, "id": 1, "y": 3, "k": [0], "z": "s"}, {"z": [], "id": 2}],
             "x": 1})",
         true, R"({"result":[{"id":1,"k":[0]},{"id":2}],"x":1})", 0},
        {R"({"result": [{"id": {"x": 1, "k": 2}}, {"x": 1}, [{"x": 1}]], "k": {"x": 0}})", true,
         R"({"result":[{"id":{"x":1,"k":2}},{}],"k":{"x":0}})", 1},
    };
    for (const auto& c : cases) {
        long long dropped = -1;
        client::jsontext::Sifting<Json> sifting;
        sifting.keep = [](const Json& item) { return item.is_object(); };
        if (c.members) sifting.member = [](const std::string& name) { return name == "id" || name == "k"; };
        const Json parsed =
            client::jsontext::parseSiftingItems<Json>(c.text, "result", sifting, nullptr, &dropped);
        EXPECT_EQ(parsed.dump(), c.kept) << c.text;
        EXPECT_EQ(dropped, c.dropped) << c.text;
    }
    // What is dropped or passed over still counts towards the bound on values.
    std::string values;
    for (long long i = 0; i < client::jsontext::MAX_VALUES; ++i)
        values += "0,";
    values += "0";
    for (const std::string& many :
         {R"({"result": [)" + values + "]}", R"({"result": [{"x": [)" + values + "]}]}"}) {
        std::string bound;
        const Json refused = client::jsontext::parseSiftingItems<Json>(
            many, "result", {[](const std::string&) { return false; }, [](const Json&) { return false; }},
            &bound);
        EXPECT_TRUE(refused.is_discarded());
        EXPECT_EQ(bound, client::jsontext::tooManyValuesText());
    }
    // A raw NUL after the reply ends it no more than elsewhere.
    const std::string nul("{\"result\": [{\"id\": 1}]}\0<html>", 30);
    EXPECT_TRUE(client::jsontext::parseSiftingItems<Json>(nul, "result", {}).is_discarded());
}
