#pragma once
// How the web views write URLs into the log: a connection link's path holds its ticket and scrambler, so only
// its scheme and host are shown.

#include <QString>

class QUrl;

namespace client::browser {

QString urlForLog(const QUrl& url);

} // namespace client::browser
