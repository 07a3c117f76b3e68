// Time to parse one object of N distinct keys, the shape of a hostile broker reply, by each way a reply is
// read: the order-keeping tree (replies, files), the plain tree, and nlohmann's own tree builder (the way
// replies were read before, whose key lookup walks the object), which is left out past --own keys.
//
//   bench-json-parse [--own N] [N ...]

#include "client/core/jsontext.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string objectOf(long long keys) {
    std::string text = "{";
    for (long long i = 0; i < keys; ++i) {
        if (i) text += ',';
        text += "\"k" + std::to_string(i) + "\":0";
    }
    return text + "}";
}

template <typename Parse> double seconds(Parse&& parse) {
    const auto start = std::chrono::steady_clock::now();
    parse();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Json> bool ownBuilder(const std::string& text) {
    Json value;
    client::jsontext::detail::Counted<nlohmann::detail::json_sax_dom_parser<Json>> builder(value, false);
    return Json::sax_parse(text.data(), text.data() + text.size(), &builder) && value.size() > 0;
}

} // namespace

int main(int argc, char** argv) {
    long long ownUpTo = 100'000;
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--own") && i + 1 < argc)
            ownUpTo = std::atoll(argv[++i]);
        else
            sizes.push_back(std::atoll(argv[i]));
    }
    if (sizes.empty()) sizes = {10'000, 100'000, 300'000, 1'000'000};
    std::printf("%10s %10s %14s %14s %14s\n", "keys", "MB", "ordered (s)", "plain (s)", "own (s)");
    for (long long keys : sizes) {
        const std::string text = objectOf(keys);
        namespace jsontext = client::jsontext;
        const double ordered = seconds([&] { jsontext::parse<nlohmann::ordered_json>(text); });
        const double plain = seconds([&] { jsontext::parse<nlohmann::json>(text); });
        std::string own = "-";
        if (keys <= ownUpTo) own = std::to_string(seconds([&] { ownBuilder<nlohmann::ordered_json>(text); }));
        std::printf("%10lld %10.1f %14.3f %14.3f %14s\n", keys, double(text.size()) / 1e6, ordered, plain,
                    own.c_str());
    }
    return 0;
}
