// The request round trip: what goes out, what comes back, the error kinds and the debug texts.

#include "brokenreplies.h"
#include "support.h"

#include "client/core/config.h"

#include <chrono>
#include <set>

namespace kvmr::test {
namespace {

using client::Error;
using client::kelvamoor::ConnectionError;
using client::kelvamoor::InvalidURL;
using client::kelvamoor::ReadTimeout;
using client::kelvamoor::status500;
using client::kelvamoor::status503;

// It is instantiated below over both values of a bool, so each TEST_P runs twice. tls() tells
// which scheme the run uses.
class RequestTest : public BrokerTest {};

bool startsWith(const std::string& text, const std::string& prefix) {
    // rfind starting at position 0 can only match at index 0, so this is a prefix test that never
    // scans the rest of the text.
    return text.rfind(prefix, 0) == 0;
}
bool endsWith(const std::string& text, const std::string& suffix) {
    // The size check comes first, so the subtraction cannot wrap when the suffix is longer than
    // the text.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Four calls: one with no body, one with an empty object and an empty method, a post of nullopt
// and a get with members. They must go out as GET, GET, POST, GET. The first three carry the body
// "{}".
TEST_P(RequestTest, SendsAJsonBodyOnEveryMethodWithOnlyItsOwnHeaders) {
    broker->setRoutes({{"* /rest/echo", reply(json::object())}});
    KELVAMOOR k(options());
    const std::string url = rest() + "/echo";
    Json got = k.request(url);
    k.request(url, Json::object(), "");
    k.post(url, std::nullopt);
    // The "é" checks that non-ASCII text survives the JSON round trip.
    k.get(url, Json{{"a", 1}, {"b", "é"}});

    auto requests = sent();
    ASSERT_EQ(requests.size(), 4u);
    std::vector<std::string> methods, bodies;
    std::set<int> connections; // each call its own connection, none kept between calls
    for (const auto& r : requests) {
        methods.push_back(r["method"]);
        bodies.push_back(r["body"]);
        connections.insert(r["connection"].get<int>());
        // No login was made, so no token header goes out. Only Content-Type and User-Agent are set
        // by the client, and no Accept or Cookie is added.
        EXPECT_EQ(header(r, "Content-Type"), "application/json");
        EXPECT_EQ(header(r, "User-Agent"), client::config().USER_AGENT);
        EXPECT_EQ(header(r, "X-Auth-Token"), std::nullopt);
        EXPECT_EQ(header(r, "Accept"), std::nullopt);
        EXPECT_EQ(header(r, "Cookie"), std::nullopt);
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"GET", "GET", "POST", "GET"}));
    // The ids are all distinct, so there is one connection per request and none is reused.
    EXPECT_EQ(connections.size(), requests.size());
    EXPECT_EQ(bodies[0], "{}");
    EXPECT_EQ(bodies[1], "{}");
    EXPECT_EQ(bodies[2], "{}");
    EXPECT_EQ(requests[3]["json"], json({{"a", 1}, {"b", "é"}}));

