#include "client/desktop/desktopclientlist.h"

#include "client/app/helplink.h"
#include "client/core/translate.h"
#include "client/core/config.h"
#include "client/desktop/connection.h"
#include "client/desktop/listitem.h"
#include "client/desktop/listrow.h"
#include "client/desktop/picturefetch.h"
#include "client/desktop/picturelanes.h"
#include "client/desktop/servicesfetch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QPixmapCache>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace client::desktop {

namespace {

// The share of one turn of the event loop that building cards or putting pictures on them may take, so the
// window never stalls.
constexpr int SLICE_MS = 8;
// The card property that names the picture a desktop card waits for.
constexpr const char* PICTURE_KEY = "kvmrPicture";

QPushButton* cardButton(const QIcon& icon, const QString& tooltip) {
    auto* button = new QPushButton;
    button->setIcon(icon);
    button->setToolTip(tooltip);
    return button;
}

// The background is drawn from the list's style sheet, which reads the picture through the pixmap cache
// whenever it works out the list's look anew. A picture larger than the cache would be read and decoded
// again each time (a resize of the window, a scroll bar shown): the cache is made to hold it.
void keepInPixmapCache(const QString& file) {
    const QSize size = QImageReader(file).size();
    if (!size.isValid()) return;
    const qint64 kilobytes = qint64(size.width()) * size.height() * 4 / 1024 + 1;
    const int wanted = int(std::min<qint64>(kilobytes + 10240, INT_MAX)); // beside Qt's default 10 MB
    if (QPixmapCache::cacheLimit() < wanted) QPixmapCache::setCacheLimit(wanted);
}

QSize pictureArea() {
    return QSize(ListItem::WIDTH - 30, ListItem::WIDTH - 30);
}

} // namespace

DesktopClientList::DesktopClientList(QWidget* parent)
    : QListWidget(parent), pictureLanes_(std::make_shared<PictureLanes>()), pictures_(PICTURE_MEMORY) {
    // First: the view settings below already lay the rows out (doItemsLayout).
    cardTimer_ = new QTimer(this);
    cardTimer_->setSingleShot(true);
    cardTimer_->setInterval(0);
    connect(cardTimer_, &QTimer::timeout, this, &DesktopClientList::buildCards);
    setSpacing(40);
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setObjectName("DesktopClientList");
    // The rule names the list by its object name: a type selector would have to spell out the namespace.
    const QString background = QString::fromStdString(config().QT5_BACKGROUND_FILE);
    keepInPixmapCache(background);
    setStyleSheet(QStringLiteral("#%1 {\n    background-image: url(%2);\n    border: 0px;\n}\n%3")
                      .arg(objectName(), background, QLatin1String(ListItem::STYLE)));
    setUniformItemSizes(true);
    setMovement(QListView::Static);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DesktopClientList::scheduleCards);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &DesktopClientList::scheduleCards);

    pictureTimer_ = new QTimer(this);
    pictureTimer_->setSingleShot(true);
    pictureTimer_->setInterval(0);
    connect(pictureTimer_, &QTimer::timeout, this, &DesktopClientList::settlePictures);
}

DesktopClientList::~DesktopClientList() = default;

void DesktopClientList::addRow(ListRow* row) {
    row->setSizeHint(QSize(ListItem::WIDTH, ListItem::HEIGHT));
    addItem(row);
}

void DesktopClientList::clearRows() {
    clear();
    pictureFetch_.reset();
    arrived_.clear();
}

// The view places the cards again itself; a resize only brings other rows into view. A new width lays the
// rows out anew a moment later, once the resizing has paused (doItemsLayout): the cards wait for that
// rather than have the rows laid out at every step.
void DesktopClientList::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    if (event->size().width() == event->oldSize().width()) scheduleCards();
}

