/*
 * Builds browser mode's main window: window state, title and theme icon come from the
 * configuration, then the view comes from the chosen module and loads the portal URL. Any
 * exception on that path is logged and shown in a critical box rather than leaving the
 * constructor.
 */
#include "client/browser/mainwindow.h"

#include "client/app/boxseam.h"
#include "client/browser/browserview.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/tools/tools.h"

#include <QIcon>
#include <QTimer>

namespace client::browser {

MainWindow::MainWindow(const Options& args, const ViewModule& views) {
    const Config& c = config();
    setObjectName(QStringLiteral("MainWindow"));
    resize(790, 685);
    setAutoFillBackground(true);
    if (args.fullscreen)
        showFullScreen();
    else
        showMaximized();
    setWindowTitle(QString::fromStdString(c.APPLICATION_TITLE + " - v" + c.VERSION_DISPLAY));
    QIcon::setThemeSearchPaths(QStringList(QString::fromStdString(c.IMG_DIR)) + QIcon::themeSearchPaths());
    QIcon::setThemeName(QString::fromStdString(c.QT5_THEME_NAME));
    setWindowIcon(QIcon::fromTheme(QString::fromStdString(c.QT5_ICON_FILE)));
    try {
        // The module's start problem is asked before makeView, so a view that cannot run in this
        // process is never built.
        if (const QString problem = views.startProblem(); !problem.isEmpty())
            throw Error(problem.toStdString());
        browser = views.makeView(*this);
        setCentralWidget(browser->widget());
        // A URL that checkURL rejects, such as one outside http and https, goes to the catch
        // below.
        tools::checkURL(args.url, {"http", "https"});
        goURL(QString::fromStdString(*args.url));
        // Reached only when every step above succeeded; any exception leaves it false, and main
        // then returns 1.
        viewStarted_ = true;
    } catch (const std::exception& e) {
        logger().error(e.what());
        critical(QString::fromStdString(e.what()));
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::goURL(const QString& url) {
    browser->goConnect(url);
}

void MainWindow::critical(const QString& msg, const QString& title) {
    logger().exception("Got an exception executing client:");
    askBox({BoxKind::Critical, this, title, msg, QMessageBox::Ok, QMessageBox::NoButton});
}

} // namespace client::browser
