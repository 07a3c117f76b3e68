#include "client/legacy/mywindow.h"

#include "client/core/config.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace client::legacy {

QMessageBox::StandardButton
askExit(const std::function<QMessageBox::StandardButton(QWidget*, const QString&, const QString&)>& question,
        QWidget* parent, bool translated) {
    const char* title = "Confirm Exit...";
    const char* text = "Are you sure you want to exit ?";
    if (!translated) return question(parent, title, text);
    const std::string& context = config().QT5_TRANSLATE_CONTEXT;
    return question(parent, QCoreApplication::translate(context.c_str(), title),
                    QCoreApplication::translate(context.c_str(), text));
}

MyWindow::MyWindow(QWidget* parent) : QWidget(parent) {
    question = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No);
    };
}

void MyWindow::closeEvent(QCloseEvent* event) {
    const QMessageBox::StandardButton answer = askExit(question, this, false);
    event->ignore();
    if (answer == QMessageBox::Yes) {
        if (onQuit) onQuit();
        event->accept();
    }
}

} // namespace client::legacy
