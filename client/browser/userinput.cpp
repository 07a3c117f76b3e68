#include "client/browser/userinput.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace client::browser {

UserInput::UserInput(QWidget& view) : view_(view) {
    // On the application: a web engine puts the widgets that take its input inside the view and may replace
    // them at any time.
    qApp->installEventFilter(this);
}

bool UserInput::take() {
    const bool recent = pending_.isValid() && pending_.elapsed() <= kWindowMs;
    pending_.invalidate();
    return recent;
}

bool UserInput::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != &view_ && !view_.isAncestorOf(widget))) return false;
    // A link follows on the release: a button held down keeps its press pending until then.
    if (type != QEvent::MouseButtonRelease || pending_.isValid()) pending_.start();
    return false;
}

} // namespace client::browser
