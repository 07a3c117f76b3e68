#pragma once
// Unsigned 8-bit and 16-bit decimal numbers without leading zeros; pattern parts of the address forms.

#include <QString>

namespace client::validate {

struct UINT8 {
    static inline const QString REGEXP = QStringLiteral(R"(([\d]|[1-9][\d]|1[\d]{2}|2[0-4][\d]|25[0-5]))");
    static constexpr int LENGTH_MIN = 1;
    static constexpr int LENGTH_MAX = 3;
};

struct UINT16 {
    static inline const QString REGEXP = QStringLiteral(
        R"((6553[0-5]|655[0-2][\d]|65[0-4][\d]{2}|6[0-4][\d]{3}|[1-5][\d]{4}|[1-9][\d]{1,3}|[\d]))");
    static constexpr int LENGTH_MIN = 1;
    static constexpr int LENGTH_MAX = 5;
};

} // namespace client::validate
