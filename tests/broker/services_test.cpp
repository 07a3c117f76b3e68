// The service operations: services, enable, connection URL, connection script and the picture cache.

#include "support.h"

#include "client/core/config.h"

#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace kvmr::test {
namespace {

namespace fs = std::filesystem;
using client::Error;
using client::kelvamoor::ConnectionError;
using client::kelvamoor::status500;
using client::kelvamoor::status503;

// One pool "p1" with a single transport "t1", returned by the connection call.
const json SERVICES = json::parse(R"([{"id": "p1", "name": "Desk", "transports": [{"id": "t1"}]}])");

class ServicesTest : public BrokerTest {
  protected:
    // A full scenario: the login yields token "TOK", enable yields ticket "TK" and scrambler "SC",
    // and the client path is built from that pair.
    json servicesScenario() const {
        return {{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "TOK"}})},
                {"GET /rest/connection", reply({{"result", SERVICES}})},
                {"GET /rest/kelvamoor/enable/p1/t1",
                 reply({{"result", {{"ticket", "TK"}, {"scrambler", "SC"}}}})},
                {"GET /rest/client/TK/SC", reply({{"result", "QlpoOTFBWSZTWQ=="}})}};
    }
};

TEST_P(ServicesTest, TheServicesScenario) {
    broker->setRoutes(servicesScenario());
    KELVAMOOR k(account("user", "secret", "a1"));
    EXPECT_TRUE(k.login());
    // connection() returns only the reply's "result" member.
    EXPECT_EQ(k.connection(), Json(SERVICES));
    // connect runs the enable call and builds the link from base(), the ticket and the scrambler.
    EXPECT_EQ(k.connect("p1", "t1"), base() + "/TK/SC");
    EXPECT_EQ(k.client("TK", "SC"), "QlpoOTFBWSZTWQ==");

    auto requests = sent();
    // The four requests are login, connection, the enable made by connect, and client.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1]["target"], "/rest/connection");
    // Even a GET carries a JSON body, "{}".
    EXPECT_EQ(requests[1]["body"], "{}");
    EXPECT_EQ(requests[2]["target"], "/rest/kelvamoor/enable/p1/t1");
    EXPECT_EQ(requests[2]["body"], "{}");
    const json& script = requests[3];
    EXPECT_EQ(script["method"], "GET");
    EXPECT_EQ(script["path"], "/rest/client/TK/SC");
    // The client call sends hostname and version twice, as query arguments and as the JSON body.
    EXPECT_EQ(script["args"], json({{"hostname", k.hostname()}, {"version", "1.9.0"}}));
    EXPECT_EQ(script["json"], json({{"hostname", k.hostname()}, {"version", "1.9.0"}}));
    // Every request after the login carries the session token and a JSON content type.
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(header(requests[i], "X-Auth-Token"), "TOK");
        EXPECT_EQ(header(requests[i], "Content-Type"), "application/json");
    }
}

// Each operation, called twice on a fresh object with no session, makes one login and then reuses
// the session.
TEST_P(ServicesTest, EachOperationLogsInFirstWhenNoSessionIsHeld) {
    const std::vector<std::pair<std::string, std::function<void(KELVAMOOR&)>>> operations = {
        {"/rest/connection", [](KELVAMOOR& k) { k.connection(); }},
        {"/rest/kelvamoor/enable/p1/t1", [](KELVAMOOR& k) { k.enable("p1", "t1"); }},
        {"/rest/client/TK/SC", [](KELVAMOOR& k) { k.client("TK", "SC"); }},
    };
    broker->setRoutes(servicesScenario());
    for (const auto& [path, operation] : operations) {
        SCOPED_TRACE(path);
        // Requests are cleared and a new object is made for each operation, so every round starts
        // without a session.
        broker->clearRequests();
        KELVAMOOR k(account());
        operation(k);
        operation(k);
        auto requests = sent();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0]["path"], "/rest/auth/login");
        EXPECT_EQ(requests[1]["path"], path);
        EXPECT_EQ(requests[2]["path"], path);
    }
}

