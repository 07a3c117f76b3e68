#pragma once
// Hands a connection link ("daas"/"daass") that the portal opens to a connection window, waits until the
// window has ended its visible run and sends the page back to the portal's start URL.

#include <QWebEngineUrlSchemeHandler>

namespace client::browser {

class MainWindow;

class KelvamoorWebEngineUrlSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    explicit KelvamoorWebEngineUrlSchemeHandler(MainWindow* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    MainWindow* parent_;
};

} // namespace client::browser
