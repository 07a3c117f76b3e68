/*
 * Sets up the mode window's icon theme, title and 800x600 size from the configuration, and shows
 * it full screen or normal as chosen at construction. Closing it quits the whole application.
 */
#include "client/modewindow.h"

#include "client/config.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>

namespace client {

ModeWindow::ModeWindow(bool fullscreen) : fullscreen_(fullscreen) {
    const Config& c = config();
    // The search path has to be in place before the icon is looked up by theme name.
    QIcon::setThemeSearchPaths({QString::fromStdString(c.IMG_DIR)});
    QIcon::setThemeName(QString::fromStdString(c.QT5_THEME_NAME));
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
    QApplication::quit();
}

bool anotherInstanceRunning(QWidget& parent, const std::optional<std::string>& lockfile, bool force) {
    (void)parent;
    (void)lockfile;
    (void)force;
    return false;
}

} // namespace client
