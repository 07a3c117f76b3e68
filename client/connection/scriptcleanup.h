#pragma once
// The clean-up of one script run: waits for the tasks the run registered and deletes its files off the GUI
// thread, so the other windows stay responsive for the whole remote session, then runs its exit hooks back
// on the GUI thread.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace client {

struct ScriptRun;
namespace script {
class OwnedThread;
}

class ScriptCleanup : public std::enable_shared_from_this<ScriptCleanup> {
  public:
    // None until the script has returned, and when it never ran.
    std::shared_ptr<ScriptRun> run;
    // The clean-up's time has come; it starts once the script has returned.
    bool due = false;

    bool started() const { return thread_ != nullptr; }
    // Starts the wait; on its end `done` runs on the GUI thread while `owner` lives, else the exit hooks run
    // without it. Does nothing once started.
    void start(std::chrono::milliseconds pause, QPointer<QObject> owner, std::function<void()> done);
    // Waits for the wait off the GUI thread to end; it must have started.
    void join();
    // Runs the exit hooks, the first time only; answers whether it did.
    bool finish();

  private:
    std::shared_ptr<script::OwnedThread> thread_;
    bool finished_ = false;
};

} // namespace client
