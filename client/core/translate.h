#pragma once
// The translation of user-visible texts.

#include <QString>

namespace client {

// QCoreApplication::translate without disambiguation: the installed translation, else `phrase` itself.
QString translate(const char* context, const char* phrase);

} // namespace client
