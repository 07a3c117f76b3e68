// A connection script in the real program forwards a port through a real sshd and moves data through it;
// the program ends once the last relay has closed and the forward's idle time has passed.

#include "tunnel/ssh/peers.h"
#include "program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(EndToEnd, ScriptForwardsThroughSshd) {
    e2e::Program program;
    // An account of its own: the forward suites reset the password of theirs whenever they start, from any
    // build tree.
    peers::Sshd sshd((program.home().parent_path() / "sshd").string(), "--user kve2e");
    peers::Target target;
    std::filesystem::create_directories(program.home() / ".ssh");
    std::ofstream(program.home() / ".ssh" / "known_hosts")
        << "[127.0.0.1]:" << sshd.port << " " << sshd.hostKey << "\n";

    e2e::Run run = program.run(e2e::kTransfer + R"PY(
import threading
from client import forward
fw, port = forward.forward("127.0.0.1", SSH_PORT, USER, PASSWORD, "127.0.0.1", TARGET_PORT, waitTime=2)
assert fw.status == 1, fw.status
moving = threading.Thread(target=transfer, args=(port, b"ECHO\n", REPORT))
moving.start()
otools.addTaskToWait(moving)
)PY",
                               {{"SSH_PORT", sshd.port},
                                {"USER", sshd.user},
                                {"PASSWORD", sshd.password},
                                {"TARGET_PORT", target.port()}});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(run.report, R"({"echoed": 104857600, "intact": true})") << run.log;
    // Both ends of the forward's life are in the log, which the program wrote before it ended.
    EXPECT_NE(run.log.find("Tunnel closed from"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Timer fnc: "), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find(sshd.password), std::string::npos);
}
