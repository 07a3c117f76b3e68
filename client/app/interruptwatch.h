#pragma once
// While an InterruptWatch lives, Ctrl-C (SIGINT) does not kill the process: the GUI loop emits
// `interruptRequested` instead, so a modal box can be ended and the mode can end the usual way.

#include "client/core/clientexport.h"

#include <QObject>

#include <signal.h>

class QSocketNotifier;

namespace client {

class KVMR_CLIENT_EXPORT InterruptWatch : public QObject {
    Q_OBJECT
  public:
    InterruptWatch();
    ~InterruptWatch() override;

    bool interrupted() const { return interrupted_; }

  Q_SIGNALS:
    void interruptRequested();

  private:
    int pipe_[2] = {-1, -1};
    struct sigaction previous_ {};
    QSocketNotifier* notifier_ = nullptr;
    bool interrupted_ = false;
};

} // namespace client
