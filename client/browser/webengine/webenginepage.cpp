#include "webenginepage.h"

#include "webengineprofile.h"

#include "client/browser/mainwindow.h"
#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/redact.h"

#include <QWebEngineCertificateError>

namespace client::browser {

namespace {

bool isConnectionLink(const QUrl& url) {
    const std::string scheme = url.scheme().toLower().toStdString();
    const auto& schemes = config().URL_SCHEMES;
    return scheme == schemes.first || scheme == schemes.second;
}

// The local pages are set as HTML under a base URL of the scheme "page".
bool isLocalPage(const QUrl& url) {
    return url.scheme() == QLatin1String("page") || url.scheme() == QLatin1String("data");
}

} // namespace

KelvamoorWebEnginePage::KelvamoorWebEnginePage(MainWindow* parent)
    : QWebEnginePage(new KelvamoorWebEngineProfile(parent), parent) {}

bool KelvamoorWebEnginePage::certificateError(const QWebEngineCertificateError& error) {
    logger().warning("SSL certificate error: %s", error.errorDescription());
    return false;
}

bool KelvamoorWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isConnectionLink(url)) {
        const bool byUser = type == NavigationTypeLinkClicked || type == NavigationTypeFormSubmitted ||
                            type == NavigationTypeRedirect;
        if (!isMainFrame || !byUser) {
            logger().warning("Connection link refused, not a navigation of the main frame: %s",
                             redact::url(url.toString().toStdString()));
            return false;
        }
        static_cast<KelvamoorWebEngineProfile*>(profile())->allowConnectionLink(url);
        return true;
    }
    // A local page means nothing without the view's state and timer: the view starts over instead.
    if (isMainFrame && (type == NavigationTypeBackForward || type == NavigationTypeReload) &&
        isLocalPage(url)) {
        logger().debug("History step onto a local page: the view starts over");
        Q_EMIT localPageRequested();
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

} // namespace client::browser
