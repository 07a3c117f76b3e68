/*
 * Switches the desktop list between two views: the saved profiles, built by profiles(), and a
 * broker's desktops, built by showConnections() once a request from getConnections() succeeds. A
 * sign-in from the settings dialog goes through update() and request() to getConnections(). That
 * call makes a fresh broker client, lane and request dialog; the dialog's success leads to
 * showConnections() and its failure to showErrors(). clean() runs before either view is built, so
 * no row, notice, hidden autorun row or waiting build outlasts a switch. conn_task_failure_count
 * is zeroed by each successful build, which lets showErrors() tell the first failure of a run of
 * automatic reloads.
 */
#include "client/desktop/desktoplistcontroller.h"

#include "client/app/boxseam.h"
#include "client/app/messagebox.h"
#include "client/broker/kelvamoor.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/desktop/brokersgroup.h"
#include "client/desktop/connection.h"
#include "client/desktop/desktopclientlist.h"
#include "client/desktop/developergroup.h"
#include "client/desktop/listrow.h"
#include "client/desktop/mainwindow.h"
#include "client/desktop/serverconnection.h"
#include "client/desktop/serversettings.h"
#include "client/desktop/servicesfetch.h"
#include "client/desktop/servicesgroup.h"
#include "client/desktop/taskrequest.h"
#include "client/desktop/usersettings.h"
#include "client/store/profiles.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

