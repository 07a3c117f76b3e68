#pragma once
// The portal's page, on a profile of its own. Certificate errors are logged and refused. A connection link
// is let through only for a navigation of the main frame that the user started (a link, a form, or a redirect
// of either); a history step or reload onto one of the local pages is refused and reported, so the view can
// start over with its own state and timer.

#include <QWebEnginePage>

namespace client::browser {

class MainWindow;

class KelvamoorWebEnginePage : public QWebEnginePage {
    Q_OBJECT
  public:
    explicit KelvamoorWebEnginePage(MainWindow* parent);

  Q_SIGNALS:
    void localPageRequested();

  protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

} // namespace client::browser
