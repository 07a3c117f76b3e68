#include "client/core/jsontext.h"
#include "client/core/valuecounter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace jsontext = client::jsontext;
using Verdict = jsontext::ValueCounter::Verdict;

namespace {

// A list of `count` copies of `item`; the list itself is one value more.
std::string listOf(const std::string& item, long long count) {
    std::string text = "[";
    text.reserve(size_t(count) * (item.size() + 1) + 2);
    for (long long i = 0; i < count; ++i)
        text += (i ? "," : "") + item;
    return text + "]";
}

// A counter fed `text` in pieces of `piece` bytes.
jsontext::ValueCounter fedInPieces(std::string_view text, size_t piece) {
    jsontext::ValueCounter counter;
    for (size_t at = 0; at < text.size(); at += piece)
        counter.feed(text.substr(at, piece));
    return counter;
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

// The counter counts as the parser does, wherever the text is cut; at the first byte that cannot be JSON it
// stops, and the parser refuses such a text as well.
TEST(ValueCounter, CountsWhatTheParserCountsInAnyPieces) {
    const struct {
        std::string text;
        long long values;
        Verdict verdict;
    } cases[] = {
        {R"({"a":1,"b":[true,false,null],"c":{}})", 7, Verdict::Counting}, // keys are no values
        {R"([{"a":{"b":"c"}},"d",[]])", 6, Verdict::Counting},
        {R"({"k\"ey":"va\\l\"ue}","\u00e9\/":"x\n\t{[","[":"]"})", 4, Verdict::Counting},
        {"[-0,0.5,-12.5e+3,1E9,10,0e-1]", 7, Verdict::Counting},
        {" \t[ 1 ,\r\n2 ] \n", 3, Verdict::Counting},
        {"\xEF\xBB\xBF[\"\xC3\xA9\"]", 2, Verdict::Counting},
        {std::string(256, '[') + std::string(256, ']'), 256, Verdict::Counting},
        {"<html>[1,2]</html>", 0, Verdict::NotJson},
        {"[1,2]<html>", 3, Verdict::NotJson},
        {R"({"a" 1})", 1, Verdict::NotJson},
        {R"({"a":1,})", 2, Verdict::NotJson},
        {"[01]", 2, Verdict::NotJson},
        {"[1.]", 1, Verdict::NotJson},
        {"[tru]", 1, Verdict::NotJson},
        {R"(["\q"])", 1, Verdict::NotJson},
        {R"(["\u12x4"])", 1, Verdict::NotJson},
        {"[\"a\x01\"]", 1, Verdict::NotJson},
        {std::string(257, '['), 257, Verdict::TooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(jsontext::refusal(c.text).empty(), c.verdict == Verdict::Counting);
        for (size_t piece : {c.text.size(), size_t(1)}) {
            const auto counter = fedInPieces(c.text, piece);
            EXPECT_EQ(counter.values(), c.values) << "in pieces of " << piece;
            EXPECT_EQ(counter.verdict(), c.verdict) << "in pieces of " << piece;
        }
        for (size_t cut = 1; cut < c.text.size(); ++cut) {
            jsontext::ValueCounter counter;
            counter.feed(std::string_view(c.text).substr(0, cut));
            counter.feed(std::string_view(c.text).substr(cut));
            EXPECT_EQ(counter.values(), c.values) << "cut at " << cut;
            EXPECT_EQ(counter.verdict(), c.verdict) << "cut at " << cut;
        }
    }
}

// A text at the bound is counted to its end; one value more is refused at the byte that passes it.
TEST(ValueCounter, RefusesOneValuePastTheBound) {
    const long long max = jsontext::MAX_VALUES;
    const std::string members = listOf(R"({"key":"v"})", (max - 2) / 2);
    const struct {
        std::string text;
        Verdict verdict;
        long long stoppedAt;
    } cases[] = {
        {listOf("0", max - 1), Verdict::Counting, 0},
        {listOf("0", max), Verdict::TooMany, 2 * max + 1}, // the closing "]" ends the last number
        {"[" + members + "]", Verdict::Counting, 0},
        {"[0," + members + "]", Verdict::TooMany, (long long)members.size() + 1}, // at the last "v"'s end
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(4096), size_t(7)}) {
            const auto counter = fedInPieces(c.text, piece);
            EXPECT_EQ(counter.verdict(), c.verdict) << c.text.substr(0, 20) << " in pieces of " << piece;
            if (c.verdict == Verdict::Counting) {
                EXPECT_EQ(counter.values(), max);
                EXPECT_EQ(counter.refusal(), "");
            } else {
                EXPECT_EQ(counter.stoppedAt(), c.stoppedAt);
                EXPECT_EQ(counter.refusal(), "stopped at byte " + std::to_string(c.stoppedAt) +
                                                 ", JSON of more than 2000000 values");
            }
        }
    }
}

