/*
 * Opens a help URL with the desktop's handler only after a strict parse shows a host and an http
 * or https scheme.
 */
#include "client/app/helplink.h"

#include "client/core/log.h"

#include <QDesktopServices>
#include <QUrl>

namespace client {

bool getHelp(const QString& url) {
    const QUrl link(url, QUrl::StrictMode);
    // Lower-cased, so "HTTPS" passes.
    const QString scheme = link.scheme().toLower();
    if (!link.isValid() || link.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        logger().warning("Help link refused: only http and https pages are opened");
        return false;
    }
    return QDesktopServices::openUrl(link);
}

} // namespace client
