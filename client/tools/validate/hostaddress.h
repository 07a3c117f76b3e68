#pragma once
// Host address (IPv4 or domain), host address with an optional port, and a single-label host name.
// The constants serve input fields as they are; making an object checks a value and keeps it.
// Constructors throw client::Error with the user-facing message of the failed test.

#include "client/tools/validate/domain.h"
#include "client/tools/validate/int.h"
#include "client/tools/validate/ipaddress.h"

class QRegularExpression;

namespace client::validate {

class HostAddress {
  public:
    static inline const QString REGEXP = "(" + IPAddressV4::REGEXP + "|" + Domain::REGEXP + ")";
    static constexpr int LENGTH_MIN = 3;
    static constexpr int LENGTH_MAX = 100;

    explicit HostAddress(const QString& value);
    const QString& toString() const { return value_; }

  protected:
    HostAddress(const QString& value, const QRegularExpression& pattern, int lengthMax);

  private:
    QString value_;
};

class HostSocket : public HostAddress {
  public:
    static inline const QString REGEXP = HostAddress::REGEXP + "(:" + UINT16::REGEXP + ")?";
    // The colon is not counted.
    static constexpr int LENGTH_MAX = HostAddress::LENGTH_MAX + UINT16::LENGTH_MAX;

    explicit HostSocket(const QString& value);
};

// Validate hostname according to RFC1123 (one label; case ignored).
class HostName {
  public:
    static inline const QString REGEXP = QStringLiteral("[0-9a-z][-0-9a-z]*(?<!-)");
    static constexpr int LENGTH_MIN = 1;
    static constexpr int LENGTH_MAX = 255;

    explicit HostName(const QString& value);
    const QString& toString() const { return value_; }

  private:
    QString value_;
};

} // namespace client::validate
