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

bool UserInput::isPress(const QEvent& event) {
    const QEvent::Type type = event.type();
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::KeyPress;
}

bool UserInput::eventFilter(QObject* watched, QEvent* event) {
    if (!isPress(*event)) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != &view_ && !view_.isAncestorOf(widget))) return false;
    Q_EMIT pressed();
    return false;
}

} // namespace client::browser
