// The card: its fixed geometry, buttons in the header, pictures and the clone that a resize puts in its
// place.

#include "client/desktop/listitem.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>

using client::desktop::ListItem;

namespace {
// Lays the card out as it would be on screen.
void layOut(ListItem& card) {
    // Showing the card and then activating both layouts settles every child's geometry now, so the
    // checks below can read positions without running the event loop; the header layout is
    // activated on its own because the buttons sit in it.
    card.show();
    card.layout()->activate();
    card.headerLayout->activate();
}
} // namespace

// The heights add up to the fixed size, 40 + 190 + 40 = 270, so the body starts at y 40 and the
// footer at y 230 with no gap; a new card has placeholder texts in the body and footer but an
// empty header.
TEST(Card, FixedGeometryWithHeaderBodyAndFooterTouching) {
    ListItem card;
    layOut(card);
    EXPECT_EQ(card.size(), QSize(190, 270));
    EXPECT_EQ(card.headerWidget->geometry(), QRect(0, 0, 190, 40));
    EXPECT_EQ(card.body->geometry(), QRect(0, 40, 190, 190));
    EXPECT_EQ(card.footer->geometry(), QRect(0, 230, 190, 40));
    EXPECT_EQ(card.body->text(), "Body");
    EXPECT_EQ(card.footer->text(), "Footer");
    EXPECT_TRUE(card.header->text().isEmpty());
}

TEST(Card, ButtonsSitAtTheRightEndInTheOrderAdded) {
    ListItem card;
    QPushButton *a = new QPushButton, *b = new QPushButton, *c = new QPushButton;
    for (QPushButton* button : {a, b, c})
        card.addButton(button);
    layOut(card);
    EXPECT_EQ(card.buttons, (QList<QPushButton*>{a, b, c}));
    for (QPushButton* button : {a, b, c}) {
        EXPECT_EQ(button->size(), QSize(16, 16));
        EXPECT_EQ(button->iconSize(), QSize(16, 16));
        EXPECT_TRUE(button->isFlat());
        EXPECT_EQ(button->parentWidget(), card.headerWidget);
    }
    // Buttons are 16 wide with 8 between them and 15 left at the right edge, so c starts at 190 -
    // 15 - 16 = 159, b at 135 and a at 111.
    EXPECT_EQ(b->x() - (a->x() + 16), 8);
    EXPECT_EQ(c->x() - (b->x() + 16), 8);
    EXPECT_EQ(190 - (c->x() + 16), 15);
}

TEST(Card, PicturesFitTheBodyOrFallBack) {
    kvmr::test::TempDir dir;
    const QString wide = QString::fromStdString((dir.path / "wide.png").string());
    // The .png extension picks the format the image is saved in.
    QImage(640, 320, QImage::Format_RGB32).save(wide);
    const QString broken = QString::fromStdString((dir.path / "broken.png").string());
    // Text bytes under a .png name give a file that fails to decode.
    std::ofstream(broken.toStdString()) << "not a picture";

    struct Case {
        std::optional<QString> path;
        QString name;
        bool shown;
        QSize size; // checked when not empty
    } cases[] = {
        {wide, "favicon", true, QSize(160, 80)},
        {broken, "favicon", false, {}},                 // no fall back to the icon on a bad file
        {QString(), "no-such-icon-anywhere", true, {}}, // an empty path counts as none
        {std::nullopt, "no-such-icon-anywhere", true, {}},
    };
    for (const Case& c : cases) {
        ListItem card;
        // A 640×320 picture keeps its 2:1 ratio when fitted to a width of 160, which gives 160×80.
        card.setImage(c.path, c.name);
        const QPixmap shown = card.body->pixmap(Qt::ReturnByValue);
        // The path names the failing case in the message; std::nullopt prints as "none".
        EXPECT_EQ(!shown.isNull(), c.shown) << c.path.value_or("none").toStdString();
        if (c.size.isValid()) {
            EXPECT_EQ(shown.size(), c.size);
        }
        if (c.shown) {
            EXPECT_LE(shown.width(), 160);
        }
        EXPECT_TRUE(card.body->toolTip().isEmpty()); // no size tip outside developer mode
    }
}

TEST(Card, OfAVeryLongCaptionOnlyWhatCanBeShownIsLaidOut) {
    // Of 100000 characters, only the first 160 followed by one ellipsis character (U+2026) end up
    // in each label.
    const QString name = QString(100000, QChar('n'));
    ListItem card;
    card.setHeader(name);
    card.setFooter(name);
    for (QLabel* label : {card.header, card.footer})
        EXPECT_EQ(label->text(), QString(160, QChar('n')) + QChar(0x2026));
    // clone() hands back a new card that the caller owns; the unique_ptr deletes it when the test
    // ends.
    std::unique_ptr<ListItem> copy(card.clone());
    EXPECT_EQ(copy->header->text(), card.header->text());
}

TEST(Card, CloneShowsTheSameAndTakesTheButtonsAlong) {
    ListItem card;
    card.setHeader("desk-1");
    card.setFooter("a comment");
    card.setImage(std::nullopt, "no-such-icon-anywhere");
    int clicks = 0;
    auto* first = new QPushButton;
    auto* second = new QPushButton;
    QObject::connect(second, &QPushButton::clicked, [&clicks] { ++clicks; });
    card.addButton(first);
    card.addButton(second);

    std::unique_ptr<ListItem> copy(card.clone());
    EXPECT_EQ(copy->header->text(), "desk-1");
    EXPECT_EQ(copy->footer->text(), "a comment");
    // Equal cache keys mean the clone shows the very pixmap the original holds rather than one
    // rendered again.
    EXPECT_EQ(copy->body->pixmap(Qt::ReturnByValue).cacheKey(),
              card.body->pixmap(Qt::ReturnByValue).cacheKey());
    EXPECT_EQ(copy->buttons, (QList<QPushButton*>{first, second}));
    EXPECT_EQ(second->parentWidget(), copy->headerWidget);
    // The connection made before cloning still fires, because the clone took over the original
    // button object.
    second->click();
    EXPECT_EQ(clicks, 1);
}
