#include "webkitview.h"

#include "networkaccessmanager.h"
#include "usernavigation.h"
#include "webkitpage.h"

#include "client/browser/mainwindow.h"
#include "client/browser/pages.h"
#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/redact.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QWebFrame>

namespace client::browser {

namespace {

std::string shown(const QUrl& url) {
    return redact::url(url.toString().toStdString());
}

// What the context menu offers: editing only. History, reload and the like make no sense in a kiosk-like
// portal and would reach the local pages.
bool offered(QWebPage& page, QAction* action) {
    for (QWebPage::WebAction kept : {QWebPage::Undo, QWebPage::Redo, QWebPage::Cut, QWebPage::Copy,
                                     QWebPage::Paste, QWebPage::SelectAll})
        if (page.action(kept) == action) return true;
    return false;
}

} // namespace

KelvamoorWebKitView::KelvamoorWebKitView(MainWindow& parent) : QWebView(&parent), parent_(parent) {
    parent_.start_url.reset();
    navigation_ = std::make_shared<UserNavigation>(*this);
    auto* portalPage = new KelvamoorWebKitPage(this, navigation_);
    setPage(portalPage);
    // Queued: the page is in the middle of its navigation decision.
    connect(portalPage, &KelvamoorWebKitPage::connectionLinkFollowed, this, &KelvamoorWebKitView::followLink,
            Qt::QueuedConnection);
    connect(portalPage, &KelvamoorWebKitPage::navigating, this, [this] { returnHeld_ = false; });
    // Queued, as the page is in the middle of its navigation decision. The return to the portal that brings
    // a refused link instead is a portal that did not load: the reconnect page, then the portal again. (The
    // first load of the portal has its time-out for that.)
    connect(
        portalPage, &KelvamoorWebKitPage::viewLoadRefused, this,
        [this] {
            try {
                if (is_status(STATUS_READY)) go_wait_reconnect(config().VDI_HOST_TIMERECONNECT);
            } catch (const std::exception& e) {
                logger().exception("Cannot return to the portal: %s", e.what());
            }
        },
        Qt::QueuedConnection);
    // Queued, and then behind what the page's script has set going once its dialog returned: a navigation
    // the script schedules runs on the engine's next timer, before the view's return.
    connect(
        portalPage, &KelvamoorWebKitPage::dialogClosed, this,
        [this] { QTimer::singleShot(0, this, &KelvamoorWebKitView::heldReturn); }, Qt::QueuedConnection);
    // A child of the view made after its page, so the page goes first when the view is destroyed.
    new_manager = new NetworkAccessManager(portalPage->networkAccessManager(), navigation_);
    new_manager->setParent(this);
    portalPage->setNetworkAccessManager(new_manager);
    // Queued: the manager is in the middle of its reply's handling.
    connect(new_manager, &NetworkAccessManager::connectionUrlFound, this,
            &KelvamoorWebKitView::followJsonLink, Qt::QueuedConnection);
    logger().warning("Uses WebKit engine");
    connect(this, &QWebView::loadFinished, this, &KelvamoorWebKitView::_loadFinished);
    parent_.loadTimeout = std::make_unique<QTimer>();
    connect(parent_.loadTimeout.get(), &QTimer::timeout, this, &KelvamoorWebKitView::_loadTimeout);
}

// The web view's own destructor stops a page that is still loading, which reports its load as finished:
// by then this part of the view is gone, so the handler must no longer be reached.
KelvamoorWebKitView::~KelvamoorWebKitView() {
    disconnect(this, &QWebView::loadFinished, this, &KelvamoorWebKitView::_loadFinished);
}

void KelvamoorWebKitView::goConnect(const QString& url) {
    parent_.start_url = url;
    logger().debug("goConnect %s", redact::url(url.toStdString()));
    broker_url = url;
    go_connect();
}

void KelvamoorWebKitView::go_connect() {
    set_status(STATUS_INIT);
    navigation_->viewLoads();
    setHtml(PAGE_CONNECTING());
}

void KelvamoorWebKitView::try_connect(const QUrl& url, long long timeout) {
    logger().debug("try_connect url: %s, timeout: %s", shown(url), timeout);
    set_status(STATUS_CONNECT);
    parent_.loadTimeout->start(int(timeout * 1000));
    navigation_->viewLoads();
    load(url);
}

void KelvamoorWebKitView::go_wait_reconnect(long long timewait) {
    logger().debug("wait_reconnect %s sec", timewait);
    set_status(STATUS_CONNECT_WAIT);
    navigation_->viewLoads();
    setHtml(localPage(reconnectMessage(timewait), /*withoutPictureOnError=*/true));
    parent_.loadTimeout->start(int(timewait * 1000));
}

void KelvamoorWebKitView::followLink(const QUrl& link) {
    handOver(link.toString(), [this] { backToPortal(); });
}

void KelvamoorWebKitView::followJsonLink(const QString& link, const QUrl& from) {
    handOver(link, [this, from] {
        // A hand-over the main frame navigated to would leave the reply, connection URL and all, on screen.
        const QWebFrame* frame = page()->mainFrame();
        if (frame->requestedUrl() == from || frame->url() == from) backToPortal();
    });
}

void KelvamoorWebKitView::handOver(const QString& link, const std::function<void()>& then) {
    try {
        new_manager->kelvamoorRequest(link, then);
        return;
    } catch (const std::exception& e) { // refused before it was shown
        logger().error("%s", e.what());
        parent_.critical(QString::fromStdString(e.what()));
    }
    then();
}

void KelvamoorWebKitView::backToPortal() {
    if (!broker_url) return;
    // The engine holds a load begun while the page's dialog is open, and lets it replace the page as the
    // dialog closes, before the script that asked goes on: the user's answer would be lost.
    if (static_cast<KelvamoorWebKitPage*>(page())->dialogOpen()) {
        returnHeld_ = true;
        return;
    }
    returnHeld_ = false;
    navigation_->viewLoads();
    load(QUrl(*broker_url));
}

void KelvamoorWebKitView::heldReturn() {
    try {
        // The page has navigated meanwhile (on the user's answer): that supersedes the return.
        if (returnHeld_) backToPortal();
    } catch (const std::exception& e) {
        logger().exception("Cannot return to the portal: %s", e.what());
    }
}

void KelvamoorWebKitView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (page()->swallowContextMenuEvent(event)) return; // the portal has a menu of its own
    page()->updatePositionDependentActions(event->pos());
    QMenu* menu = page()->createStandardContextMenu();
    if (!menu) return;
    for (QAction* action : menu->actions())
        if (!offered(*page(), action)) menu->removeAction(action);
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

void KelvamoorWebKitView::_loadFinished(bool ok) {
    try {
        logger().debug("_loadFinished url: %s, result: %s", shown(url()), ok ? "True" : "False");
        if (ok && is_status(STATUS_INIT) && broker_url) {
            try_connect(QUrl(*broker_url), config().VDI_HOST_TIMEOUT);
        } else if (ok && is_status(STATUS_CONNECT)) {
            stop();
            parent_.loadTimeout->stop();
            set_status(STATUS_READY);
        }
    } catch (const std::exception& e) {
        logger().exception("Cannot follow the page load: %s", e.what());
    }
}

void KelvamoorWebKitView::_loadTimeout() {
    try {
        logger().error("_loadTimeout: %s", get_status());
        if (is_status(STATUS_CONNECT)) {
            stop();
            parent_.loadTimeout->stop();
            go_wait_reconnect(config().VDI_HOST_TIMERECONNECT);
        } else if (is_status(STATUS_CONNECT_WAIT)) {
            // The connecting page after a wait: without its picture rather than no page at all.
            set_status(STATUS_INIT);
            navigation_->viewLoads();
            setHtml(localPage(connectingMessage(), /*withoutPictureOnError=*/true));
        }
    } catch (const std::exception& e) {
        logger().exception("Cannot follow the page load: %s", e.what());
    }
}

} // namespace client::browser
