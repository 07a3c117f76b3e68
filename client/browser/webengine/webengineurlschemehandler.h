#pragma once
// Hands a connection link ("daas"/"daass") that the portal's main frame navigates to over to a connection
// window and, once the window has handed back (its script has returned), sends the page back to the portal's
// start URL.
// A link the page did not let through (an image, a frame, a script's fetch) is refused.

#include "client/browser/refusallog.h"

#include <QWebEngineUrlSchemeHandler>

namespace client::browser {

class MainWindow;
class KelvamoorWebEngineProfile;

class KelvamoorWebEngineUrlSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    KelvamoorWebEngineUrlSchemeHandler(MainWindow* parent, KelvamoorWebEngineProfile* profile);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    MainWindow* parent_;
    KelvamoorWebEngineProfile* profile_;
    RefusalLog refusals_;
};

} // namespace client::browser
