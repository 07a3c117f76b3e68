#pragma once
// The request-task dialog: runs one blocking call (its target) on a worker thread while the GUI stays
// responsive, shows "Please wait" with an indeterminate progress bar, and lets the user cancel.
//
// Background run: `start(target)` returns at once; one of `success(result)` / `failure(Failure)` follows on
// the GUI thread. Modal run: `run()` returns the target's result or throws its error, or Canceled.
//
// - A newer start supersedes a running one: only the newest run reports; the older result is dropped.
// - Cancel (the button, Escape, closing the window) returns at once: a background run reports
//   failure(Canceled), a modal run throws Canceled, and the late result of the call is dropped.
// - The target runs on the dialog's lane (tasklane.h); targets that share a broker client share a lane.
//   The target may outlive the dialog: let it own (or share) what it uses, never point into the dialog.

#include "client/app/canceled.h"
#include "client/app/taskfailure.h"
#include "client/app/tasklane.h"

#include <QDialog>
#include <QMetaType>

#include <any>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QTimer;

namespace Ui {
class NetworkRequestForm;
}

namespace ui::tasks {

class QNetworkRequestDialog : public QDialog {
    Q_OBJECT
  public:
    using Target = std::function<std::any()>;

    explicit QNetworkRequestDialog(QWidget* parent = nullptr, Target target = {},
                                   std::shared_ptr<Lane> lane = {});
    ~QNetworkRequestDialog() override;

    // Seconds a run lasts before the dialog appears (0: at once); none: a background run never shows it.
    // A modal run without a show timer shows the dialog at once.
    void setShowTimer(std::optional<int> seconds);
    std::optional<int> showTimer() const { return showTimer_; }

    // Background run with the dialog's show timer / with the given one.
    void start(Target target);
    void start(Target target, std::optional<int> showTimer);

    // Modal run of the target given to the constructor.
    std::any run();
    template <typename T> T runAs() { return std::any_cast<T>(run()); }

    bool isRunning() const { return running_; }
    const std::shared_ptr<Lane>& lane() const { return lane_; }

  public Q_SLOTS:
    // Cancel, Escape and closing the window come here.
    void reject() override;

  Q_SIGNALS:
    void success(const std::any& result);
    void failure(const ui::tasks::Failure& failure);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Relay;
    void launch(Target target, std::optional<int> showAfter);
    void finish(unsigned generation, std::any result, std::exception_ptr error);
    void settle();

    std::unique_ptr<Ui::NetworkRequestForm> form_;
    Target target_;
    std::shared_ptr<Lane> lane_;
    std::shared_ptr<Relay> relay_;
    std::optional<int> showTimer_;
    QTimer* appear_;
    unsigned generation_ = 0;
    bool running_ = false;
    // Set while run() waits.
    QEventLoop* loop_ = nullptr;
    std::any outcome_;
    std::exception_ptr outcomeError_;
};

} // namespace ui::tasks

Q_DECLARE_METATYPE(std::any)
