#pragma once
// A serial worker: jobs posted to one lane run one after another on the lane's own thread, so a broker client
// that several request tasks share is never used by two threads at once. Give targets that share a client one
// lane.
//
// The thread starts with the first job and lives as long as the lane. Dropping the lane drops the jobs not
// yet begun; a job that runs goes on to its end (a blocking call cannot be interrupted), and its thread is
// joined by close() or, at the latest, by Lane::settle() at the program's end: no lane thread outlives what
// its job uses.

#include <functional>
#include <memory>
#include <thread>

namespace ui::tasks {

class Lane {
  public:
    Lane();
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void post(std::function<void()> job);

    // Drops the jobs not yet begun and waits for the running one, which its owner has told to stop; the lane
    // takes no more jobs. Not from a job of this lane.
    void close();

    // Jobs running or queued on every lane of the process; lets a program wait for them before it ends.
    static int busyCount();
    // Waits up to `milliseconds` until no lane has work; true when none has.
    static bool waitIdle(int milliseconds);
    // Joins the thread of every lane dropped so far, each once its running job has ended: at the program's
    // end, after its windows went and before the application object and the libraries go.
    static void settle();

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace ui::tasks
