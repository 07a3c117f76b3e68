#pragma once
// Threads that must end before the process does (the tunnels a script starts). The process waits for them:
// `Interpreter::shutdown()` joins every registered thread after the event loop has returned and before
// Python is finalised, and a process that ends without it joins them at exit.
//
//   auto thread = client::script::startThread("forward-1", [state] { state->run(); });
//   ...
//   thread->join(0.05);   // false while it still runs
//
// The body runs on a new thread named `name` in the log. It must never take the GIL and must not capture
// Python objects: keep the data it shares with Python handles in plain C++ state. Bind a handle's wait to
// Python with `py::call_guard<py::gil_scoped_release>()`, so a script waiting for it does not stall the
// other Python threads.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace client::script {

// Owns one std::thread and joins it exactly once, by whichever caller comes first.
class OwnedThread {
  public:
    OwnedThread(std::string name, std::function<void()> body);
    ~OwnedThread(); // joins, unless it runs on the thread itself
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Waits until the thread has ended, without limit when `timeoutSeconds` is negative; true when it has.
    bool join(double timeoutSeconds = -1);
    bool running() const;
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool finished_ = false;
    std::mutex joinMutex_; // held by the caller that joins the std::thread
    std::thread thread_;
};

// Starts `body` on a new thread and registers it with the host. An error escaping `body` is logged.
std::shared_ptr<OwnedThread> startThread(std::string name, std::function<void()> body);

// Joins every registered thread, also those registered meanwhile; answers how many were still running.
// Call it without the GIL.
std::size_t joinThreads();

} // namespace client::script
