#include "client/desktop/brokersgroup.h"

#include <QToolBar>

namespace client::desktop {

BrokersGroup::BrokersGroup(QObject* parent, QToolBar* toolBar) : QActionGroup(parent), toolBar_(toolBar) {
    hide(); // before the separator joins, so that it joins hidden
    addAction(toolBar_->addSeparator());
}

void BrokersGroup::addButton(QWidget* button) {
    addAction(toolBar_->addWidget(button));
}

void BrokersGroup::show() {
    setVisible(true);
}

void BrokersGroup::hide() {
    setVisible(false);
}

bool BrokersGroup::isActive() const {
    return isVisible();
}

} // namespace client::desktop