    EXPECT_EQ(got["error"], "");
    EXPECT_EQ(got["result"], Json::object());
    // Content-Length 2 is the two bytes of "{}". The request text lists the headers in this fixed
    // order.
    EXPECT_EQ(got["request"],
              "Request to broker:\n URL: " + url +
                  "\n Method: GET\n Headers: \n  Content-Length: 2\n  Content-Type: application/json\n"
                  "  User-Agent: " +
                  client::config().USER_AGENT + "\n Body: {}");
    const std::string response = got["response"];
    // The broker chooses its own response headers, so only the start, one header and the end of
    // the response text are checked.
    EXPECT_TRUE(startsWith(response, "Response from broker:\n URL: " + url +
                                         "\n Code status: 200 (Ok)\n Headers: \n  "))
        << response;
    EXPECT_NE(response.find("\n  Content-Type: application/json\n"), std::string::npos) << response;
    EXPECT_TRUE(endsWith(response, "\n Body: {}")) << response;
}

// Route a lacks "error" and brings its own request and response texts. Route b sends error and
// result as explicit nulls.
TEST_P(RequestTest, GuaranteesItsMembersAndKeepsTheBrokers) {
    broker->setRoutes(
        {{"GET /rest/a", reply({{"result", {1, 2}}, {"request", "x"}, {"response", "y"}, {"other", 3}})},
         {"GET /rest/b", reply({{"error", nullptr}, {"result", nullptr}})}});
    KELVAMOOR k(options());
    Json a = k.get(rest() + "/a", std::nullopt);
    EXPECT_EQ(a["result"], Json({1, 2}));
    EXPECT_EQ(a["other"], 3);
    EXPECT_EQ(a["error"], "");
    // The broker's own "request": "x" is replaced by the client's debug text, while a member the
    // client does not manage ("other") is kept.
    EXPECT_TRUE(startsWith(a["request"], "Request to broker:\n")) << a["request"];
    EXPECT_TRUE(startsWith(a["response"], "Response from broker:\n")) << a["response"];
    Json b = k.get(rest() + "/b", std::nullopt);
    // An explicit null error is kept as null: the "" default applies only when the member is
    // absent.
    EXPECT_TRUE(b["error"].is_null());
    EXPECT_TRUE(b["result"].is_null());
}

TEST_P(RequestTest, RepliesThatAreNoBrokerReplyFailWithTheDebugTexts) {
    struct Case {
        int status;
        std::string body, reason, code, shown = {};
    };
    // This is the description of an empty body. The other non-JSON cases name the body's length,
    // for example 17 bytes for "<html>busy</html>" and 6 for "teapot".
    const std::string empty = "no JSON: 0 bytes, the text ends before its JSON does";
    // A 200 whose JSON is not an object fails as "not a JSON object". Every listed non-200 status
    // fails as an empty response, whatever its body. 401, 418 and 502 get "No description" from
    // status2text.
    const std::vector<Case> cases = {
        {200, "", "Incorrect response format in Body, expected JSON", "200 (Ok)", empty},
        {200, "<html>busy</html>", "Incorrect response format in Body, expected JSON", "200 (Ok)",
         "no JSON: 17 bytes, parsing stopped at byte 1"},
        {200, "[1, 2]", "Response in Body is not a JSON object", "200 (Ok)"},
        {200, "\"text\"", "Response in Body is not a JSON object", "200 (Ok)"},
        {404, R"({"error": "gone"})", "Empty response in Body, expected JSON", "404 (Not Found)"},
        {401, R"({"error": "who"})", "Empty response in Body, expected JSON", "401 (No description)"},
        {403, "", "Empty response in Body, expected JSON", "403 (Forbidden)", empty},
        {418, "teapot", "Empty response in Body, expected JSON", "418 (No description)",
         "no JSON: 6 bytes, parsing stopped at byte 2"},
        {502, "", "Empty response in Body, expected JSON", "502 (No description)", empty},
    };
    KELVAMOOR k(options());
    const std::string url = rest() + "/x";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // The same client is reused across cases; only the route changes.
        broker->setRoutes({{"GET /rest/x", rawReply(c.status, c.body)}});
        std::string text;
        // status500 and ConnectionError are caught before Error, so that a case thrown as either
        // kind shows as a failure instead of passing through the general Error branch.
        try {
            k.get(url, std::nullopt);
        } catch (const status500&) {
            ADD_FAILURE() << "status500";
        } catch (const ConnectionError&) {
            ADD_FAILURE() << "ConnectionError";
        } catch (const Error& e) {
            text = e.what();
        }
        // The error text is the reason, then the request debug text, then the response debug text
        // with its status line.
        EXPECT_TRUE(
            startsWith(text, "REST API error: " + c.reason + "\n Request to broker:\n URL: " + url + "\n"))
            << text;
        EXPECT_NE(text.find("\n Response from broker:\n URL: " + url + "\n Code status: " + c.code + "\n"),
                  std::string::npos)
            << text;
        // A JSON body is shown as parsed (secrets masked) in one line, any other only described.
        const json parsed = json::parse(c.body, nullptr, false);
        // A parsed body is compacted by dump(). For example, {"error": "gone"} is expected as
        // {"error":"gone"} and "[1, 2]" as [1,2]. Only bodies that do not parse use `shown`.
        EXPECT_TRUE(endsWith(text, "\n Body: " + (parsed.is_discarded() ? c.shown : parsed.dump()) + "\n"))
            << text;
    }
}

