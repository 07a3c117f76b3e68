#include "client/app/tasklane.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace ui::tasks {

struct Lane::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
    std::atomic<bool> ended{false}; // the thread left its loop: joining it waits for nothing more
};

namespace {

// Work of all lanes together, for busyCount and waitIdle, and the threads of dropped lanes, for settle.
struct Census {
    std::mutex mutex;
    std::condition_variable idle;
    int busy = 0;
    std::vector<std::pair<std::thread, std::shared_ptr<Lane::State>>> dropped;

    void add(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        busy += n;
        if (busy == 0) idle.notify_all();
    }
};

Census& census() {
    static Census* c = new Census; // used by lane threads until settle() joined the last
    return *c;
}

void drain(const std::shared_ptr<Lane::State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->closed || !state->jobs.empty(); });
            if (state->jobs.empty()) {
                state->ended = true;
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

// Drops the jobs not yet begun and tells the thread to end once the running one has.
void shut(Lane::State& state) {
    int dropped = 0;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.closed = true;
        dropped = static_cast<int>(state.jobs.size());
        state.jobs.clear();
    }
    state.wake.notify_all();
    if (dropped) census().add(-dropped);
}

} // namespace

Lane::Lane() : state_(std::make_shared<State>()) {}

Lane::~Lane() {
    shut(*state_);
    if (!thread_.joinable()) return;
    // Its job may still run for a while (a request waiting for the broker): the thread is kept for settle(),
    // and the threads of lanes dropped before that have ended are joined now, so they do not pile up.
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(census().mutex);
        auto& dropped = census().dropped;
        for (auto it = dropped.begin(); it != dropped.end();) {
            if (it->second->ended) {
                finished.push_back(std::move(it->first));
                it = dropped.erase(it);
            } else {
                ++it;
            }
        }
        dropped.emplace_back(std::move(thread_), state_);
    }
    for (std::thread& thread : finished)
        thread.join();
}

void Lane::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->closed) return;
        census().add(1);
        state_->jobs.push_back(std::move(job));
        if (!thread_.joinable()) {
            thread_ = std::thread(drain, state_);
            return;
        }
    }
    state_->wake.notify_one();
}

void Lane::close() {
    shut(*state_);
    if (thread_.joinable()) thread_.join();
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

void Lane::settle() {
    for (;;) {
        std::vector<std::pair<std::thread, std::shared_ptr<State>>> dropped;
        {
            std::lock_guard<std::mutex> lock(census().mutex);
            dropped.swap(census().dropped);
        }
        if (dropped.empty()) return;
        for (auto& entry : dropped)
            entry.first.join();
    }
}

} // namespace ui::tasks
