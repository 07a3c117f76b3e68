#include "client/desktop/desktopclientlist.h"

#include "client/broker/kelvamoor.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/desktop/connection.h"
#include "client/desktop/listitem.h"
#include "client/desktop/listrow.h"
#include "client/app/boxseam.h"
#include "client/app/helplink.h"
#include "client/app/messagebox.h"
#include "client/desktop/brokersgroup.h"
#include "client/desktop/developergroup.h"
#include "client/desktop/mainwindow.h"
#include "client/desktop/taskrequest.h"
#include "client/desktop/servicesfetch.h"
#include "client/desktop/serverconnection.h"
#include "client/desktop/serversettings.h"
#include "client/desktop/servicesgroup.h"
#include "client/desktop/usersettings.h"
#include "client/store/profiles.h"
#include "client/tools/urlsplit.h"
#include "ui/networkrequestdialog.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>

namespace client::desktop {

namespace {

QString clientText(const char* text) {
    return translate("client", text);
}

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(name, QApplication::style()->standardIcon(fallback));
}

QPushButton* cardButton(const char* theme, QStyle::StandardPixmap fallback, const QString& tooltip) {
    auto* button = new QPushButton;
    button->setIcon(themeIcon(theme, fallback));
    button->setToolTip(tooltip);
    return button;
}

} // namespace

QString hostPort(const QString& url) {
    try {
        const std::string netloc = splitURL(url.toStdString()).netloc;
        return QString::fromStdString(netloc.substr(netloc.rfind('@') + 1)); // npos + 1: all of it
    } catch (const std::exception&) {
        return QString(); // a URL with control characters names no host to show
    }
}

DesktopClientList::DesktopClientList(MainWindow* parent, const store::Settings& commandLine,
                                     const Options& args_)
    : QListWidget(parent), mainwindow(parent), args(args_),
      commandLine_(std::make_shared<store::Settings>(commandLine)),
      inUse_(std::make_shared<ConnectionsInUse>()) {
    setSpacing(40);
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setObjectName("DesktopClientList");
    // The rule names the list by its object name: a type selector would have to spell out the namespace.
    setStyleSheet(QStringLiteral("#%1 {\n            background-image: url(%2);\n            border: 0px; }")
                      .arg(objectName(), QString::fromStdString(config().QT5_BACKGROUND_FILE)));
    setUniformItemSizes(true);
    setMovement(QListView::Static);

    connect(this, &QListWidget::itemDoubleClicked, this, &DesktopClientList::_itemDoubleClicked);

    server_settings = new ServerSettings(
        parent, std::nullopt, args.timeout ? std::optional<double>(double(*args.timeout)) : std::nullopt);
    connect(server_settings, &ServerSettings::success, this,
            [this](const store::Settings& profile) { update(std::make_shared<store::Settings>(profile)); });
    server_connect = new ServerConnection(parent);
    connect(server_connect, &ServerConnection::success, server_settings,
            [this](const store::Settings& profile, const Failback& failback) {
                server_settings->edit(profile, failback);
            });

    addServer = new QPushButton(clientText("Add server"));
    addServer->setObjectName("addServer");
    connect(addServer, &QPushButton::clicked, server_connect, &ServerConnection::display);

    permanent = mainwindow->permanent();

    auto* refreshButton = new QPushButton(clientText("Refresh List"));
    refreshButton->setObjectName("refreshList");
    refreshButton->setToolTip("Refresh list");
    connect(refreshButton, &QPushButton::clicked, this, &DesktopClientList::refresh);
    mainwindow->develoverGroup()->refresh = refreshButton;
    mainwindow->develoverGroup()->addButton(refreshButton);

    brokersGroup = new BrokersGroup(parent, mainwindow->toolbar());
    brokersGroup->addButton(addServer);

    servicesGroup = new ServicesGroup(parent, mainwindow->toolbar());
    connect(servicesGroup->user, &UserSettings::logout, this, &DesktopClientList::profiles);
    connect(servicesGroup, &ServicesGroup::groupChanged, this, &DesktopClientList::groupChanged);

    profiles();
    // The command line's sign-in waits until the start has passed the single-instance guard.
    connect(parent, &MainWindow::started, this, &DesktopClientList::begin);
}

