#pragma once
// A serial worker: jobs posted to one lane run one after another on the lane's own thread, so a broker client
// that several request tasks share is never used by two threads at once. Give targets that share a client one
// lane.
//
// The thread starts with the first job. Dropping the lane drops the jobs not yet begun; a job that runs goes
// on to its end (a blocking call cannot be interrupted) and the thread then ends by itself.

#include <functional>
#include <memory>

namespace ui::tasks {

class Lane {
  public:
    Lane();
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void post(std::function<void()> job);

    // Jobs running or queued on every lane of the process; lets a program wait for them before it ends.
    static int busyCount();
    // Waits up to `milliseconds` until no lane has work; true when none has.
    static bool waitIdle(int milliseconds);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace ui::tasks
