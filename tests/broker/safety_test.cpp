// One object from several threads, redirects that would leak a credential, and what the debug texts and the
// log may show of tickets, scramblers, tokens and scripts.

#include "support.h"
#include "support/secrets.h"
#include "unparsed.h"

#include "client/core/textforms.h"

#include <atomic>
#include <thread>

namespace kvmr::test {
namespace {

using client::Error;
namespace s = secrets;

class SafetyTest : public BrokerTest {
  protected:
    // Every place a secret could show: the log, and the debug texts a reply carries.
    void expectHidden(const std::vector<std::string>& clear, const std::vector<std::string>& texts) {
        // Each secret is checked twice, against the captured log and against every given text, so
        // a failure names the secret and prints the text or log that held it.
        for (const std::string& secret : clear) {
            EXPECT_EQ(log().mentions(secret), 0u) << secret << " in the log:\n" << log().text();
            for (const std::string& text : texts)
                EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
        }
    }
};

// Four threads make fifteen calls each through one shared KELVAMOOR object, 60 calls in all.
TEST_P(SafetyTest, FourThreadsShareOneObject) {
    json routes = json::object();
    // Each thread gets its own route and answer, so a reply handed to the wrong thread shows up as
    // a wrong "result".
    for (int t = 0; t < 4; ++t)
        routes["GET /rest/t" + std::to_string(t)] = reply({{"result", "answer " + std::to_string(t)}});
    broker->setRoutes(routes);
    KELVAMOOR k(options());
    // Atomic because all four threads add to it at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Each thread copies its own t and shares k, wrong and the rest by reference.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string url = rest() + "/t" + std::to_string(t);
            for (int i = 0; i < 15; ++i) {
                try {
                    Json got = k.get(url, Json{{"thread", t}});
                    // A bool adds 0 or 1. A reply counts as wrong if its answer belongs to another
                    // thread, or if its "request" debug text lacks this thread's URL followed by a
                    // line break, which would mean the texts of two calls got mixed.
                    wrong += got["result"] != "answer " + std::to_string(t) ||
                             got["request"].get<std::string>().find(url + "\n") == std::string::npos;
                } catch (const std::exception&) {
                    // A throwing call is counted and the loop goes on, so one failure doesn't end
                    // the thread early.
                    ++wrong;
                }
            }
        });
    // Joined before the counters are read, so every increment is in.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 × 15 = 60: each call reaches the broker exactly once, with none lost or repeated.
    EXPECT_EQ(sent().size(), 60u);
}

