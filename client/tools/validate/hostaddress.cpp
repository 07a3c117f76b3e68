/*
 * Validates host addresses, host sockets and host names. Each constructor checks the value's
 * character count against a length range, then matches it against a pattern compiled once into a
 * function-local static. On the first failed test it throws client::Error with the formatted
 * message. HostSocket reuses HostAddress's protected checking constructor, passing its own pattern
 * and its own upper limit.
 */
#include "client/tools/validate/hostaddress.h"

#include "client/core/error.h"
#include "client/tools/validate/pattern.h"

namespace client::validate {

namespace {
const char* const ADDRESS_LENGTH = "The host address must contain from {} to {} characters";
const char* const ADDRESS_PATTERN = "The address must contain IP or domain address";
const char* const NAME_LENGTH = "The hostname must contain from {} to {} characters";
const char* const NAME_PATTERN =
    "The hostname must contain ASCII letters a through z, the digits 0 through 9, and "
    "the hyphen-minus character ('-').";

const QRegularExpression& addressPattern() {
    static const QRegularExpression pattern = anchoredPattern(HostAddress::REGEXP);
    return pattern;
}

const QRegularExpression& socketPattern() {
    static const QRegularExpression pattern = anchoredPattern(HostSocket::REGEXP);
    return pattern;
}
} // namespace

HostAddress::HostAddress(const QString& value) : HostAddress(value, addressPattern(), LENGTH_MAX) {}

// Length is tested before the pattern, so an overlong value gets the length message. The lower
// bound is always HostAddress's 3; only the upper one varies, 100 here and 105 for HostSocket.
HostAddress::HostAddress(const QString& value, const QRegularExpression& pattern, int lengthMax)
    : value_(value) {
    const int length = characterCount(value_);
    if (length < LENGTH_MIN || length > lengthMax)
        throw Error(message(ADDRESS_LENGTH, {LENGTH_MIN, lengthMax}));
    if (!matches(pattern, value_)) throw Error(message(ADDRESS_PATTERN));
}

HostSocket::HostSocket(const QString& value) : HostAddress(value, socketPattern(), LENGTH_MAX) {}

HostName::HostName(const QString& value) : value_(value) {
    // With case ignored, the lower-case pattern also accepts upper-case letters.
    static const QRegularExpression pattern = anchoredPattern(REGEXP, /*ignoreCase=*/true);
    const int length = characterCount(value_);
    if (length < LENGTH_MIN || length > LENGTH_MAX)
        throw Error(message(NAME_LENGTH, {LENGTH_MIN, LENGTH_MAX}));
    if (!matches(pattern, value_)) throw Error(message(NAME_PATTERN));
}

} // namespace client::validate
