/*
 * A combo box used as the user menu: its first entry shows the user's name. Choosing Disconnect
 * emits logout, choosing About shows the about dialog, and the box then snaps back to the name.
 */
#include "client/desktop/usersettings.h"

#include "client/core/config.h"
#include "client/core/log.h"
#include "client/desktop/constants.h"
#include "client/ui/aboutdialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QStyle>
#include <QWheelEvent>

namespace client::desktop {

UserSettings::UserSettings(QWidget* parent, const QString& displayName_)
    : QComboBox(parent), displayName(displayName_) {
    QStyle* style = QApplication::style();
    addItem(QIcon::fromTheme("user-available", style->standardIcon(QStyle::SP_FileDialogListView)),
            displayName);
    addItem(QIcon::fromTheme("application-exit", style->standardIcon(QStyle::SP_ArrowForward)),
            QCoreApplication::translate("client", "Disconnect"), ONCHANGE_DISCONNECT);
    // The separator and About entry exist only when configuration or develop mode enables them;
    // otherwise about stays null, and it is checked before use.
    if (config().UI_ABOUT_SHOW || developMode()) {
        about = new ui::about::About(parent);
        insertSeparator(count());
        addItem(ui::about::About::getIcon(), ui::about::About::getText(), ONCHANGE_ABOUT);
    }
    // As wide as its widest entry, so that none is shown clipped.
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &UserSettings::_currentIndexChanged);
}

void UserSettings::showPopup() {
    QAbstractItemView* list = view();
    // The popup list is widened to its widest entry plus both frame sides, so no entry shows
    // clipped.
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth());
    QComboBox::showPopup();
}

void UserSettings::wheelEvent(QWheelEvent* event) {
    // Ignoring the wheel keeps scrolling over the menu from selecting Disconnect.
    event->ignore();
}

void UserSettings::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (event->modifiers() & Qt::AltModifier) break; // opens the list
        // Up and Down open the list instead of stepping to the next item, which would act on that
        // item at once.
        showPopup();
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        event->ignore();
        return;
    case Qt::Key_Space:
    case Qt::Key_F4:
    case Qt::Key_Select:
        break;
    default:
        if (!event->text().isEmpty()) { // a letter would jump to the item it starts
            event->ignore();
            return;
        }
    }
    QComboBox::keyPressEvent(event);
}

void UserSettings::_currentIndexChanged(int index) {
    // The user's item and the separator carry no data, which matches no code.
    const QVariant data = itemData(index);
    if (data.isValid()) {
        if (data.toInt() == ONCHANGE_DISCONNECT)
            Q_EMIT logout();
        else if (data.toInt() == ONCHANGE_ABOUT && about)
            about->show();
    }
    // Back to the user's entry, so the same item can be chosen again; this re-enters the slot with
    // index 0, whose missing data does nothing.
    setCurrentIndex(0);
}

void UserSettings::setDisplayName(const QString& text) {
    const int index = findText(displayName);
    // The entry is found by its current text; when none matches, the old name stays.
    if (index == -1) {
        logger().warning("Wrong search index with displayName: %s", text.toStdString());
        return;
    }
    setItemText(index, text);
    displayName = text;
}

} // namespace client::desktop
