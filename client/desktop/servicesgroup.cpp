/*
 * Builds the toolbar entries of the signed-in state and keeps job-group names with their profiles.
 * Combo choices, F5 and a reload timer all end in one groupChanged signal.
 */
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
    // Timer reloads are marked autoReload; the F5 action's reloads are not.
    connect(timer, &QTimer::timeout, this, [this] { reload(true); });
    refresh->setToolTip(QCoreApplication::translate("client", "Update Status"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    connect(refresh, &QAction::triggered, this, [this] { reload(false); });

    // The timer exists by now, so hide can stop it; the group starts invisible until show.
    hide();

    // Each toolbar entry's action joins the group, so that setVisible shows or hides all of them
    // together.
    addAction(toolBar->addSeparator());
    toolBar->addAction(refresh);
    addAction(refresh);
    addAction(toolBar->addWidget(services));
    addAction(toolBar->addWidget(spacer));
    addAction(toolBar->addWidget(user));
}

void ServicesGroup::addGroup(const QString& name, const Profile& settings) {
    // A repeated name keeps its first profile and adds no second combo entry.
    if (names_.contains(name)) return;
    names_.insert(name, settings);
    services->addItem(name);
}

void ServicesGroup::show() {
    setVisible(true);
    startReload(config().UI_SERVICES_TIME_RELOAD);
}

void ServicesGroup::startReload(long long minutes) {
    // A period of 0 would reload without pause and flood the broker.
    if (minutes <= 0) {
        timer->stop();
        return;
    }
    // Minutes turn into milliseconds held in an int: 5 gives 300 000, and periods beyond INT_MAX /
    // 60000 (35 791 minutes) are clamped instead of overflowing.
    timer->start(int(std::min<long long>(minutes, INT_MAX / 60000) * 60000));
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
    // An unknown name gives a default-constructed Profile.
    return names_.value(name);
}

void ServicesGroup::addButton(QWidget* button) {
    addAction(toolBar->addWidget(button));
}

void ServicesGroup::reload(bool autoReload) {
    onChanged(services->currentIndex(), autoReload);
}

void ServicesGroup::onChanged(int index, bool autoReload) {
    // Index -1 means an empty combo, so nothing is announced.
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
