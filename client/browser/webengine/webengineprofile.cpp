/*
 * Builds the page's profile: an in-memory HTTP cache, one handler per connection-link scheme, and
 * the single-use allowance for the link let through.
 */
#include "webengineprofile.h"

#include "webengineurlschemehandler.h"

#include "client/browser/mainwindow.h"
#include "client/core/config.h"

namespace client::browser {

KelvamoorWebEngineProfile::KelvamoorWebEngineProfile(MainWindow* parent) : QWebEngineProfile(parent) {
    setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    const auto& schemes = config().URL_SCHEMES;
    for (const std::string& scheme : {schemes.first, schemes.second})
        installUrlSchemeHandler(QByteArray::fromStdString(scheme),
                                new KelvamoorWebEngineUrlSchemeHandler(parent, this));
}

bool KelvamoorWebEngineProfile::takeConnectionLink(const QUrl& url) {
    // An empty allowance never matches, even an empty url; a match clears it, so a second request
    // for the same link fails.
    if (allowed_.isEmpty() || allowed_ != url) return false;
    allowed_.clear();
    return true;
}

} // namespace client::browser
