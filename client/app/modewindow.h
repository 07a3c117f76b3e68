#pragma once
// The main window that desktop and browser mode open until their full windows exist, and the
// single-instance step both modes take after making their window.

#include "client/core/instance.h"

#include <QMainWindow>

namespace client {

class ModeWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit ModeWindow(bool fullscreen);
    void showForMode();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    bool fullscreen_;
};

// Asks the single-instance guard; when another instance runs and `force` is off, shows the information box
// and answers true (the mode then ends with status 0). The mode keeps the guard until it ends.
bool anotherInstanceRunning(QWidget& parent, Instance& guard, bool force);

} // namespace client
