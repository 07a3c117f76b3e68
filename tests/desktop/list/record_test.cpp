// The checked record read from the broker's service list: documented keys with their types, defaults for
// what is missing or of the wrong type.

#include "client/desktop/servicerecord.h"
#include "client/core/error.h"

#include <gtest/gtest.h>

using client::desktop::ServiceRecord;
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
    const auto records =
        ServiceRecord::listFromJson(Json::parse(R"([{"name": "a"}, 3, "x", {"name": "b"}])"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].name, "b");
}

TEST(ServiceRecord, HelpAddressFallsBackToTheConfiguredOne) {
    EXPECT_EQ(ServiceRecord::fromJson({{"help_url", "h"}}).helpAddress("c"), "h");
    EXPECT_EQ(ServiceRecord::fromJson({{"help_url", ""}}).helpAddress("c"), "c");
    EXPECT_EQ(ServiceRecord::fromJson(Json::object()).helpAddress(""), "");
}
