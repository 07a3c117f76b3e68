#include "webengineview.h"

#include "webenginepage.h"

#include "client/browser/mainwindow.h"
#include "client/browser/pages.h"
#include "client/browser/urlforlog.h"
#include "client/core/config.h"
#include "client/core/log.h"

#include <QTimer>
#include <QWebEngineSettings>

namespace client::browser {

namespace {

const QUrl kConnectBase(QStringLiteral("page:connect"));
const QUrl kReconnectBase(QStringLiteral("page:reconnect"));

} // namespace

KelvamoorWebEngineView::KelvamoorWebEngineView(MainWindow& parent)
    : QWebEngineView(&parent), parent_(parent) {
    parent_.start_url.reset();
    _page = new KelvamoorWebEnginePage(&parent_);
    setPage(_page);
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
    logger().debug("goConnect %s", url);
    setStatus(STATUS_CONNECT);
    setHtml(page, kConnectBase);
}

void KelvamoorWebEngineView::goConnection(const QString& url) {
    logger().debug("goConnection %s", url);
    setStatus(STATUS_CONNECTION);
    setUrl(QUrl(url));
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

void KelvamoorWebEngineView::_loadStarted() {
    try {
        logger().debug("_loadStarted: %s", urlForLog(url()));
        const Config& c = config();
        startTimer(getStatus() == STATUS_RECONNECT ? c.VDI_HOST_TIMERECONNECT : c.VDI_HOST_TIMEOUT);
    } catch (const std::exception& e) {
        logger().exception("Cannot follow the page load: %s", e.what());
    }
}

void KelvamoorWebEngineView::_loadFinished(bool ok) {
    try {
        logger().debug("_loadFinished: url: %s result: %s status: %s", urlForLog(url()),
                       ok ? "True" : "False", getStatus());
        if (getStatus() == STATUS_RECONNECT) return;
        parent_.loadTimeout->stop();
        if (ok && getStatus() == STATUS_CONNECT && parent_.start_url) goConnection(*parent_.start_url);
        if (!ok) goReconnect();
    } catch (const std::exception& e) {
        logger().exception("Cannot follow the page load: %s", e.what());
    }
}

void KelvamoorWebEngineView::_loadTimeout() {
    try {
        logger().error("Timeout load page: %s status: %s", urlForLog(url()), getStatus());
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
