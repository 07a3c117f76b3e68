#pragma once
// The local pages browser mode shows in place of the portal: the connecting page and the reconnect page. Both
// carry the background picture inline, so the engine needs neither network nor file access to show them.

#include "client/core/clientexport.h"

#include <QString>

namespace client::browser {

// The page template: {TITLE}, {BACKGROUNDIMAGE} and {MESSAGE} are replaced, "{{" and "}}" become single
// braces.
extern const char* const PAGE_BASE_TEMPLATE;

// Standard Base64 of the whole file. Throws client::Error when it cannot be read.
QString imageEncode(const QString& path);

// The template with its placeholders filled (values go in as they are, without escaping).
QString fillPage(const QString& title, const QString& image, const QString& message);

// The connecting page. Reads the background picture anew; throws client::Error without it.
KVMR_CLIENT_EXPORT QString PAGE_CONNECTING();

// The reconnect page announcing the next attempt in `time` seconds. Throws like PAGE_CONNECTING.
QString PAGE_CONNECTING_TIMEOUT(long long time);

// The messages of the two pages.
KVMR_CLIENT_EXPORT QString connectingMessage();
KVMR_CLIENT_EXPORT QString reconnectMessage(long long time);

// A local page with `message`. When the picture cannot be read, throws, or with `withoutPictureOnError`
// logs the failure and answers the page without the picture, so a view's cycle can go on.
KVMR_CLIENT_EXPORT QString localPage(const QString& message, bool withoutPictureOnError);

} // namespace client::browser
