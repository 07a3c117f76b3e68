#pragma once
// What every validator does with its pattern and messages.

#include <QRegularExpression>
#include <QString>

#include <string>

namespace client::validate {

// The pattern anchored at both ends ("$" also before a final line feed), with Unicode \d and \w.
QRegularExpression anchoredPattern(const QString& regexp, bool ignoreCase = false);

bool matches(const QRegularExpression& pattern, const QString& value);

// Length in characters (code points), not UTF-16 units.
int characterCount(const QString& value);

// The message from the default text domain, its "{}" placeholders filled with the given numbers in order.
std::string message(const char* text, std::initializer_list<int> numbers = {});

} // namespace client::validate
