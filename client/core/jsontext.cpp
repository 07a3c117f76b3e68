/*
 * Reports why outside JSON is refused, without building any value or quoting the text. Also
 * supplies the helpers that the parse templates share: the bracket-depth scan, the texts of both
 * bounds and the parse error a raw NUL gets. `refusal` runs the depth scan first, then a counting
 * parse that keeps only where parsing stopped.
 */
#include "client/core/jsontext.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace client::jsontext {

namespace {

// Reads a text as the parser does, counting its values and building none of them: how far it parses.
class Check : public detail::Counted<nlohmann::detail::json_sax_acceptor<nlohmann::json>> {
  public:
    // `size_` is the text's length, so a stop byte past it means the text ran out before its JSON
    // did.
    explicit Check(size_t size) : size_(size) {}

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // The exception's own text quotes the text it stopped at: only the position may be shown.
        if (const auto* stopped = dynamic_cast<const nlohmann::json::parse_error*>(&e))
            why_ = stopped->byte > size_ ? "the text ends before its JSON does"
                                         : "parsing stopped at byte " + std::to_string(stopped->byte);
        else
            why_ = "a number is out of range"; // beyond a double's range ("1e400")
        return false;
    }

    // The value past MAX_VALUES stops the parser through Counted without calling parse_error, so
    // the bound is checked first.
    std::string why() const { return tooMany() ? tooManyValuesText() : why_; }

  private:
    size_t size_;
    std::string why_;
};

} // namespace

bool nestsTooDeep(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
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

namespace detail {

nlohmann::detail::parse_error nulError(std::string_view text, std::size_t at) {
    nlohmann::detail::position_t position;
    // Positions are one-based, as saxParse reports them: a NUL at index 7, just after {"a":1},
    // gives byte 8.
    position.chars_read_total = at + 1;
    const std::size_t lineStart = text.rfind('\n', at);
    position.lines_read = size_t(std::count(text.begin(), text.begin() + at, '\n'));
    position.chars_read_current_line = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
    return nlohmann::detail::parse_error::create(
        101, position,
        "syntax error while parsing value - invalid literal; last read: '<U+0000>'; expected end of input",
        nullptr);
}

} // namespace detail

std::string tooDeepText() {
    return "JSON nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
}

std::string tooManyValuesText() {
    return "JSON of more than " + std::to_string(MAX_VALUES) + " values";
}

std::string refusal(std::string_view text) {
    if (nestsTooDeep(text)) return tooDeepText();
    Check check(text.size());
    detail::saxParse<nlohmann::json>(text, check);
    return check.why();
}

} // namespace client::jsontext
