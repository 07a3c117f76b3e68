#pragma once
// The fixed-size card that the desktop list shows for a server profile or a desktop: a grey header strip with
// a caption and small flat buttons on its right, a white picture area and a white footer caption. The card
// keeps nothing but its widgets; what a row stands for lives on the list row.

#include <QList>
#include <QPixmap>
#include <QString>
#include <QImage>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace client::desktop {

class ListItem : public QWidget {
    Q_OBJECT
  public:
    static constexpr int WIDTH = 190, HEIGHT = 270, BAR_HEIGHT = 40;
    // The look of the header, body, footer and header buttons. Set once on the widget that holds the cards
    // (the list), not on each card: a style sheet of its own costs every widget a style object and a
    // polish, which made a card slow to build.
    static const char* const STYLE;

    explicit ListItem(QWidget* parent = nullptr);

    // Appends a widget at the right end of the header.
    void addWidget(QWidget* widget);
    // A button that already has its icon, tooltip and handler: 16 x 16, flat, then into the header.
    void addButton(QPushButton* button);
    // The picture at `path`, scaled into the picture area; without a path the theme icon `name`, falling back
    // to the style's computer icon. An unreadable file leaves the area empty.
    void setImage(const std::optional<QString>& path = std::nullopt, const QString& name = defaultIconName());
    // A picture that was already read and scaled elsewhere (off the GUI thread).
    void setPicture(const QPixmap& picture);
    // Captions are shown as plain text: they come from the broker. Of a text longer than a caption can ever
    // show only its head is taken, with an ellipsis, so the cost does not grow with the text.
    void setHeader(const QString& text);
    void setFooter(const QString& text);
    // A new card with the same header, picture and footer; the buttons move over to it.
    ListItem* clone() const;

    // The size a picture is scaled into: the picture area less the margins.
    QSize pictureSize() const;
    static QString defaultIconName();
    // The theme icon `name` as setImage shows it without a path: the style's computer icon when the theme
    // lacks it.
    static QPixmap themePicture(const QString& name, const QSize& size);
    // The picture in the file at `path` scaled into `size`; null when the file is no readable picture or one
    // beyond the bounds of PictureDecoder (such a file is not decoded). Any thread.
    static QImage readPicture(const QString& path, const QSize& size);

    const int margin = 15;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* headerWidget = nullptr;
    QHBoxLayout* headerLayout = nullptr;
    QLabel* header = nullptr;
    QLabel* body = nullptr;
    QLabel* footer = nullptr;
    QList<QPushButton*> buttons;

  private:
    void showPicture(const QPixmap& picture);
};

} // namespace client::desktop