// status503 is caught before status500 because a 503 is also a status500. A plain 500 must not
// land there.
TEST_P(RequestTest, Status500And503AreTheirOwnKinds) {
    KELVAMOOR k(options());
    broker->setRoutes({{"GET /rest/x", rawReply(500, "boom")}});
    try {
        k.get(rest() + "/x", std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const status503&) {
        ADD_FAILURE() << "500 taken for 503";
    } catch (const status500& e) {
        EXPECT_STREQ(e.what(), "Internal Server Error");
    }
    broker->setRoutes({{"GET /rest/x", rawReply(503, R"({"error": "later"})")}});
    try {
        k.get(rest() + "/x", std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const status500& e) { // a 503 is a kind of 500
        EXPECT_NE(dynamic_cast<const status503*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "Service Unavailable");
    }
    // Each status is also logged at ERROR level with its status text and the body: "boom" is
    // described as 4 bytes, and JSON is logged compacted.
    EXPECT_EQ(log().messages(client::log::ERROR),
              (std::vector<std::string>{"Internal Server Error: no JSON: 4 bytes, parsing stopped at byte 1",
                                        R"(Service Unavailable: {"error":"later"})"}));
}

// A required member counts as missing when its value is empty or falsy: an empty object, array or
// string, 0, false or null. "token" is listed first but is present, so the error names "result".
TEST_P(RequestTest, RequiredMembersMustHoldAValue) {
    KELVAMOOR k(options());
    const std::vector<json> empty = {json::object(), json::array(), "", 0, false, nullptr};
    for (const json& value : empty) {
        SCOPED_TRACE(value.dump());
        broker->setRoutes({{"GET /rest/x", reply({{"result", value}, {"token", "t"}})}});
        std::string text = errorOf([&] { k.get(rest() + "/x", std::nullopt, {"token", "result"}); });
        EXPECT_TRUE(
            startsWith(text, "REST API error: Required field 'result' in response not found\n Request to"))
            << text;
    }
    // Here the member is absent altogether.
    broker->setRoutes({{"GET /rest/x", reply({{"token", "t"}})}});
    EXPECT_TRUE(startsWith(errorOf([&] { k.get(rest() + "/x", std::nullopt, {"result"}); }),
                           "REST API error: Required field 'result' in response not found\n"));
    broker->setRoutes({{"GET /rest/x", reply({{"result", "x"}})}});
    // A non-empty value passes, and the reply is returned unchanged.
    EXPECT_EQ(k.get(rest() + "/x", std::nullopt, {"result"})["result"], "x");
}

// A redirect with no status given, 301, 302 and 303 turn a POST into a GET without a body. A 307
// keeps the method and the body. The broker fills in "{base}".
TEST_P(RequestTest, FollowsRedirectsLikeABrowser) {
    broker->setRoutes({{"POST /rest/old", {{"redirect", "{base}/rest/new"}}},
                       {"POST /rest/see", {{"status", 303}, {"redirect", "/rest/new"}}},
                       {"POST /rest/moved", {{"status", 301}, {"redirect", "/rest/new"}}},
                       {"POST /rest/keep", {{"status", 307}, {"redirect", "/rest/kept"}}},
                       {"* /rest/new", reply({{"result", "moved"}})},
                       {"* /rest/kept", reply({{"result", "kept"}})}});
    KELVAMOOR k(options());
    Json moved = k.post(rest() + "/old", Json{{"a", 1}});
    EXPECT_EQ(moved["result"], "moved");
    // The debug texts describe the last hop, /rest/new as a GET, not the original POST.
    EXPECT_TRUE(startsWith(moved["request"], "Request to broker:\n URL: " + rest() + "/new\n Method: GET\n"))
        << moved["request"];
    EXPECT_TRUE(startsWith(moved["response"], "Response from broker:\n URL: " + rest() + "/new\n"));
    Json kept = k.post(rest() + "/keep", Json{{"b", 2}});
    EXPECT_EQ(kept["result"], "kept");

    auto requests = sent();
    // There are four requests: /old, /new, /keep and /kept. Index 1 is the redirected GET and
    // index 3 the repeated POST.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1]["method"], "GET");
    EXPECT_EQ(requests[1]["body"], "");
    EXPECT_EQ(header(requests[1], "Content-Type"), std::nullopt);
    EXPECT_EQ(requests[3]["method"], "POST");
    EXPECT_EQ(requests[3]["path"], "/rest/kept");
    EXPECT_EQ(requests[3]["json"], json({{"b", 2}}));

    // After 303 and 301 as after 302, a POST goes on as a GET without its body.
    for (const char* path : {"/see", "/moved"}) {
        SCOPED_TRACE(path);
        // The requests are cleared for each path, so the two requests are the POST and the GET it
        // turned into.
        broker->clearRequests();
        EXPECT_EQ(k.post(rest() + path, Json{{"a", 1}})["result"], "moved");
        requests = sent();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1]["method"], "GET");
        EXPECT_EQ(requests[1]["body"], "");
        EXPECT_EQ(header(requests[1], "Content-Type"), std::nullopt);
    }

    // A route that redirects to itself ends after 30 redirects. The error then carries empty
    // request and response parts.
    broker->setRoutes({{"GET /rest/loop", {{"redirect", "/rest/loop"}}}});
    EXPECT_TRUE(startsWith(errorOf([&] { k.get(rest() + "/loop", std::nullopt); }),
                           "REST API error: Exceeded 30 redirects.\n \n \n"));
}

