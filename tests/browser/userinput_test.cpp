// The user's input on a view: a press on the view or inside it is told, one elsewhere is not; an activation
// belongs to the document pressed on and is used once.

#include "client/browser/activation.h"
#include "client/browser/userinput.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using client::browser::Activation;
using client::browser::UserInput;

TEST(UserInput, pressesOnTheViewAreTold) {
    QWidget view;
    QWidget inside(&view);
    QWidget elsewhere;
    UserInput input(view);
    QSignalSpy pressed(&input, &UserInput::pressed);
    // An event a child leaves unaccepted reaches its parent too: what counts is whether a press is told.
    QTest::mouseClick(&inside, Qt::LeftButton);
    EXPECT_GT(pressed.count(), 0);
    pressed.clear();
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_GT(pressed.count(), 0);
    pressed.clear();
    QTest::keyClick(&elsewhere, Qt::Key_Return);
    QTest::mouseClick(&elsewhere, Qt::LeftButton);
    EXPECT_EQ(pressed.count(), 0);
}

TEST(Activation, belongsToTheDocumentPressedOnAndIsUsedOnce) {
    Activation activation;
    EXPECT_FALSE(activation.use(1));
    activation.grant(1);
    EXPECT_FALSE(activation.use(2));
    EXPECT_TRUE(activation.active(1));
    EXPECT_TRUE(activation.use(1));
    EXPECT_FALSE(activation.use(1));
    activation.grant(2);
    activation.clear();
    EXPECT_FALSE(activation.use(2));
}
