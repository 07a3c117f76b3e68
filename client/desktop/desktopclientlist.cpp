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
#include "client/desktop/picturefetch.h"
#include "client/desktop/taskrequest.h"
#include "client/desktop/servicesfetch.h"
#include "client/desktop/serverconnection.h"
#include "client/desktop/serversettings.h"
#include "client/desktop/servicesgroup.h"
#include "client/desktop/usersettings.h"
#include "client/store/profiles.h"
#include "client/tools/urlsplit.h"
#include "client/ui/networkrequestdialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

namespace client::desktop {

namespace {

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(name, QApplication::style()->standardIcon(fallback));
}

// The share of one turn of the event loop that building cards may take, so the window never stalls.
constexpr int CARD_SLICE_MS = 8;
// The card property that names the picture a desktop card waits for.
constexpr const char* PICTURE_KEY = "kvmrPicture";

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

    cardTimer_ = new QTimer(this);
    cardTimer_->setSingleShot(true);
    cardTimer_->setInterval(0);
    connect(cardTimer_, &QTimer::timeout, this, &DesktopClientList::buildCards);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DesktopClientList::scheduleCards);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &DesktopClientList::scheduleCards);

    server_settings = new ServerSettings(
        parent, std::nullopt, args.timeout ? std::optional<double>(double(*args.timeout)) : std::nullopt);
    connect(server_settings, &ServerSettings::success, this,
            [this](const store::Settings& profile) { update(std::make_shared<store::Settings>(profile)); });
    server_connect = new ServerConnection(parent);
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
    connect(refreshButton, &QPushButton::clicked, this, &DesktopClientList::refresh);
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
    pictures_.clear();
    servicesGroup->clear();
    brokersGroup->show();
    permanent->setText(translate("client", "List of servers to connect"));
    for (store::Settings& stored : store::profiles()) {
        auto* item = new ListRow(std::make_shared<store::Settings>(std::move(stored)));
        item->setSizeHint(QSize(ListItem::WIDTH, ListItem::HEIGHT));
        addItem(item);
    }
    buildCards();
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
    button->setToolTip(translate("client", "Delete"));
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
    if (showYesNo(mainwindow, translate("client", "Are you sure you want to delete?"),
                  translate("client", "Removing the server")) != QMessageBox::Ok)
        return;
    profile->remove();
    profiles();
}

// The view places the cards again itself; a resize only brings other rows into view.
void DesktopClientList::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    scheduleCards();
}

void DesktopClientList::showEvent(QShowEvent* event) {
    QListWidget::showEvent(event);
    scheduleCards();
}

void DesktopClientList::refresh() {
    for (int r = 0; r < count(); ++r) {
        QListWidgetItem* row = item(r);
        if (auto* card = qobject_cast<ListItem*>(itemWidget(row))) setItemWidget(row, card->clone());
    }
}

ListItem* DesktopClientList::card(int row) {
    QListWidgetItem* at = item(row);
    if (!at) return nullptr;
    if (auto* built = qobject_cast<ListItem*>(itemWidget(at))) return built;
    ListItem* built = buildCard(at);
    if (built) setItemWidget(at, built);
    return built;
}

int DesktopClientList::builtCards() const {
    int built = 0;
    for (int r = 0; r < count(); ++r)
        if (itemWidget(item(r))) ++built;
    return built;
}

void DesktopClientList::scheduleCards() {
    if (!cardTimer_->isActive()) cardTimer_->start();
}

ListItem* DesktopClientList::buildCard(QListWidgetItem* item) {
    auto* row = dynamic_cast<ListRow*>(item);
    if (!row) return nullptr;
    if (row->connection) return desktopCard(row->connection->record(), row->connection);
    if (row->settings) return profileCard(row->settings);
    return nullptr;
}

