#pragma once
// Domain name: labels of at least two characters, the last one two to five lower-case letters.

#include <QString>

namespace client::validate {

struct Domain {
    static inline const QString REGEXP = QStringLiteral(R"(([a-z\d][-\w]+\.)*[a-z]{2,5})");
};

} // namespace client::validate
