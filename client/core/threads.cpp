/*
 * Runs bodies on threads the host can wait for: startThread wraps each in an OwnedThread and
 * records it in a process-wide registry, and joinThreads, also run at exit, drains that registry.
 * An OwnedThread reports its end through finished_ and a condition variable, so join can wait with
 * a timeout before the real std::thread::join, which joinMutex_ lets one caller perform.
 */
#include "client/core/threads.h"

#include "client/core/log.h"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace client::script {

OwnedThread::OwnedThread(std::string name, std::function<void()> body) : name_(std::move(name)) {
    // thread_ is declared last, so name_, the mutex and the flag exist before the new thread
    // reaches them through this.
    thread_ = std::thread([this, body = std::move(body)] {
        log::setThreadName(name_);
        try {
            body();
        } catch (...) {
            logger().exception("Thread %s ended with an error", name_);
        }
        // Set even when body threw, so no waiter hangs on a failed thread.
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        finishedChanged_.notify_all();
    });
}

OwnedThread::~OwnedThread() {
    // std::thread::join on its own thread throws, so the thread is detached and runs to its end.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // the last owner let go on the thread itself
        return;
    }
    join();
}

bool OwnedThread::join(double timeoutSeconds) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (timeoutSeconds < 0) {
            finishedChanged_.wait(lock, [this] { return finished_; });
        } else if (!finishedChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                              [this] { return finished_; })) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(joinMutex_);
    // A later joiner finds thread_ no longer joinable. A join from the thread itself returns true
    // without joining.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return true;
}

bool OwnedThread::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !finished_;
}

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<OwnedThread>> threads;
};

// Leaked on purpose: joinThreads() runs from an atexit handler, after static destructors may have run.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

void joinThreadsAtExit() {
    joinThreads();
}

} // namespace

std::shared_ptr<OwnedThread> startThread(std::string name, std::function<void()> body) {
    // The logger is made first, so it is destroyed after the handler has run.
    static const bool atExitHooked = (logger(), std::atexit(joinThreadsAtExit), true);
    (void)atExitHooked;
    auto thread = std::make_shared<OwnedThread>(std::move(name), std::move(body));
    auto& r = registry();
    std::vector<std::shared_ptr<OwnedThread>> ended; // joined after the lock is released
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Ended threads are pruned on each start so the registry does not grow. They are joined
        // outside the lock, which is quick since they have finished.
        for (auto it = r.threads.begin(); it != r.threads.end();) {
            if ((*it)->running()) {
                ++it;
            } else {
                ended.push_back(std::move(*it));
                it = r.threads.erase(it);
            }
        }
        r.threads.push_back(thread);
    }
    for (auto& t : ended)
        t->join();
    return thread;
}

std::size_t joinThreads() {
    auto& r = registry();
    std::size_t stillRunning = 0;
    for (;;) {
        std::vector<std::shared_ptr<OwnedThread>> batch;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            // Taking the whole list lets threads registered while this batch is joined be caught
            // in the next round. The loop ends only when a round finds the registry empty.
            batch.swap(r.threads);
        }
        if (batch.empty()) return stillRunning;
        for (auto& t : batch) {
            if (!t->running()) continue;
            ++stillRunning;
            logger().debug("Waiting for thread %s to end", t->name());
        }
        for (auto& t : batch)
            t->join();
    }
}

} // namespace client::script
