#include "webenginepage.h"

#include "webengineprofile.h"

#include "client/browser/handover.h"
#include "client/browser/mainwindow.h"
#include "client/browser/userinput.h"
#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/redact.h"
#include "client/core/textforms.h"

#include <QWebEngineCertificateError>
#include <QWebEngineHistory>

#include <utility>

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

KelvamoorWebEnginePage::KelvamoorWebEnginePage(MainWindow* parent, UserInput& input)
    : QWebEnginePage(new KelvamoorWebEngineProfile(parent), parent), input_(input) {
    // Once loaded, whatever the page does is its own.
    connect(this, &QWebEnginePage::loadFinished, this, [this] { byUser_ = false; });
    connect(&input_, &UserInput::pressed, this, [this] { activation_.grant(document_); });
}

bool KelvamoorWebEnginePage::certificateError(const QWebEngineCertificateError& error) {
    logger().warning("SSL certificate error: %s", error.errorDescription());
    return false;
}

bool KelvamoorWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // A press carries through the server's redirects of the navigation it started, up to the document that
    // navigation brings, which adds or moves to an entry of the history before any script of it runs.
    // Whatever that document does is its own, though the engine reports its script's navigation while it
    // loads as a redirect too. Any other navigation of the main frame is new, and the user's only when it
    // follows their own input: the engine gives scripts' and meta refreshes' navigations the same types as
    // the user's, and the view's own loads are never the user's.
    if (isMainFrame && type != NavigationTypeRedirect) {
        byUser_ = type != NavigationTypeTyped && activation_.use(document_);
        entries_ = entries();
    } else if (isMainFrame && byUser_ && entries() != entries_) {
        byUser_ = false;
    }
    if (isConnectionLink(url)) {
        const std::string shown = redact::url(url.toString().toStdString());
        if (!isMainFrame) {
            refusals_.warning("Connection link refused, not a navigation of the main frame: " + shown);
            return false;
        }
        auto* links = static_cast<KelvamoorWebEngineProfile*>(profile());
        if (!byUser_) {
            refusals_.warning("Connection link refused, not started by the user: " + shown);
        } else if (!links->handOver().refused(url.toString())) {
            // One input, one hand-over: the return to the portal and whatever the portal then does are not
            // the user's.
            byUser_ = false;
            links->allowConnectionLink(url);
            return true;
        }
        refused_ = true;
        return false;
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

std::pair<int, int> KelvamoorWebEnginePage::entries() {
    return {history()->count(), history()->currentItemIndex()};
}

bool KelvamoorWebEnginePage::takeRefusal() {
    return std::exchange(refused_, false);
}

void KelvamoorWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                                      int lineNumber, const QString& sourceID) {
    // The page's words: no line break of theirs may start a record of its own.
    logger().debug("js: %s (%s:%s)", text::printable(redact::urls(message.toStdString())),
                   text::printable(redact::urls(sourceID.toStdString())), lineNumber);
}

} // namespace client::browser
