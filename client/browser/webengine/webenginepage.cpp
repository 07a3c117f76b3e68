#include "webenginepage.h"

#include "webengineprofile.h"

#include "client/browser/handover.h"
#include "client/browser/mainwindow.h"
#include "client/browser/pagedialog.h"
#include "client/browser/userinput.h"
#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/redact.h"
#include "client/core/textforms.h"

#include <QRandomGenerator>
#include <QWebEngineCertificateError>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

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

// A text no page can know: the view's own script, in a world of its own that the page's scripts cannot reach,
// signs its reports with it, so a page writing the same words to its console speaks only for itself.
QString secretMark() {
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QStringLiteral("kelvamoor ") + QString::fromLatin1(bytes.toHex()) + QStringLiteral(": ");
}

} // namespace

KelvamoorWebEnginePage::KelvamoorWebEnginePage(MainWindow* parent, UserInput& input)
    : QWebEnginePage(new KelvamoorWebEngineProfile(parent), parent), input_(input),
      documentCreated_(secretMark() + QStringLiteral("document created")),
      documentLeaving_(secretMark() + QStringLiteral("document leaving")) {
    // The engine tells no document apart from the history or its load signals: a script's navigation is
    // typed as a redirect, a same-address navigation changes no history entry, and history.pushState
    // changes it as a new document does. A new document's own word, in order with its later navigations,
    // does tell: told as it is created, before any script of its own runs, and as it begins to navigate away
    // (its beforeunload, which the engine runs before it takes the navigation up).
    QWebEngineScript created;
    created.setName(QStringLiteral("document"));
    created.setInjectionPoint(QWebEngineScript::DocumentCreation);
    created.setWorldId(QWebEngineScript::ApplicationWorld);
    created.setRunsOnSubFrames(false);
    created.setSourceCode(QStringLiteral("console.debug('%1'); addEventListener('beforeunload', function() {"
                                         " console.debug('%2'); }, true);")
                              .arg(documentCreated_, documentLeaving_));
    scripts().insert(created);
    connect(&input_, &UserInput::pressed, this, [this] { activation_.grant(document_); });
    // What was pressed while the window ran was meant for it.
    connect(&links().handOver(), &HandOver::handedBack, this, [this] { activation_.clear(); });
}

bool KelvamoorWebEnginePage::certificateError(const QWebEngineCertificateError& error) {
    logger().warning("SSL certificate error: %s", error.errorDescription());
    return false;
}

bool KelvamoorWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // The view's own loads are typed; their server redirects, as a script's navigation, come typed as
    // redirects and stay the view's own until the document they bring.
    if (isMainFrame && type != NavigationTypeRedirect) ownLoad_ = type == NavigationTypeTyped;
    // The view's return to the portal is its own too, and so is what its redirects bring.
    if (isMainFrame && links().portalReturn().navigating(url, type == NavigationTypeRedirect))
        ownLoad_ = true;
    if (isConnectionLink(url)) {
        const std::string shown = redact::url(url.toString().toStdString());
        if (!isMainFrame) {
            refusals_.warning("Connection link refused, not a navigation of the main frame: " + shown);
            return false;
        }
        if (letThrough(url, shown)) return true;
        // A link the view's own load brings fails that load. One of the page's or the user's leaves the page
        // as it was; if it cut the view's return short, the view returns again.
        if (!ownLoad_) {
            refused_ = true;
            links().portalReturn().refused();
        }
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

bool KelvamoorWebEnginePage::letThrough(const QUrl& url, const std::string& shown) {
    if (ownLoad_ || !activation_.active(document_)) {
        refusals_.warning("Connection link refused, not started by the user: " + shown);
        return false;
    }
    if (links().handOver().refused(url.toString())) return false;
    // One press, one hand-over: whatever the document brings next is its own.
    activation_.use(document_);
    links().allowConnectionLink(url);
    return true;
}

template <typename Show> auto KelvamoorWebEnginePage::dialog(Show show) {
    return PageDialog::run(
        view(), [this, opener = document_] { activation_.grant(opener); }, show);
}

void KelvamoorWebEnginePage::javaScriptAlert(const QUrl& securityOrigin, const QString& message) {
    dialog([&] { QWebEnginePage::javaScriptAlert(securityOrigin, message); });
}

bool KelvamoorWebEnginePage::javaScriptConfirm(const QUrl& securityOrigin, const QString& message) {
    return dialog([&] { return QWebEnginePage::javaScriptConfirm(securityOrigin, message); });
}

bool KelvamoorWebEnginePage::javaScriptPrompt(const QUrl& securityOrigin, const QString& message,
                                              const QString& defaultValue, QString* result) {
    return dialog(
        [&] { return QWebEnginePage::javaScriptPrompt(securityOrigin, message, defaultValue, result); });
}

KelvamoorWebEngineProfile& KelvamoorWebEnginePage::links() const {
    return *static_cast<KelvamoorWebEngineProfile*>(profile());
}

bool KelvamoorWebEnginePage::takeRefusal() {
    return std::exchange(refused_, false);
}

void KelvamoorWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                                      int lineNumber, const QString& sourceID) {
    if (message == documentLeaving_) {
        // What the document navigates to is its own, not the view's return.
        if (links().portalReturn().leaving()) ownLoad_ = false;
        return;
    }
    if (message == documentCreated_) {
        ++document_;
        ownLoad_ = false;
        links().forgetConnectionLink();
        return;
    }
    // The page's words: no line break of theirs may start a record of its own.
    logger().debug("js: %s (%s:%s)", text::printable(redact::urls(message.toStdString())),
                   text::printable(redact::urls(sourceID.toStdString())), lineNumber);
}

} // namespace client::browser