// The tree is built as nlohmann's own builder builds it: members in the order they came, a repeated key
// kept where it first came with its last value, whether the object is small enough to be searched member by
// member or large enough to be indexed, and at any depth.
TEST(JsonText, BuildsTheTreeAsNlohmannDoes) {
    std::string many = "{";
    for (int i = 0; i < 300; ++i)
        many += (i ? "," : "") + ("\"k" + std::to_string(i % 97) + "\":") +
                (i % 5 ? std::to_string(i)
                       : "{\"n\":[" + std::to_string(i) + "],\"n\":" + std::to_string(i) + "}");
    many += "}";
    const std::string texts[] = {
        R"({"b":1,"a":2,"b":3})",
        R"({"z":1,"y":2,"x":3,"w":4,"v":5,"u":6,"t":7,"s":8,"r":9,"z":10,"q":11,"s":{"a":1,"a":[2]}})",
        R"([{"a":{"a":{"a":1,"a":2}}},{"":0,"":1},[],{}])",
        R"({"\u0041":1,"A":2,"é":3,"\u00e9":4})",
        many,
        "[" + many + "," + many + "]",
        R"("text")",
        "12.5",
        "null",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_EQ(jsontext::parse<nlohmann::ordered_json>(text).dump(),
                  nlohmann::ordered_json::parse(text).dump());
        EXPECT_EQ(jsontext::parseOrDiscarded<nlohmann::ordered_json>(text).dump(),
                  nlohmann::ordered_json::parse(text).dump());
        EXPECT_EQ(jsontext::parse<nlohmann::json>(text), nlohmann::json::parse(text));
    }
    // A text that is no JSON fails with nlohmann's own exception, where its parser stops.
    for (const std::string text : {"{\"a\":1,}", "[1,2", "{\"a\" 1}", "[1] x"}) {
        SCOPED_TRACE(text);
        std::string own;
        try {
            own = nlohmann::ordered_json::parse(text).dump();
        } catch (const nlohmann::json::parse_error& e) {
            own = e.what();
        }
        try {
            (void)jsontext::parse<nlohmann::ordered_json>(text);
            ADD_FAILURE() << "parsed";
        } catch (const nlohmann::json::parse_error& e) {
            EXPECT_EQ(e.what(), own);
        }
        EXPECT_TRUE(jsontext::parseOrDiscarded<nlohmann::ordered_json>(text).is_discarded());
    }
}

// JSON holds no raw NUL, while nlohmann's parser takes one for the end of the text: wherever one stands,
// every way in refuses the text as other text that is no JSON, at the NUL, and the counter stops there too.
TEST(JsonText, ARawNulIsNoJson) {
    using namespace std::string_literals;
    const std::string texts[] = {
        "\0{\"a\":1}"s, "{\"a\":\0 1}"s, "[1,2,\0"s, "{\"a\":\"x\0y\"}"s,   "{\"a\":1}\0<html>not json"s,
        "{\"a\":1}\0"s, "[1] \n\0"s,     "12\0"s,    "\xEF\xBB\xBFnull\0"s,
    };
    for (const auto& text : texts) {
        const size_t nul = text.find('\0');
        SCOPED_TRACE("NUL at " + std::to_string(nul) + " of " + std::to_string(text.size()));
        const std::string stopped = "parsing stopped at byte " + std::to_string(nul + 1);
        EXPECT_EQ(jsontext::refusal(text), stopped);
        EXPECT_TRUE(jsontext::parseOrDiscarded<nlohmann::ordered_json>(text).is_discarded());
        EXPECT_TRUE(jsontext::parseOrDiscarded<nlohmann::json>(text).is_discarded());
        try {
            (void)jsontext::parse<nlohmann::ordered_json>(text);
            ADD_FAILURE() << "parsed";
        } catch (const nlohmann::json::parse_error& e) {
            EXPECT_EQ(e.byte, nul + 1);
        }
        EXPECT_THROW((void)jsontext::parse<nlohmann::json>(text), nlohmann::json::parse_error);
        for (size_t piece : {text.size(), size_t(1)}) {
            const auto counter = fedInPieces(text, piece);
            EXPECT_EQ(counter.verdict(), Verdict::NotJson) << "in pieces of " << piece;
            EXPECT_EQ(counter.stoppedAt(), (long long)nul + 1) << "in pieces of " << piece;
        }
    }
}
