#pragma once
// While an InterruptWatch lives, Ctrl-C (SIGINT) does not kill the process: the GUI loop calls the given
// function instead, so a modal box can be ended and the mode can end the usual way.

#include <QObject>

#include <signal.h>

#include <functional>

class QSocketNotifier;

namespace client {

class InterruptWatch : public QObject {
    Q_OBJECT
  public:
    explicit InterruptWatch(std::function<void()> onInterrupt);
    ~InterruptWatch() override;

    bool interrupted() const { return interrupted_; }

  private:
    std::function<void()> onInterrupt_;
    int pipe_[2] = {-1, -1};
    struct sigaction previous_ {};
    QSocketNotifier* notifier_ = nullptr;
    bool interrupted_ = false;
};

} // namespace client
