#pragma once
// Broker reply bodies that do not parse, each with a secret inside: what neither broker client may show.

#include "support/secrets.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kvmr::test {

struct UnparsedBody {
    const char* what;
    nlohmann::json route; // the test broker's reply
    std::string shown;    // what the error text says of it instead
};

inline std::vector<UnparsedBody> unparsedBodies() {
    const std::string& secret = secrets::REPLY_SECRET;
    // A log-in reply up to the middle of its token.
    const std::string head = R"({"result": "ok", "token": ")" + secret;
    const std::string cut = head;
    const std::string trailing = R"({"tokEn": ")" + secret + "\"}}";
    const std::string deep = head + R"(", "x": )" + std::string(300, '[') + std::string(300, ']') + "}";
    // One Latin-1 byte (0xE9) in the token: the whole reply is no UTF-8 (the parser stops a byte past it).
    const std::string latin1 = head + "\xe9\"}";
    const std::string html = "<html>" + secret + "</html>";
    // A number beyond a double's range: the parser's own text would quote it.
    const std::string huge = R"({"result": "ok", "token": ")" + secret + R"(", "n": 1e400})";
    auto raw = [](const std::string& body) { return nlohmann::json{{"status", 200}, {"body", body}}; };
    auto bytes = [](const std::string& body) {
        std::string b64;
        static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < body.size(); i += 3) {
            const unsigned n = (unsigned char)body[i] << 16 |
                               (i + 1 < body.size() ? (unsigned char)body[i + 1] << 8 : 0) |
                               (i + 2 < body.size() ? (unsigned char)body[i + 2] : 0);
            b64 += digits[n >> 18 & 63];
            b64 += digits[n >> 12 & 63];
            b64 += i + 1 < body.size() ? digits[n >> 6 & 63] : '=';
            b64 += i + 2 < body.size() ? digits[n & 63] : '=';
        }
        return nlohmann::json{{"status", 200}, {"body_b64", b64}};
    };
    const auto size = [](const std::string& body) { return std::to_string(body.size()) + " bytes"; };
    return {
        {"cut short", raw(cut), "no JSON: " + size(cut) + ", the text ends before its JSON does"},
        {"trailing bytes", raw(trailing),
         "no JSON: " + size(trailing) + ", parsing stopped at byte " + std::to_string(trailing.size())},
        {"too deep", raw(deep), "no JSON: " + size(deep) + ", JSON nested deeper than 256 levels"},
        {"Latin-1 byte", bytes(latin1),
         "no JSON: " + size(latin1) + ", parsing stopped at byte " + std::to_string(head.size() + 2)},
        {"no JSON at all", raw(html), "no JSON: " + size(html) + ", parsing stopped at byte 1"},
        {"number too large", raw(huge), "no JSON: " + size(huge) + ", a number is out of range"},
    };
}

} // namespace kvmr::test