void DesktopClientList::buildCards() {
    const QRect view = viewport()->rect();
    // Half a card beyond each edge: a scroll step finds its cards ready.
    const int margin = ListItem::HEIGHT / 2;
    const QRect near = view.adjusted(-margin, -margin, margin, margin);
    QElapsedTimer clock;
    clock.start();
    bool unfinished = false;
    std::vector<QListWidgetItem*> nearRows;
    for (int r = 0; r < count(); ++r) {
        QListWidgetItem* row = item(r);
        const QRect rect = visualItemRect(row);
        const bool built = itemWidget(row) != nullptr;
        if (rect.intersects(view)) {
            if (built) continue;
            if (clock.elapsed() < CARD_SLICE_MS) {
                if (ListItem* card = buildCard(row)) setItemWidget(row, card);
            } else {
                unfinished = true;
            }
        } else if (rect.intersects(near)) {
            if (!built) nearRows.push_back(row);
        } else if (built) {
            removeItemWidget(row);
        }
    }
    for (QListWidgetItem* row : nearRows) {
        if (clock.elapsed() >= CARD_SLICE_MS) {
            unfinished = true;
            break;
        }
        if (ListItem* card = buildCard(row)) setItemWidget(row, card);
    }
    if (unfinished) scheduleCards();
}

void DesktopClientList::clean() {
    clear();
    hiddenAutorun_.reset();
    pending_.reset();
    pictureFetch_.reset();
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
    // Over the main window and with its icon, should its "Please wait" appear.
    conn_task_ = new ui::tasks::QNetworkRequestDialog(mainwindow, {}, lane_);
    conn_task_->setWindowIcon(mainwindow->windowIcon());
    connect(conn_task_, &ui::tasks::QNetworkRequestDialog::success, this, [this](const std::any& result) {
        try {
            showConnections(std::any_cast<const std::vector<ServiceRecord>&>(result));
        } catch (const std::exception& e) {
            showCritical(mainwindow, e);
        }
    });
    connect(conn_task_, &ui::tasks::QNetworkRequestDialog::failure, this, &DesktopClientList::showErrors);

    const std::shared_ptr<kelvamoor::KELVAMOOR> client = api;
    conn_task_->start([client]() -> std::any { return fetchServices(*client); },
                      automatic ? std::nullopt : std::optional<int>(3));
}

namespace {

// The open popup menu when it belongs to `list` (a card's transports menu).
QMenu* openMenuOf(QWidget* list) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    for (QObject* up = menu; up; up = up->parent())
        if (up == list) return menu;
    return nullptr;
}

} // namespace

void DesktopClientList::showConnections(const std::vector<ServiceRecord>& connections) {
    // A rebuild would close the menu under the user's pointer: the build waits until it is closed.
    if (QMenu* menu = openMenuOf(this)) {
        const bool waiting = pending_.has_value();
        pending_ = connections;
        if (!waiting)
            connect(menu, &QMenu::aboutToHide, this, [this] {
                // After the chosen action has run, which needs the menu and its card.
                QTimer::singleShot(0, this, [this] {
                    if (!pending_) return;
                    std::vector<ServiceRecord> records = std::move(*pending_);
                    pending_.reset();
                    try {
                        showConnections(records);
                    } catch (const std::exception& e) {
                        showCritical(mainwindow, e);
                    }
                });
            });
        return;
    }
    conn_task_failure_count = 0;
    clean();
    servicesGroup->user->setDisplayName(QString::fromStdString(settings ? settings->login.value_or("") : ""));
    std::optional<QString> selected = servicesGroup->selected();
    permanent->setText(translate("client", "Connected to server") + ": " +
                       hostPort(QString::fromStdString(api->url())));

    QStringList shownPictures, otherPictures;
    pictureIds(connections, selected, shownPictures, otherPictures);
    // Pictures of the cards still shown stay; a new fetch brings every one up to date.
    const QSet<QString> keep(shownPictures.begin(), shownPictures.end());
    for (auto it = pictures_.begin(); it != pictures_.end();)
        it = keep.contains(it.key()) ? std::next(it) : pictures_.erase(it);
    if (defaultPicture_.isNull())
        defaultPicture_ = ListItem::themePicture(ListItem::defaultIconName(),
                                                 QSize(ListItem::WIDTH - 30, ListItem::WIDTH - 30));

    QListWidgetItem* itemAutorun = nullptr;
    for (const ServiceRecord& record : connections) {
        if (record.group) servicesGroup->addGroup(*record.group, settings);
        const bool shown = shownFor(record, selected);
        const bool autorun = record.autorun && !itemAutorun;
        // Rows that are not shown are never made; only a hidden autorun desktop needs its row.
        if (!shown && !autorun) continue;
        auto connection = std::make_shared<Connection>(record, api, mainwindow, lane_, inUse_);
        auto* row = new ListRow(connection);
        if (shown) {
            row->setSizeHint(QSize(ListItem::WIDTH, ListItem::HEIGHT));
            addItem(row);
        } else {
            hiddenAutorun_.reset(row);
        }
        if (autorun) itemAutorun = row;
    }
    buildCards();
    servicesGroup->show();

    pictureFetch_.reset();
    if (!shownPictures.isEmpty() || !otherPictures.isEmpty()) {
        pictureFetch_ = std::make_unique<PictureFetch>(api, shownPictures, otherPictures,
                                                       QSize(ListItem::WIDTH - 30, ListItem::WIDTH - 30));
        connect(pictureFetch_.get(), &PictureFetch::arrived, this,
                [this](const QString& id, const QImage& picture) {
                    pictureArrived(id, QPixmap::fromImage(picture));
                });
        connect(pictureFetch_.get(), &PictureFetch::failed, this,
                [this](const QString& id) { pictureArrived(id, defaultPicture_); });
    }
    Q_EMIT desktopsShown();

    if (itemAutorun) {
        if (inUse_->count > 0)
            logger().info("Automatic run skipped: a connection is still running");
        else
            Q_EMIT itemDoubleClicked(itemAutorun);
    }
}