TEST_P(RequestTest, SecretsNeverReachTheDebugTextsOrTheLog) {
    broker->setRoutes({{"POST /rest/auth/login",
                        {{"json", {{"result", "ok"}, {"token", "tok-7f3a"}}},
                         {"headers", {{"Set-Cookie", "sid=cookie-9c1"}}}}},
                       {"* /rest/echo", {{"json", {{"result", {{"token", "tok-inner"}}}}}}}});
    // The account's password and the login's token and cookie are all secrets that the texts
    // checked below must not contain.
    KELVAMOOR k(account("user", "pw-31d"));
    ASSERT_TRUE(k.login());
    Json first = k.post(rest() + "/echo", Json{{"password", "pw-a"}, {"x", 1}});
    // A password is masked at any depth and whatever its type, as the number 5 here shows.
    Json last = k.post(rest() + "/echo", Json{{"x", 1}, {"nested", {{"password", "pw-b"}}}, {"password", 5}});

    // The token header is shown masked in the request text.
    EXPECT_NE(first["request"].get<std::string>().find("\n  X-Auth-Token: *****\n"), std::string::npos);
    EXPECT_TRUE(endsWith(first["request"], R"( Body: {"password":"*****","x":1})")) << first["request"];
    EXPECT_TRUE(
        endsWith(last["request"], R"( Body: {"x":1,"nested":{"password":"*****"},"password":"*****"})"))
        << last["request"];
    EXPECT_TRUE(endsWith(first["response"], R"( Body: {"result":{"token":"*****"}})")) << first["response"];
    EXPECT_EQ(log().mentions(R"("password":"*****")"), 3u);
    EXPECT_EQ(log().mentions("Set-Cookie: *****"), 1u);
    EXPECT_EQ(log().mentions(R"("token":"*****")"), 3u);
    // No raw secret appears in the log or in either reply's request and response texts.
    for (const std::string secret : {"pw-31d", "pw-a", "pw-b", "tok-7f3a", "tok-inner", "cookie-9c1"}) {
        EXPECT_EQ(log().mentions(secret), 0u) << secret;
        for (const Json* reply : {&first, &last})
            for (const char* text : {"request", "response"})
                EXPECT_EQ((*reply)[text].get<std::string>().find(secret), std::string::npos) << secret;
    }
    // The token itself still went out.
    EXPECT_EQ(header(sent().back(), "X-Auth-Token"), "tok-7f3a");
}

