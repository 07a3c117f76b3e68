#pragma once
// A bound on a wait that the code under test runs itself: a mode's event loop, a modal dialog's. When `what`
// has not happened within `seconds`, the test fails saying so, every top-level window hides and every event
// loop of the thread ends, so that the wait returns and the suite goes on. Until the next
// QCoreApplication::exec, a new event loop of the thread then ends at once, as Qt does after an exit.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <string>

namespace kvmr::test {

class Deadline {
  public:
    explicit Deadline(std::string what, int seconds = 30) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [what = std::move(what), seconds] {
            ADD_FAILURE() << what << " did not happen within " << seconds << " s";
            for (QWidget* window : QApplication::topLevelWidgets())
                window->hide();
            QCoreApplication::exit(1);
        });
        timer_.start(seconds * 1000);
    }

  private:
    QTimer timer_;
};

} // namespace kvmr::test
