/*
 * Hands one run's clean-up to a named thread, then queues the rest onto the GUI thread, where
 * either the owner's done or finish follows; finish lets the exit hooks run at most once.
 */
#include "client/connection/scriptcleanup.h"

#include "client/connection/scriptrun.h"
#include "client/core/threads.h"

#include <QCoreApplication>

namespace client {

void ScriptCleanup::start(std::chrono::milliseconds pause, QPointer<QObject> owner,
                          std::function<void()> done) {
    if (thread_) return;
    // The thread holds its own reference, so the clean-up stays alive until the queued call has
    // run.
    std::shared_ptr<ScriptCleanup> self = shared_from_this();
    thread_ = script::startThread("ConnectionCleanup", [self, pause, owner, done = std::move(done)] {
        waitForTasksAndUnlink(self->run, pause);
        QMetaObject::invokeMethod(
            qApp,
            [self, owner, done] {
                // The owner is checked when the queued call arrives on the GUI thread, not when
                // the thread ends.
                if (owner)
                    done();
                else
                    self->finish();
            },
            Qt::QueuedConnection);
    });
}

void ScriptCleanup::join() {
    thread_->join();
}

bool ScriptCleanup::finish() {
    if (finished_) return false;
    finished_ = true;
    runExitHooks(run);
    return true;
}

} // namespace client
