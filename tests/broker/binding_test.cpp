// The module client.kelvamoor as scripts use it, against the test broker.

#include "fixtures/broker/test_broker.h"

#include "client/script/host.h"

#include <gtest/gtest.h>

namespace kvmr::test {
namespace {

using nlohmann::json;

// One TestBroker serves every test of the suite. SetUp only clears its recorded requests, so each
// test must set its own routes, and requests() then holds only what that test caused.
class KelvamoorBindingTest : public ::testing::Test {
  protected:
    // The suite hooks are static in googletest, so the broker sits behind a static pointer. It is
    // created once, before the first test of the suite.
    static void SetUpTestSuite() { broker = new TestBroker(); }
    static void TearDownTestSuite() {
        delete broker;
        // The script interpreter is shut down only here, after the suite's last test and after the
        // broker is gone.
        client::script::Interpreter::shutdown();
    }
    void SetUp() override { broker->clearRequests(); }

    // Runs `code` with BASE (the broker's URL) and the module in scope; fails the test on an exception.
    static std::string run(const std::string& code) {
        // The snippet runs after a prelude of two imports and a BASE assignment. The broker URL is
        // pasted between single quotes. The tests read back what their snippet assigns to
        // `result`.
        auto outcome =
            client::script::runSnippet("from client import kelvamoor\nfrom client.kelvamoor import *\n"
                                       "BASE = '" +
                                       broker->url() + "'\n" + code);
        // EXPECT, not ASSERT, because googletest's ASSERT macros need a void function. A failed
        // snippet records its traceback and still returns its result, which may then be empty.
        EXPECT_TRUE(outcome.ok) << outcome.traceback;
        return outcome.result;
    }

    static inline TestBroker* broker = nullptr;
};

// The broker should see six requests, in this order: login, connection, enable (through connect),
// client, echo and the srvimg with a path. srvimg(''), status2text, url() and rest() send nothing.
TEST_F(KelvamoorBindingTest, OperationsByNameAndPosition) {
    broker->setRoutes({{"POST /rest/auth/login", {{"json", {{"result", "ok"}, {"token", "TOK"}}}}},
                       {"GET /rest/connection",
                        {{"json", {{"result", json::parse(R"([{"id": "p1", "ok": true, "n": 1.5}])")}}}}},
                       {"GET /rest/kelvamoor/enable/p1/t1",
                        {{"json", {{"result", {{"ticket", "TK"}, {"scrambler", "SC"}}}}}}},
                       {"GET /rest/client/TK/SC", {{"json", {{"result", "U0NSSVBU"}}}}},
                       {"GET /rest/echo", {{"json", {{"result", "e"}}}}},
                       {"GET /srvimg/none.png", {{"status", 404}}}});
    std::string result = run(R"(
k = KELVAMOOR(url=BASE, username='u', password='pw', authDB='a1', timeout=5)
assert k.token is None and not k.is_login()
assert k.login() is True and k.token == 'TOK'
assert k.connection() == [{'id': 'p1', 'ok': True, 'n': 1.5}]
assert k.connect('p1', transport='t1') == BASE + '/TK/SC'
assert k.client(ticket='TK', scrambler='SC') == 'U0NSSVBU'
reply = k.request(BASE + '/rest/echo', {'a': [1, None, {'b': False}]}, required=['result'])
assert reply['result'] == 'e' and reply['error'] == '' and reply['request'].startswith('Request to broker:')
assert k.srvimg('a/none.png', default=7) == 7 and k.srvimg('') is None
assert KELVAMOOR.status2text(404) == 'Not Found' and KELVAMOOR.VERSION == '1.9.0'
assert KELVAMOOR(host='b', port=8443).url() == 'http://b:8443'
assert KELVAMOOR(host='b', port=0, ssl=True).rest() == 'https://b:443/rest'
result = k.rest()
)");
    EXPECT_EQ(result, broker->url() + "/rest");
    auto requests = broker->requests();
    // Six means none of the helper calls reached the broker.
    ASSERT_EQ(requests.size(), 6u);
    // Index 4 is the echo call: Python None and False must arrive as JSON null and false.
    EXPECT_EQ(requests[4]["json"], json::parse(R"({"a": [1, null, {"b": false}]})"));
    // The first request is the login, where authDB travels under the key "auth".
    EXPECT_EQ(requests[0]["json"], json::parse(R"({"username": "u", "password": "pw", "auth": "a1"})"));
}

// The first scripted login reply has no token, so the snippet's single login must fail and leave
// token as False. The enable route answers 503.
TEST_F(KelvamoorBindingTest, ErrorsKeepTheirKinds) {
    broker->setRoutes(
        {{"POST /rest/auth/login",
          json::array({{{"json", {{"result", "ok"}}}}, {{"json", {{"result", "ok"}, {"token", "T"}}}}})},
         {"GET /rest/kelvamoor/enable/p1/t1", {{"status", 503}}}});
    // A free port is found by binding to port 0 and closing the socket, so nothing listens there
    // when connection() runs. kelvamoor.ConnectionError must also be Python's built-in
    // ConnectionError.
    run(R"(
import socket
k = KELVAMOOR(url=BASE, username='u')
try:
    k.login()
except status500:
    raise AssertionError('a plain error taken for status500')
except RuntimeError as e:
    assert str(e).startswith('Login Exception:\n'), str(e)
assert k.token is False
k.logout()
assert k.token is None

try:
    KELVAMOOR(url=BASE).enable('p1', 't1')
except status500 as e:
    assert isinstance(e, status503) and isinstance(e, RuntimeError) and str(e) == 'Service Unavailable'
else:
    raise AssertionError('no error')

try:
    KELVAMOOR(url=BASE).connect(None, '')
except RuntimeError as e:
    assert str(e) == 'pool or transport is not set'

s = socket.socket(); s.bind(('127.0.0.1', 0)); port = s.getsockname()[1]; s.close()
try:
    KELVAMOOR(url='http://127.0.0.1:%d' % port).connection()
except kelvamoor.ConnectionError as e:
    assert isinstance(e, ConnectionError)

try:
    KELVAMOOR()
except RuntimeError as e:
    assert str(e) == 'url or host broker address is not set'
)");
}

// A broker call leaves the interpreter to other Python threads while it waits.
TEST_F(KelvamoorBindingTest, CallsReleaseTheInterpreter) {
    // This route never answers, so the get below lasts until its 1 s time-out.
    broker->setRoutes({{"GET /rest/hang", {{"hang", true}}}});
    std::string ticks = run(R"(
import threading, time
stop = threading.Event()
count = [0]
def tick():
    while not stop.is_set():
        count[0] += 1
        time.sleep(0.01)
t = threading.Thread(target=tick)
t.start()
try:
    KELVAMOOR(url=BASE, timeout=1).get(BASE + '/rest/hang', None)
except ReadTimeout as e:
    assert isinstance(e, TimeoutError)
finally:
    stop.set()
    t.join()
result = count[0]
)");
    // About 1 s of waiting at one tick per 10 ms allows roughly 100 ticks, so more than 10 shows
    // the thread ran during the call. An empty result from a failed snippet becomes 0, so stoi
    // does not throw.
    EXPECT_GT(std::stoi(ticks.empty() ? "0" : ticks), 10);
}

} // namespace
} // namespace kvmr::test
