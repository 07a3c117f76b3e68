/*
 * Builds the main window: window state, title, icon theme, tray, toolbar, developer group, status
 * line, and the central list with its controller for the command-line profile. The tray and the
 * window work together. Hiding the window sends it to the tray and saves the settings. The tray's
 * Show entry and its click bring the window back. Closing asks for confirmation, then sets
 * closing_ so that later hides skip the tray and the settings. The geometry and toolbar state are
 * saved and restored under the window's object name.
 */
#include "client/desktop/mainwindow.h"

#include "client/app/boxseam.h"
#include "client/app/messagebox.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/core/platforms.h"
#include "client/desktop/desktopclientlist.h"
#include "client/desktop/desktoplistcontroller.h"
#include "client/desktop/constants.h"
#include "client/store/settings.h"
#include "client/store/store.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHideEvent>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

namespace client::desktop {

namespace {

// An absent value becomes JSON null, so the record always holds all four keys.
store::Json optionalText(const std::optional<std::string>& value) {
    return value ? store::Json(*value) : store::Json(nullptr);
}

} // namespace

MainWindow::MainWindow(Options& args, QApplication* app, TrayProbe trayProbe)
    : QMainWindow(nullptr), app_(app), args_(args) {
    const Config& c = config();
    // Set before readSettings, because the store section is keyed by the object name.
    setObjectName(QStringLiteral("MainWindow"));
    // The default size, used when no saved geometry is restored.
    resize(790, 685);
    setAutoFillBackground(true);

    if (args.fullscreen) {
        showFullScreen();
    } else if (readSettings().geometry != true) {
        showMaximized();
    }

    setWindowTitle(
        QStringLiteral("%1 - v%2")
            .arg(QString::fromStdString(c.APPLICATION_TITLE), QString::fromStdString(c.VERSION_DISPLAY)));

    QStringList searchPaths = QIcon::themeSearchPaths();
    // Removed first so IMG_DIR appears once and is searched before every other theme path.
    searchPaths.removeAll(QString::fromStdString(c.IMG_DIR));
    searchPaths.prepend(QString::fromStdString(c.IMG_DIR));
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(QString::fromStdString(c.QT5_THEME_NAME));
    favicon_ = QIcon::fromTheme(QString::fromStdString(c.QT5_ICON_FILE));
    setWindowIcon(favicon_);

    makeTray(trayProbe);
    makeToolbar();
    // Always created; shown only in develop mode.
    develoverGroup_ = new DeveloperGroup(this, toolbar_);
    if (developMode()) develoverGroup_->show();
    makeStatusbar();

    // The password of the command line stays in memory, in this profile only.
    store::Json record = store::Json::object();
    record["url"] = optionalText(args.url);
    record["login"] = optionalText(args.user_name);
    record["password"] = optionalText(args.user_password);
    record["auth"] = optionalText(args.user_auth);
    makeCentralWidget(store::Settings(record));
}

MainWindow::~MainWindow() = default;

void MainWindow::makeTray(const TrayProbe& trayProbe) {
    const Config& c = config();
    // A given probe replaces the platform check.
    const bool available = trayProbe ? trayProbe() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!available) {
        logger().warning("System tray not available. Minimizing to tray is disabled.");
        return;
    }
    // With minimising to the tray turned off, tray_ stays null: hiding is then a plain hide, and
    // balloons are not shown.
    if (!c.UI_TRAY_MINIMIZE) return;
    tray_ = new ui::tray::SystemTrayIcon(favicon_, this);
    if (c.UI_TRAY_BLINK) {
        // Show and Hide start hidden; trayContext sets which one is visible each time the menu
        // opens.
        tray_->actionShow = new QAction(translate("client", "Show"), this);
        connect(tray_->actionShow, &QAction::triggered, this, &MainWindow::trayDoubleClick);
        tray_->actionShow->setVisible(false);
        tray_->actionHide = new QAction(translate("client", "Hide"), this);
        connect(tray_->actionHide, &QAction::triggered, this, &QWidget::hide);
        tray_->actionHide->setVisible(false);
        tray_->addAction(tray_->actionShow);
        tray_->addAction(tray_->actionHide);
        tray_->addSeparator();
    }
    if (c.UI_ABOUT_SHOW) tray_->addAbout();
    if (c.UI_TRAY_EXIT) {
        // Falls back to the style's close icon when the theme has no application-exit icon.
        const QIcon exitIcon = QIcon::fromTheme(QStringLiteral("application-exit"),
                                                style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        tray_->actionExit = new QAction(exitIcon, translate("client", "Exit"), this);
        // Goes through close, so it meets closeEvent's confirmation like any other close.
        connect(tray_->actionExit, &QAction::triggered, this, &QWidget::close);
        tray_->addAction(tray_->actionExit);
    }
    connect(tray_, &ui::tray::SystemTrayIcon::onContext, this, &MainWindow::trayContext);
    connect(tray_, &ui::tray::SystemTrayIcon::onDoubleClick, this, &MainWindow::trayDoubleClick);
    // A single click on the tray icon acts like a double click.
    connect(tray_, &ui::tray::SystemTrayIcon::onTrigger, this, &MainWindow::trayDoubleClick);
    // Otherwise the icon appears only once the window hides.
    if (c.UI_TRAY_ALWAYS) tray_->show();
}

void MainWindow::makeToolbar() {
    toolbar_ = new QToolBar(translate("client", "Toolbar"));
    toolbar_->setObjectName(QStringLiteral("Toolbar"));
    logo_ = new QAction(translate("client", "Virtual Desktop Connection Manager"), this);
    logo_->setIcon(QIcon::fromTheme(QString::fromStdString(config().QT5_LOGO_FILE)));
    toolbar_->addAction(logo_);
    toolbar_->setIconSize(QSize(172, 26));
    toolbar_->setMovable(false);
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(toolbar_);
}

void MainWindow::makeStatusbar() {
    statusbar_ = new QStatusBar();
    statusbar_->setStyleSheet(QStringLiteral("QStatusBar::item { border: 0px solid black; }"));
    permanent_ = new QLabel();
    permanent_->setMargin(2);
    permanent_->setTextFormat(Qt::PlainText); // it names the broker
    statusbar_->addWidget(permanent_);
    notice_ = new QLabel();
    notice_->setObjectName("notice");
    notice_->setMargin(2);
    notice_->setTextFormat(Qt::PlainText);
    notice_->hide();
    statusbar_->addWidget(notice_);
    setStatusBar(statusbar_);
}

void MainWindow::makeCentralWidget(const store::Settings& profile) {
    auto* list = new DesktopClientList(this);
    list->setAutoFillBackground(false);
    setCentralWidget(list);
    // Parented to the window, so Qt deletes it with the window; no pointer is kept.
    auto* controller = new DesktopListController(this, list, profile, args_);
    connect(controller, &DesktopListController::showBalloon, this, &MainWindow::showBalloon);
}

void MainWindow::showBalloon(const QString& title, const QString& text) {
    // Without a tray the failure has been logged and counted all the same.
    if (tray_) tray_->showMessage(title, text, QSystemTrayIcon::Critical, 5000);
}

void MainWindow::begin() {
    Q_EMIT started();
}

ui::tray::SystemTrayIcon* MainWindow::getTray() const {
    if (!tray_) throw Error("Tray not available");
    return tray_;
}

void MainWindow::trayContext(QMenu*) {
    if (!tray_ || !config().UI_TRAY_BLINK) return;
    if (tray_->actionShow) tray_->actionShow->setVisible(!isVisible());
    if (tray_->actionHide) tray_->actionHide->setVisible(isVisible());
}

void MainWindow::trayDoubleClick() {
    if (!isVisible()) {
        if (!isMinimized()) {
            show();
        } else {
            // Back from the tray un-minimised, in the maximised or full-screen state it had.
            setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            if (platforms::isWindows()) {
                showNormal();
                // Brings back the saved geometry and state after showNormal.
                readSettings();
                if (!isActiveWindow()) activateWindow();
            } else {
                show();
                if (!isActiveWindow()) {
                    activateWindow();
                    raise();
                }
            }
        }
    }
    // Once the window is back, the icon goes unless it is to stay always.
    if (tray_ && isVisible() && !config().UI_TRAY_ALWAYS) tray_->hide();
}

void MainWindow::hideEvent(QHideEvent* event) {
    event->accept();
    // Without a tray, or once closing has begun, the hide stays a plain hide.
    if (!tray_ || closing_) return;
    if (!tray_->isVisible()) tray_->show();
    writeSettings();
    hide();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    BoxRequest question;
    question.kind = BoxKind::Question;
    question.parent = this;
    question.title = translate("client", "Confirmation");
    question.text = translate("client", "Do you really want to leave?");
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    // Any answer but Yes, including dismissing the box, keeps the window open.
    if (askBox(question) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // From here on the window goes: hiding it must not reach the tray or the settings again.
    closing_ = true;
    writeSettings();
    if (tray_) {
        tray_->hide();
        // Deferred deletion; clearing tray_ makes showBalloon, trayContext and hideEvent skip it
        // from here on.
        tray_->deleteLater();
        tray_ = nullptr;
    }
    event->accept();
    // When Qt does not quit on the last window closing, the event loop is ended here with code 0.
    if (!QGuiApplication::quitOnLastWindowClosed()) QCoreApplication::exit(0);
}

void MainWindow::writeSettings() {
    try {
        store::Store store;
        // Full-screen geometry is not saved, so the last windowed geometry stays in the store.
        if (!isFullScreen()) {
            const std::string name = objectName().toStdString();
            store.Qset(name, "geometry", saveGeometry());
            store.Qset(name, "state", saveState());
        }
    } catch (const std::exception&) {
        logger().warning("Error loding settings for %s", objectName());
    }
}

WindowRestoreResult MainWindow::readSettings() {
    // The defaults are returned when the store throws.
    WindowRestoreResult result;
    try {
        store::Store store;
        const std::string name = objectName().toStdString();
        // The stored text is hex-decoded before restoring; each result field records whether its
        // restore succeeded.
        result.geometry = restoreGeometry(QByteArray::fromHex(store.Qget(name, "geometry")));
        result.state = restoreState(QByteArray::fromHex(store.Qget(name, "state")));
    } catch (const std::exception& e) {
        logger().warning("Error loding settings for %s: %s", objectName(), e.what());
    }
    return result;
}

} // namespace client::desktop
