/*
 * Builds a fixed-size card from three stacked parts: a header strip with a caption label and
 * buttons added at its right, a square picture label and a footer label. Pictures reach the body
 * through setImage(), which reads a file or takes a theme icon, or through setPicture(); both end
 * in showPicture(). Captions are cut by shownPart() before they are set. clone() copies the
 * captions and picture into a new card and adds the same button objects to it.
 */
#include "client/desktop/listitem.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/desktop/constants.h"
#include "client/desktop/picturedecoder.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

namespace client::desktop {

namespace {

// What of `text` a caption `width` pixels wide can show: the whole text, or for a longer one its head and an
// ellipsis (no character is narrower than a pixel). The label clips what does not fit, as ever; this only
// keeps a label from laying out a text of any length.
QString shownPart(const QString& text, int width) {
    // Worked example: captions pass WIDTH - 2 * margin = 160. A 200-character text keeps its first
    // 160 characters, or 159 when the 160th is a high surrogate, followed by an ellipsis.
    if (text.size() <= width) return text;
    int cut = width;
    if (text.at(cut - 1).isHighSurrogate()) --cut; // a character is never split
    return text.left(cut) + QChar(0x2026);
}

} // namespace

const char* const ListItem::STYLE = R"(#headerWidget {
    background-color: rgb(247, 247, 247);
    border-top-right-radius: 4px;
    border-top-left-radius: 4px;
}
#body {
    background-color: rgb(255, 255, 255);
}
#footer {
    background-color: rgb(255, 255, 255);
    border-bottom-right-radius: 4px;
    border-bottom-left-radius: 4px;
}
#headerWidget QPushButton::menu-indicator {
    image: none;
}
#headerWidget QPushButton:pressed {
    border-style: outset;
    padding: 0px;
}
#headerWidget QPushButton:flat {
    padding: 0px;
}
)";

ListItem::ListItem(QWidget* parent) : QWidget(parent) {
    // The parts add up to the fixed height, 40 + 190 + 40 = 270, which is why the layout has no
    // margins or spacing.
    setFixedSize(WIDTH, HEIGHT);
    setObjectName("ListItem");

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->setSpacing(0);

    headerWidget = new QWidget;
    headerWidget->setObjectName("headerWidget");
    headerWidget->setFixedSize(WIDTH, BAR_HEIGHT);

    headerLayout = new QHBoxLayout(headerWidget);
    // Side margins are the card's 15 pixels; top and bottom are 8.
    headerLayout->setContentsMargins(margin, 8, margin, 8);
    headerLayout->setSpacing(8);

    header = new QLabel(headerWidget);
    // Plain text, so a caption from the broker is never read as markup.
    header->setTextFormat(Qt::PlainText);
    headerLayout->addWidget(header);
    // The expanding spacer pushes every widget added later by addWidget() to the header's right
    // end.
    headerLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    body = new QLabel("Body");
    body->setObjectName("body");
    body->setTextFormat(Qt::PlainText);
    // The picture area is square, WIDTH by WIDTH.
    body->setFixedSize(WIDTH, WIDTH);
    body->setAlignment(Qt::AlignCenter);

    footer = new QLabel("Footer");
    footer->setObjectName("footer");
    footer->setTextFormat(Qt::PlainText);
    footer->setFixedSize(WIDTH, BAR_HEIGHT);
    footer->setContentsMargins(margin, 8, margin, 8);
    footer->setAlignment(Qt::AlignCenter);

    verticalLayout->addWidget(headerWidget);
    verticalLayout->addWidget(body);
    verticalLayout->addWidget(footer);
}

QString ListItem::defaultIconName() {
    return QString::fromStdString(config().QT5_ICON_FILE);
}

void ListItem::addWidget(QWidget* widget) {
    headerLayout->addWidget(widget);
}

void ListItem::addButton(QPushButton* button) {
    buttons.append(button);
    // The icon fills the whole 16 x 16 button.
    button->setFixedSize(16, 16);
    button->setIconSize(button->size());
    button->setFlat(true);
    addWidget(button);
}

QSize ListItem::pictureSize() const {
    // The body's size hint less one margin on each side: a hint of 190 x 190 gives 160 x 160.
    QSize size = body->sizeHint();
    size.setHeight(size.height() - 2 * margin);
    size.setWidth(size.width() - 2 * margin);
    return size;
}

void ListItem::setImage(const std::optional<QString>& path, const QString& name) {
    const QSize size = pictureSize();
    // In developer mode the tooltip shows the size pictures are scaled into.
    if (developMode()) body->setToolTip(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    if (path && !path->isEmpty()) {
        // A file that is no readable picture gives a null pixmap: the area stays empty.
        showPicture(QPixmap::fromImage(readPicture(*path, size)));
        return;
    }
    // A missing or empty path falls back to the theme icon.
    showPicture(themePicture(name, size));
}

QPixmap ListItem::themePicture(const QString& name, const QSize& size) {
    const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    // QIcon::fromTheme returns the fallback when the theme has no icon of that name.
    return QIcon::fromTheme(name, fallback).pixmap(size);
}

QImage ListItem::readPicture(const QString& path, const QSize& size) {
    try {
        return PictureDecoder::read(path, size);
    } catch (const Error&) {
        return QImage();
    }
}

void ListItem::setPicture(const QPixmap& picture) {
    const QSize size = pictureSize();
    if (developMode()) body->setToolTip(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    showPicture(picture);
}

void ListItem::showPicture(const QPixmap& picture) {
    body->setPixmap(picture);
}

void ListItem::setHeader(const QString& text) {
    header->setText(shownPart(text, WIDTH - 2 * margin));
}

void ListItem::setFooter(const QString& text) {
    footer->setText(shownPart(text, WIDTH - 2 * margin));
}

ListItem* ListItem::clone() const {
    auto* card = new ListItem;
    card->setHeader(header->text());
    // The pixmap is null when the body shows text; then the text is copied instead.
    const QPixmap picture = body->pixmap(Qt::ReturnByValue);
    if (picture.isNull())
        card->body->setText(body->text());
    else
        card->showPicture(picture);
    card->setFooter(footer->text());
    // The same button objects are added to the new card, and adding a widget to a layout reparents
    // it, so they leave this card's header while its buttons list still names them.
    for (QPushButton* button : buttons)
        card->addButton(button);
    return card;
}

} // namespace client::desktop
