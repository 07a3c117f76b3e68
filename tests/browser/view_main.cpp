// The web-view suites run on an X server of their own. The view is chosen as the program chooses it, before
// the application object exists.
#include "client/app/application.h"
#include "client/browser/browser.h"
#include "client/core/log.h"
#include "client/script/host.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    kvmr::test::Xvfb xvfb;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    client::browser::load();
    int rc = 1;
    {
        std::unique_ptr<QApplication> app(client::application::create(argc, argv));
        client::application::setNames(*app);
        client::logger().setLevel(client::log::DEBUG);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
        client::script::Interpreter::shutdown();
    }
    return rc;
}
