/*
 * Implements Status. Writers change the value under the mutex and notify the condition variable
 * after releasing it, and waitWhile tests the value under the same mutex, so it cannot miss a
 * change between its test and its sleep.
 */
#include "client/tunnel/ws/status.h"

namespace client::wstunnel {

void Status::setStatus(int status) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }
    changed_.notify_all();
}

bool Status::changeStatus(int from, int to) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The test and the set form one locked step, so when two threads change from the same
        // `from`, only one of them succeeds.
        changed = status_ == from;
        if (changed) status_ = to;
    }
    if (changed) changed_.notify_all();
    return changed;
}

bool Status::waitWhile(int status, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate returns false when the limit passes with the status unchanged,
    // hence the negation.
    return !changed_.wait_for(lock, limit, [&] { return status_ != status; });
}

} // namespace client::wstunnel
