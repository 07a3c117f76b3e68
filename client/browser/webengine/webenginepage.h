#pragma once
// The portal's page, on a profile of its own; certificate errors are logged and refused.

#include <QWebEnginePage>

namespace client::browser {

class MainWindow;

class KelvamoorWebEnginePage : public QWebEnginePage {
    Q_OBJECT
  public:
    explicit KelvamoorWebEnginePage(MainWindow* parent);

  protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
};

} // namespace client::browser
