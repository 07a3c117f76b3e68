#pragma once
// The portal in a web-engine view. Every load is bounded by the main window's loadTimeout; before the portal
// the local connecting page is shown, after a failed or timed-out load the reconnect page, and after its wait
// the cycle starts over, for as long as the window is open.

#include "client/browser/browserview.h"

#include <QPointer>
#include <QWebEngineView>

#include <memory>

namespace client::browser {

class KelvamoorWebEnginePage;
class UserInput;

class KelvamoorWebEngineView : public QWebEngineView, public BrowserView {
    Q_OBJECT
    Q_PROPERTY(QString status READ getStatus)
  public:
    static inline const QString STATUS_INIT = QStringLiteral("INIT");
    static inline const QString STATUS_CONNECT = QStringLiteral("CONNECT");
    static inline const QString STATUS_CONNECTION = QStringLiteral("CONNECTION");
    static inline const QString STATUS_RECONNECT = QStringLiteral("RECONNECT");

    explicit KelvamoorWebEngineView(MainWindow& parent);
    ~KelvamoorWebEngineView() override;

    QWidget* widget() override { return this; }
    void goConnect(const QString& url) override;
    void goConnection(const QString& url);
    void goReconnect();

    void setStatus(const QString& status) { _status = status; }
    QString getStatus() const { return _status; }

  protected:
    // Editing entries only; see offered().
    void contextMenuEvent(QContextMenuEvent* event) override;

  private Q_SLOTS:
    void startOver();
    void backToStart();
    void _loadStarted();
    void _loadFinished(bool ok);
    void _loadTimeout();

  private:
    void showConnecting(const QString& url, const QString& page);
    // The view's return to the portal, once more: the page dropped the one the hand-over began.
    void returnToPortal();
    void startTimer(long long seconds);

    QString _status = STATUS_INIT;
    MainWindow& parent_;
    std::unique_ptr<UserInput> input_;
    QPointer<KelvamoorWebEnginePage> _page;
    // The portal has loaded since the last goConnection: a refused connection link leaves it shown.
    bool portalLoaded_ = false;
};

} // namespace client::browser
