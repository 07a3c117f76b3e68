/*
 * Builds the interim mode window from the configuration, makes closing it end the whole
 * application, and turns a second running instance into an information box.
 */
#include "client/app/modewindow.h"

#include "client/app/application.h"
#include "client/core/config.h"
#include "client/app/messagebox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>

namespace client {

ModeWindow::ModeWindow(bool fullscreen) : fullscreen_(fullscreen) {
    const Config& c = config();
    // The theme must be set first, because the icon is then looked up by name in it.
    application::setIconTheme();
    setWindowIcon(QIcon::fromTheme(QString::fromStdString(c.QT5_ICON_FILE)));
    setWindowTitle(QString::fromStdString(c.APPLICATION_TITLE + " " + c.VERSION_DISPLAY));
    resize(800, 600);
}

void ModeWindow::showForMode() {
    if (fullscreen_)
        showFullScreen();
    else
        show();
}

void ModeWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Quits the event loop, so closing this window ends the mode.
    QApplication::quit();
}

bool anotherInstanceRunning(QWidget& parent, Instance& guard, bool force) {
    // Asked also when forced, so a forced start still takes a free lock.
    if (!guard.aleradyRunning() || force) return false;
    showInformation(&parent, translate("client", "Another instance of this program is already running"));
    return true;
}

} // namespace client
