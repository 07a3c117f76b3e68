// Texts at the bounds on a reply (its bytes, its values, its nesting) in every shape of a small grammar, each
// read in a child process whose peak memory is held under a ceiling and whose processor time is held to a
// multiple of what a linear reading of the same text takes in it: an object of a million keys once took
// twenty minutes to parse, since the order-keeping tree walked its members for each new key.
#include "jsonshapes.h"

#include "client/core/bounds.h"
#include "client/core/jsontext.h"
#include "client/core/redact.h"
#include "client/core/valuecounter.h"
#include "support/childrun.h"
#include "support/tableparts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <vector>

namespace jsontext = client::jsontext;
using kvmr::test::JsonShape;

namespace {

const long long kMax = jsontext::MAX_VALUES;

const JsonShape kShapes[] = {
    {"a million keys", 1'000'000},
    {"keys up to the value bound", kMax - 1},
    {"300 000 keys of long texts", 300'000, 0, 1, 200},
    {"objects of many keys in a list", 19'998, 100},
    {"numbers up to the value bound", 0, kMax - 1},
    {"objects of many keys down to the depth bound", 7'800, 0, jsontext::MAX_DEPTH},
    {"long keys alike but for their end", 30'000, 0, 1, 0, 2'000},
    {"one key repeated up to the value bound", kMax - 1, 0, 1, 0, 0, true},
    {"long texts", 60, 0, 1, 1'000'000},
};

const JsonShape* shapeNamed(const std::string& name) {
    for (const auto& shape : kShapes)
        if (name == shape.name) return &shape;
    return nullptr;
}

// Every way reads a text of these shapes here in under 5 times the reference; the builder that walked an
// object's members for every key took 17 times it for the deepest shape, 21 for objects in a list, and
// minutes or over a hundred times it for the objects of many keys.
constexpr double kTimesTheReference = 10;

} // namespace

// One shape, read by every way a reply is: the counter as it arrives, the refusal's check, both trees, and
// the masked copies for the log.
TEST(JsonBounds, Case) {
    if (!kvmr::test::inChild()) GTEST_SKIP() << "runs in a child of JsonBounds.EveryShapeIsReadInLinearTime";
    const JsonShape* shape = shapeNamed(kvmr::test::childCase());
    ASSERT_TRUE(shape);
    const std::string text = kvmr::test::jsonText(*shape);
    ASSERT_LE((long long)text.size(), client::BROKER_REPLY_MAX_BYTES);
    ASSERT_LE(shape->values(), kMax);
    ASSERT_LE(shape->nesting(), jsontext::MAX_DEPTH);

    // The reference is measured on either side of the reading, the larger taken: a moment of load on the
    // machine lands in one of them. The first is told at once, for a reading that does not end.
    const double before = kvmr::test::referenceSeconds(text);
    kvmr::test::reportCost("reference", before);
    const double start = kvmr::test::processCpuSeconds();
    {
        jsontext::ValueCounter counter;
        EXPECT_EQ(counter.feed(text), jsontext::ValueCounter::Verdict::Counting);
        EXPECT_EQ(counter.values(), shape->values());
        EXPECT_EQ(jsontext::refusal(text), "");
        {
            const auto plain = jsontext::parse<nlohmann::json>(text);
            EXPECT_FALSE(plain.empty());
        }
        const auto ordered = jsontext::parse<nlohmann::ordered_json>(text);
        // What the top holds: the next level beside the members, the list's items, or the members.
        const long long distinct = shape->sameKey ? 1 : shape->members;
        EXPECT_EQ((long long)ordered.size(), shape->depth > 1   ? distinct + 1
                                             : shape->items > 0 ? shape->items
                                                                : distinct);
        EXPECT_GT(client::redact::maskedDump(ordered).size(), 0u);
        EXPECT_EQ(client::redact::json(ordered).size(), ordered.size());
    }
    kvmr::test::reportCost("reading", kvmr::test::processCpuSeconds() - start);
    kvmr::test::reportCost("reference", std::max(before, kvmr::test::referenceSeconds(text)));
}

// Each shape takes under 4 s of processor time and 450 MiB here.
TEST(JsonBounds, EveryShapeIsReadInLinearTime) {
    const std::vector<JsonShape> shapes(std::begin(kShapes), std::end(kShapes));
    for (const auto& shape : kvmr::test::rowsOfThisPart(shapes)) {
        SCOPED_TRACE(shape.name);
        const auto run =
            kvmr::test::runChild("JsonBounds.Case", shape.name, kvmr::test::memoryBoundMiB(2048), 120);
        const double reading = run.cost("reading"), reference = run.cost("reference");
        RecordProperty(std::string(shape.name) + " CPU s", std::to_string(reading));
        RecordProperty(std::string(shape.name) + " reference CPU s", std::to_string(reference));
        RecordProperty(std::string(shape.name) + " peak MiB", std::to_string(run.peakMiB()));
        EXPECT_TRUE(run.passed()) << run.text();
        EXPECT_LT(reading, kTimesTheReference * reference) << run.text();
        EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(800)) << run.text();
        std::printf("%-50s %6.2f s of CPU, %4.1f times the reference, %5lld MiB\n", shape.name, reading,
                    reading / reference, run.peakMiB());
    }
}
