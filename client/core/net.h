#pragma once
// Socket basics shared by the components that open connections themselves: an owned descriptor and a
// close-on-exec TCP connect with an optional deadline.

#include <netdb.h>

#include <chrono>
#include <optional>
#include <string>

namespace client::net {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Connects a new close-on-exec, non-blocking socket to one resolved address, waiting until `deadline`
// (without limit when absent). On failure answers an empty descriptor and puts the reason in `error`.
UniqueFd connectAddress(const addrinfo& address,
                        std::optional<std::chrono::steady_clock::time_point> deadline, std::string& error);

} // namespace client::net
