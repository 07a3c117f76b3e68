#pragma once
// The central widget of the desktop mode: the saved server profiles as cards, and after a sign-in the
// desktops the broker offers, as cards of the chosen job group. It drives the toolbar groups (brokers, job
// groups with the user menu), the sign-in dialogs, the periodic reload and the connections.

#include "client/core/options.h"
#include "client/desktop/profile.h"
#include "client/desktop/servicerecord.h"
#include "client/ui/networkrequestdialog.h"

#include <QHash>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QLabel;
class QTimer;

namespace client::kelvamoor {
class KELVAMOOR;
}

namespace client::desktop {

class BrokersGroup;
class Connection;
struct ConnectionsInUse;
class ListItem;
class ListRow;
class MainWindow;
class PictureFetch;
class ServerConnection;
class ServerSettings;
class ServicesGroup;

class DesktopClientList : public QListWidget {
    Q_OBJECT
  public:
    // Shows the saved profiles. `settings` is the profile of the command line, for begin().
    DesktopClientList(MainWindow* parent, const store::Settings& settings, const Options& args);
    ~DesktopClientList() override;

    // Once the start has passed the single-instance guard (the main window's started()): signs in with the
    // command line's profile when it has an address (without the dialog when login and password are given).
    // Errors are shown.
    void begin();

    // The saved profiles as cards; the brokers group shown.
    void profiles();
    // Asks, then deletes the profile from the settings file and lists the profiles again.
    void deleteProfile(const Profile& settings);
    // Puts a fresh clone in place of every card that is built.
    void refresh();
    // No rows; both toolbar groups hidden.
    void clean();
    // After a sign-in: asks for the desktops of the profile.
    void update(const Profile& settings);
    // Starts the request for the desktops; the newest request wins. Throws client::Error without a profile
    // or without an address.
    void getConnections(const Profile& settings, bool autoReload = false);
    // Builds the desktop rows from the broker's answer and shows them at once, with the default picture;
    // the pictures follow as they arrive. Waits while a transports menu of a card is open.
    void showConnections(const std::vector<ServiceRecord>& connections);
    // Reports a failed request: a box for a manual one, one tray balloon per run of automatic ones.
    void showErrors(const ui::tasks::Failure& error);

    MainWindow* mainwindow;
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

    // Shows a tray balloon; empty: the main window's tray. Tests put their own here to watch the balloons.
    std::function<void(const QString& title, const QString& text)> showBalloon;

    // The background request now running, if any.
    ui::tasks::QNetworkRequestDialog* conn_task() const { return conn_task_; }
    // Connections of this list that are being requested or have their window open.
    int connectionsInUse() const;

    // The card of `row`, built now when it is not. Cards exist only for the rows in view and near it: they
    // are built as rows come into view and dropped when they are far out of it.
    ListItem* card(int row);
    // How many cards exist now.
    int builtCards() const;

  public Q_SLOTS:
    void _itemDoubleClicked(QListWidgetItem* item);

  Q_SIGNALS:
    // After a build of the desktops, with the cards in view built.
    void desktopsShown();
    // A picture was put on the cards (or found missing); for watching the list.
    void pictureSettled(const QString& id);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    ListItem* buildCard(QListWidgetItem* item);
    // Builds the cards of the rows in view (then of those near it) within a time slice, going on in the
    // next turn of the event loop; drops the cards far out of view.
    void buildCards();
    void scheduleCards();
    void pictureArrived(const QString& id, const QPixmap& picture);
    ListItem* profileCard(const Profile& settings);
    ListItem* desktopCard(const ServiceRecord& record, const std::shared_ptr<Connection>& connection);
    // A reload asked for by the job-group group; errors are shown, not thrown.
    void groupChanged(const Profile& settings, bool autoReload);

    Profile commandLine_;
    QPointer<ui::tasks::QNetworkRequestDialog> conn_task_;
    std::shared_ptr<ui::tasks::Lane> lane_; // where `api`'s calls run
    std::shared_ptr<ConnectionsInUse> inUse_;
    // The autorun desktop of the last build when its card is not shown.
    std::unique_ptr<QListWidgetItem> hiddenAutorun_;
    QTimer* cardTimer_ = nullptr;
    std::unique_ptr<PictureFetch> pictureFetch_;
    QHash<QString, QPixmap> pictures_; // scaled pictures of the shown desktops, by picture id
    QPixmap defaultPicture_;
    // A build that waits for an open transports menu to close; the newest answer wins.
    std::optional<std::vector<ServiceRecord>> pending_;
};

// The host[:port] of an address, without user information; empty when it has none.
QString hostPort(const QString& url);

} // namespace client::desktop
