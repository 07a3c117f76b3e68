#pragma once
// Opens a help page with the desktop's handler for it.

#include <QString>

namespace client {

// Opens `url` (QDesktopServices::openUrl) when it is an http or https URL with a host, and answers whether it
// was opened. Any other URL (a file, a custom scheme, a malformed text) comes from outside and is refused
// with a warning in the log.
bool getHelp(const QString& url);

} // namespace client
