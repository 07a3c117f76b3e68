#pragma once
// The desktop mode's main window: toolbar with the logo and the toolbar groups, a status line, the central
// list, and a tray icon with its menu where the desktop offers a system tray. Minimising goes to the tray;
// closing asks first and then ends the event loop. The window's geometry and toolbar state live in the
// settings file's section "MainWindow".

#include "client/core/options.h"
#include "client/desktop/developergroup.h"
#include "client/desktop/windowrestoreresult.h"
#include "client/ui/systemtrayicon.h"

#include <QIcon>
#include <QMainWindow>
#include <QMenu>

#include <functional>

class QApplication;
class QAction;
class QMenu;
class QLabel;
class QStatusBar;
class QToolBar;

namespace client::store {
class Settings;
}

namespace client::desktop {

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Whether the desktop offers a system tray; QSystemTrayIcon::isSystemTrayAvailable unless a caller (a
    // test) says otherwise.
    using TrayProbe = std::function<bool()>;

    // Reads args.fullscreen, url, user_name, user_password, user_auth; hands `args` to the central list.
    MainWindow(Options& args, QApplication* app, TrayProbe trayProbe = {});
    ~MainWindow() override;

    // The tray icon; throws client::Error "Tray not available" when there is none.
    ui::tray::SystemTrayIcon* getTray() const;
    // The tray icon or null.
    ui::tray::SystemTrayIcon* tray() const { return tray_; }

    QApplication* app() const { return app_; }
    const QIcon& icon() const { return icon_; }
    const QIcon& favicon() const { return favicon_; }
    QToolBar* toolbar() const { return toolbar_; }
    QAction* logo() const { return logo_; }
    DeveloperGroup* develoverGroup() const { return develoverGroup_; }
    QStatusBar* statusbar() const { return statusbar_; }
    QLabel* permanent() const { return permanent_; }
    // Beside the server line: what the list could not show (desktops past its bound); hidden when empty.
    QLabel* notice() const { return notice_; }
    Options& args() const { return args_; }

    // Called by the entry once the single-instance guard has let the start go on: the central list starts
    // what needs the broker (the sign-in of a profile given on the command line). Emits started().
    void begin();

    void writeSettings();
    WindowRestoreResult readSettings();

  public Q_SLOTS:
    void trayContext(QMenu* menu);
    void trayDoubleClick();
    // A critical balloon on the tray, for five seconds; nothing without a tray.
    void showBalloon(const QString& title, const QString& text);

  Q_SIGNALS:
    // The start goes on past the single-instance guard.
    void started();

  protected:
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void makeTray(const TrayProbe& trayProbe);
    void makeToolbar();
    void makeStatusbar();
    // The central widget for the profile of the command line.
    void makeCentralWidget(const store::Settings& profile);

    QApplication* app_;
    Options& args_;
    QIcon icon_;
    QIcon favicon_;
    ui::tray::SystemTrayIcon* tray_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* logo_ = nullptr;
    DeveloperGroup* develoverGroup_ = nullptr;
    QStatusBar* statusbar_ = nullptr;
    QLabel* permanent_ = nullptr;
    QLabel* notice_ = nullptr;
    bool closing_ = false;
};

} // namespace client::desktop
