/*
 * Keeps a forwarded connection's phase, error and abort flag under one mutex: the session loop
 * settles it, waitEnded blocks on the condition variable until the phase leaves Opening and Open.
 */
#include "client/tunnel/ssh/relay.h"

#include "client/tunnel/ssh/sessionloop.h"

namespace client::forward {

void Relay::settle(Phase phase, std::string error, bool localFailed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::Opening && phase_ != Phase::Open) return;
    phase_ = phase;
    error_ = std::move(error);
    localFailed_ = localFailed;
    changed_.notify_all();
}

bool Relay::localFailed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return localFailed_;
}

void Relay::waitEnded() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return phase_ != Phase::Opening && phase_ != Phase::Open; });
}

void Relay::abort() {
    std::shared_ptr<SessionLoop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        loop = loop_.lock();
    }
    // Called outside the lock, so the relay's mutex is never held while the loop's is taken.
    if (loop) loop->abort(this);
}

bool Relay::aborted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
}

} // namespace client::forward
