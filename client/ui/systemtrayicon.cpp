/*
 * Wraps QSystemTrayIcon with a context menu it owns, passing the menu's opening and clicks on the
 * icon on as its own signals. Entries are appended in the order the add methods are called.
 */
#include "client/ui/systemtrayicon.h"

#include "client/ui/aboutdialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>

namespace ui::tray {

SystemTrayIcon::SystemTrayIcon(const QIcon& icon, QWidget* window)
    : QSystemTrayIcon(icon, window), window_(window), menu_(std::make_unique<QMenu>()) {
    setContextMenu(menu_.get());
    // The menu is handed over just before it opens, so listeners can adjust its entries then.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { Q_EMIT onContext(menu_.get()); });
    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        // Other activation reasons, such as the context click, emit nothing here.
        if (reason == DoubleClick)
            Q_EMIT onDoubleClick();
        else if (reason == Trigger)
            Q_EMIT onTrigger();
    });
}

SystemTrayIcon::~SystemTrayIcon() = default;

void SystemTrayIcon::addAction(QAction* action) {
    menu_->addAction(action);
}

void SystemTrayIcon::addSeparator() {
    menu_->addSeparator();
}

void SystemTrayIcon::addAbout() {
    actionAbout = new QAction(QCoreApplication::translate("client", "About"), this);
    connect(actionAbout, &QAction::triggered, this, [this] {
        // Each trigger makes a new box, parented to the window and deleted when closed, so several
        // can be open at once.
        auto* box = new about::About(window_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    });
    menu_->addAction(actionAbout);
}

} // namespace ui::tray
