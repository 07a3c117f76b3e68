#include "webkitpage.h"

#include "networkaccessmanager.h"

#include "client/core/log.h"
#include "client/core/redact.h"

#include <QNetworkRequest>
#include <QWebFrame>

namespace client::browser {

KelvamoorWebKitPage::KelvamoorWebKitPage(QObject* parent) : QWebPage(parent) {}

bool KelvamoorWebKitPage::acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                                  NavigationType type) {
    if (!NetworkAccessManager::isConnectionLink(request.url()))
        return QWebPage::acceptNavigationRequest(frame, request, type);
    if (frame && frame == mainFrame() &&
        (type == NavigationTypeLinkClicked || type == NavigationTypeFormSubmitted))
        Q_EMIT connectionLinkFollowed(request.url());
    else
        logger().warning("Connection link refused, not a navigation of the main frame: %s",
                         redact::url(request.url().toString().toStdString()));
    // Never loaded: the engine knows no such protocol and would show the link on its error page.
    return false;
}

} // namespace client::browser
