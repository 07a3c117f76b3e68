// `client.forward` driven the way a connection script drives it: through the embedded Python host, against
// a real sshd and a TCP target.

#include "client/core/config.h"
#include "client/core/log.h"
#include "client/script/host.h"

#include "tunnel/ssh/peers.h"
#include "support/echotransfer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QProcess>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Shares one server, target and log capture across all cases of the suite; every script is run
// through the embedded Python host.
class ForwardScriptTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The suite owns the server, target and capture; the statics below only point into it.
        suite = new peers::Suite("forward-script");
        sshd = &suite->sshd;
        target = &suite->target;
        capture = suite->capture;
        fs::create_directories(fs::path(suite->home) / ".ssh");
        // Records the server's host key, so the forward's host-key check accepts it without a
        // warning.
        std::ofstream(fs::path(suite->home) / ".ssh" / "known_hosts")
            << "[127.0.0.1]:" << sshd->port << " " << sshd->hostKey << "\n";
    }
    static void TearDownTestSuite() {
        // The interpreter is shut down before the suite that owns the peers is deleted.
        client::script::Interpreter::shutdown();
        delete suite;
    }

    // The script text with the peers' values in place of {SSH}, {USER}, {PASSWORD} and {TARGET}.
    static std::string script(std::string text) {
        auto replace = [&](const std::string& key, const std::string& value) {
            // Each search starts again from the beginning, so every occurrence of the key is
            // replaced.
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        };
        replace("{SSH}", std::to_string(sshd->port));
        replace("{USER}", sshd->user);
        replace("{PASSWORD}", sshd->password);
        replace("{TARGET}", std::to_string(target->port()));
        return text;
    }

    // Static and shared by every case; set only in `SetUpTestSuite`.
    static inline peers::Suite* suite = nullptr;
    static inline peers::Sshd* sshd = nullptr;
    static inline peers::Target* target = nullptr;
    static inline std::shared_ptr<peers::LogCapture> capture;
};

TEST_F(ForwardScriptTest, ScriptForwardsClonesAndStops) {
    // `kEchoBothWays` is put in front of the script to provide the `echo_both_ways` function that
    // it calls.
    auto r = client::script::runSnippet(script(std::string(kvmr::test::kEchoBothWays) + R"(
from client.forward import forward, ForwardThread

# Ports are converted like int(); text that is no number fails before anything starts.
try:
    forward('127.0.0.1', 'ssh', '{USER}', '{PASSWORD}', '127.0.0.1', {TARGET})
    raise AssertionError('no error')
except ValueError:
    pass

fw, port = forward('127.0.0.1', '{SSH}', '{USER}', '{PASSWORD}', '127.0.0.1', '{TARGET}', waitTime=30)
assert fw.status == 1, fw.status
assert 40000 <= port <= 49999 and fw.localPort == port
assert (fw.server, fw.port, fw.username, fw.password) == ('127.0.0.1', {SSH}, '{USER}', '{PASSWORD}')
assert (fw.redirectHost, fw.redirectPort, fw.waitTime) == ('127.0.0.1', {TARGET}, 30)
assert fw.fs.server_address == ('127.0.0.1', port) and fw.timer is not None
assert fw.is_alive() and not fw.stopEvent.is_set()

# 100 MB each way at once, arriving intact.
assert echo_both_ways(port, 100 * 1000 * 1000)[1]

clone, clonePort = fw.clone('127.0.0.1', {TARGET})
assert clone.status == 1 and clonePort != port
assert clone.client.useCount == 2 and fw.client.useCount == 2
fw.stop()
fw.join()
assert not fw.is_alive() and fw.client is None and fw.stopEvent.is_set()
assert clone.client.useCount == 1
assert echo_both_ways(clonePort, 1 << 20)[1]
try:
    fw.clone('127.0.0.1', {TARGET})
    raise AssertionError('no error')
except RuntimeError:
    pass
shared = clone.client
clone.stop()
clone.join(5)
assert shared.useCount == 0 and not clone.is_alive()
result = 'ok'
)"));
    // A failed script reports its Python traceback.
    ASSERT_TRUE(r.ok) << r.traceback;
    // `result` is the script's `result` variable converted to text.
    EXPECT_EQ(r.result, "ok");
    // The log shows the password as "*****".
    EXPECT_TRUE(capture->has(" using " + sshd->user +
                             "/***** redirecting to 127.0.0.1:" + std::to_string(target->port())));
    // The whole line: a whole number shows as one ("Wait Time: 30.0" would be wrong).
    const auto records = capture->records();
    // The whole message is compared, so a line that shows the wait time as 30.0 would fail.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                            [](const client::log::Record& r) { return r.message == "Wait Time: 30"; }));
    EXPECT_FALSE(capture->anyContains(sshd->password));
}

TEST_F(ForwardScriptTest, FailedForwardReportsStatusTwo) {
    // A wrong password yields status 2, and the explicit port 41234 is returned unchanged; the
    // waitTime is 0.5.
    auto r = client::script::runSnippet(script(R"(
import client.forward
fw, port = client.forward.forward('127.0.0.1', {SSH}, '{USER}', 'wrong', '127.0.0.1', {TARGET}, 41234, 0.5)
assert fw.status == 2 and port == 41234
fw.join(10)
result = fw.is_alive()
)"));
    ASSERT_TRUE(r.ok) << r.traceback;
    // The stopped forward is no longer alive, and Python's `False` arrives as text.
    EXPECT_EQ(r.result, "False");
    EXPECT_TRUE(capture->has("Exception connecting: ", client::log::ERROR));
}

// The program ends once the last relay has ended after the idle time, neither before nor long after.
TEST_F(ForwardScriptTest, ProgramEndsAfterTheLastRelay) {
    // The script runs as a file in a separate program, so that how that program ends can be
    // observed.
    fs::path file = suite->scratch / "hold.py";
    // One relay stays open for two seconds while the wait time is 0.5 s, so the program may end
    // only after the socket closes.
    std::ofstream(file) << script(R"(
import socket, threading, time
from client.forward import forward
fw, port = forward('127.0.0.1', {SSH}, '{USER}', '{PASSWORD}', '127.0.0.1', {TARGET}, waitTime=0.5)
assert fw.status == 1
s = socket.create_connection(('127.0.0.1', port))
s.sendall(b'ECHO\nhi')
assert s.recv(2) == b'hi'
def hold():
    time.sleep(2)
    s.close()
threading.Thread(target=hold).start()
)");
    QProcess process;
    auto started = std::chrono::steady_clock::now();
    // `kvmr-pyrun` runs the script file given as its only argument.
    process.start(KVMR_BINARY_DIR "/tests/kvmr-pyrun", {QString::fromStdString(file.string())});
    // 30000 ms is the limit for the program to end at all.
    ASSERT_TRUE(process.waitForFinished(30000)) << "the program did not end";
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The connection held for two seconds sets the earliest end, and 15 s bounds how long after
    // that it may take.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 15s);
}

} // namespace