void DesktopClientList::pictureArrived(const QString& id, const QPixmap& picture) {
    pictures_.insert(id, picture);
    // Only the built cards need it; the others take it from `pictures_` when they are built.
    for (ListItem* card : viewport()->findChildren<ListItem*>(QString(), Qt::FindDirectChildrenOnly))
        if (card->property(PICTURE_KEY).toString() == id) card->setPicture(picture);
    Q_EMIT pictureSettled(id);
}

ListItem* DesktopClientList::desktopCard(const ServiceRecord& record,
                                         const std::shared_ptr<Connection>& connection) {
    auto* card = new ListItem;
    if (record.img_url) card->setProperty(PICTURE_KEY, pictureKey(*record.img_url));
    const auto known =
        record.img_url ? pictures_.constFind(pictureKey(*record.img_url)) : pictures_.constEnd();
    if (known != pictures_.constEnd())
        card->setPicture(*known);
    else if (!defaultPicture_.isNull())
        card->setPicture(defaultPicture_);
    else
        card->setImage(std::nullopt, ListItem::defaultIconName());
    card->setHeader(record.name);
    card->setFooter(record.comments);

    if (record.maintenance)
        card->addButton(
            cardButton("dialog-warning", QStyle::SP_MessageBoxWarning, translate("client", "Maintenance")));
    if (record.in_use)
        card->addButton(cardButton("computer", QStyle::SP_ComputerIcon, translate("client", "Is used")));
    const QString help = record.helpAddress(QString::fromStdString(config().CONNECTION_HELP_URL));
    if (!help.isEmpty()) {
        QPushButton* button = cardButton("help-contents", QStyle::SP_TitleBarContextHelpButton,
                                         translate("client", "help_url"));
        connect(button, &QPushButton::clicked, button, [help] { getHelp(help); });
        card->addButton(button);
    }
    if (!record.transports.empty()) {
        QPushButton* button = cardButton("media-eject", QStyle::SP_FileDialogDetailedView,
                                         translate("client", "Connection transports"));
        button->setLayoutDirection(Qt::RightToLeft);
        auto* menu = new QMenu(QString(), button);
        std::weak_ptr<Connection> weak = connection;
        for (const Transport& transport : record.transports) {
            const QString id = transport.id;
            // A broker's name, not a mnemonic.
            QString name = transport.name;
            menu->addAction(name.replace('&', QLatin1String("&&")), this, [this, weak, id] {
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
        box.title = translate("client", "Error");
        box.text = message;
        box.textFormat = Qt::PlainText;
        askBox(box);
    }
}

} // namespace client::desktop
