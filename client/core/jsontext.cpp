#include "client/core/jsontext.h"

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

} // namespace client::jsontext
