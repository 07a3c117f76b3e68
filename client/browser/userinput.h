#pragma once
// The user's own input on a web view: a mouse button or key pressed on the view or on a widget inside it.
// A page can navigate by script, timer or meta refresh, but it cannot press a key: each press grants the
// document it landed on an activation (see Activation), which lets that document start one connection.

#include "client/core/clientexport.h"

#include <QObject>

class QEvent;
class QWidget;

namespace client::browser {

class KVMR_CLIENT_EXPORT UserInput : public QObject {
    Q_OBJECT
  public:
    // Watches the input the application delivers to `view` and its children.
    explicit UserInput(QWidget& view);

    // Whether `event` is such a press (or a button's release).
    static bool isPress(const QEvent& event);

  Q_SIGNALS:
    // A button or key was pressed on the view, or a button released there (a link follows on the release,
    // so a button held down keeps its press fresh until then).
    void pressed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget& view_;
};

} // namespace client::browser