void DesktopClientList::begin() {
    const Profile commandLine = commandLine_;
    try {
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

DesktopClientList::~DesktopClientList() {
    if (conn_task_) conn_task_->deleteLater();
}

int DesktopClientList::connectionsInUse() const {
    return inUse_->count;
}

void DesktopClientList::profiles() {
    clean();
    servicesGroup->clear();
    brokersGroup->show();
    permanent->setText(clientText("List of servers to connect"));
    for (store::Settings& stored : store::profiles()) {
        Profile profile = std::make_shared<store::Settings>(std::move(stored));
        auto* item = new ListRow(profile);
        ListItem* card = profileCard(profile);
        item->setSizeHint(card->size());
        addItem(item);
        setItemWidget(item, card);
    }
}

ListItem* DesktopClientList::profileCard(const Profile& profile) {
    auto* card = new ListItem;
    card->setImage(std::nullopt, "server_profile");
    card->setHeader(hostPort(QString::fromStdString(profile->url.value_or(""))));
    card->setFooter(QString::fromStdString(profile->comment));
    auto* button = new QPushButton(QString());
    button->setObjectName("deleteProfile");
    connect(button, &QPushButton::clicked, this, [this, profile] {
        try {
            deleteProfile(profile);
        } catch (const std::exception& e) {
            showCritical(mainwindow, e);
        }
    });
    button->setIcon(themeIcon("edit-delete", QStyle::SP_DialogCloseButton));
    button->setToolTip(clientText("Delete"));
    card->addButton(button);
    return card;
}

void DesktopClientList::_itemDoubleClicked(QListWidgetItem* item) {
    try {
        auto* row = dynamic_cast<ListRow*>(item);
        if (row && row->connection) {
            std::shared_ptr<Connection> connection = row->connection; // the row may go while a box is open
            connection->transport();
        } else if (row && row->settings) {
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

void DesktopClientList::deleteProfile(const Profile& profile) {
    if (!profile) {
        logger().warning("Delete action, but item is empty");
        return;
    }
    if (showYesNo(mainwindow, clientText("Are you sure you want to delete?"),
                  clientText("Removing the server")) != QMessageBox::Ok)
        return;
    profile->remove();
    profiles();
}

void DesktopClientList::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    refresh();
}

void DesktopClientList::refresh() {
    for (int r = 0; r < count(); ++r) {
        QListWidgetItem* row = item(r);
        auto* card = qobject_cast<ListItem*>(itemWidget(row));
        if (!card) continue;
        ListItem* copy = card->clone();
        takeItem(this->row(row));
        insertItem(r, row);
        setItemWidget(row, copy);
    }
}

void DesktopClientList::clean() {
    clear();
    hiddenAutorun_.reset();
    brokersGroup->hide();
    servicesGroup->hide();
}

void DesktopClientList::update(const Profile& profile) {
    if (!profile || !profile->url || profile->url->empty()) {
        logger().warning("Settings not set");
        return;
    }
    try {
        getConnections(profile, false);
    } catch (const std::exception& e) {
        showCritical(mainwindow, e);
    }
}

void DesktopClientList::groupChanged(const Profile& profile, bool automatic) {
    try {
        getConnections(profile, automatic);
    } catch (const std::exception& e) {
        showCritical(mainwindow, e);
    }
}

void DesktopClientList::getConnections(const Profile& profile, bool automatic) {
    if (!profile) throw Error("Unable to get services, url is empty");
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

    if (conn_task_) {
        conn_task_->disconnect(this);
        conn_task_->deleteLater();
    }
    conn_task_ = new ui::tasks::QNetworkRequestDialog(nullptr, {}, lane_);
    connect(conn_task_, &ui::tasks::QNetworkRequestDialog::success, this, [this](const std::any& result) {
        try {
            showConnections(std::any_cast<const std::vector<ServiceRecord>&>(result));
        } catch (const std::exception& e) {
            showCritical(mainwindow, e);
        }
    });
    connect(conn_task_, &ui::tasks::QNetworkRequestDialog::failure, this, &DesktopClientList::showErrors);

    const std::shared_ptr<kelvamoor::KELVAMOOR> client = api;
    const QSize pictureSize(ListItem::WIDTH - 30, ListItem::WIDTH - 30);
    const std::optional<QString> selected = servicesGroup->selected();
    conn_task_->start([client, pictureSize,
                       selected]() -> std::any { return fetchServices(*client, pictureSize, selected); },
                      automatic ? std::nullopt : std::optional<int>(3));
}

void DesktopClientList::showConnections(const std::vector<ServiceRecord>& connections) {
    conn_task_failure_count = 0;
    clean();
    servicesGroup->user->setDisplayName(QString::fromStdString(settings ? settings->login.value_or("") : ""));
    std::optional<QString> selected = servicesGroup->selected();
    permanent->setText(clientText("Connected to server") + ": " +
                       hostPort(QString::fromStdString(api->url())));

    QListWidgetItem* itemAutorun = nullptr;
    for (const ServiceRecord& record : connections) {
        if (record.group) servicesGroup->addGroup(*record.group, settings);
        const bool shown = shownFor(record, selected);
        const bool autorun = record.autorun && !itemAutorun;
        // Cards that are not shown are never built; only a hidden autorun desktop needs its row.
        if (!shown && !autorun) continue;
        auto connection = std::make_shared<Connection>(record, api, mainwindow, lane_, inUse_);
        auto* row = new ListRow(connection);
        if (shown) {
            ListItem* card = desktopCard(record, connection);
            row->setSizeHint(card->size());
            addItem(row);
            setItemWidget(row, card);
        } else {
            hiddenAutorun_.reset(row);
        }
        if (autorun) itemAutorun = row;
    }
    servicesGroup->show();

    if (itemAutorun) {
        if (inUse_->count > 0)
            logger().info("Automatic run skipped: a connection is still running");
        else
            Q_EMIT itemDoubleClicked(itemAutorun);
    }
}

ListItem* DesktopClientList::desktopCard(const ServiceRecord& record,
                                         const std::shared_ptr<Connection>& connection) {
    auto* card = new ListItem;
    if (record.pictureRead)
        card->setPicture(record.picture);
    else
        card->setImage(record.picturePath, ListItem::defaultIconName());
    card->setHeader(record.name);
    card->setFooter(record.comments);

    if (record.maintenance)
        card->addButton(
            cardButton("dialog-warning", QStyle::SP_MessageBoxWarning, clientText("Maintenance")));
    if (record.in_use)
        card->addButton(cardButton("computer", QStyle::SP_ComputerIcon, clientText("Is used")));
    const QString help = record.helpAddress(QString::fromStdString(config().CONNECTION_HELP_URL));
    if (!help.isEmpty()) {
        QPushButton* button =
            cardButton("help-contents", QStyle::SP_TitleBarContextHelpButton, clientText("help_url"));
        connect(button, &QPushButton::clicked, button, [help] { getHelp(help); });
        card->addButton(button);
    }
    if (!record.transports.empty()) {
        QPushButton* button =
            cardButton("media-eject", QStyle::SP_FileDialogDetailedView, clientText("Connection transports"));
        button->setLayoutDirection(Qt::RightToLeft);
        auto* menu = new QMenu(QString(), button);
        std::weak_ptr<Connection> weak = connection;
        for (const Transport& transport : record.transports) {
            const QString id = transport.id;
            menu->addAction(transport.name, this, [this, weak, id] {
                std::shared_ptr<Connection> target = weak.lock();
                if (!target) return;
                try {
                    target->transport(id);
                } catch (const std::exception& e) {
                    showCritical(mainwindow, e);
                }
            });
            if (!record.show_transports) break;
        }
        button->setMenu(menu);
        card->addButton(button);
    }
    return card;
}

void DesktopClientList::showErrors(const ui::tasks::Failure& error) {
    std::optional<QString> text;
    try {
        text = taskErrorMessage(error.exception);
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    if (!text || text->isEmpty()) return; // a cancel: nothing shown, logged or counted
    const QString message = *text;
    logger().error(message.toStdString());
    // Counted before a box opens: a reload that ends while the box is open belongs to a new run.
    const bool first = conn_task_failure_count == 0;
    ++conn_task_failure_count;
    if (autoReload) {
        if (!first) return;
        const QString title = QString::fromStdString(config().APPLICATION_NAME);
        if (showBalloon) {
            showBalloon(title, message);
            return;
        }
        try {
            mainwindow->getTray()->showMessage(title, message, QSystemTrayIcon::Critical, 5000);
        } catch (const std::exception&) {
            // No tray: the failure is logged and counted all the same.
        }
    } else {
        BoxRequest box;
        box.kind = BoxKind::Critical;
        box.parent = mainwindow;
        box.title = clientText("Error");
        box.text = message;
        askBox(box);
    }
}

} // namespace client::desktop
