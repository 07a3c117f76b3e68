#pragma once
// The portal in a web-kit view, the fallback when the web engine is missing. The connecting page comes first;
// once it has loaded, the portal is loaded under the main window's loadTimeout; a portal that has not loaded
// in time brings the reconnect page, and after its wait the cycle starts over. A connection URL that the
// portal brings on the user's press, as a link or in a JSON reply, is handed to a connection window, then the
// portal is shown again; one the window refuses at once is shown to the user in the critical box.

#include "client/browser/browserview.h"

#include <QWebView>

#include <functional>
#include <memory>
#include <optional>

namespace client::browser {

class NetworkAccessManager;
class UserNavigation;

class KelvamoorWebKitView : public QWebView, public BrowserView {
    Q_OBJECT
    Q_PROPERTY(int status READ get_status)
  public:
    static constexpr int STATUS_INIT = 0;
    static constexpr int STATUS_CONNECT = 1;
    static constexpr int STATUS_CONNECT_WAIT = 3;
    static constexpr int STATUS_READY = 4;

    explicit KelvamoorWebKitView(MainWindow& parent);
    ~KelvamoorWebKitView() override;

    QWidget* widget() override { return this; }
    void goConnect(const QString& url) override;
    void go_connect();
    void try_connect(const QUrl& url, long long timeout);
    void go_wait_reconnect(long long timewait);

    void set_status(int status) { status_ = status; }
    int get_status() const { return status_; }
    bool is_status(int status) const { return get_status() == status; }

    std::optional<QString> broker_url;
    NetworkAccessManager* new_manager = nullptr;

  protected:
    // Editing entries only; see offered().
    void contextMenuEvent(QContextMenuEvent* event) override;

  private Q_SLOTS:
    // A connection link the user followed in the portal: the hand-over, then the portal again.
    void followLink(const QUrl& link);
    // A connection URL in the JSON reply from `from`: the hand-over, then the portal again when the main
    // frame shows that reply.
    void followJsonLink(const QString& link, const QUrl& from);
    void _loadFinished(bool ok);
    void _loadTimeout();
    // The return to the portal held while the page's dialog was open, unless the page has navigated since.
    void heldReturn();

  private:
    // Runs the connection window on `link`, then `then`.
    void handOver(const QString& link, const std::function<void()>& then);
    void backToPortal();

    MainWindow& parent_;
    std::shared_ptr<UserNavigation> navigation_;
    int status_ = STATUS_INIT;
    // A return to the portal waits for the page's dialog to close, and gives way to the page's navigation.
    bool returnHeld_ = false;
};

} // namespace client::browser