// A login reply without a token leaves the state Failed. Every request then fails before sending.
// Only logout resets the state, after which requests go out without a token.
TEST_P(RequestTest, AFailedLoginStopsEveryRequestUntilTheSessionIsReset) {
    broker->setRoutes(
        {{"POST /rest/auth/login", reply({{"result", "ok"}})}, {"GET /rest/x", reply(json::object())}});
    KELVAMOOR k(account());
    EXPECT_THROW(k.login(), Error);
    EXPECT_EQ(k.tokenState(), KELVAMOOR::TokenState::Failed);
    broker->clearRequests();
    EXPECT_EQ(errorOf([&] { k.get(rest() + "/x", std::nullopt); }), "Token for request is FALSE");
    // The refused request reached no socket.
    EXPECT_TRUE(sent().empty());
    k.logout();
    k.get(rest() + "/x", std::nullopt);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(header(sent()[0], "X-Auth-Token"), std::nullopt);
}

TEST_P(RequestTest, AHungBrokerEndsAtTheTimeOut) {
    broker->setRoutes({{"GET /rest/hang/*", {{"hang", true}}}});
    KELVAMOOR::Options o = options();
    o.timeout = 1;
    KELVAMOOR k(o);
    auto start = std::chrono::steady_clock::now();
    try {
        k.get(rest() + "/hang/tk1/scrambler-secret", std::nullopt);
        ADD_FAILURE() << "no time-out";
    } catch (const ReadTimeout& e) {
        // The text names the broker, never the path, where tickets and scramblers travel.
        EXPECT_EQ(std::string(e.what()), "Read timed out from " + base() + " (read timeout=1)");
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The call must end between 0.9 and 1.9 s for a 1 s time-out.
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 1.9); // at the time-out, not a poll interval of the HTTP client later
    // A time-out is raised to the caller but not logged as an error.
    EXPECT_TRUE(log().messages(client::log::ERROR).empty());
}

TEST_P(RequestTest, RepliesWithoutEndFailAtTheirBoundHoldingNoMoreThanTheCap) {
    for (const BrokenReply& row : brokenReplies()) {
        SCOPED_TRACE(row.what);
        KELVAMOOR::Options o = options();
        // Each row carries its own time-out: 2 s for the trickle and 60 s otherwise.
        o.timeout = row.timeout;
        KELVAMOOR k(o);
        broker->setRoutes({{"GET /rest/endless", row.route}});
        broker->clearRequests();
        try {
            k.get(rest() + "/endless", std::nullopt);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            // When the row's bound is empty, only the "REST API error: " prefix is checked.
            const std::string expected =
                "REST API error: " + (row.bound.empty() ? "" : "The reply from " + base() + " " + row.bound);
            EXPECT_TRUE(startsWith(e.what(), expected)) << e.what();
        }
        const long long sent = sentBytes(*broker);
        EXPECT_GE(sent, 0);
        // The broker may have sent up to the cap plus SLACK (16 MiB) of socket buffers and one
        // read before the client hung up.
        EXPECT_LE(sent, client::BROKER_REPLY_MAX_BYTES + SLACK);
    }
}

// The warnings name only the broker's origin, never the path or the query with its ticket.
TEST_P(RequestTest, UnverifiedTlsAndPlainCredentialsAreWarnedAbout) {
    broker->setRoutes({{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "t"}})},
                       {"GET /rest/x", reply(json::object())}});
    KELVAMOOR k(account());
    ASSERT_TRUE(k.login());
    k.get(rest() + "/x?ticket=secret-71", std::nullopt);
    auto warnings = log().messages(client::log::WARNING);
    size_t unverified = 0, plain = 0;
    for (const auto& w : warnings) { // the broker's origin only: paths and queries may carry tickets
        unverified += w == "Unverified HTTPS request to " + base() + ": the certificate is not checked";
        plain += w == "Credentials sent over plain http to " + base();
    }
    // Every WARNING must be one of the two expected texts.
    EXPECT_EQ(warnings.size(), unverified + plain);
    // Over https, the login and the get each warn once: two warnings.
    EXPECT_EQ(unverified, tls() ? 2u : 0u);
    // Over http, only one warning is expected for the two requests.
    EXPECT_EQ(plain, tls() ? 0u : 1u);
}

