#pragma once
// The connection window: takes one connection URL, checks the broker's API version, fetches the connection
// script of the ticket, runs it and cleans up afterwards.

#include "client/core/error.h"
#include "client/core/translate.h"
#include "client/broker/rest.h"
#include "client/connection/transportdata.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFrame;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace client {

struct ScriptRun;
namespace script {
class OwnedThread;
}

// The user declined the broker's host: their choice, not a failure to report.
class HostNotApproved : public Error {
  public:
    explicit HostNotApproved(const std::string& msg) : Error(msg) {}
};

// A broker error that may go away: the step shows its text and asks again later.
class RetryException : public Error {
  public:
    using Error::Error;
};

// The text appended to a retryable error shown in the window.
inline const std::string MSG_TEXT_RETRY_ACCESS = "";

// Asks the user to approve a broker host once; approvals are kept in the settings group "endpoints".
bool approveHost(const QString& host, QWidget* parentWindow = nullptr);

// The certificate question of a broker request as a warning box over `parentWindow`; `run` runs the box
// (default: its own exec()).
RestRequest::CertificateQuestion certificateQuestion(QWidget* parentWindow,
                                                     std::function<int(QMessageBox&)> run = {});

class KelvamoorConnection : public QDialog {
    Q_OBJECT
  public:
    explicit KelvamoorConnection(QWidget* parent = nullptr);
    ~KelvamoorConnection() override;

    // Parses the URL, has the host approved, shows the window and starts the chain. Throws client::Error.
    void goURL(const QString& url);
    // A window of its own for `url`, run until it is dismissed; `prepare` sees it before goURL. A URL refused
    // before the window shows throws, and the window is gone. The window deletes itself once its clean-up has
    // run, which empties the pointer returned.
    static QPointer<KelvamoorConnection>
    runFor(const QString& url, const std::function<void(KelvamoorConnection&)>& prepare = {});

    void start();
    void startAnim();
    void stopAnim();
    bool isCanceled() const { return cancel; }
    void closeWindow();
    void showError(const std::exception& e);
    // Throws RetryException or client::Error when the reply carries "error".
    void processError(const RestRequest::Reply& data);

    // The window's state, read by the connection script through `parent`.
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
    // The window has ended its work and is about to be deleted.
    void ended(bool withError);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Cleanup;
    void placeOnScreen();
    void endScript(const std::shared_ptr<Cleanup>& cleanup);
    void finishScript(const std::shared_ptr<Cleanup>& cleanup);
    void finishBeforeQuit();
    void sendRequest(const QString& path,
                     void (KelvamoorConnection::*callback)(const nlohmann::ordered_json&),
                     std::optional<RestRequest::Params> params = std::nullopt);
    int showBox(QMessageBox& box);
    void deleteWhenDone();

    QString restRoot_;
    std::unique_ptr<RestRequest> req;
    bool closed_ = false;
    bool scriptRunning_ = false;
    // The clean-ups scheduled and not yet finished, one per script run (a retried run has its own).
    std::vector<std::shared_ptr<Cleanup>> cleanups_;
    int openBoxes_ = 0;
    bool ending_ = false;
};

} // namespace client
