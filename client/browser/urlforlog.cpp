/*
 * Turns a URL into log text, masking everything past the host for either configured
 * connection-link scheme.
 */
#include "client/browser/urlforlog.h"

#include "client/core/config.h"

#include <QUrl>

namespace client::browser {

QString urlForLog(const QUrl& url) {
    const auto& schemes = config().URL_SCHEMES;
    const std::string scheme = url.scheme().toLower().toStdString();
    if (scheme != schemes.first && scheme != schemes.second) return url.toString();
    // Scheme, host and port stay; path, query, fragment and user info give way to the mask.
    return url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo) +
           QStringLiteral("/*****");
}

} // namespace client::browser
