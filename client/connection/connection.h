#pragma once
// The connection window: takes one connection URL, checks the broker's API version, fetches the connection
// script of the ticket, runs it and cleans up afterwards.

#include "client/broker/rest.h"
#include "client/connection/approval.h"
#include "client/connection/hostnotapproved.h"
#include "client/connection/retryexception.h"
#include "client/connection/transportdata.h"
#include "client/core/error.h"
#include "client/core/translate.h"

#include "client/app/boxseam.h"
#include "client/core/clientexport.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;
namespace Ui {
class KelvamoorConnection;
}

namespace client {

class ScriptCleanup;

class KVMR_CLIENT_EXPORT KelvamoorConnection : public QDialog {
    Q_OBJECT
  public:
    explicit KelvamoorConnection(QWidget* parent = nullptr);
    ~KelvamoorConnection() override;

    // The parts of a connection link: its scheme and host, and the ticket and scrambler as written.
    struct Link {
        std::string scheme, netloc, ticket, scrambler;
    };
    // Reads a connection link; throws client::Error for one that holds user information, or lacks a ticket
    // or a scrambler that can stand as a path segment (empty, "." or "..", also percent-encoded).
    static Link readLink(const std::string& url);

    // Parses the URL, has the host approved, shows the window and starts the chain. Throws client::Error.
    void goURL(const QString& url);
    // A window of its own for `url`, shown and started; the caller continues from `handedBack`. A URL refused
    // before the window shows throws, and the window is gone. The window deletes itself once its clean-up has
    // run, which empties the pointer returned.
    static QPointer<KelvamoorConnection> runFor(const QString& url);

    void start();
    void startAnim();
    void stopAnim();
    bool isCanceled() const { return cancel; }
    void closeWindow();
    void showError(const std::exception& e);
    // Throws RetryException or client::Error when the reply carries "error".
    void processError(const RestRequest::Reply& data);

    // The window's state, read by the connection script through `parent`; the widgets are the form's.
    std::optional<std::string> ticket, scrambler;
    bool withError = false;
    int anim = 0;
    bool animInverted = false;
    bool cancel = false;
    const int margin = 8;

    QTimer* animTimer = nullptr;
    QFrame* frame = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* image = nullptr;
    QLabel* info = nullptr;
    QProgressBar* progressBar = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* cancelButton = nullptr;

    // Delays of the chain, in milliseconds; tests shorten them.
    struct Delays {
        int start = 100, versionRetry = 1000, transportRetry = 10000, cleanup = 3000, unlinkPause = 5000;
    } delays;

  public Q_SLOTS:
    void updateAnim();
    void cancelPushed();
    void getVersion();
    void version(const nlohmann::ordered_json& data);
    void getTransportData();
    void transportDataReceived(const nlohmann::ordered_json& data);

  public:
    // Where the window stands on a screen of that size (its origin does not count).
    static QPoint placement(const QSize& screen, const QSize& window);

  Q_SIGNALS:
    // The window has hidden itself (or closed) and the step that did so has returned: its owner takes over
    // again, while the script's clean-up may still be pending. Comes once, before `ended`.
    void handedBack();
    // The window has ended its work and is about to be deleted.
    void ended(bool withError);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void placeOnScreen();
    void endScript(const std::shared_ptr<ScriptCleanup>& cleanup);
    void finishScript(const std::shared_ptr<ScriptCleanup>& cleanup);
    void finishBeforeQuit();
    void sendRequest(const QString& path,
                     void (KelvamoorConnection::*callback)(const nlohmann::ordered_json&),
                     std::optional<RestRequest::Params> params = std::nullopt);
    // Shows a box while the window stays alive, also when it is closed meanwhile.
    QMessageBox::StandardButton showBox(BoxRequest box);
    // Once nothing of the window's own runs: hands back when hidden, and ends when closed.
    void whenIdle();
    void handBackWhenIdle();
    void handBack();

    std::unique_ptr<Ui::KelvamoorConnection> ui_;
    QString restRoot_;
    std::unique_ptr<RestRequest> req;
    bool closed_ = false;
    bool scriptRunning_ = false;
    // The clean-ups scheduled and not yet finished, one per script run (a retried run has its own).
    std::vector<std::shared_ptr<ScriptCleanup>> cleanups_;
    int openBoxes_ = 0;
    bool handedBack_ = false;
    bool ending_ = false;
};

} // namespace client
