#include "client/desktop/servicesgroup.h"

#include "client/core/config.h"
#include "client/desktop/toolbarspacer.h"
#include "client/desktop/usersettings.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <climits>

namespace client::desktop {

ServicesGroup::ServicesGroup(QWidget* parent, QToolBar* toolBar_) : QActionGroup(parent), toolBar(toolBar_) {
    services = new QComboBox;
    services->setObjectName("jobGroupCombo");
    services->setMinimumContentsLength(32);
    connect(services, qOverload<int>(&QComboBox::activated), this, &ServicesGroup::_activated);

    spacer = new QToolBarSpacer(parent);
    user = new UserSettings(parent);
    user->setObjectName("userMenu");

    refresh = new QAction(QCoreApplication::translate("client", "Job group") + ":", this);
    refresh->setObjectName("jobGroupReload");
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { reload(true); });
    refresh->setToolTip(QCoreApplication::translate("client", "Update Status"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    connect(refresh, &QAction::triggered, this, [this] { reload(false); });

    hide();

    addAction(toolBar->addSeparator());
    toolBar->addAction(refresh);
    addAction(refresh);
    addAction(toolBar->addWidget(services));
    addAction(toolBar->addWidget(spacer));
    addAction(toolBar->addWidget(user));
}

void ServicesGroup::addGroup(const QString& name, const Profile& settings) {
    if (names_.contains(name)) return;
    names_.insert(name, settings);
    services->addItem(name);
}

void ServicesGroup::show() {
    setVisible(true);
    const long long ms = config().UI_SERVICES_TIME_RELOAD * 60 * 1000;
    timer->start(int(std::clamp<long long>(ms, 0, INT_MAX)));
}

void ServicesGroup::hide() {
    if (timer->isActive()) timer->stop();
    setVisible(false);
}

void ServicesGroup::clear() {
    names_.clear();
    services->clear();
}

std::optional<QString> ServicesGroup::selected() const {
    const QString text = services->currentText();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

Profile ServicesGroup::settingsOf(const QString& name) const {
    return names_.value(name);
}

void ServicesGroup::addButton(QWidget* button) {
    addAction(toolBar->addWidget(button));
}

void ServicesGroup::addText(const QString& text) {
    addAction(toolBar->addAction(text));
}

void ServicesGroup::reload(bool autoReload) {
    onChanged(services->currentIndex(), autoReload);
}

void ServicesGroup::onChanged(int index, bool autoReload) {
    if (index == -1) return;
    const std::optional<QString> name = selected();
    Q_EMIT groupChanged(name ? settingsOf(*name) : Profile(), autoReload);
}

void ServicesGroup::_activated(int index) {
    onChanged(index);
}

void ServicesGroup::_currentIndexChanged(int index) {
    onChanged(index);
}

} // namespace client::desktop