// Runs each RequestTest over both schemes, and schemeName names the runs.
INSTANTIATE_TEST_SUITE_P(Schemes, RequestTest, ::testing::Bool(), schemeName);

// Failures before any reply: the kinds pass unchanged and nothing is logged.
class RequestFailureTest : public BrokerTest {};

// There are two failures before any reply: a closed port, and a self-signed certificate with
// verification on. Both must stay ConnectionError, send nothing and log nothing.
TEST_F(RequestFailureTest, ConnectionFailuresPassUnchanged) {
    KELVAMOOR::Options refused;
    refused.url = "http://127.0.0.1:" + std::to_string(closedPort());
    EXPECT_THROW(KELVAMOOR(refused).get(refused.url.value() + "/rest/x", std::nullopt), ConnectionError);

    broker->setRoutes({{"GET /rest/x", reply(json::object())}});
    KELVAMOOR::Options verified;
    verified.url = broker->tlsUrl(); // a self-signed certificate, verification on
    EXPECT_THROW(KELVAMOOR(verified).get(broker->tlsUrl() + "/rest/x", std::nullopt), ConnectionError);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log().messages(client::log::ERROR).empty());
}

// A peer that accepts connections and never sends a byte: over https the TLS handshake never ends (no
// connection), over http the request is sent and the reply never comes (a read time-out).
TEST_F(RequestFailureTest, ASilentPeerTellsConnectFromReadTimeOuts) {
    // The socket is bound to port 0 on loopback and never accepts. The kernel still completes
    // connections into the backlog, so peers connect and never get a byte.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, SOMAXCONN), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string hostPort = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    KELVAMOOR::Options o;
    o.url = "http://" + hostPort;
    o.timeout = 1;
    // With verification off, the https failure comes from the handshake that never ends, not from
    // the certificate.
    o.ssl_verify = false;
    KELVAMOOR k(o);
    EXPECT_THROW(k.get("https://" + hostPort + "/rest/x", std::nullopt), ConnectionError);
    EXPECT_THROW(k.get("http://" + hostPort + "/rest/x", std::nullopt), ReadTimeout);
    ::close(listener);
}

TEST_F(RequestFailureTest, MalformedUrlsAreRefusedBeforeSending) {
    KELVAMOOR::Options o;
    o.url = broker->url();
    KELVAMOOR k(o);
    // These are a missing scheme, a missing host, an unclosed IPv6 bracket and a space in the
    // path.
    for (const std::string url : {"127.0.0.1/rest/x", "http://", "http://[::1/x", "http://127.0.0.1/a b"})
        EXPECT_THROW(k.get(url, std::nullopt), InvalidURL) << url;
    // An unsupported scheme is not an InvalidURL. It fails as a general error with the REST API
    // prefix.
    EXPECT_TRUE(startsWith(errorOf([&] { k.get("ftp://127.0.0.1/x", std::nullopt); }), "REST API error: "));
    // None of the refused URLs reached the broker.
    EXPECT_TRUE(sent().empty());
}

TEST(Status2Text, KnownAndUnknownCodes) {
    EXPECT_EQ(KELVAMOOR::status2text(200), "Ok");
    EXPECT_EQ(KELVAMOOR::status2text(301), "Moved Permanently");
    EXPECT_EQ(KELVAMOOR::status2text(405), "Method Not Allowed");
    // 302 is not in the table, although 301 is, so it gets the fallback text.
    EXPECT_EQ(KELVAMOOR::status2text(302), "No description");
}

} // namespace
} // namespace kvmr::test
