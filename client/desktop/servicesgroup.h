#pragma once
// The toolbar entries of the signed-in state: a separator, the job-group label (reload, F5), the job-group
// combo, a spacer and the user menu. While shown, a timer reloads the desktops every UI_SERVICES_TIME_RELOAD
// minutes. Every reload leaves as one signal, groupChanged, with the profile stored for the chosen group.

#include "client/desktop/profile.h"

#include <QActionGroup>
#include <QHash>
#include <QString>

#include <optional>

class QAction;
class QComboBox;
class QTimer;
class QToolBar;
class QWidget;

namespace client::desktop {

class UserSettings;

class ServicesGroup : public QActionGroup {
    Q_OBJECT
  public:
    ServicesGroup(QWidget* parent, QToolBar* toolBar);

    // Adds a job-group name with the profile to announce for it; a known name changes nothing.
    void addGroup(const QString& name, const Profile& settings);
    // Visible, and the reload timer (re)started with the full period; a period of 0 or less: no timer.
    void show();
    // The reload timer (re)started with a period of `minutes`; stopped for 0 or less.
    void startReload(long long minutes);
    // Timer stopped, invisible.
    void hide();
    // Forgets every name and empties the combo.
    void clear();
    // The combo's current text; none when it is empty.
    std::optional<QString> selected() const;
    bool isActive() const { return isVisible(); }
    void addButton(QWidget* button);
    // The profile stored for `name`, or none.
    Profile settingsOf(const QString& name) const;

    QToolBar* toolBar;
    QComboBox* services = nullptr;
    QWidget* spacer = nullptr;
    UserSettings* user = nullptr;
    QAction* refresh = nullptr;
    QTimer* timer = nullptr;

  public Q_SLOTS:
    void reload(bool autoReload = false);
    void onChanged(int index, bool autoReload = false);
    void _activated(int index);
    void _currentIndexChanged(int index);

  Q_SIGNALS:
    // The profile of the job group now shown in the combo (none when it has no entry), and whether the
    // reload came from the timer.
    void groupChanged(const client::desktop::Profile& settings, bool autoReload);

  private:
    QHash<QString, Profile> names_; // the combo keeps their order
};

} // namespace client::desktop
