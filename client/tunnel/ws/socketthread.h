#pragma once

#include "client/tunnel/ws/constants.h"
#include "client/tunnel/ws/relayclass.h"
#include "client/tunnel/ws/status.h"
#include "client/tunnel/ws/timeout.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace client::wstunnel {

// The listener of one tunnel.
class SocketThread : public Status, public std::enable_shared_from_this<SocketThread> {
  public:
    // Makes no socket and starts nothing.
    SocketThread(std::string ip, std::optional<long long> port, Timeout timeout);
    ~SocketThread() override;

    // Runs run() on a new thread (throws when started twice); join() waits for it to end.
    void start();
    void join();
    // False when the wait ended at `limit` with the thread still running.
    bool join(std::chrono::milliseconds limit);
    bool isAlive() const;

    void run();
    // Closes the listener; any thread, any time, more than once.
    void close();

    // Reading chooses a random port from 1024 to 49150 when none or a privileged one is stored.
    long long port();
    void setPort(std::optional<long long> port);
    std::optional<long long> storedPort() const;
    // The listening socket's descriptor, made on first use; throws std::system_error once it is closed.
    int socket();
    std::optional<int> storedSocket() const;

    const std::string& ip() const { return ip_; }
    const Timeout& timeout() const { return timeout_; }
    const RelayClass* onConnect() const { return onConnect_.load(); }
    void setOnConnect(const RelayClass* relayClass) { onConnect_ = relayClass; }
    // The URL this tunnel's relays connect to; without one they take their class's URL.
    void setUrl(std::optional<std::string> url);

  private:
    void bindAndListen();
    void acceptOne();
    int socketLocked();
    bool closeRequested() const;
    std::optional<std::string> url() const;

    const std::string ip_;
    const Timeout timeout_;
    std::atomic<const RelayClass*> onConnect_{nullptr};
    mutable std::mutex mutex_; // guards the fields below
    std::optional<long long> port_;
    std::optional<std::string> url_;
    int fd_ = -1;
    bool socketClosed_ = false;
    bool socketInUse_ = false; // by the listener thread
    bool started_ = false, finished_ = false;
    std::condition_variable finishedChanged_;
};

} // namespace client::wstunnel
