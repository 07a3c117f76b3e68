#include "client/core/log.h"

#include <gtest/gtest.h>

#include <QApplication>

// One application object for every case, as one process has.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    client::logger().setLevel(client::log::DEBUG);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