// Shows which message wins when the enable reply is incomplete.
TEST_P(ServicesTest, EnableFailuresCarryTheBrokersTextOrTheirOwn) {
    struct Case {
        json reply;
        std::string expected;
    };
    // A non-empty broker error wins over the client's own text. An empty one does not. The ticket
    // is checked before the scrambler, so a reply with only a scrambler reports the ticket. A
    // result that is not an object also reports the ticket. A 404 counts as an empty response even
    // with "{}" as body.
    const std::vector<Case> cases = {
        {reply({{"error", "Service not ready"}, {"result", {{"scrambler", "SC"}}}}), "Service not ready"},
        {reply({{"error", "No transport"}, {"result", {{"ticket", "TK"}}}}), "No transport"},
        {reply({{"error", ""}, {"result", {{"scrambler", "SC"}}}}), "Enable error: Ticket is None"},
        {reply({{"result", {{"ticket", "TK"}}}}), "Enable error: Scrambler is None"},
        {reply({{"result", "TK"}}), "Enable error: Ticket is None"},
        {rawReply(404, "{}"), "Enable error: REST API error: Empty response in Body, expected JSON\n"},
    };
    KELVAMOOR::Options o = account();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        broker->setRoutes({{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "T"}})},
                           {"GET /rest/kelvamoor/enable/p1/t1", c.reply}});
        KELVAMOOR k(o);
        std::string text = errorOf([&] { k.enable("p1", "t1"); });
        // A prefix comparison, since the full text may go on with request and response details.
        EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
        // connect passes it on; the broker's reply may be dated a second later
        const auto undated = [](std::string error) {
            return std::regex_replace(error, std::regex("\n  Date: [^\n]*"), "");
        };
        // connect passes the enable error on unchanged.
        EXPECT_EQ(undated(errorOf([&] { k.connect("p1", "t1"); })), undated(text));
    }
}

TEST_P(ServicesTest, PassedKindsReachTheCallerUnchanged) {
    broker->setRoutes({{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "T"}})},
                       {"GET /rest/kelvamoor/enable/p1/t1", rawReply(503, "")},
                       {"GET /rest/connection", rawReply(500, "")},
                       {"GET /rest/client/TK/SC", rawReply(404, "")}});
    KELVAMOOR k(account());
    // The status kinds pass through unwrapped. connect, meeting the same 503 from enable, is
    // caught as status500.
    EXPECT_THROW(k.enable("p1", "t1"), status503);
    EXPECT_THROW(k.connect("p1", "t1"), status500);
    EXPECT_THROW(k.connection(), status500);
    // A 404 on the client call is not passed on as a kind. It is wrapped under "Client error:".
    EXPECT_EQ(errorOf([&] {
                  k.client("TK", "SC");
              }).rfind("Client error: REST API error: Empty response in Body, expected JSON\n", 0),
              0u);

    KELVAMOOR::Options refused = account();
    // closedPort() gives a port where the connection is refused, and that surfaces as
    // ConnectionError.
    refused.url = "http://127.0.0.1:" + std::to_string(closedPort());
    KELVAMOOR nowhere(refused);
    EXPECT_THROW(nowhere.enable("p1", "t1"), ConnectionError);
    EXPECT_THROW(nowhere.connection(), ConnectionError);
}

TEST_P(ServicesTest, IncompletePoolAndTransport) {
    // The "*" route matches any path below enable/, including one with an empty last segment.
    broker->setRoutes(
        {{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "T"}})},
         {"GET /rest/kelvamoor/enable/*", reply({{"result", {{"ticket", "a"}, {"scrambler", "b"}}}})},
         {"GET /rest/connection/p1/t1", reply({{"result", {{"one", 1}}}})}});
    KELVAMOOR k(account());
    // std::nullopt means "not set" and is refused. connect gives the bare text, while connection
    // adds its "Connection error:" prefix.
    EXPECT_EQ(errorOf([&] { k.connect(std::nullopt, ""); }), "pool or transport is not set");
    EXPECT_EQ(errorOf([&] { k.connection("p1", std::nullopt); }),
              "Connection error: pool or transport is not set");
    EXPECT_EQ(errorOf([&] { k.connection(std::nullopt, "t1"); }),
              "Connection error: pool or transport is not set");
    // These are refused before anything is sent, the login included.
    EXPECT_TRUE(sent().empty());

    EXPECT_EQ(k.connection("p1", "t1"), Json({{"one", 1}}));
    // An empty transport is not refused: it goes out as an empty last segment, hence "enable/p1/".
    EXPECT_EQ(k.connect("p1", ""), base() + "/a/b");
    auto requests = sent();
    // The three requests are login, connection and enable.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["path"], "/rest/connection/p1/t1");
    EXPECT_EQ(requests[2]["path"], "/rest/kelvamoor/enable/p1/");
}