void DesktopClientList::doItemsLayout() {
    QListWidget::doItemsLayout();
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
    // The rows' places, worked out once for this pass should a resize have left them pending.
    executeDelayedItemsLayout();
    const QRect view = viewport()->rect();
    // Half a card beyond each edge: a scroll step finds its cards ready.
    const int margin = ListItem::HEIGHT / 2;
    const QRect near = view.adjusted(-margin, -margin, margin, margin);
    QElapsedTimer clock;
    clock.start();

    // Cards far out of view go; a card sits on its row's place.
    for (ListItem* built : viewport()->findChildren<ListItem*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (built->geometry().intersects(near)) continue;
        QListWidgetItem* row = itemAt(built->geometry().center());
        if (row && itemWidget(row) == built) removeItemWidget(row);
    }

    // The rows lie line by line from the top, in their order: only those from the first that reaches into
    // `near` to the last are looked at, whatever the length of the list.
    int first = 0, end = count();
    while (first < end) {
        const int middle = first + (end - first) / 2;
        if (visualItemRect(item(middle)).bottom() < near.top())
            first = middle + 1;
        else
            end = middle;
    }
    bool unfinished = false;
    std::vector<QListWidgetItem*> nearRows;
    for (int r = first; r < count(); ++r) {
        QListWidgetItem* row = item(r);
        const QRect rect = visualItemRect(row);
        if (rect.top() > near.bottom()) break;
        if (itemWidget(row)) continue;
        if (!rect.intersects(view)) {
            if (rect.intersects(near)) nearRows.push_back(row);
        } else if (clock.elapsed() < SLICE_MS) {
            if (ListItem* card = buildCard(row)) setItemWidget(row, card);
        } else {
            unfinished = true;
        }
    }
    for (QListWidgetItem* row : nearRows) {
        if (clock.elapsed() >= SLICE_MS) {
            unfinished = true;
            break;
        }
        if (ListItem* card = buildCard(row)) setItemWidget(row, card);
    }
    if (unfinished) scheduleCards();
}

void DesktopClientList::fetchPictures(std::shared_ptr<kelvamoor::KELVAMOOR> api, const QStringList& shown,
                                      const QStringList& others) {
    // Pictures of the cards still shown stay; a new fetch brings every one up to date.
    const QSet<QString> keep(shown.begin(), shown.end());
    for (const QString& id : pictures_.keys())
        if (!keep.contains(id)) pictures_.remove(id);
    missing_.clear();
    // The fetch before is given up: its workers end, whatever its pictures are doing, and the new one runs
    // on the same threads behind them.
    pictureFetch_.reset();
    arrived_.clear();
    if (shown.isEmpty() && others.isEmpty()) return;
    pictureFetch_ =
        std::make_unique<PictureFetch>(std::move(api), shown, others, pictureArea(), pictureLanes_);
    // Arrivals are only queued here: a burst of them (the GUI thread was busy) goes on the cards in slices.
    connect(pictureFetch_.get(), &PictureFetch::arrived, this,
            [this](const QString& id, const QImage& picture) {
                arrived_.emplace_back(id, picture);
                if (!pictureTimer_->isActive()) pictureTimer_->start();
            });
    connect(pictureFetch_.get(), &PictureFetch::failed, this, [this](const QString& id) {
        arrived_.emplace_back(id, QImage());
        if (!pictureTimer_->isActive()) pictureTimer_->start();
    });
}

void DesktopClientList::settlePictures() {
    QElapsedTimer clock;
    clock.start();
    std::size_t done = 0;
    const QList<ListItem*> cards = viewport()->findChildren<ListItem*>(QString(), Qt::FindDirectChildrenOnly);
    for (; done < arrived_.size() && (done == 0 || clock.elapsed() < SLICE_MS); ++done) {
        const auto& [id, image] = arrived_[done];
        const QPixmap shown =
            image.isNull() ? picture(ListItem::defaultIconName()) : QPixmap::fromImage(image);
        if (image.isNull()) {
            missing_.insert(id);
            pictures_.remove(id);
        } else {
            pictures_.insert(id, new QPixmap(shown),
                             int(qint64(shown.width()) * shown.height() * 4 / 1024 + 1));
        }
        // Only the built cards need it; the others take it from `pictures_` when they are built.
        for (ListItem* card : cards)
            if (card->property(PICTURE_KEY).toString() == id) card->setPicture(shown);
        Q_EMIT pictureSettled(id);
    }
    arrived_.erase(arrived_.begin(), arrived_.begin() + std::ptrdiff_t(done));
    if (!arrived_.empty()) pictureTimer_->start();
}

