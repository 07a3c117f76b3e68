#pragma once
// The main window's tray icon with its own context menu. The window appends its entries (addAction,
// addSeparator, addAbout) in menu order and keeps its Show, Hide and Exit actions on the icon.

#include <QSystemTrayIcon>

#include <memory>

class QAction;
#include <QMenu>
class QWidget;

namespace ui::tray {

class SystemTrayIcon : public QSystemTrayIcon {
    Q_OBJECT
  public:
    // `window` parents the icon, its menu and the About box.
    SystemTrayIcon(const QIcon& icon, QWidget* window);
    ~SystemTrayIcon() override;

    void addAction(QAction* action);
    void addSeparator();
    // The About entry, which opens the About box over the window.
    void addAbout();

    QMenu* menu() const { return menu_.get(); }

    // Kept here by the window; null when it made none.
    QAction* actionShow = nullptr;
    QAction* actionHide = nullptr;
    QAction* actionExit = nullptr;
    QAction* actionAbout = nullptr;

  Q_SIGNALS:
    // The menu is about to open.
    void onContext(QMenu* menu);
    void onDoubleClick();
    // A single click on the icon.
    void onTrigger();

  private:
    QWidget* window_;
    std::unique_ptr<QMenu> menu_; // a top-level popup, owned by the icon
};

} // namespace ui::tray
