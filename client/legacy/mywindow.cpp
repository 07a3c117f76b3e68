/*
 * Gives the legacy login window an exit question. askExit builds a Yes/No box whose texts are
 * translated through the configured context or left in English. closeEvent uses it so that the
 * window closes only on Yes, emitting quitting first.
 */
#include "client/legacy/mywindow.h"

#include "client/app/boxseam.h"
#include "client/core/config.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace client::legacy {

QMessageBox::StandardButton askExit(QWidget* parent, bool translated) {
    // The context is a setting; the marks tell lupdate the texts and the context they ship with.
    const char* title = QT_TRANSLATE_NOOP("client", "Confirm Exit...");
    const char* text = QT_TRANSLATE_NOOP("client", "Are you sure you want to exit ?");
    const std::string& context = config().QT5_TRANSLATE_CONTEXT;
    BoxRequest box;
    box.kind = BoxKind::Question;
    box.parent = parent;
    box.title = translated ? QCoreApplication::translate(context.c_str(), title) : QString(title);
    box.text = translated ? QCoreApplication::translate(context.c_str(), text) : QString(text);
    box.buttons = QMessageBox::Yes | QMessageBox::No;
    return askBox(box);
}

MyWindow::MyWindow(QWidget* parent) : QWidget(parent) {}

void MyWindow::closeEvent(QCloseEvent* event) {
    const QMessageBox::StandardButton answer = askExit(this, false);
    // The close is refused first, and only a Yes accepts it again, so No or a dismissed box keeps
    // the window open.
    event->ignore();
    if (answer == QMessageBox::Yes) {
        Q_EMIT quitting();
        event->accept();
    }
}

} // namespace client::legacy
