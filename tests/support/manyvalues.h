#pragma once
// A broker reply of 20 million empty objects, {"result": [{}, {}, ...]}: 57 MiB of text, under the byte cap
// on a reply, that would be gigabytes as a parsed tree. The test broker makes it as it sends it, so the
// broker stays small.

#include <nlohmann/json.hpp>

namespace kvmr::test {

inline constexpr long long MANY_VALUES = 20'000'000;

// The test broker's reply (broker.py, "many").
inline nlohmann::json manyValuesReply() {
    return {{"many", {{"head", R"({"result": [)"}, {"item", "{}"}, {"count", MANY_VALUES}, {"tail", "]}"}}}};
}

} // namespace kvmr::test
