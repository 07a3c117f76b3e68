// client.wstunnel as connection scripts use it, through the embedded interpreter.

#include "client/script/host.h"
#include "client/core/threads.h"
#include "client/tunnel/ws/wstunnel.h"
#include "peers.h"

#include <gtest/gtest.h>

#include <QProcess>

using client::script::runSnippet;
using namespace wstest;

namespace {

// Runs `code` in the embedded interpreter after importing the module as `w`. It returns the text
// of the script's `result`; a failure is recorded together with the traceback.
std::string run(const std::string& code) {
    auto r = runSnippet("from client import wstunnel as w\n" + code);
    EXPECT_TRUE(r.ok) << code << "\n" << r.traceback;
    return r.result;
}

} // namespace

TEST(WstunnelModule, Surface) {
    EXPECT_EQ(run("result = (w.STATUS_CONNECTING, w.STATUS_LISTENING, w.STATUS_ERROR, w.STATUS_INIT,\n"
                  "          w.STATUS_CLOSE, w.BUFFER_SIZE, w.CONNECTION_TTL, w.SLEEP_TIME)"),
              "(0, 1, 2, 3, 4, 65535, 5, 0.2)");
    EXPECT_EQ(run("result = w.wstunnel.__doc__"),
              "Returns the Thread created and the local redirected port as a list: (thread, port)");
    EXPECT_EQ(run("result = w.WSTunnel.__name__"), client::wstunnel::WSTunnel().name);
    EXPECT_EQ(run("result = issubclass(w.CloseConnection, Exception)"), "True");
    // A fresh SocketThread is status 3 (STATUS_INIT) before start, and keeps the timeout and the
    // None port it was given.
    EXPECT_EQ(
        run("t = w.SocketThread('127.0.0.1', None, 2.5)\n"
            "result = (t.ip, t._port, t.timeout, t.onConnect, t.getStatus(), t.isStatus(w.STATUS_INIT))"),
        "('127.0.0.1', None, 2.5, None, 3, True)");
}

TEST(WstunnelModule, LocalPortAsScriptsGiveIt) {
    const std::string free = std::to_string(freePort());
    struct Case {
        std::string argument;
        std::optional<std::string> port; // none: a random one
    } cases[] = {{"'" + free + "'", free}, {free + ".7", free},    {free, free},
                 {"None", std::nullopt},   {"1023", std::nullopt}, {"'1024'", "1024"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // Port 9 on the URL is never reached, since nobody connects. A 0.2 s timeout lets the
        // listener end by itself, so join returns quickly.
        std::string result = run("t, port = w.wstunnel('ws://127.0.0.1:9/', " + c.argument +
                                 ", timeout=0.2)\n"
                                 "ok = t.isStatus(w.STATUS_LISTENING)\n"
                                 "t.join()\n"
                                 "result = port if ok else 'not listening'");
        if (c.port) {
            EXPECT_EQ(result, *c.port);
        } else {
            long long port = std::stoll(result);
            // A random port lies between 1024 and 49150 inclusive.
            EXPECT_TRUE(port >= 1024 && port <= 49150) << port;
        }
    }
    EXPECT_EQ(run("w.WSTunnel.setUrl('ws://before/')\n"
                  "try:\n"
                  "    w.wstunnel(url='ws://after/', localPort='80x')\n"
                  "    result = 'no error'\n"
                  "except ValueError:\n"
                  "    result = w.WSTunnel.url\n"),
              "ws://before/")
        << "a port that is no number stops the call before anything is made";
}

TEST(WstunnelModule, HundredMegabytesEachWay) {
    Target target;
    // Websockify bridges the WebSocket URL to the Target's TCP port. The script's 'sink' and
    // 'source' commands go to that target.
    Websockify server(target.port);
    // Each 1 MiB chunk starts with its own index, so a lost, repeated or reordered chunk changes
    // the digest. The sink answers with the digest of what it got. The source sends SIZE bytes
    // followed by its digest line.
    std::string code =
        "import hashlib, os, socket\n"
        "t, port = w.wstunnel('" +
        server.url() +
        "')\n"
        "SIZE = 100 * 1024 * 1024\n"
        "def connect(command):\n"
        "    s = socket.create_connection(('127.0.0.1', port))\n"
        "    s.sendall(command.encode() + b'\\n')\n"
        "    return s\n"
        "# Both connections come within the listener's time-out, however long the transfers take.\n"
        "up = connect('sink %d' % SIZE)\n"
        "down = connect('source %d' % SIZE)\n"
        "digest = hashlib.sha256()\n"
        "block = os.urandom(1 << 20)\n"
        "for i in range(100):\n"
        "    chunk = bytes([i]) + block[1:]\n"
        "    digest.update(chunk)\n"
        "    up.sendall(chunk)\n"
        "with up.makefile('rb') as answer:\n"
        "    sent_ok = answer.readline().strip().decode() == digest.hexdigest()\n"
        "up.close()\n"
        "reader = down.makefile('rb')\n"
        "digest = hashlib.sha256()\n"
        "left = SIZE\n"
        "while left:\n"
        "    data = reader.read(min(left, 1 << 20))\n"
        "    if not data: break\n"
        "    digest.update(data)\n"
        "    left -= len(data)\n"
        "received_ok = left == 0 and reader.readline().strip().decode() == digest.hexdigest()\n"
        "reader.close()\n"
        "down.close()\n"
        "t.join()\n"
        "result = (sent_ok, received_ok, t.getStatus())\n";
    // Status 4 is STATUS_CLOSE: once both connections end, the listener closes after its
    // time-to-live.
    EXPECT_EQ(run(code), "(True, True, 4)");
    // Waits for the threads the scripts started, so none outlive the test.
    client::script::joinThreads();
}

// A script that returns at once still leaves its tunnel to end by itself: the process waits for it.
TEST(WstunnelModule, ProcessEndsAfterTheTunnel) {
    QProcess process;
    process.start(KVMR_BINARY_DIR "/tests/kvmr-pyrun",
                  {"-c", "from client import wstunnel\n"
                         "t, port = wstunnel.wstunnel('ws://127.0.0.1:9/', timeout=1)\n"
                         "print(port, flush=True)\n"});
    // The script prints its port as soon as wstunnel returns. The time taken from here to the
    // process's exit must cover the 1 s timeout.
    ASSERT_TRUE(process.waitForReadyRead(30000));
    auto returned = std::chrono::steady_clock::now();
    int port = std::stoi(process.readLine().trimmed().toStdString());
    EXPECT_TRUE(portAccepts(port));
    ASSERT_TRUE(process.waitForFinished(30000));
    // 900 ms instead of the full second leaves room for the time the listener was already waiting
    // before the port was printed.
    EXPECT_GE(std::chrono::steady_clock::now() - returned, 900ms)
        << "the listener's time-to-live was waited for";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}
