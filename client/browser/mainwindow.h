#pragma once
// Browser mode's main window: shows itself, makes the chosen web view its central widget and hands it the
// broker's portal URL. It carries the two values the view and the connection-link handler share.

#include "client/core/clientexport.h"
#include "client/core/options.h"

#include <QMainWindow>
#include <QString>

#include <memory>
#include <optional>

class QTimer;

namespace client::browser {

class BrowserView;
struct ViewModule;

class KVMR_CLIENT_EXPORT MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Reads `fullscreen` and `url` of `args`. A view that cannot start (no or a wrong URL, a failing view) is
    // reported in the critical box; viewStarted() then answers false and the mode ends with status 1.
    MainWindow(const Options& args, const ViewModule& views);
    ~MainWindow() override;

    void goURL(const QString& url);
    // Logs "Got an exception executing client:" with the error being handled, then the modal critical box.
    void critical(const QString& msg, const QString& title = QStringLiteral("Critical"));
    bool viewStarted() const { return viewStarted_; }

    BrowserView* browser = nullptr;
    // The portal URL of the view's last goConnect; written only by the view.
    std::optional<QString> start_url;
    // Bounds the view's page loads; made by the view, without a Qt parent.
    std::unique_ptr<QTimer> loadTimeout;

  private:
    bool viewStarted_ = false;
};

} // namespace client::browser
