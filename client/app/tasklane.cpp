#include "client/app/tasklane.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ui::tasks {

namespace {

// Work of all lanes together, for busyCount and waitIdle.
struct Census {
    std::mutex mutex;
    std::condition_variable idle;
    int busy = 0;

    void add(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        busy += n;
        if (busy == 0) idle.notify_all();
    }
};

Census& census() {
    static Census* c = new Census; // outlives every detached lane thread
    return *c;
}

} // namespace

struct Lane::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool threadRunning = false;
    bool closed = false;
};

namespace {

void drain(const std::shared_ptr<Lane::State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->closed || !state->jobs.empty(); });
            if (state->jobs.empty()) {
                state->threadRunning = false;
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
        job = nullptr; // what the job holds is released before the lane counts it done
        census().add(-1);
    }
}

} // namespace

Lane::Lane() : state_(std::make_shared<State>()) {}

Lane::~Lane() {
    int dropped = 0;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->closed = true;
        dropped = static_cast<int>(state_->jobs.size());
        state_->jobs.clear();
    }
    state_->wake.notify_all();
    if (dropped) census().add(-dropped);
}

void Lane::post(std::function<void()> job) {
    bool startThread = false;
    census().add(1);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
        if (!state_->threadRunning) {
            state_->threadRunning = true;
            startThread = true;
        }
    }
    if (startThread)
        std::thread(drain, state_).detach();
    else
        state_->wake.notify_one();
}

int Lane::busyCount() {
    std::lock_guard<std::mutex> lock(census().mutex);
    return census().busy;
}

bool Lane::waitIdle(int milliseconds) {
    std::unique_lock<std::mutex> lock(census().mutex);
    return census().idle.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [] { return census().busy == 0; });
}

} // namespace ui::tasks
