/*
 * A one-shot timer on its own std::thread: the thread waits on a condition variable for the delay,
 * then runs the function unless cancel set the flag first.
 */
#include "client/tunnel/ssh/idletimer.h"

#include <chrono>

namespace client::forward {

IdleTimer::IdleTimer(double seconds, std::function<void()> function) {
    auto delay = std::chrono::duration<double>(seconds > 0 ? seconds : 0);
    thread_ = std::thread([this, delay, function = std::move(function)] {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cancelled_.wait_for(lock, delay, [&] { return cancel_; })) return;
        }
        function();
    });
}

// When the timer is destroyed from its own function's thread, it detaches instead of joining,
// since a thread cannot join itself.
IdleTimer::~IdleTimer() {
    cancel();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void IdleTimer::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_ = true;
    cancelled_.notify_all();
}

void IdleTimer::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

} // namespace client::forward
