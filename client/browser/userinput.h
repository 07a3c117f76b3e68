#pragma once
// The user's own input on a web view: a mouse button or key pressed on the view or on a widget inside it.
// A page can navigate by script, timer or meta refresh, but it cannot press a key; so a connection may start
// only right after such a press, and each press lets at most one start.

#include "client/core/clientexport.h"

#include <QElapsedTimer>
#include <QObject>

class QWidget;

namespace client::browser {

class KVMR_CLIENT_EXPORT UserInput : public QObject {
    Q_OBJECT
  public:
    // How long after the press (or the release of the button pressed) a navigation still counts as its
    // result.
    static constexpr int kWindowMs = 1000;

    // Watches the input the application delivers to `view` and its children. Held by what uses it, so it
    // outlives the pages and managers that ask it while the view is destroyed.
    explicit UserInput(QWidget& view);

    // Whether the user pressed a button or key on the view within the window and that press has not been
    // taken yet; takes it.
    bool take();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget& view_;
    // Runs from the press not taken yet; invalid otherwise.
    QElapsedTimer pending_;
};

} // namespace client::browser
