#include "webengineview.h"

#include "webenginepage.h"
#include "webengineprofile.h"

#include "client/browser/mainwindow.h"
#include "client/browser/pages.h"
#include "client/browser/userinput.h"
#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/redact.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QWebEngineSettings>

namespace client::browser {

namespace {

const QUrl kConnectBase(QStringLiteral("page:connect"));
const QUrl kReconnectBase(QStringLiteral("page:reconnect"));

std::string shown(const QUrl& url) {
    return redact::url(url.toString().toStdString());
}

std::string shown(const QString& url) {
    return redact::url(url.toStdString());
}

// What the context menu offers: editing only. History, reload, saving and the page's source make no sense in
// a kiosk-like portal and would reach the local pages.
bool offered(QWebEnginePage& page, QAction* action) {
    for (QWebEnginePage::WebAction kept :
         {QWebEnginePage::Undo, QWebEnginePage::Redo, QWebEnginePage::Cut, QWebEnginePage::Copy,
          QWebEnginePage::Paste, QWebEnginePage::PasteAndMatchStyle, QWebEnginePage::SelectAll})
        if (page.action(kept) == action) return true;
    return action->isSeparator();
}

} // namespace

KelvamoorWebEngineView::KelvamoorWebEngineView(MainWindow& parent)
    : QWebEngineView(&parent), parent_(parent), input_(std::make_unique<UserInput>(*this)) {
    parent_.start_url.reset();
    _page = new KelvamoorWebEnginePage(&parent_, *input_);
    setPage(_page);
    // Queued: the page is in the middle of its navigation decision.
    connect(_page, &KelvamoorWebEnginePage::localPageRequested, this, &KelvamoorWebEngineView::startOver,
            Qt::QueuedConnection);
    connect(&_page->links(), &KelvamoorWebEngineProfile::handedBackWithoutRequest, this,
            &KelvamoorWebEngineView::backToStart, Qt::QueuedConnection);
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(this, &QWebEngineView::loadFinished, this, &KelvamoorWebEngineView::_loadFinished);
    connect(this, &QWebEngineView::loadStarted, this, &KelvamoorWebEngineView::_loadStarted);
    parent_.loadTimeout = std::make_unique<QTimer>();
    connect(parent_.loadTimeout.get(), &QTimer::timeout, this, &KelvamoorWebEngineView::_loadTimeout);
}

KelvamoorWebEngineView::~KelvamoorWebEngineView() {
    // The page must go before its profile, which the main window deletes after this view.
    delete _page.data();
}

void KelvamoorWebEngineView::goConnect(const QString& url) {
    showConnecting(url, PAGE_CONNECTING());
}

void KelvamoorWebEngineView::showConnecting(const QString& url, const QString& page) {
    parent_.start_url = url;
    logger().debug("goConnect %s", shown(url));
    setStatus(STATUS_CONNECT);
    setHtml(page, kConnectBase);
}

void KelvamoorWebEngineView::goConnection(const QString& url) {
    logger().debug("goConnection %s", shown(url));
    setStatus(STATUS_CONNECTION);
    portalLoaded_ = false;
    setUrl(QUrl(url));
}

void KelvamoorWebEngineView::returnToPortal() {
    if (!parent_.start_url) return;
    logger().debug("Return to the portal %s", shown(*parent_.start_url));
    // The document shown runs its leaving handlers for this load too, before the engine takes it up.
    _page->links().portalReturn().begin(QUrl(*parent_.start_url), /*fromShown=*/true);
    setUrl(QUrl(*parent_.start_url));
}

void KelvamoorWebEngineView::goReconnect() {
    setStatus(STATUS_RECONNECT);
    const long long wait = config().VDI_HOST_TIMERECONNECT;
    setHtml(localPage(reconnectMessage(wait), /*withoutPictureOnError=*/true), kReconnectBase);
    // A page set while another load still runs reports no load start of its own, so the wait is started here.
    startTimer(wait);
}

void KelvamoorWebEngineView::startTimer(long long seconds) {
    parent_.loadTimeout->start(int(seconds * 1000));
}

void KelvamoorWebEngineView::startOver() {
    try {
        if (parent_.start_url) goConnect(*parent_.start_url);
    } catch (const std::exception& e) {
        logger().exception("Cannot follow the page load: %s", e.what());
    }
}

void KelvamoorWebEngineView::backToStart() {
    try {
        // As the hand-over's redirect would have; a view that has left the portal meanwhile keeps its cycle.
        if (getStatus() == STATUS_CONNECTION && parent_.start_url) goConnection(*parent_.start_url);
    } catch (const std::exception& e) {
        logger().exception("Cannot follow the page load: %s", e.what());
    }
}

void KelvamoorWebEngineView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = page()->createStandardContextMenu();
    if (!menu) return;
    for (QAction* action : menu->actions())
        if (!offered(*page(), action)) menu->removeAction(action);
    // No separator at either end or twice in a row.
    QAction* previous = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() && (!previous || previous->isSeparator()))
            menu->removeAction(action);
        else
            previous = action;
    }
    if (previous && previous->isSeparator()) menu->removeAction(previous);
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

