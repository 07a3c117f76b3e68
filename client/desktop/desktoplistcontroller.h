#pragma once
// What the desktop mode does with its list (DesktopClientList): shows the saved profiles, and after a
// sign-in the desktops the broker offers for the chosen job group. It drives the toolbar groups (brokers,
// job groups with the user menu), the sign-in dialogs, the periodic reload, the failure reports and the
// connections.

#include "client/core/options.h"
#include "client/desktop/profile.h"
#include "client/desktop/servicesfetch.h"
#include "client/ui/networkrequestdialog.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QListWidgetItem;
class QPushButton;

namespace client::kelvamoor {
class KELVAMOOR;
}

namespace client::desktop {

class BrokersGroup;
class Connection;
struct ConnectionsInUse;
class DesktopClientList;
class MainWindow;
class ServerConnection;
class ServerSettings;
class ServicesGroup;

class DesktopListController : public QObject {
    Q_OBJECT
  public:
    // Shows the saved profiles in `list`. `settings` is the profile of the command line, for begin().
    DesktopListController(MainWindow* parent, DesktopClientList* list, const store::Settings& settings,
                          const Options& args);
    ~DesktopListController() override;

    // Once the start has passed the single-instance guard (the main window's started()): signs in with the
    // command line's profile when it has an address (without the dialog when login and password are given).
    // Errors are shown.
    void begin();

    // The saved profiles as cards; the brokers group shown.
    void profiles();
    // Asks, then deletes the profile from the settings file and lists the profiles again.
    void deleteProfile(const Profile& settings);
    // No rows; both toolbar groups hidden.
    void clean();
    // After a sign-in: asks for the desktops of the profile.
    void update(const Profile& settings);
    // Starts the request for the desktops; the newest request wins. Throws client::Error without a profile
    // or without an address.
    void getConnections(const Profile& settings, bool autoReload = false);
    // Builds the desktop rows from the broker's answer and shows them at once, with the default picture;
    // the pictures follow as they arrive. Waits while a transports menu of a card is open. `leftOut`:
    // desktops of the answer past the list's bound, told in the status bar.
    void showConnections(const std::vector<ServiceRecord>& connections, long long leftOut = 0);
    // Reports a failed request: a box for a manual one, one tray balloon per run of automatic ones.
    void showErrors(const ui::tasks::Failure& error);

    MainWindow* mainwindow;
    DesktopClientList* list;
    Profile settings;
    bool autoReload = false;
    std::shared_ptr<kelvamoor::KELVAMOOR> api;
    Options args;
    int conn_task_failure_count = 0;
    ServerSettings* server_settings = nullptr;
    ServerConnection* server_connect = nullptr;
    QPushButton* addServer = nullptr;
    BrokersGroup* brokersGroup = nullptr;
    ServicesGroup* servicesGroup = nullptr;
    QLabel* permanent = nullptr;

    // The background request now running, if any.
    ui::tasks::QNetworkRequestDialog* conn_task() const { return conn_task_; }
    // Connections of this list that are being requested or have their window open.
    int connectionsInUse() const;

  public Q_SLOTS:
    void _itemDoubleClicked(QListWidgetItem* item);

  Q_SIGNALS:
    // After a build of the desktops, with the cards in view built.
    void desktopsShown();
    // A tray balloon for the first failure of a run of automatic reloads; the main window shows it on its
    // tray when it has one. `text` is plain text.
    void showBalloon(const QString& title, const QString& text);

  private:
    // getConnections with its errors shown, not thrown; an automatic reload (the job-group group's timer)
    // is skipped while the previous request still runs.
    void request(const Profile& settings, bool autoReload);
    void transport(const std::shared_ptr<Connection>& connection, const QString& id);

    Profile commandLine_;
    QPointer<ui::tasks::QNetworkRequestDialog> conn_task_;
    std::shared_ptr<ui::tasks::Lane> lane_; // where `api`'s calls run
    std::shared_ptr<ConnectionsInUse> inUse_;
    // The autorun desktop of the last build when its card is not shown.
    std::unique_ptr<QListWidgetItem> hiddenAutorun_;
    // A build that waits for an open transports menu to close; the newest answer wins.
    std::optional<Services> pending_;
};

} // namespace client::desktop