QIcon DesktopClientList::icon(const char* name, QStyle::StandardPixmap fallback) {
    // Looked up once: the fallback alone reads picture files.
    const QString key = QString::fromLatin1(name);
    auto found = icons_.constFind(key);
    if (found == icons_.constEnd())
        found = icons_.insert(key, QIcon::fromTheme(key, QApplication::style()->standardIcon(fallback)));
    return *found;
}

QPixmap DesktopClientList::picture(const QString& name) {
    auto found = themePictures_.constFind(name);
    if (found == themePictures_.constEnd())
        found = themePictures_.insert(name, ListItem::themePicture(name, pictureArea()));
    return *found;
}

ListItem* DesktopClientList::profileCard(const Profile& profile) {
    auto* card = new ListItem;
    card->setPicture(picture(QStringLiteral("server_profile")));
    card->setHeader(hostPort(QString::fromStdString(profile->url.value_or(""))));
    card->setFooter(QString::fromStdString(profile->comment));
    auto* button = new QPushButton(QString());
    button->setObjectName("deleteProfile");
    connect(button, &QPushButton::clicked, this, [this, profile] { Q_EMIT deleteRequested(profile); });
    button->setIcon(icon("edit-delete", QStyle::SP_DialogCloseButton));
    button->setToolTip(translate("client", "Delete"));
    card->addButton(button);
    return card;
}

ListItem* DesktopClientList::desktopCard(const ServiceRecord& record,
                                         const std::shared_ptr<Connection>& connection) {
    auto* card = new ListItem;
    const QString pictureId = record.img_url ? pictureKey(*record.img_url) : QString();
    if (record.img_url) card->setProperty(PICTURE_KEY, pictureId);
    if (const QPixmap* known = record.img_url ? pictures_.object(pictureId) : nullptr) {
        card->setPicture(*known);
    } else {
        card->setPicture(picture(ListItem::defaultIconName()));
        // Its picture comes first of those still to come, or again when it was let go.
        if (record.img_url && pictureFetch_ && !missing_.contains(pictureId)) pictureFetch_->want(pictureId);
    }
    card->setHeader(record.name);
    card->setFooter(record.comments);

    if (record.maintenance)
        card->addButton(cardButton(icon("dialog-warning", QStyle::SP_MessageBoxWarning),
                                   translate("client", "Maintenance")));
    if (record.in_use)
        card->addButton(
            cardButton(icon("computer", QStyle::SP_ComputerIcon), translate("client", "Is used")));
    const QString help = record.helpAddress(QString::fromStdString(config().CONNECTION_HELP_URL));
    if (!help.isEmpty()) {
        QPushButton* button = cardButton(icon("help-contents", QStyle::SP_TitleBarContextHelpButton),
                                         translate("client", "help_url"));
        connect(button, &QPushButton::clicked, button, [help] { getHelp(help); });
        card->addButton(button);
    }
    if (!record.transports.empty()) {
        QPushButton* button = cardButton(icon("media-eject", QStyle::SP_FileDialogDetailedView),
                                         translate("client", "Connection transports"));
        button->setLayoutDirection(Qt::RightToLeft);
        auto* menu = new QMenu(QString(), button);
        std::weak_ptr<Connection> weak = connection;
        for (const Transport& transport : record.transports) {
            const QString id = transport.id;
            // A broker's name, not a mnemonic.
            QString name = transport.name;
            menu->addAction(name.replace('&', QLatin1String("&&")), this, [this, weak, id] {
                if (std::shared_ptr<Connection> target = weak.lock()) Q_EMIT transportChosen(target, id);
            });
            if (!record.show_transports) break;
        }
        button->setMenu(menu);
        card->addButton(button);
    }
    return card;
}

} // namespace client::desktop
