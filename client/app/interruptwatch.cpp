#include "client/app/interruptwatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace client {

namespace {

// The signal handler can only reach a plain value: the write end of the newest watch's pipe.
volatile sig_atomic_t signalFd = -1;

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    if (signalFd >= 0) (void)!::write(signalFd, &byte, 1);
    errno = saved;
}

} // namespace

InterruptWatch::InterruptWatch() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return; // Ctrl-C then keeps its usual effect
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
        }
        interrupted_ = true;
        Q_EMIT interruptRequested();
    });
    signalFd = pipe_[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_);
}

InterruptWatch::~InterruptWatch() {
    if (pipe_[0] < 0) return;
    sigaction(SIGINT, &previous_, nullptr);
    signalFd = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

} // namespace client