INSTANTIATE_TEST_SUITE_P(Schemes, ServicesTest, ::testing::Bool(), schemeName);
// Every id is one segment of the path, percent-encoded: a "/", a dot segment, NUL, "%", "?" or "#" in it
// never changes which resource is asked for.
TEST_P(ServicesTest, IdsAreEncodedAsOnePathSegmentEach) {
    // The enable reply's ticket "t/k" and scrambler ".." are used for the link checked at the end.
    broker->setRoutes(
        {{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "TOK"}})},
         {"GET /rest/connection/*", reply({{"result", json::array()}})},
         {"GET /rest/kelvamoor/enable/*", reply({{"result", {{"ticket", "t/k"}, {"scrambler", ".."}}}})},
         {"GET /rest/client/*", reply({{"result", "S"}})}});
    KELVAMOOR k(account());
    // Each id with the exact segment it must become. Lone "." and ".." are fully encoded, while
    // dots inside an ordinary id are kept. The NUL case gives its length of 3 explicitly, since
    // the literal would otherwise end at the NUL.
    const struct {
        std::string id, sent;
    } ids[] = {
        {"a/b", "a%2Fb"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {std::string("s\0"
                     "1",
                     3),
         "s%001"},
        {"50%", "50%25"},
        {"p?q#r", "p%3Fq%23r"},
        {"v1.2-x_y", "v1.2-x_y"},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.sent);
        broker->clearRequests();
        // The same object serves every round. Its one login is filtered out below, so only the
        // three operation paths are compared.
        k.connection(c.id, c.id);
        k.enable(c.id, c.id);
        k.client(c.id, c.id);
        std::vector<std::string> paths;
        for (const json& request : sent())
            if (request["path"] != "/rest/auth/login") paths.push_back(request["path"]);
        // Pool and transport are encoded the same way, so the expected tail repeats the segment.
        const std::string pair = "/" + c.sent + "/" + c.sent;
        EXPECT_EQ(paths, (std::vector<std::string>{"/rest/connection" + pair, "/rest/kelvamoor/enable" + pair,
                                                   "/rest/client" + pair}));
    }
    // The connection link carries the broker's ticket and scrambler the same way.
    EXPECT_EQ(k.connect("p1", "t1"), base() + "/t%2Fk/%2E%2E");
}

// Broker texts that become an error are logged: a line break in one must not start a record of its own.
TEST_P(ServicesTest, TheBrokersErrorTextsCannotForgeARecord) {
    // After the line break comes text laid out like a log record's header.
    const std::string forged =
        "down\n[2026-01-01 00:00:00,000 +0000] [1] [MainThread] [ERROR] [client] forged";
    // The line break becomes the four characters "\x0a", so the rest stays inside one record.
    const std::string shown =
        "down\\x0a[2026-01-01 00:00:00,000 +0000] [1] [MainThread] [ERROR] [client] forged";
    broker->setRoutes(
        {{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "TOK"}})},
         {"GET /rest/connection", reply({{"result", nullptr}, {"error", forged}})},
         {"GET /rest/kelvamoor/enable/p1/t1", reply({{"result", nullptr}, {"error", forged}})}});
    KELVAMOOR k(account());
    // Both calls give the broker's text exactly as escaped, with no prefix of their own.
    EXPECT_EQ(errorOf([&] { k.connection(); }), shown);
    EXPECT_EQ(errorOf([&] { k.enable("p1", "t1"); }), shown);
}

