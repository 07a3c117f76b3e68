#include "webenginepage.h"

#include "webengineprofile.h"

#include "client/browser/mainwindow.h"
#include "client/browser/userinput.h"
#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/redact.h"
#include "client/core/textforms.h"

#include <QRegularExpression>
#include <QWebEngineCertificateError>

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

// `text` with every URL in it masked: a console message may quote a connection link whole.
QString urlsMasked(const QString& text) {
    static const QRegularExpression url(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]*"));
    QString masked;
    int done = 0;
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        masked += text.midRef(done, match.capturedStart() - done);
        masked += redact::url(match.captured());
        done = match.capturedEnd();
    }
    return masked + text.midRef(done);
}

} // namespace

KelvamoorWebEnginePage::KelvamoorWebEnginePage(MainWindow* parent, UserInput& input)
    : QWebEnginePage(new KelvamoorWebEngineProfile(parent), parent), input_(input) {
    // A server redirect comes before its load finishes; whatever the page does once loaded is its own.
    connect(this, &QWebEnginePage::loadFinished, this, [this] { byUser_ = false; });
}

bool KelvamoorWebEnginePage::certificateError(const QWebEngineCertificateError& error) {
    logger().warning("SSL certificate error: %s", error.errorDescription());
    return false;
}

bool KelvamoorWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // A redirect carries on the navigation it redirects. Any other navigation of the main frame is new, and
    // the user's only when it follows their own input: the engine gives scripts' and meta refreshes'
    // navigations the same types as the user's, and the view's own loads are never the user's.
    if (isMainFrame && type != NavigationTypeRedirect) byUser_ = type != NavigationTypeTyped && input_.take();
    if (isConnectionLink(url)) {
        if (!isMainFrame) {
            logger().warning("Connection link refused, not a navigation of the main frame: %s",
                             redact::url(url.toString().toStdString()));
            return false;
        }
        if (!byUser_) {
            logger().warning("Connection link refused, not started by the user: %s",
                             redact::url(url.toString().toStdString()));
            refused_ = true;
            return false;
        }
        // One input, one hand-over: the return to the portal and whatever the portal then does are not the
        // user's.
        byUser_ = false;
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

bool KelvamoorWebEnginePage::takeRefusal() {
    return std::exchange(refused_, false);
}

void KelvamoorWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                                      int lineNumber, const QString& sourceID) {
    // The page's words: no line break of theirs may start a record of its own.
    logger().debug("js: %s (%s:%s)", text::printable(urlsMasked(message).toStdString()),
                   text::printable(urlsMasked(sourceID).toStdString()), lineNumber);
}

} // namespace client::browser
