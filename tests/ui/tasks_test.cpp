// The request-task dialog: the target runs on a worker thread, its result or error comes back on the GUI
// thread; Cancel returns at once and drops the late result; a newer start supersedes the older one.

#include "support/deadline.h"
#include "support/eventwait.h"

#include "client/broker/httptransfer.h"
#include "client/ui/networkrequestdialog.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using kvmr::test::waitFor;
using ui::tasks::Canceled;
using ui::tasks::Failure;
using ui::tasks::QNetworkRequestDialog;

namespace {

// A gate a target waits at until the test opens it.
class Gate {
  public:
    // A promise takes one value, so each gate opens at most once.
    void open() { promise_.set_value(); }
    void wait() const { future_.wait(); }

  private:
    std::promise<void> promise_;
    // Built from promise_, which is declared above it and so constructed first; shared so that a
    // const wait can use it.
    std::shared_future<void> future_ = promise_.get_future().share();
};

// Records each success and failure the dialog emits. For both kinds, in arrival order, it also
// notes whether the signal came on the GUI thread.
struct Reports {
    std::vector<std::any> successes;
    std::vector<Failure> failures;
    std::vector<bool> onGuiThread;

    explicit Reports(QNetworkRequestDialog& dialog) {
        QObject::connect(&dialog, &QNetworkRequestDialog::success, [this](const std::any& r) {
            successes.push_back(r);
            onGuiThread.push_back(QThread::currentThread() == qApp->thread());
        });
        QObject::connect(&dialog, &QNetworkRequestDialog::failure, [this](const Failure& f) {
            failures.push_back(f);
            onGuiThread.push_back(QThread::currentThread() == qApp->thread());
        });
    }
    std::size_t count() const { return successes.size() + failures.size(); }
};

} // namespace

TEST(RequestTask, backgroundRunReportsResultOrErrorOnTheGuiThread) {
    QNetworkRequestDialog dialog;
    Reports reports(dialog);
    std::atomic<bool> ranOnWorker{false};
    // The target notes whether it runs off the GUI thread, while the report must arrive back on
    // it.
    dialog.start([&]() -> std::any {
        ranOnWorker = QThread::currentThread() != qApp->thread();
        return 42;
    });
    EXPECT_TRUE(dialog.isRunning());
    // Reports arrive asynchronously, so the test waits for the first one before checking.
    ASSERT_TRUE(waitFor([&] { return reports.count() == 1; }));
    EXPECT_TRUE(ranOnWorker);
    ASSERT_EQ(reports.successes.size(), 1u);
    EXPECT_EQ(std::any_cast<int>(reports.successes[0]), 42);
    EXPECT_FALSE(dialog.isRunning());

    dialog.start([]() -> std::any { throw client::http::ReadTimeout("slow"); });
    ASSERT_TRUE(waitFor([&] { return reports.count() == 2; }));
    ASSERT_EQ(reports.failures.size(), 1u);
    EXPECT_FALSE(reports.failures[0].canceled());
    EXPECT_EQ(reports.failures[0].text(), "slow");
    // rethrow throws the original exception type, not only its text.
    EXPECT_THROW(reports.failures[0].rethrow(), client::http::ReadTimeout); // the kind is kept
    EXPECT_EQ(reports.onGuiThread, (std::vector<bool>{true, true}));
}

TEST(RequestTask, cancelReturnsAtOnceAndDropsTheLateResult) {
    Gate gate;
    QNetworkRequestDialog dialog;
    Reports reports(dialog);
    // The target blocks at the gate, so the call is still running when the dialog is rejected.
    dialog.start(
        [&]() -> std::any {
            gate.wait();
            return std::string("late");
        },
        0);
    EXPECT_TRUE(dialog.isVisible()); // show timer 0: at once
    dialog.reject();                 // what Cancel, Escape and closing do
    // The canceled failure is already there right after reject, with no event processing in
    // between.
    ASSERT_EQ(reports.failures.size(), 1u);
    EXPECT_TRUE(reports.failures[0].canceled());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.isRunning());

    // Opening the gate lets the target finish; waitIdle and two event rounds give a late result
    // every chance to be delivered.
    gate.open();
    ASSERT_TRUE(ui::tasks::Lane::waitIdle(10000));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.count(), 1u); // no success after the cancel
}