// The host name goes percent-encoded into the query and as it is into the body. Needs its own UTS namespace
// (root), so the name can be one that needs encoding.
TEST(KelvamoorClientScript, EncodesTheHostNameInTheQuery) {
    // A private UTS namespace keeps sethostname from renaming the machine. Without CAP_SYS_ADMIN,
    // unshare fails and the test is skipped.
    if (::unshare(CLONE_NEWUTS) != 0)
        GTEST_SKIP()
            << "needs root (CAP_SYS_ADMIN) for a private UTS namespace, to set a host name that needs "
               "percent-encoding";
    // The buffer starts zeroed, and the size passed is one less, so a final NUL remains even if
    // gethostname truncates.
    char original[256] = "";
    ::gethostname(original, sizeof original - 1);
    // A space, "~", a non-ASCII letter, "+" and "/", each a case for the query encoding.
    const std::string name = "kv host~é+/x";
    ASSERT_EQ(::sethostname(name.data(), name.size()), 0);
    // The destructor puts the old name back on every way out, failed ASSERTs included.
    struct Restore {
        const char* name;
        ~Restore() { ::sethostname(name, std::strlen(name)); }
    } restore{original};
    // A plain TEST, so it makes its own TestBroker, reached over http.
    TestBroker broker;
    broker.setRoutes({{"GET /rest/client/TK/SC", reply({{"result", "S"}})},
                      {"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "T"}})}});
    KELVAMOOR::Options o;
    o.url = broker.url();
    // No account is set, yet a login route is served in case the client call logs in first.
    KELVAMOOR k(o);
    EXPECT_EQ(k.client("TK", "SC"), "S");
    const json request = broker.requests().back();
    // Space becomes %20, "~" becomes %7E, "é" becomes its UTF-8 bytes %C3%A9, and "+" becomes %2B,
    // while "/" is left as it is.
    EXPECT_EQ(request["query"], "hostname=kv%20host%7E%C3%A9%2B/x&version=1.9.0");
    // The JSON body carries the name unencoded.
    EXPECT_EQ(request["json"], json({{"hostname", name}, {"version", "1.9.0"}}));
}

class PictureTest : public BrokerTest {
  protected:
    // The cache folder is wiped before each test, so a file left by an earlier test can't count as
    // a hit.
    void SetUp() override {
        BrokerTest::SetUp();
        fs::remove_all(cacheDir());
    }
    static fs::path cacheDir() { return fs::path(client::config().CACHE_DIR) / "api"; }
    // Returns the file names in the cache folder, or an empty list when the folder doesn't exist.
    static std::vector<std::string> cacheFiles() {
        std::vector<std::string> names;
        if (fs::exists(cacheDir()))
            for (const auto& entry : fs::directory_iterator(cacheDir()))
                names.push_back(entry.path().filename());
        return names;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // Read in binary, so bytes such as NUL and 0xFF compare exactly.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_P(PictureTest, FetchesOnceIntoTheCache) {
    // The length is given explicitly because the bytes include a NUL.
    const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
    // pic.png is served gzip-compressed, and big.png redirects to a 100000-byte real.png.
    broker->setRoutes({{"GET /srvimg/pic.png", {{"body_b64", "iVBORw0KGgoA/w=="}, {"gzip", true}}},
                       {"GET /srvimg/big.png", {{"redirect", "/srvimg/real.png"}}},
                       {"GET /srvimg/real.png", {{"body", std::string(100000, 'x')}}}});
    KELVAMOOR k(account());
    const std::string expected = (cacheDir() / "pic.png").string();
    // Only the file name of the id is used, both for the request path and for the cache file.
    EXPECT_EQ(k.srvimg("/images/some/pic.png"), expected);
    EXPECT_EQ(read(expected), png);                       // gzip undone
    // The file already exists, so it is returned without a request and the fallback is ignored.
    EXPECT_EQ(k.srvimg("pic.png", "fallback"), expected); // a hit: no request
    // A redirect within the origin is followed, and the file is stored under the name that was
    // asked for.
    EXPECT_EQ(k.srvimg("big.png"), (cacheDir() / "big.png").string());
    EXPECT_EQ(read(cacheDir() / "big.png"), std::string(100000, 'x'));

    auto requests = sent();
    // The three requests are pic.png, big.png and real.png. The cache hit sent nothing.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["target"], "/srvimg/pic.png");
    // Picture requests carry no body, no session token and no User-Agent.
    EXPECT_EQ(requests[0]["body"], "");
    EXPECT_EQ(header(requests[0], "X-Auth-Token"), std::nullopt);
    EXPECT_EQ(header(requests[0], "User-Agent"), std::nullopt);
    EXPECT_EQ(log().mentions("Fetch img from " + base() + "/srvimg/pic.png to " + expected), 1u);
}

TEST_P(PictureTest, FailuresAnswerTheFallbackAndKeepNoFile) {
    broker->setRoutes({{"GET /srvimg/missing.png", rawReply(404, "no")},
                       {"GET /srvimg/cut.png", {{"body", std::string(50000, 'y')}, {"truncate", 1000}}},
                       {"GET /srvimg/slow.png", {{"hang", true}}}});
    KELVAMOOR::Options o = account();
    // A one-second time-out keeps the hanging route short.
    o.timeout = 1;
    KELVAMOOR k(o);
    // A missing or empty id answers the fallback, sends nothing and logs no error.
    EXPECT_EQ(k.srvimg(std::nullopt, "d"), "d");
    EXPECT_EQ(k.srvimg("", "d"), "d");
    EXPECT_FALSE(fs::exists(cacheDir())); // an empty id touches nothing
    EXPECT_EQ(k.srvimg("missing.png", "d"), "d");
    // The one error so far is the 404, so the empty ids logged none.
    EXPECT_EQ(log().messages(client::log::ERROR),
              std::vector<std::string>{"Failed to fetch img: return code is 404"});
    // A truncated body answers the fallback and leaves no partial file.
    EXPECT_EQ(k.srvimg("cut.png", "d"), "d");
    // With no fallback given, a time-out answers std::nullopt.
    EXPECT_EQ(k.srvimg("slow.png"), std::nullopt);
    // Their file names are "..", "." and empty, so each is refused without a request but with a
    // logged error.
    for (const std::string id : {"x/..", "x/.", "dir/"})
        EXPECT_EQ(k.srvimg(id, "d"), "d") << id;
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{});
    // Only missing, cut and slow reached the broker.
    EXPECT_EQ(sent().size(), 3u);
    // Six errors: the 404, the truncated body, the time-out and the three refused ids.
    EXPECT_EQ(log().messages(client::log::ERROR).size(), 6u);
}

TEST_P(PictureTest, APictureIsBoundedInSizeAfterDecodingAndInTime) {
    // The bound is checked on the decoded size and on the whole transfer time. The trickle sends
    // one byte every 0.2 s for 8 s, far past the 2 s time-out, though each byte arrives quickly.
    const struct {
        const char* name;
        json route;
        std::string bound;
    } rows[] = {
        // 64 KiB of gzip that decode to 64 MiB.
        {"bomb.png",
         {{"endless", true}, {"gzip", true}, {"chunk", 1 << 20}, {"upto", 1 << 16}},
         "is larger than the limit of 4 MiB"},
        {"big.png", {{"endless", true}, {"length", 5 << 20}}, "is larger than the limit of 4 MiB"},
        {"trickle.png",
         {{"endless", true}, {"chunk", 1}, {"every", 0.2}, {"for", 8}},
         "did not complete within the time-out (2 s)"},
    };
    KELVAMOOR::Options o = account();
    // The time-out of 2 s is the one named in the expected message.
    o.timeout = 2;
    KELVAMOOR k(o);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        broker->setRoutes({{std::string("GET /srvimg/") + row.name, row.route}});
        // The log is cleared for each row, so exactly one error is expected.
        log().clear();
        EXPECT_EQ(k.srvimg(row.name, "d"), "d");
        EXPECT_EQ(
            log().messages(client::log::ERROR),
            std::vector<std::string>{"Failed to fetch img: The reply from " + base() + " " + row.bound});
    }
    // None of the bounded fetches leaves a file behind.
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{});
}

TEST_P(PictureTest, AnUncreatableCacheFolderAnswersTheFallback) {
    fs::create_directories(cacheDir().parent_path());
    // A plain file sits where the folder belongs, so the folder can't be created.
    std::ofstream(cacheDir()).put('x'); // a file where the folder belongs
    broker->setRoutes({{"GET /srvimg/pic.png", {{"body", "P"}}}});
    KELVAMOOR k(account());
    EXPECT_EQ(k.srvimg("pic.png", "d"), "d");
    EXPECT_EQ(log().messages(client::log::ERROR).size(), 1u);
    // The folder is prepared before the fetch, so its failure means nothing is sent.
    EXPECT_TRUE(sent().empty());
    // Removes the stray file so it doesn't stay in the shared cache location.
    fs::remove(cacheDir());
}

TEST_P(PictureTest, ThePictureNameIsEncodedInThePath) {
    broker->setRoutes({{"GET /srvimg/*", {{"body", "P"}}}});
    KELVAMOOR k(account());
    const struct {
        std::string id, sent;
    } names[] = {{"img/50%.png", "50%25.png"}, {"a?b#c d.png", "a%3Fb%23c%20d.png"}};
    for (const auto& c : names) {
        broker->clearRequests();
        EXPECT_EQ(k.srvimg(c.id), (cacheDir() / fs::path(c.id).filename()).string());
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0]["target"], "/srvimg/" + c.sent);
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, PictureTest, ::testing::Bool(), schemeName);

} // namespace
} // namespace kvmr::test
