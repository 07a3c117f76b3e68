#pragma once
// Hexadecimal MD5 and SHA-256 digests, digits of either case. Making an object only checks the value.

#include <QString>

namespace client::validate {

class MD5 {
  public:
    static inline const QString REGEXP = QStringLiteral("[0-9a-fA-F]{32}");
    static constexpr int LENGTH_MIN = 32;
    static constexpr int LENGTH_MAX = 32;

    explicit MD5(const QString& value); // throws client::Error
};

class SHA256 {
  public:
    static inline const QString REGEXP = QStringLiteral("[0-9a-fA-F]{64}");
    static constexpr int LENGTH_MIN = 64;
    static constexpr int LENGTH_MAX = 64;

    explicit SHA256(const QString& value); // throws client::Error
};

} // namespace client::validate
