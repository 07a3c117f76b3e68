#pragma once
// The WebSocket tunnel of connection scripts: a listener on a loopback port whose every accepted connection
// is relayed over a WebSocket connection of its own. Two relay classes share one WebSocket client: the
// event-driven relay (the default) and the select relay (builds with KVMR_WSTUNNEL_SELECT).

#include "client/core/error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace client::wstunnel {

enum : int { STATUS_CONNECTING = 0, STATUS_LISTENING, STATUS_ERROR, STATUS_INIT, STATUS_CLOSE };

constexpr int BUFFER_SIZE = 65535;
constexpr long long CONNECTION_TTL = 5;
constexpr double SLEEP_TIME = 0.2;

// Ends a relay with a debug line carrying its text.
class CloseConnection : public Error {
  public:
    using Error::Error;
};

// One status number that several threads read and write. Waiters can sleep until it changes.
class Status {
  public:
    explicit Status(int status) : status_(status) {}
    virtual ~Status() = default;

    void setStatus(int status);
    int getStatus() const { return status_.load(); }
    bool isStatus(int status) const { return getStatus() == status; }

    // Sleeps at most `limit` while the status is `status`; true when it still is.
    bool waitWhile(int status, std::chrono::milliseconds limit);

  protected:
    // Sets `to` only while the status is `from`; false when it was something else.
    bool changeStatus(int from, int to);

  private:
    std::atomic<int> status_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// An accept time-out as the caller gave it: whole seconds, fractional seconds, or none (wait for ever).
class Timeout {
  public:
    Timeout() = default;
    Timeout(long long seconds) : seconds_(double(seconds)), whole_(true) {}
    Timeout(double seconds) : seconds_(seconds) {}
    const std::optional<double>& seconds() const { return seconds_; }
    bool whole() const { return whole_; }
    // "5", "0.5", "2.0" or "None", as the log shows it.
    std::string text() const;

  private:
    std::optional<double> seconds_;
    bool whole_ = false;
};

// A relay of one accepted connection; it owns that connection and keeps itself alive until its threads end.
class Relay : public Status, public std::enable_shared_from_this<Relay> {
  public:
    Relay() : Status(STATUS_INIT) {}
    virtual void start() = 0;
};

// The URL of a relay class that its relays take when they are made without one of their own.
template <class RelayType> class ClassUrl {
  public:
    static void setUrl(const std::string& url) {
        std::lock_guard<std::mutex> lock(mutex_);
        url_ = url;
    }
    static std::optional<std::string> url() {
        std::lock_guard<std::mutex> lock(mutex_);
        return url_;
    }

  private:
    static inline std::mutex mutex_;
    static inline std::optional<std::string> url_;
};

// What the listener needs of a relay class.
struct RelayClass {
    const char* name;
    // The class-wide URL of relays made without one of their own.
    void (*setUrl)(const std::string& url);
    std::optional<std::string> (*url)();
    // Takes ownership of the connected socket `wsClientSocket`, also when it throws.
    std::shared_ptr<Relay> (*make)(int wsClientSocket, const std::optional<std::string>& url);
};

// Carries its connection over the event-driven client: an event thread runs the connection's events and moves
// the bytes both ways; the relay thread waits for the WebSocket, ends the relay and logs how it ended.
class WSTunnelLomondThread : public Relay, public ClassUrl<WSTunnelLomondThread> {
  public:
    static const RelayClass relayClass;

    // Connects to `url`, or to the class-wide URL when none is given. Throws when the URL is unusable.
    WSTunnelLomondThread(int wsClientSocket, const std::optional<std::string>& url = std::nullopt);
    ~WSTunnelLomondThread() override;
    void start() override;

    struct Impl;

  private:
    void run();
    void wstunnel();
    void close();
    void readWs();
    void writeLocal(std::function<void()> next);
    void readLocal();
    void finish();
    std::unique_ptr<Impl> impl_;
};

// Carries its connection in one thread that waits on both sides together.
class WSTunnelWebsocketThread : public Relay, public ClassUrl<WSTunnelWebsocketThread> {
  public:
    static const RelayClass relayClass;

    // Connects to `url`, or to the class-wide URL as it is when the thread starts.
    WSTunnelWebsocketThread(int wsClientSocket, const std::optional<std::string>& url = std::nullopt);
    ~WSTunnelWebsocketThread() override;
    void start() override;

    struct Impl;

  private:
    void run();
    void close();
    std::unique_ptr<Impl> impl_;
};

// The relay class entry of `RelayType`.
template <class RelayType> RelayClass relayClassOf(const char* name) {
    return {name, &RelayType::setUrl, &RelayType::url,
            [](int fd, const std::optional<std::string>& url) -> std::shared_ptr<Relay> {
                return std::make_shared<RelayType>(fd, url);
            }};
}

// The relay class in use, chosen when the library is built.
const RelayClass& WSTunnel();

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

struct TunnelHandle {
    std::shared_ptr<SocketThread> thread;
    long long port;
};

// Opens a tunnel to `url` on 127.0.0.1 with the relay class in use and returns once its listener has left
// STATUS_INIT.
TunnelHandle wstunnel(const std::string& url, std::optional<long long> localPort = std::nullopt,
                      Timeout timeout = Timeout(CONNECTION_TTL));
// The same with a given relay class.
TunnelHandle openTunnel(const RelayClass& relayClass, const std::string& url,
                        std::optional<long long> localPort, Timeout timeout);

} // namespace client::wstunnel
