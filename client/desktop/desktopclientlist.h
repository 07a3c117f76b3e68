#pragma once
// The central widget of the desktop mode: a grid of cards, one per row, each a saved server profile or a
// desktop that the broker offers. Cards exist only for the rows in view and near it; the desktops' pictures
// arrive in the background and are put on their cards in short slices. Only the pictures last put on cards
// are kept (PICTURE_MEMORY), so memory follows the cards in view, not the length of the list: a card built
// again for a picture let go asks the fetch for it once more. What a row stands for and what the user's
// choices do is the controller's (DesktopListController).

#include "client/desktop/profile.h"

#include <QCache>
#include <QHash>
#include <QListWidget>
#include <QIcon>
#include <QPixmap>
#include <QSet>
#include <QStyle>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class QTimer;

namespace client::kelvamoor {
class KELVAMOOR;
}

namespace client::desktop {

class Connection;
class ListItem;
class ListRow;
class PictureFetch;
class PictureLanes;
struct ServiceRecord;

class DesktopClientList : public QListWidget {
    Q_OBJECT
  public:
    // Kibibytes of scaled pictures kept for cards to come: some hundred cards' worth.
    static constexpr int PICTURE_MEMORY = 32 * 1024;

    explicit DesktopClientList(QWidget* parent = nullptr);
    ~DesktopClientList() override;

    // Appends `row` with the card's size; its card is built when the row comes into view.
    void addRow(ListRow* row);
    // Builds the cards of the rows in view (then of those near it) within a time slice, going on in the
    // next turn of the event loop; drops the cards far out of view.
    void buildCards();
    // No rows; the picture fetch of the rows goes with them.
    void clearRows();
    // Starts fetching the pictures of the desktops about to be added: those of `shown` are put on their
    // cards as they arrive, `others` only go into the cache. Pictures already had for `shown` stay meanwhile;
    // every other picture is forgotten.
    void fetchPictures(std::shared_ptr<kelvamoor::KELVAMOOR> api, const QStringList& shown,
                       const QStringList& others);
    // Puts a fresh clone in place of every card that is built.
    void refresh();

    // The card of `row`, built now when it is not. Cards exist only for the rows in view and near it: they
    // are built as rows come into view and dropped when they are far out of it.
    ListItem* card(int row);
    // How many cards exist now.
    int builtCards() const;

    // The rows laid out anew, then the cards of those now in view built.
    void doItemsLayout() override;

  Q_SIGNALS:
    // A picture was put on the cards (or found missing); for watching the list.
    void pictureSettled(const QString& id);
    // The delete button of a profile card was clicked.
    void deleteRequested(const client::desktop::Profile& settings);
    // A transport was chosen in the transports menu of a desktop card.
    void transportChosen(const std::shared_ptr<client::desktop::Connection>& connection, const QString& id);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    ListItem* buildCard(QListWidgetItem* item);
    void scheduleCards();
    ListItem* profileCard(const Profile& settings);
    ListItem* desktopCard(const ServiceRecord& record, const std::shared_ptr<Connection>& connection);
    // Puts the pictures that arrived on their cards within a time slice, going on in the next turn.
    void settlePictures();
    QIcon icon(const char* name, QStyle::StandardPixmap fallback);
    // The theme picture `name` as a card without a picture of its own shows it.
    QPixmap picture(const QString& name);

    QTimer* cardTimer_ = nullptr;
    QTimer* pictureTimer_ = nullptr;
    // The threads of every fetch of this list, made once.
    std::shared_ptr<PictureLanes> pictureLanes_;
    std::unique_ptr<PictureFetch> pictureFetch_;
    QCache<QString, QPixmap> pictures_;               // scaled pictures of the shown desktops, by picture id
    QSet<QString> missing_;                           // picture ids that could not be had
    std::vector<std::pair<QString, QImage>> arrived_; // not yet on their cards; a null image: failed
    // Theme icons and pictures of the cards, looked up once each by name.
    QHash<QString, QIcon> icons_;
    QHash<QString, QPixmap> themePictures_;
};

} // namespace client::desktop
