// A connection script in the real program opens a WebSocket tunnel through websockify and moves data
// through it.

#include "program.h"
#include "tunnel/ws/peers.h"

#include <gtest/gtest.h>

TEST(EndToEnd, ScriptTunnelsThroughWebsockify) {
    wstest::Target target;
    wstest::Websockify websockify(target.port);
    e2e::Program program;
    e2e::Run run = program.run(e2e::kTransfer + R"PY(
import threading
tunnel, port = wstunnel(URL)
moving = threading.Thread(target=transfer, args=(port, b"echo\n", REPORT))
moving.start()
otools.addTaskToWait(moving)
)PY",
                               {{"URL", websockify.url()}});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(run.report, R"({"echoed": 104857600, "intact": true})") << run.log;
}
