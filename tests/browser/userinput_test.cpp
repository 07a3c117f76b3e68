// The user's input on a view: each press lets one navigation count as the user's, and only a press on the
// view or inside it.

#include "client/browser/userinput.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

using client::browser::UserInput;

TEST(UserInput, eachPressOnTheViewIsTakenOnce) {
    QWidget view;
    QWidget inside(&view);
    QWidget elsewhere;
    UserInput input(view);
    EXPECT_FALSE(input.take());
    QTest::mouseClick(&inside, Qt::LeftButton);
    EXPECT_TRUE(input.take());
    EXPECT_FALSE(input.take());
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(input.take());
    EXPECT_FALSE(input.take());
    QTest::keyClick(&elsewhere, Qt::Key_Return);
    EXPECT_FALSE(input.take());
}