void KelvamoorWebEngineView::_loadStarted() {
    try {
        logger().debug("_loadStarted: %s", shown(url()));
        const Config& c = config();
        startTimer(getStatus() == STATUS_RECONNECT ? c.VDI_HOST_TIMERECONNECT : c.VDI_HOST_TIMEOUT);
    } catch (const std::exception& e) {
        logger().exception("Cannot follow the page load: %s", e.what());
    }
}

void KelvamoorWebEngineView::_loadFinished(bool ok) {
    try {
        logger().debug("_loadFinished: url: %s result: %s status: %s", shown(url()), ok ? "True" : "False",
                       getStatus());
        if (getStatus() == STATUS_RECONNECT) return;
        parent_.loadTimeout->stop();
        // A connection link the page refused leaves the portal as it was, and so does the end of the
        // hand-over's own navigation while its window runs: the engine ends it as the page navigates again (a
        // double-click, a page's timer), and the window returns to the start URL once it has handed back. So
        // does that return, superseded by a navigation of the page's or the user's: what superseded it is
        // judged and loaded as any navigation; one the page refused has dropped the return all the same, so
        // the view returns again. The return's own end is judged as the portal's: the broker failing it, or
        // its redirect to a link, brings the reconnect page, and so does the portal's own load.
        const PortalReturn::End end = _page->links().portalReturn().end();
        const bool refused = _page->takeRefusal();
        if (end == PortalReturn::End::Dropped && getStatus() == STATUS_CONNECTION) {
            returnToPortal();
            return;
        }
        const bool excused = end == PortalReturn::End::Superseded ||
                             (end == PortalReturn::End::Other && (refused || _page->links().handingOver()));
        if (!ok && excused && portalLoaded_ && getStatus() == STATUS_CONNECTION) return;
        if (ok && getStatus() == STATUS_CONNECTION) portalLoaded_ = true;
        if (ok && getStatus() == STATUS_CONNECT && parent_.start_url) goConnection(*parent_.start_url);
        if (!ok) goReconnect();
    } catch (const std::exception& e) {
        logger().exception("Cannot follow the page load: %s", e.what());
    }
}

void KelvamoorWebEngineView::_loadTimeout() {
    try {
        logger().error("Timeout load page: %s status: %s", shown(url()), getStatus());
        if (getStatus() == STATUS_RECONNECT && parent_.start_url)
            showConnecting(*parent_.start_url,
                           localPage(connectingMessage(), /*withoutPictureOnError=*/true));
        else
            goReconnect();
    } catch (const std::exception& e) {
        logger().exception("Cannot follow the page load: %s", e.what());
    }
}

} // namespace client::browser
