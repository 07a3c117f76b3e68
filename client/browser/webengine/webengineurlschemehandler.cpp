#include "webengineurlschemehandler.h"

#include "webengineprofile.h"

#include "client/browser/mainwindow.h"
#include "client/connection/hostnotapproved.h"
#include "client/core/log.h"
#include "client/core/redact.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineUrlRequestJob>

namespace client::browser {

KelvamoorWebEngineUrlSchemeHandler::KelvamoorWebEngineUrlSchemeHandler(MainWindow* parent,
                                                                       KelvamoorWebEngineProfile* profile)
    : QWebEngineUrlSchemeHandler(parent), parent_(parent), profile_(profile) {}

void KelvamoorWebEngineUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!profile_->takeConnectionLink(url)) {
        refusals_.warning("Connection link refused, not a navigation of the main frame: " +
                          redact::url(url.toString().toStdString()));
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The engine may end the job while the connection runs, or while a box is open.
    QPointer<QWebEngineUrlRequestJob> request(job);
    // The job ends once the connection window has handed back: the view returns to the portal.
    const auto answer = [parent = parent_, profile = profile_, request] {
        if (!request) {
            Q_EMIT profile->handedBackWithoutRequest();
            return;
        }
        if (parent->start_url) {
            profile->portalReturn().begin(QUrl(*parent->start_url));
            request->redirect(QUrl(*parent->start_url));
        } else
            request->fail(QWebEngineUrlRequestJob::RequestAborted);
    };
    // However long the connection takes, it must not bring the reconnect page.
    if (parent_->loadTimeout) parent_->loadTimeout->stop();
    try {
        // Asks for the host's approval first, so a page cannot run a script from a broker nobody approved.
        if (profile_->handOver().run(url.toString(), answer)) return;
        // Another link's window runs: the page keeps what it shows.
        if (request) request->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    } catch (const HostNotApproved& e) { // the user's own choice
        logger().info(e.what());
    } catch (const std::exception& e) { // refused before it was shown
        logger().error(e.what());
        parent_->critical(QString::fromStdString(e.what()));
    }
    answer();
}

} // namespace client::browser
