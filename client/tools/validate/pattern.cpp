/*
 * Helpers the validators share: whole-string regular-expression matching, length in code points,
 * and translated messages whose numeric placeholders are filled in.
 */
#include "client/tools/validate/pattern.h"

#include <libintl.h>

namespace client::validate {

QRegularExpression anchoredPattern(const QString& regexp, bool ignoreCase) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignoreCase) options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression("^" + regexp + "$", options);
}

bool matches(const QRegularExpression& pattern, const QString& value) {
    return pattern.match(value).hasMatch();
}

int characterCount(const QString& value) {
    // toUcs4 merges each surrogate pair into one value, so a character outside the Basic
    // Multilingual Plane counts 1 here while QString::size gives 2.
    return int(value.toUcs4().size());
}

std::string message(const char* text, std::initializer_list<int> numbers) {
    std::string out = ::gettext(text);
    size_t from = 0;
    for (int number : numbers) {
        size_t at = out.find("{}", from);
        if (at == std::string::npos) break;
        const std::string digits = std::to_string(number);
        // The search resumes after the inserted digits, so they are never scanned again. Extra
        // numbers are ignored and extra {} are left as they are; "{} of {}" with {3, 10} gives "3
        // of 10".
        out.replace(at, 2, digits);
        from = at + digits.size();
    }
    return out;
}

} // namespace client::validate
