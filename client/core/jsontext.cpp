#include "client/core/jsontext.h"

#include <nlohmann/json.hpp>

namespace client::jsontext {

bool nestsTooDeep(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::string tooDeepText() {
    return "JSON nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
}

std::string refusal(const std::string& text) {
    if (nestsTooDeep(text)) return tooDeepText();
    try {
        const auto parsed = nlohmann::json::parse(text);
        (void)parsed;
        return {};
    } catch (const nlohmann::json::parse_error& e) {
        // e.what() quotes the text it stopped at: only the position may be shown.
        if (e.byte > text.size()) return "the text ends before its JSON does";
        return "parsing stopped at byte " + std::to_string(e.byte);
    } catch (const nlohmann::json::exception&) {
        // A number beyond a double's range ("1e400"); the text quotes the number.
        return "a number is out of range";
    }
}

} // namespace client::jsontext
