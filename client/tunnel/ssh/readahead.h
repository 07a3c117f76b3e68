#pragma once
// Large reads of an SSH session's socket on libssh's behalf.
//
// libssh reads its socket at most 4 KiB at a time, each read behind a poll of its own, so a fast download
// costs two system calls per 4 KiB and the session's thread becomes the limit of the forward. While a
// ReadAhead is installed on a thread, libssh's reads of that one socket on that thread are served from a
// buffer that one large read fills, and its polls of that socket answer at once while the buffer holds bytes.
// Only libssh's own calls of `recv`, `read` and `poll` come here (its import slots are bound to the hooks
// below); every other socket, thread and call goes straight on to the C library, and the rest of the
// process calls the C library as it is.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace client::forward {

class ReadAhead {
  public:
    // Installs the read-ahead for `fd` on the calling thread, until it is destroyed (before `fd` is closed).
    explicit ReadAhead(int fd);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Bytes read from the socket that libssh has not taken yet: the socket counts as readable meanwhile.
    std::size_t pending() const { return end_ - start_; }

    // The read-ahead installed on the calling thread for `fd`, if any; the newest one and the one below it.
    static ReadAhead* on(int fd);
    static ReadAhead* current();
    ReadAhead* previous() const { return previous_; }
    ssize_t recv(void* data, std::size_t length, int flags);
    // Answers a poll of this socket from the buffer; false when the C library must answer it.
    bool answerPoll(pollfd* fds, nfds_t count, int* ready);

    // What libssh calls instead of the C library's functions once routeLibssh() has bound them.
    static ssize_t recvHook(int fd, void* data, std::size_t length, int flags);
    static ssize_t readHook(int fd, void* data, std::size_t length);
    static int pollHook(pollfd* fds, nfds_t count, int timeout);
    // Binds libssh's calls of recv, read and poll to the hooks, once per process; false when libssh's
    // import slots cannot be found (the session then reads its socket as libssh does by itself).
    static bool routeLibssh();

  private:
    int fd_;
    std::vector<char> buffer_;
    std::size_t start_ = 0, end_ = 0;
    ReadAhead* previous_;
};

} // namespace client::forward