namespace client::desktop {

namespace {

// The open popup menu when it belongs to `list` (a card's transports menu).
QMenu* openMenuOf(QWidget* list) {
    // activePopupWidget() may be any popup, and qobject_cast gives null for one that is no QMenu,
    // so the loop is skipped. Otherwise the menu's parent chain is walked, and the menu counts
    // only when `list` is one of its ancestors.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    for (QObject* up = menu; up; up = up->parent())
        if (up == list) return menu;
    return nullptr;
}

// A tray balloon is shown as markup on some platforms (desktop notifications) and as text on others: the
// broker's tags are taken out, so that it reads the same everywhere and never shows a link or a picture.
QString balloonText(QString text) {
    // Static, so the pattern is compiled once. A tag must start with a letter or '!', optionally
    // after '/': "<b>down</b>" becomes "down", while "1<2 and 3>2" is left whole because '2' is no
    // letter.
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*[A-Za-z!][^<>]*>"));
    return text.remove(tag);
}

} // namespace

// commandLine_ holds a shared copy of the command-line settings for begin(). inUse_ is the one
// counter shared by every Connection built later.
DesktopListController::DesktopListController(MainWindow* parent, DesktopClientList* list_,
                                             const store::Settings& commandLine, const Options& args_)
    : QObject(parent), mainwindow(parent), list(list_), args(args_),
      commandLine_(std::make_shared<store::Settings>(commandLine)),
      inUse_(std::make_shared<ConnectionsInUse>()) {
    setObjectName("DesktopListController");
    connect(list, &QListWidget::itemDoubleClicked, this, &DesktopListController::_itemDoubleClicked);
    // A deletion error is shown in a box here, so it never leaves the signal handler.
    connect(list, &DesktopClientList::deleteRequested, this, [this](const Profile& profile) {
        try {
            deleteProfile(profile);
        } catch (const std::exception& e) {
            showCritical(mainwindow, e);
        }
    });
    connect(list, &DesktopClientList::transportChosen, this, &DesktopListController::transport);

    // A timeout reaches the settings dialog only when the options carry one; it is passed as a
    // double.
    server_settings = new ServerSettings(
        parent, std::nullopt, args.timeout ? std::optional<double>(double(*args.timeout)) : std::nullopt);
    // A successful settings dialog hands its profile to update(), which starts a manual request.
    connect(server_settings, &ServerSettings::success, this,
            [this](const store::Settings& profile) { update(std::make_shared<store::Settings>(profile)); });
    server_connect = new ServerConnection(parent);
    // The address dialog's result goes to the settings dialog together with the failback, through
    // which the settings dialog can report that it could not use the address. The connection is
    // tied to server_settings as its context.
    connect(server_connect, &ServerConnection::success, server_settings,
            [this](const store::Settings& profile, const Failback& failback) {
                server_settings->edit(profile, failback);
            });

    addServer = new QPushButton(translate("client", "Add server"));
    addServer->setObjectName("addServer");
    connect(addServer, &QPushButton::clicked, server_connect, &ServerConnection::display);

    permanent = mainwindow->permanent();

    auto* refreshButton = new QPushButton(translate("client", "Refresh List"));
    refreshButton->setObjectName("refreshList");
    refreshButton->setToolTip("Refresh list");
    connect(refreshButton, &QPushButton::clicked, list, &DesktopClientList::refresh);
    // The refresh button goes into the developer group, not the brokers group.
    mainwindow->develoverGroup()->addButton(refreshButton);

    brokersGroup = new BrokersGroup(parent, mainwindow->toolbar());
    brokersGroup->addButton(addServer);

    servicesGroup = new ServicesGroup(parent, mainwindow->toolbar());
    // Logging out returns the list to the saved profiles.
    connect(servicesGroup->user, &UserSettings::logout, this, &DesktopListController::profiles);
    // The group's change signal supplies both the profile and the automatic flag to request().
    connect(servicesGroup, &ServicesGroup::groupChanged, this, &DesktopListController::request);

    profiles();
    // The command line's sign-in waits until the start has passed the single-instance guard.
    connect(parent, &MainWindow::started, this, &DesktopListController::begin);
}

void DesktopListController::begin() {
    const Profile commandLine = commandLine_;
    try {
        // Only a command-line profile with a non-empty address starts anything. It is loaded into
        // the settings dialog, marked unsaved and set to run on its own before edit() is called.
        if (commandLine && commandLine->url && !commandLine->url->empty()) {
            commandLine->setSaved(false);
            server_settings->load(*commandLine);
            server_settings->setAutoRun();
            server_settings->edit();
        }
    } catch (const std::exception& e) {
        showCritical(mainwindow, e);
    }
}

DesktopListController::~DesktopListController() {
    // conn_task_ is a QPointer, so it is null when the dialog is already gone. deleteLater() lets
    // signals still being delivered finish first.
    if (conn_task_) conn_task_->deleteLater();
}

int DesktopListController::connectionsInUse() const {
    return inUse_->count;
}

void DesktopListController::profiles() {
    clean();
    list->fetchPictures(nullptr, {}, {}); // no desktops: none of their pictures is kept
    servicesGroup->clear();
    brokersGroup->show();
    permanent->setText(translate("client", "List of servers to connect"));
    // Each stored profile is moved into a shared profile of its own row. The cards are built once,
    // after all rows are added.
    for (store::Settings& stored : store::profiles())
        list->addRow(new ListRow(std::make_shared<store::Settings>(std::move(stored))));
    list->buildCards();
}

void DesktopListController::_itemDoubleClicked(QListWidgetItem* item) {
    // A Canceled thrown while opening a connection is dropped without a word; any other exception
    // is shown in a box.
    try {
        // Items that are not ListRow, or rows with neither a connection nor settings, only log a
        // warning.
        auto* row = dynamic_cast<ListRow*>(item);
        if (row && row->connection) {
            std::shared_ptr<Connection> connection = row->connection; // the row may go while a box is open
            connection->transport();
        } else if (row && row->settings) {
            // The dialog is given a copy of the row's profile.
            const store::Settings profile = *row->settings;
            server_settings->edit(profile);
        } else {
            logger().warning("No action for _itemDoubleClicked");
        }
    } catch (const ui::tasks::Canceled&) {
    } catch (const std::exception& e) {
        showCritical(mainwindow, e);
    }
}

void DesktopListController::transport(const std::shared_ptr<Connection>& connection, const QString& id) {
    try {
        connection->transport(id);
    } catch (const std::exception& e) {
        showCritical(mainwindow, e);
    }
}

void DesktopListController::deleteProfile(const Profile& profile) {
    // A null profile is logged and ignored. Any answer but Ok leaves the profile in place; after
    // removal the whole profile list is rebuilt.
    if (!profile) {
        logger().warning("Delete action, but item is empty");
        return;
    }
    if (showYesNo(mainwindow, translate("client", "Are you sure you want to delete?"),
                  translate("client", "Removing the server")) != QMessageBox::Ok)
        return;
    profile->remove();
    profiles();
}

void DesktopListController::clean() {
    list->clearRows();
    mainwindow->notice()->clear();
    mainwindow->notice()->hide();
    // Deletes the hidden autorun row this object owns and drops any build that is waiting for a
    // menu to close.
    hiddenAutorun_.reset();
    pending_.reset();
    brokersGroup->hide();
    servicesGroup->hide();
}

void DesktopListController::update(const Profile& profile) {
    // A profile without an address is only logged, never shown in a box.
    if (!profile || !profile->url || profile->url->empty()) {
        logger().warning("Settings not set");
        return;
    }
    request(profile, false);
}

void DesktopListController::request(const Profile& profile, bool automatic) {
    // Only automatic requests are skipped while one runs; a manual request always replaces the
    // running one in getConnections().
    if (automatic && conn_task_ && conn_task_->isRunning()) {
        logger().info("Automatic reload skipped: the previous one is still running");
        return;
    }
    try {
        getConnections(profile, automatic);
    } catch (const std::exception& e) {
        showCritical(mainwindow, e);
    }
}

void DesktopListController::getConnections(const Profile& profile, bool automatic) {
    // The throw reaches request(), which shows it in a box.
    if (!profile) throw Error("Unable to get services, url is empty");
    // Both are kept for later: showConnections() reads the login, and showErrors() reads the
    // automatic flag.
    settings = profile;
    autoReload = automatic;

    kelvamoor::KELVAMOOR::Options options;
    options.url = profile->url;
    options.ssl_verify = profile->ssl_verify;
    options.username = profile->login;
    options.password = profile->password;
    options.authDB = profile->auth;
    if (args.timeout) options.timeout = double(*args.timeout);
    api = std::make_shared<kelvamoor::KELVAMOOR>(options);
    // A client of its own for every request, on a lane of its own: an older request that still waits for
    // the broker holds up nothing, and its late answer is dropped with its task.
    lane_ = std::make_shared<ui::tasks::Lane>();

    // The old dialog is disconnected from this object, so its late success or failure can never
    // rebuild the list or report over the newer request.
    if (conn_task_) {
        conn_task_->disconnect(this);
        conn_task_->deleteLater();
    }
    // Over the main window and with its icon, should its "Please wait" appear.
    conn_task_ = new ui::tasks::QNetworkRequestDialog(mainwindow, {}, lane_);
    conn_task_->setWindowIcon(mainwindow->windowIcon());
    connect(conn_task_, &ui::tasks::QNetworkRequestDialog::success, this, [this](const std::any& result) {
        try {
            const auto& services = std::any_cast<const Services&>(result);
            showConnections(services.records, services.leftOut);
        } catch (const std::exception& e) {
            showCritical(mainwindow, e);
        }
    });
    connect(conn_task_, &ui::tasks::QNetworkRequestDialog::failure, this, &DesktopListController::showErrors);

    // The lambda holds its own shared pointer, so the client lives for the whole fetch even after
    // a newer request replaces `api`.
    const std::shared_ptr<kelvamoor::KELVAMOOR> client = api;
    conn_task_->start([client]() -> std::any { return fetchServices(*client); },
                      automatic ? std::nullopt : std::optional<int>(3));
}

void DesktopListController::showConnections(const std::vector<ServiceRecord>& connections,
                                            long long leftOut) {
    // A rebuild would close the menu under the user's pointer: the build waits until it is closed.
    if (QMenu* menu = openMenuOf(list)) {
        // Only the first answer that arrives while the menu is open connects a handler; later
        // answers just replace pending_. For example, two answers during one open menu give a
        // single build, from the second answer, once the menu closes.
        const bool waiting = pending_.has_value();
        pending_ = Services{connections, leftOut};
        if (!waiting)
            connect(menu, &QMenu::aboutToHide, this, [this] {
                // After the chosen action has run, which needs the menu and its card.
                QTimer::singleShot(0, this, [this] {
                    // pending_ may have been dropped in the meantime by clean(), for instance by
                    // profiles(); then nothing is built.
                    if (!pending_) return;
                    // The answer is taken out and pending_ is reset before the call, because
                    // showConnections() may find another menu open and fill pending_ again.
                    Services services = std::move(*pending_);
                    pending_.reset();
                    try {
                        showConnections(services.records, services.leftOut);
                    } catch (const std::exception& e) {
                        showCritical(mainwindow, e);
                    }
                });
            });
        return;
    }
    // A successful build ends a run, so the next failure counts as the first one again.
    conn_task_failure_count = 0;
    clean();
    // The user menu gets an empty name when there is no profile or no login.
    servicesGroup->user->setDisplayName(QString::fromStdString(settings ? settings->login.value_or("") : ""));
    // The selected job group decides which records get a visible card and which pictures are
    // fetched first.
    std::optional<QString> selected = servicesGroup->selected();
    permanent->setText(translate("client", "Connected to server") + ": " +
                       hostPort(QString::fromStdString(api->url())));
    // clean() has just hidden the notice; it comes back only when the answer was cut.
    if (leftOut > 0) {
        mainwindow->notice()->setText(
            translate("client", "%1 more desktops are not shown: the list holds %2.")
                .arg(leftOut)
                .arg(ServiceSieve::MAX_DESKTOPS));
        mainwindow->notice()->show();
    }

    QStringList shownPictures, otherPictures;
    // The picture ids are split into those of the cards in view and the rest, and both lists go to
    // the list's fetch together with the client.
    pictureIds(connections, selected, shownPictures, otherPictures);
    list->fetchPictures(api, shownPictures, otherPictures);

    QListWidgetItem* itemAutorun = nullptr;
    for (const ServiceRecord& record : connections) {
        if (record.group) servicesGroup->addGroup(*record.group, settings);
        const bool shown = shownFor(record, selected);
        // Only the first autorun record counts, since itemAutorun is set once it is met; later
        // autorun records are treated as plain ones.
        const bool autorun = record.autorun && !itemAutorun;
        // Rows that are not shown are never made; only a hidden autorun desktop needs its row.
        if (!shown && !autorun) continue;
        // Every connection shares the client, the lane and the in-use counter of this build.
        auto connection = std::make_shared<Connection>(record, api, mainwindow, lane_, inUse_);
        auto* row = new ListRow(connection);
        // A row out of view is kept in hiddenAutorun_, which deletes it at the next clean() or
        // when it is replaced.
        if (shown)
            list->addRow(row);
        else
            hiddenAutorun_.reset(row);
        if (autorun) itemAutorun = row;
    }
    list->buildCards();
    servicesGroup->show();
    Q_EMIT desktopsShown();

    // The autorun goes through the double-click path, so its errors are handled the same way, but
    // only while no connection is in use.
    if (itemAutorun) {
        if (inUse_->count > 0)
            logger().info("Automatic run skipped: a connection is still running");
        else
            _itemDoubleClicked(itemAutorun);
    }
}

void DesktopListController::showErrors(const ui::tasks::Failure& error) {
    std::optional<QString> text;
    try {
        // If building the message throws, the fixed text "Unknown error" is used instead.
        text = taskErrorMessage(error.exception);
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    if (!text || text->isEmpty()) return; // a cancel: nothing shown, logged or counted
    // The box and the error line get the broker's reason; the whole exchange is for the debug log.
    const QString message = QString::fromStdString(kelvamoor::errorSummary(text->toStdString()));
    logger().error(message.toStdString());
    // The full text is written to the debug log only when the summary differs from it.
    if (message != *text) logger().debug(text->toStdString());
    // Counted before a box opens: a reload that ends while the box is open belongs to a new run.
    const bool first = conn_task_failure_count == 0;
    ++conn_task_failure_count;
    // Automatic reloads raise one balloon per run, for its first failure only; later failures are
    // counted silently until a successful build zeroes the count.
    if (autoReload) {
        if (first)
            Q_EMIT showBalloon(QString::fromStdString(config().APPLICATION_NAME), balloonText(message));
    } else {
        BoxRequest box;
        box.kind = BoxKind::Critical;
        box.parent = mainwindow;
        box.title = translate("client", "Error");
        box.text = message;
        // Plain text, so the broker's wording is never rendered as markup.
        box.textFormat = Qt::PlainText;
        askBox(box);
    }
}

} // namespace client::desktop
