// Widget tests need one QApplication; the embedded interpreter ends before it.
#include "client/script/host.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setOrganizationName("ZarvexTest");
    app.setApplicationName("LegacyTests");
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    client::script::Interpreter::shutdown();
    return rc;
}
