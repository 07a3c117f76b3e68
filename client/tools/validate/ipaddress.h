#pragma once
// Dotted-decimal IPv4 address; a pattern part of the host-address forms.

#include "client/tools/validate/int.h"

namespace client::validate {

struct IPAddressV4 {
    static inline const QString REGEXP = "(" + UINT8::REGEXP + R"(\.){3})" + UINT8::REGEXP;
};

} // namespace client::validate
