// A web-view suite runs on an X server of its own, with its view module (KVMR_VIEW_MODULE, a file beside
// libclient.so) chosen as the program chooses one, before the application object exists.
#include "client/app/application.h"
#include "client/browser/viewchoice.h"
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
    client::browser::chooseView({KVMR_BINARY_DIR "/" KVMR_VIEW_MODULE});
    int rc = 1;
    {
        std::unique_ptr<QApplication> app(client::application::create(argc, argv, true));
        client::application::setNames(*app);
        client::logger().setLevel(client::log::DEBUG);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
        client::script::Interpreter::shutdown();
    }
    return rc;
}
