/*
 * While one page dialog runs, every event of the application passes this filter, and answered is
 * called for each press on the active modal dialog whose parent is the view or lies inside it.
 * Events are never consumed.
 */
#include "client/browser/pagedialog.h"

#include "client/browser/userinput.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace client::browser {

PageDialog::PageDialog(QWidget* view, std::function<void()> answered)
    : view_(view), answered_(std::move(answered)) {
    qApp->installEventFilter(this);
}

bool PageDialog::eventFilter(QObject* watched, QEvent* event) {
    // Once the view is destroyed, presses count nothing.
    if (!view_ || !UserInput::isPress(*event)) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    // The modal dialog on top, made by the engine with the view as its parent.
    QWidget* window = widget->window();
    if (!qobject_cast<QDialog*>(window) || window != QApplication::activeModalWidget()) return false;
    QWidget* parent = window->parentWidget();
    if (parent != view_ && !view_->isAncestorOf(parent)) return false;
    answered_();
    return false;
}

} // namespace client::browser
