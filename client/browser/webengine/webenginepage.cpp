#include "webenginepage.h"

#include "webengineprofile.h"

#include "client/browser/mainwindow.h"
#include "client/core/log.h"

#include <QWebEngineCertificateError>

namespace client::browser {

KelvamoorWebEnginePage::KelvamoorWebEnginePage(MainWindow* parent)
    : QWebEnginePage(new KelvamoorWebEngineProfile(parent), parent) {}

bool KelvamoorWebEnginePage::certificateError(const QWebEngineCertificateError& error) {
    logger().warning("SSL certificate error: %s", error.errorDescription());
    return false;
}

} // namespace client::browser