TEST(RequestTask, newerStartSupersedesTheRunningOne) {
    Gate gate;
    QNetworkRequestDialog dialog;
    Reports reports(dialog);
    dialog.start([&]() -> std::any {
        gate.wait();
        return 1;
    });
    // Two newer starts arrive while the first waits. Only the last result, 3, is reported, and the
    // superseded starts report neither success nor failure.
    dialog.start([]() -> std::any { return 2; });
    dialog.start([]() -> std::any { return 3; });
    gate.open();
    ASSERT_TRUE(waitFor([&] { return reports.count() >= 1; }));
    ASSERT_TRUE(ui::tasks::Lane::waitIdle(10000));
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.successes.size(), 1u);
    EXPECT_EQ(std::any_cast<int>(reports.successes[0]), 3);
    EXPECT_TRUE(reports.failures.empty());
}

TEST(RequestTask, targetsOfOneLaneNeverOverlap) {
    auto lane = std::make_shared<ui::tasks::Lane>();
    // Both dialogs share one Lane, so their targets must run one after the other.
    QNetworkRequestDialog first(nullptr, {}, lane), second(nullptr, {}, lane);
    Reports a(first), b(second);
    std::atomic<int> inside{0}, most{0};
    auto target = [&]() -> std::any {
        // `most` keeps the highest number of targets inside at once; the 100 ms sleep leaves time
        // for any overlap to show.
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --inside;
        return 0;
    };
    first.start(target);
    second.start(target);
    ASSERT_TRUE(waitFor([&] { return a.count() == 1 && b.count() == 1; }));
    EXPECT_EQ(most, 1);
}

TEST(RequestTask, modalRunAnswersTheResultTheErrorOrCanceled) {
    // With the target given to the constructor, run returns its result, rethrows its error or
    // throws Canceled.
    QNetworkRequestDialog ok(nullptr, []() -> std::any { return std::string("auths"); });
    EXPECT_EQ(ok.runAs<std::string>(), "auths");

    QNetworkRequestDialog failing(nullptr,
                                  []() -> std::any { throw client::http::ConnectionError("refused"); });
    EXPECT_THROW(failing.run(), client::http::ConnectionError);

    Gate gate;
    QNetworkRequestDialog hanging(nullptr, [&]() -> std::any {
        gate.wait();
        return 1;
    });
    hanging.setShowTimer(0);
    // Fires inside run's modal loop, checks that the dialog is shown and modal, and cancels it.
    QTimer::singleShot(100, &hanging, [&] {
        EXPECT_TRUE(hanging.isVisible());
        EXPECT_TRUE(hanging.isModal() || hanging.windowModality() == Qt::ApplicationModal);
        hanging.reject();
    });
    const auto before = std::chrono::steady_clock::now();
    kvmr::test::Deadline deadline("the end of the canceled modal run");
    EXPECT_THROW(hanging.run(), Canceled);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // The gate opens only after run has thrown, so run did not wait for the target; waitIdle then
    // lets the worker end before the test does.
    gate.open();
    ASSERT_TRUE(ui::tasks::Lane::waitIdle(10000));
}

TEST(RequestTask, withoutShowTimerABackgroundRunStaysHidden) {
    Gate gate;
    QNetworkRequestDialog dialog;
    Reports reports(dialog);
    dialog.setShowTimer(0);
    // std::nullopt as the show timer keeps the dialog hidden even though setShowTimer(0) was
    // called.
    dialog.start(
        [&]() -> std::any {
            gate.wait();
            return 1;
        },
        std::nullopt); // the automatic refresh's way: silent
    // One event round, in which any pending show would take effect.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
    gate.open();
    ASSERT_TRUE(waitFor([&] { return reports.count() == 1; }));
    EXPECT_FALSE(dialog.isVisible());
}

TEST(RequestTask, aDialogGoneWhileItsCallRunsGetsNoReport) {
    Gate gate;
    int reports = 0;
    // Deleted while the target still waits at the gate, so the later result must reach no handler.
    auto* dialog = new QNetworkRequestDialog;
    QObject::connect(dialog, &QNetworkRequestDialog::success, [&] { ++reports; });
    auto held = std::make_shared<int>(7); // what the target owns stays alive while it runs
    dialog->start([&gate, held]() -> std::any {
        gate.wait();
        return *held;
    });
    delete dialog;
    gate.open();
    ASSERT_TRUE(ui::tasks::Lane::waitIdle(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 0);
}
