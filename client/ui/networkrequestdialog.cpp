#include "client/ui/networkrequestdialog.h"

#include "ui_networkrequestdialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <atomic>

namespace ui::tasks {

// What a worker thread holds to reach its dialog: read on the GUI thread only, null once the dialog is gone.
struct QNetworkRequestDialog::Relay {
    QPointer<QNetworkRequestDialog> dialog;
    // The generation of the newest run; a job of an older one does not begin.
    std::atomic<unsigned> current{0};
};

namespace {

// Receives the workers' results on the GUI thread. Made there with the first dialog and never deleted, so a
// worker that ends after the application object is gone still posts to a living object.
QObject* mailbox() {
    static QObject* box = new QObject;
    return box;
}

} // namespace

QNetworkRequestDialog::QNetworkRequestDialog(QWidget* parent, Target target, std::shared_ptr<Lane> lane)
    : QDialog(parent), form_(std::make_unique<Ui::NetworkRequestForm>()), target_(std::move(target)),
      lane_(lane ? std::move(lane) : std::make_shared<Lane>()), relay_(std::make_shared<Relay>()),
      appear_(new QTimer(this)) {
    qRegisterMetaType<std::any>();
    qRegisterMetaType<ui::tasks::Failure>();
    form_->setupUi(this);
    relay_->dialog = this;
    mailbox();
    appear_->setSingleShot(true);
    connect(appear_, &QTimer::timeout, this, [this] {
        if (running_) show();
    });
    connect(form_->buttonBox, &QDialogButtonBox::rejected, this, &QNetworkRequestDialog::reject);
}

QNetworkRequestDialog::~QNetworkRequestDialog() {
    // A run still waiting ends here without a report; its late result finds no dialog.
    relay_->current = ++generation_;
    if (loop_) loop_->exit(QDialog::Rejected);
}

void QNetworkRequestDialog::setShowTimer(std::optional<int> seconds) {
    showTimer_ = seconds;
}

void QNetworkRequestDialog::start(Target target) {
    start(std::move(target), showTimer_);
}

void QNetworkRequestDialog::start(Target target, std::optional<int> showTimer) {
    launch(std::move(target), showTimer);
}

void QNetworkRequestDialog::launch(Target target, std::optional<int> showAfter) {
    // A newer run supersedes the older one: its job is dropped when it has not begun, its result when it has.
    const unsigned generation = ++generation_;
    relay_->current = generation;
    running_ = true;
    appear_->stop();
    if (showAfter) {
        if (*showAfter <= 0)
            show();
        else
            appear_->start(*showAfter * 1000);
    }
    std::shared_ptr<Relay> relay = relay_;
    lane_->post([relay, generation, target = std::move(target)]() mutable {
        if (relay->current != generation) return; // superseded or cancelled before it began
        std::any result;
        std::exception_ptr error;
        try {
            if (!target) throw client::Error("The request task has no target");
            result = target();
        } catch (...) {
            error = std::current_exception();
        }
        target = nullptr; // released on this thread, where it ran
        QMetaObject::invokeMethod(
            mailbox(),
            [relay, generation, result = std::move(result), error]() mutable {
                if (relay->dialog) relay->dialog->finish(generation, std::move(result), error);
            },
            Qt::QueuedConnection);
    });
}

void QNetworkRequestDialog::settle() {
    running_ = false;
    appear_->stop();
    if (isVisible()) hide();
}

void QNetworkRequestDialog::finish(unsigned generation, std::any result, std::exception_ptr error) {
    if (generation != generation_ || !running_) return; // superseded or cancelled
    settle();
    if (loop_) {
        outcome_ = std::move(result);
        outcomeError_ = error;
        loop_->exit(error ? QDialog::Rejected : QDialog::Accepted);
        return;
    }
    if (error)
        Q_EMIT failure(Failure{error});
    else
        Q_EMIT success(result);
}

std::any QNetworkRequestDialog::run() {
    if (loop_) throw client::Error("The request task already runs modally");
    outcome_.reset();
    outcomeError_ = nullptr;
    setWindowModality(Qt::ApplicationModal);
    launch(target_, showTimer_.value_or(0));
    QEventLoop loop;
    loop_ = &loop;
    QPointer<QNetworkRequestDialog> self(this);
    loop.exec(QEventLoop::DialogExec);
    if (!self) throw Canceled(); // the dialog went with its parent while it waited
    loop_ = nullptr;
    setWindowModality(Qt::NonModal);
    std::exception_ptr error = std::exchange(outcomeError_, nullptr);
    if (error) std::rethrow_exception(error);
    return std::exchange(outcome_, std::any());
}

void QNetworkRequestDialog::reject() {
    const bool wasRunning = running_;
    if (wasRunning) {
        relay_->current = ++generation_; // the late result is dropped
        settle();
    }
    QDialog::reject();
    if (!wasRunning) return;
    if (loop_) {
        outcomeError_ = std::make_exception_ptr(Canceled());
        loop_->exit(QDialog::Rejected);
        return;
    }
    Q_EMIT failure(Failure{std::make_exception_ptr(Canceled())});
}

void QNetworkRequestDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    reject();
}

} // namespace ui::tasks