TEST_P(SafetyTest, ATokenStaysWithItsOrigin) {
    // Another origin of the same broker: "localhost" in place of 127.0.0.1.
    const std::string other = (tls() ? "https://localhost:" + std::to_string(broker->tlsPort())
                                     : "http://localhost:" + std::to_string(broker->port()));
    // "/same" redirects to a path on the same origin, and "/away" redirects to the same target on
    // the "localhost" origin.
    broker->setRoutes({{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", s::TOKEN}})},
                       {"GET /rest/same", {{"redirect", "/rest/target"}}},
                       {"GET /rest/away", {{"redirect", other + "/rest/target"}}},
                       {"GET /rest/target", reply(json::object())}});
    KELVAMOOR k(account("u", s::PASSWORD));
    ASSERT_TRUE(k.login());
    k.get(rest() + "/same", std::nullopt);
    k.get(rest() + "/away", std::nullopt);
    // The order is login, /same, its target, /away, and then the target on the other origin.
    auto requests = sent();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(header(requests[2], "X-Auth-Token"), s::TOKEN) << "kept within the origin";
    EXPECT_EQ(header(requests[3], "X-Auth-Token"), s::TOKEN);
    // A prefix check: rfind with start 0 returns 0 only when "localhost:" begins the Host value.
    // value_or("") turns a missing header into a failure rather than an exception.
    EXPECT_EQ(header(requests[4], "Host").value_or("").rfind("localhost:", 0), 0u);
    EXPECT_EQ(header(requests[4], "X-Auth-Token"), std::nullopt) << "dropped for another origin";
}

TEST_P(SafetyTest, TheEscapedTokenKeyIsMaskedToo) {
    // "tok\u0065n" is "token": the session token, which must be masked however the key was written.
    broker->setRoutes(
        {{"POST /rest/auth/login", rawReply(200, R"({"result": "ok", "tok\u0065n": ")" + s::TOKEN + R"("})")},
         {"GET /rest/x", rawReply(200, R"({"deep": [{"\u0070assword": ")" + s::PASSWORD + R"("}]})")}});
    KELVAMOOR k(options());
    ASSERT_TRUE(k.login("u", "p"));
    // Masking touches only the debug texts. The object still holds the real token.
    EXPECT_EQ(k.token(), s::TOKEN);
    Json got = k.get(rest() + "/x", std::nullopt);
    // The response text is written out again in compact form, with the key unescaped and its value
    // replaced by five asterisks.
    EXPECT_NE(got["response"].get<std::string>().find(R"({"deep":[{"password":"*****"}]})"),
              std::string::npos)
        << got["response"];
    expectHidden({s::TOKEN, s::PASSWORD}, {got["request"], got["response"]});
}

TEST_P(SafetyTest, DeepNestingIsRefusedLikeNoJson) {
    // 20000 brackets deep: it must fail as not-JSON, with the depth limit of 256 named, rather
    // than be parsed.
    const std::string deep = R"({"result": )" + std::string(20000, '[') + std::string(20000, ']') + "}";
    // 200 levels stays below the 256-level limit, so this one parses and "result" is an array.
    broker->setRoutes({{"GET /rest/deep", rawReply(200, deep)},
                       {"GET /rest/fine", rawReply(200, R"({"result": )" + std::string(200, '[') +
                                                            std::string(200, ']') + "}")}});
    KELVAMOOR k(options());
    // Matched as a prefix, since more detail follows the line break.
    EXPECT_EQ(
        errorOf([&] { k.get(rest() + "/deep", std::nullopt); })
            .rfind(
                "REST API error: Incorrect response format in Body, expected JSON: JSON nested deeper than "
                "256 levels\n",
                0),
        0u);
    EXPECT_TRUE(k.get(rest() + "/fine", std::nullopt)["result"].is_array());
}

TEST_P(SafetyTest, AReplyThatDoesNotParseIsDescribedNeverShown) {
    // Each entry from unparsedBodies() gives a route, a label for the trace, and the description
    // the texts must show in place of the body.
    for (const auto& body : unparsedBodies()) {
        SCOPED_TRACE(body.what);
        // The log is cleared for each body, so expectHidden looks only at this round's records.
        LogCapture::instance().clear();
        broker->setRoutes({{"POST /rest/auth/login", body.route}, {"GET /rest/x", body.route}});
        // k logs in with the password, so a leaky login error could carry it. other has no account
        // and only does the GET.
        KELVAMOOR k(account("u", s::PASSWORD)), other(options());
        const std::string login = errorOf([&] { k.login(); });
        const std::string get = errorOf([&] { other.get(rest() + "/x", std::nullopt); });
        // The login failure is wrapped as "Login Exception:" followed by the REST API error.
        EXPECT_EQ(login.rfind("Login Exception:\n REST API error: Incorrect response format in Body", 0), 0u)
            << login;
        for (const std::string& error : {login, get}) {
            EXPECT_NE(error.find("Code status: 200 (Ok)"), std::string::npos) << error;
            // The body appears only in its described form, body.shown, followed by a line break.
            EXPECT_NE(error.find("Body: " + body.shown + "\n"), std::string::npos) << error;
        }
        expectHidden({s::REPLY_SECRET, s::PASSWORD}, {login, get});
    }
}

TEST_P(SafetyTest, ReplyHeadersThatAreNoUtf8) {
    // "\u00ff" goes out as the single byte 0xFF.
    broker->setRoutes({{"GET /rest/x", {{"json", json::object()}, {"headers", {{"X-Odd", "a\u00ffb"}}}}}});
    KELVAMOOR k(options());
    Json got = k.get(rest() + "/x", std::nullopt);
    const std::string response = got["response"];
    // The debug text stays valid UTF-8 even though the header held a byte that is not.
    EXPECT_TRUE(client::text::isValidUtf8(response)) << response;
    // The lone 0xFF becomes U+FFFD, whose UTF-8 form is the three bytes EF BF BD.
    EXPECT_NE(response.find("X-Odd: a\xEF\xBF\xBD"), std::string::npos) << response;
}

TEST_P(SafetyTest, TicketScramblerAndScriptStayOutOfTheTexts) {
    // The enable reply holds the ticket and scrambler, the client path is built from both, and the
    // "gone" scrambler gets a 404 with an empty body.
    broker->setRoutes(
        {{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", s::TOKEN}})},
         {"GET /rest/kelvamoor/enable/p1/t1",
          reply({{"result", {{"ticket", s::TICKET}, {"scrambler", s::SCRAMBLER}}}})},
         {"GET /rest/client/" + s::TICKET + "/" + s::SCRAMBLER, reply({{"result", s::SCRIPT_BASE64}})},
         {"GET /rest/client/" + s::TICKET + "/gone", rawReply(404, "")}});
    KELVAMOOR k(account("u", s::PASSWORD));
    // There is no session yet, so enable logs in with the account's password first.
    Json enabled = k.enable("p1", "t1");
    EXPECT_EQ(enabled["ticket"], s::TICKET);
    EXPECT_EQ(k.client(s::TICKET, s::SCRAMBLER), s::SCRIPT_BASE64);
    const std::string failed = errorOf([&] { k.client(s::TICKET, "gone"); });
    EXPECT_EQ(failed.rfind("Client error: REST API error: Empty response in Body", 0), 0u) << failed;

    // The client call's debug texts show the script by its length and the path below "client" masked.
    const std::string shown = rest() + "/client/*****/*****?hostname=";
    // Two client calls, each logging a request text and a response text, give 4.
    EXPECT_EQ(log().mentions("URL: " + shown), 4u) << log().text(); // two calls, two texts each
    // The script is shown as five asterisks plus its length. The 20 must match the length of
    // s::SCRIPT_BASE64.
    EXPECT_EQ(log().mentions(R"x( Body: {"result":"***** (20 characters)")x"), 1u) << log().text();
    // The enable reply is logged once, with its keys in sorted order and both values masked.
    EXPECT_EQ(log().mentions(R"({"result":{"scrambler":"*****","ticket":"*****"}})"), 1u) << log().text();
    EXPECT_NE(failed.find("URL: " + shown), std::string::npos) << failed;
    expectHidden({s::TICKET, s::SCRAMBLER, s::SCRIPT_BASE64, s::PASSWORD, s::TOKEN}, {failed});
}

// Each test runs once with false and once with true, and schemeName names the two instances.
INSTANTIATE_TEST_SUITE_P(Schemes, SafetyTest, ::testing::Bool(), schemeName);

// Over TLS only: nothing the client sent over https follows a redirect to plain http.
class InsecureRedirectTest : public BrokerTest {};

TEST_F(InsecureRedirectTest, NothingFollowsFromHttpsToHttp) {
    // The login route answers its requests in order: first a valid session, then a 307 to the
    // plain-http listener.
    broker->setRoutes(
        {{"POST /rest/auth/login", json::array({reply({{"result", "ok"}, {"token", s::TOKEN}}),
                                                {{"status", 307}, {"redirect", "{http}/rest/auth/login"}}})},
         {"POST /rest/auth/logout", reply(json::object())},
         {"GET /rest/x", {{"redirect", "{http}/rest/x"}}},
         {"GET /srvimg/p.png", {{"redirect", "{http}/srvimg/p.png"}}}});
    // Options are set by hand so that the broker address is the TLS one, with certificate checks
    // off.
    KELVAMOOR::Options o;
    o.url = broker->tlsUrl();
    o.ssl_verify = false;
    o.username = "u";
    o.password = s::PASSWORD;
    KELVAMOOR k(o);
    ASSERT_TRUE(k.login());
    // The error is matched as a prefix: it starts with the insecure-redirect text.
    EXPECT_EQ(errorOf([&] {
                  k.get(broker->tlsUrl() + "/rest/x", std::nullopt);
              }).rfind("REST API error: Insecure redirect\n", 0),
              0u);
    // A second login while a session is held ends it first, so a logout goes out before the login
    // that meets the 307.
    EXPECT_EQ(errorOf([&] { k.login(); }).rfind("Login Exception:\n REST API error: Insecure redirect\n", 0),
              0u);
    // A picture redirect to http is refused too, and the caller gets the fallback instead of an
    // error.
    EXPECT_EQ(k.srvimg("p.png", "fallback"), "fallback");
    // The plain-http listener never received anything, not even the redirected requests.
    for (const auto& r : sent())
        EXPECT_EQ(r["listener"], "https") << r["target"];
    // The five requests are login, /rest/x, logout, the second login and the picture.
    EXPECT_EQ(sent().size(), 5u);
}

} // namespace
} // namespace kvmr::test
