#include "client/core/jsontext.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace jsontext = client::jsontext;

namespace {

// A list of `count` copies of `item`; the list itself is one value more.
std::string listOf(const std::string& item, long long count) {
    std::string text = "[";
    text.reserve(size_t(count) * (item.size() + 1) + 2);
    for (long long i = 0; i < count; ++i)
        text += (i ? "," : "") + item;
    return text + "]";
}

} // namespace

// Every value counts, a member's key does not: a text at the bound parses, one value more is refused with
// the bound's text by each way in.
TEST(JsonText, AtMostMaxValuesParse) {
    const long long max = jsontext::MAX_VALUES;
    const struct {
        const char* what;
        std::string text;
        bool parses;
    } cases[] = {
        {"numbers at the bound", listOf("0", max - 1), true},
        {"numbers past it", listOf("0", max), false},
        {"members at the bound", "[" + listOf(R"({"key":"v"})", (max - 2) / 2) + "]", true},
        {"members past it", "[0," + listOf(R"({"key":"v"})", (max - 2) / 2) + "]", false},
    };
    const std::string bound = "JSON of more than 2000000 values";
    EXPECT_EQ(jsontext::tooManyValuesText(), bound);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string refusedBy = "unset";
        const auto parsed = jsontext::parseOrDiscarded<nlohmann::ordered_json>(c.text, &refusedBy);
        EXPECT_EQ(parsed.is_discarded(), !c.parses);
        EXPECT_EQ(refusedBy, c.parses ? "unset" : bound);
        EXPECT_EQ(jsontext::refusal(c.text), c.parses ? "" : bound);
        try {
            EXPECT_EQ(jsontext::parse<nlohmann::json>(c.text).is_array(), c.parses);
        } catch (const client::Error& e) {
            EXPECT_FALSE(c.parses);
            EXPECT_EQ(e.what(), bound);
        }
    }
}
