/*
 * Checks digest texts: each constructor compiles its pattern once, through anchoredPattern, into a
 * function-local static and throws client::Error when the value does not match.
 */
#include "client/tools/validate/hash.h"

#include "client/core/error.h"
#include "client/tools/validate/pattern.h"

namespace client::validate {

MD5::MD5(const QString& value) {
    static const QRegularExpression pattern = anchoredPattern(REGEXP);
    if (!matches(pattern, value)) throw Error(message("Failed Validate MD5"));
}

SHA256::SHA256(const QString& value) {
    static const QRegularExpression pattern = anchoredPattern(REGEXP);
    if (!matches(pattern, value)) throw Error(message("Failed Validate sha256"));
}

} // namespace client::validate
