#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace client::forward {

class SessionLoop;

// One forwarded connection as the thread that accepted it sees it. It can be aborted from its making on:
// an abort while the channel is still being opened gives the opening up at once.
class Relay {
  public:
    // Blocks until the relay has ended: the data has gone both ways to its end, either side failed, the
    // relay was aborted or the SSH connection ended. The local socket is no longer used by then.
    void waitEnded();
    // Ends the relay soon (a stop); returns at once.
    void abort();
    // After the end: whether the local socket failed (reset by the client, for one).
    bool localFailed();

  private:
    friend class SessionLoop;
    friend class SshConnection;
    enum class Phase { Opening, Open, Refused, Failed, Ended };
    // Moves on from Opening or Open; an ended relay stays as it ended.
    void settle(Phase phase, std::string error = {}, bool localFailed = false);
    bool aborted();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::weak_ptr<SessionLoop> loop_;
    bool aborted_ = false;
    Phase phase_ = Phase::Opening;
    std::string error_;
    bool localFailed_ = false;
};

} // namespace client::forward
