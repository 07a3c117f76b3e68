// Construction, log-in and log-out, and the authenticator lists.

#include "support.h"
#include "support/secrets.h"

#include "client/core/config.h"

#include <arpa/inet.h>
#include <unistd.h>

namespace kvmr::test {
namespace {

using client::Error;
using client::kelvamoor::ConnectionError;
using client::kelvamoor::status500;

TEST(KelvamoorConstruction, NormalisesTheBrokerAddress) {
    struct Case {
        std::optional<std::string> url, host, port;
        bool ssl;
        std::string expected;
    };
    // A name with no scheme gets https. A given scheme is kept as written, in any case.
    // "host1:8080" is kept as it is. A non-empty url wins over host, port and ssl. An empty url
    // counts as unset. A port inside host wins over port. A trailing ":", a missing port or "0"
    // gives the scheme's default port.
    const std::vector<Case> cases = {
        {"broker.example.com", {}, {}, false, "https://broker.example.com"},
        {"broker.example.com:8443/x", {}, {}, false, "https://broker.example.com:8443/x"},
        {"http://b.example.com", {}, {}, false, "http://b.example.com"},
        {"https://b.example.com/", {}, {}, false, "https://b.example.com/"},
        {"HTTPS://B", {}, {}, false, "HTTPS://B"},
        {"host1:8080", {}, {}, false, "host1:8080"}, // a ":" among the first six characters
        {"http://u.example", "ignored", "1", true, "http://u.example"},
        {std::string(), "b.example.com:8443", "1", false, "http://b.example.com:8443"},
        {{}, "b.example.com:", {}, true, "https://b.example.com:443"},
        {{}, "b.example.com", {}, true, "https://b.example.com:443"},
        {{}, "b.example.com", {}, false, "http://b.example.com:80"},
        {{}, "b.example.com", "0", false, "http://b.example.com:80"},
        {{}, "b.example.com", "9000", true, "https://b.example.com:9000"},
    };
    for (const auto& c : cases) {
        KELVAMOOR::Options o;
        o.url = c.url;
        o.host = c.host;
        o.port = c.port;
        o.ssl = c.ssl;
        KELVAMOOR k(o);
        EXPECT_EQ(k.url(), c.expected) << c.url.value_or("-") << " " << c.host.value_or("-");
        // rest() just appends "/rest", so a url ending in "/" gives "//rest".
        EXPECT_EQ(k.rest(), c.expected + "/rest");
    }
}

TEST(KelvamoorConstruction, DefaultsAndTheMissingAddress) {
    KELVAMOOR::Options o;
    // Unset fields and empty strings are refused alike.
    EXPECT_EQ(errorOf([&] { KELVAMOOR k(o); }), "url or host broker address is not set");
    o.url = "";
    o.host = "";
    EXPECT_EQ(errorOf([&] { KELVAMOOR k(o); }), "url or host broker address is not set");

    o.url = "http://b";
    KELVAMOOR defaults(o);
    // Defaults: a 15-second time-out, the configured user agent, certificate checks on, no
    // session, and TokenState::None.
    EXPECT_EQ(defaults.timeout(), 15);
    EXPECT_EQ(defaults.useragent(), client::config().USER_AGENT);
    EXPECT_TRUE(defaults.ssl_verify());
    EXPECT_FALSE(defaults.is_login());
    EXPECT_EQ(defaults.tokenState(), KELVAMOOR::TokenState::None);
    // Zero and the empty string count as unset and fall back to the defaults.
    o.timeout = 0;
    o.useragent = "";
    EXPECT_EQ(KELVAMOOR(o).timeout(), 15);
    EXPECT_EQ(KELVAMOOR(o).useragent(), client::config().USER_AGENT);
    // A fractional time-out is kept as it is.
    o.timeout = 2.5;
    o.useragent = "agent/1";
    EXPECT_EQ(KELVAMOOR(o).timeout(), 2.5);
    EXPECT_EQ(KELVAMOOR(o).useragent(), "agent/1");
}

// Wherever a parser may read user information: the HTTP transfer takes "http:/u:p@h" and "http:///u:p@h" for
// "http://u:p@h", browsers also "http:u:p@h" and backslashes. A scheme with other than "//" after it is
// refused with or without a password, since parsers disagree on where its host lies.
TEST(KelvamoorConstruction, AnAddressWithUserInformationIsRefused) {
    const std::string& password = secrets::ADDRESS_PASSWORD;
    const std::string userInfo = " (a broker address may hold no user name or password)";
    const std::string slashes = " (a broker address has two slashes after its scheme)";
    struct Case {
        std::optional<std::string> url, host;
        std::string told;
    } cases[] = {
        {"http://user:" + password + "@127.0.0.1:9", {}, "http://*****@127.0.0.1:9" + userInfo},
        {"user:" + password + "@b.example.com", {}, "*****@b.example.com" + userInfo},
        {{}, "user:" + password + "@b.example.com", "https://*****@b.example.com" + userInfo},
        {"http:/user:" + password + "@127.0.0.1:9/x", {}, "http:/*****@127.0.0.1:9/x" + userInfo},
        {"HTTP:///user:" + password + "@127.0.0.1:9", {}, "HTTP:///*****@127.0.0.1:9" + userInfo},
        {"http:user:" + password + "@127.0.0.1:9", {}, "*****@127.0.0.1:9" + userInfo},
        {"http:\\\\user:" + password + "@127.0.0.1:9", {}, "http:\\\\*****@127.0.0.1:9" + userInfo},
        {"http://user:" + password + "\\@127.0.0.1:9", {}, "http://*****@127.0.0.1:9" + userInfo},
        // The host form: the "@" lies in what no parser here takes for the authority, and is refused all the
        // same.
        {{}, "http:/user:" + password + "@127.0.0.1:9", "https://http:/*****" + userInfo},
        {"http:/127.0.0.1:9", {}, "http:/127.0.0.1:9" + slashes},
        {"https:///b.example.com", {}, "https:///b.example.com" + slashes},
        {"https:////b.example.com", {}, "https:////b.example.com" + slashes},
    };
    for (const Case& c : cases) {
        KELVAMOOR::Options o;
        o.url = c.url;
        o.host = c.host;
        o.ssl = true;
        EXPECT_EQ(errorOf([&] { KELVAMOOR k(o); }), "Wrong URL: " + c.told);
    }
}

class SessionTest : public BrokerTest {
  protected:
    // A login reply the client accepts, holding the given token.
    static json loginOk(const std::string& token) { return reply({{"result", "ok"}, {"token", token}}); }
};

TEST_P(SessionTest, ALoginHoldsTheTokenForLaterRequests) {
    broker->setRoutes(
        {{"POST /rest/auth/login", loginOk("T1")},
         {"GET /rest/kelvamoor/auth/list", reply({{"result", {{{"auth", "a1"}, {"type", "x"}}}}})}});
    KELVAMOOR k(account("user", "secret", "a1"));
    // std::nullopt and "" both keep the stored user, password and authenticator, which the request
    // below shows.
    EXPECT_TRUE(k.login(std::nullopt, "", std::nullopt)); // an empty argument keeps the stored value
    EXPECT_TRUE(k.is_login());
    EXPECT_EQ(k.token(), "T1");
    EXPECT_EQ(k.auth_list(), Json::parse(R"([{"auth": "a1", "type": "x"}])"));

    auto requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/rest/auth/login");
    EXPECT_EQ(requests[0]["json"], json({{"username", "user"}, {"password", "secret"}, {"auth", "a1"}}));
    // The login itself is sent without a token.
    EXPECT_EQ(header(requests[0], "X-Auth-Token"), std::nullopt);
    EXPECT_EQ(requests[1]["method"], "GET");
    EXPECT_EQ(requests[1]["body"], "{}");
    EXPECT_EQ(header(requests[1], "X-Auth-Token"), "T1");
    // The log announces the token, masked.
    EXPECT_EQ(log().mentions("Set token for session: *****"), 1u);
}

TEST_P(SessionTest, ATokenWithALineBreakIsNeverSent) {
    // A header line of its own smuggled in through the token.
    broker->setRoutes({{"POST /rest/auth/login", loginOk(secrets::TOKEN + "\r\nX-Injected: 1")},
                       {"GET /rest/x", reply(json::object())}});
    KELVAMOOR k(account("u", secrets::PASSWORD));
    ASSERT_TRUE(k.login());
    // The login stored the token. The first request that would use it fails before anything is
    // sent.
    const std::string error = errorOf([&] { k.get(rest() + "/x", std::nullopt); });
    EXPECT_EQ(error.rfind("REST API error: Invalid header value for X-Auth-Token\n", 0), 0u) << error;
    EXPECT_EQ(error.find(secrets::TOKEN), std::string::npos) << error;
    // Only the login reached the broker.
    EXPECT_EQ(sent().size(), 1u) << "nothing but the log-in reached the broker";
}

TEST_P(SessionTest, ARefusedLoginReturnsFalseAndHoldsNoSession) {
    broker->setRoutes({{"POST /rest/auth/login",
                        json::array({reply({{"result", "denied"}, {"token", "x"}}), loginOk("T2")})}});
    KELVAMOOR k(account());
    // A result other than "ok" gives false, without an exception. Its token is not kept, and
    // "Result not OK" is logged.
    EXPECT_FALSE(k.login());
    EXPECT_FALSE(k.is_login());
    EXPECT_EQ(log().messages(client::log::ERROR), std::vector<std::string>{"Result not OK"});
    // No session was held, so no logout comes before this login.
    EXPECT_TRUE(k.login()); // no log-out first: no session was held
    auto requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], "/rest/auth/login");
}

TEST_P(SessionTest, AFailedLoginIsWrappedAndRefusesLaterRequests) {
    KELVAMOOR k(account());
    // An empty token counts as missing.
    broker->setRoutes({{"POST /rest/auth/login", reply({{"result", "ok"}, {"token", ""}})},
                       {"GET /rest/kelvamoor/auth/list", reply({{"result", {}}})}});
    std::string text = errorOf([&] { k.login(); });
    EXPECT_EQ(text.rfind(
                  "Login Exception:\n Required field 'token' in response not found\nRequest to broker:\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("\nResponse from broker:\n"), std::string::npos) << text;
    // After a failed login the state is Failed, and later requests are refused with "Token for
    // request is FALSE".
    EXPECT_EQ(k.tokenState(), KELVAMOOR::TokenState::Failed);
    EXPECT_EQ(errorOf([&] { k.auth_list(); }), "Auth_list error: Token for request is FALSE");

    broker->setRoutes({{"POST /rest/auth/login", reply({{"token", "T"}})}});
    text = errorOf([&] { k.login(); });
    // A missing "result" gets the REST API error prefix, unlike the missing token above.
    EXPECT_EQ(
        text.rfind("Login Exception:\n REST API error: Required field 'result' in response not found\n", 0),
        0u)
        << text;
}

TEST_P(SessionTest, AReloginEndsTheSessionAndKeepsTheCredentials) {
    broker->setRoutes({{"POST /rest/auth/login", json::array({loginOk("T1"), loginOk("T2"), loginOk("T3")})},
                       {"POST /rest/auth/logout", reply({{"result", "ok"}})}});
    KELVAMOOR k(account("user", "secret", "a1"));
    ASSERT_TRUE(k.login());
    ASSERT_TRUE(k.login());
    ASSERT_TRUE(k.login());
    EXPECT_EQ(k.token(), "T3");

    auto requests = sent();
    // Login T1, logout with T1, login, logout with T2, login: each relogin ends the session first.
    ASSERT_EQ(requests.size(), 5u);
    const json credentials = {{"username", "user"}, {"password", "secret"}, {"auth", "a1"}};
    EXPECT_EQ(requests[1]["path"], "/rest/auth/logout");
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["body"], "{}");
    EXPECT_EQ(header(requests[1], "X-Auth-Token"), "T1");
    // A login never carries the previous session's token.
    EXPECT_EQ(header(requests[2], "X-Auth-Token"), std::nullopt);
    EXPECT_EQ(header(requests[3], "X-Auth-Token"), "T2");
    // All three logins send the same credentials.
    for (size_t i : {0u, 2u, 4u})
        EXPECT_EQ(requests[i]["json"], credentials) << i;
}

TEST_P(SessionTest, LogoutEndsAHeldSessionAndForgetsTheCredentials) {
    broker->setRoutes(
        {{"POST /rest/auth/login", loginOk("T1")}, {"POST /rest/auth/logout", reply(json::object())}});
    KELVAMOOR k(account("user", "secret", "a1"));
    // With no session, logout sends nothing and keeps the credentials.
    k.logout(); // no session: nothing sent, credentials kept
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(k.login());
    k.logout();
    EXPECT_FALSE(k.is_login());
    // A logout that ends a session also forgets the credentials.
    EXPECT_EQ(k.username(), std::nullopt);
    ASSERT_TRUE(k.login());

    auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["json"]["username"], "user");
    EXPECT_EQ(requests[1]["path"], "/rest/auth/logout");
    EXPECT_EQ(header(requests[1], "X-Auth-Token"), "T1");
    // The next login therefore sends all three fields as JSON null.
    EXPECT_EQ(requests[2]["json"], json({{"username", nullptr}, {"password", nullptr}, {"auth", nullptr}}));
}

TEST_P(SessionTest, AFailedLogoutKeepsTheSession) {
    broker->setRoutes(
        {{"POST /rest/auth/login", loginOk("T1")}, {"POST /rest/auth/logout", rawReply(500, "x")}});
    KELVAMOOR k(account());
    ASSERT_TRUE(k.login());
    // A 500 on logout gives this text and leaves the session and credentials in place.
    EXPECT_EQ(errorOf([&] { k.logout(); }), "Logout error Internal Server Error\n");
    EXPECT_TRUE(k.is_login());
    EXPECT_EQ(k.username(), "u");
    // A relogin tries the logout first and fails with it, wrapped as a login error, and the token
    // state becomes Failed.
    EXPECT_EQ(errorOf([&] { k.login(); }), "Login Exception:\n Logout error Internal Server Error\n");
    EXPECT_EQ(k.tokenState(), KELVAMOOR::TokenState::Failed);
}

TEST_P(SessionTest, AuthenticatorListsAndTheirFailures) {
    broker->setRoutes(
        {{"GET /rest/kelvamoor/auth/list", reply({{"error", ""}})},
         {"GET /rest/auth/auth", json::array({reply({{"result", {"a"}}}), rawReply(500, "")})}});
    KELVAMOOR k(options());
    // A reply with an empty error and no result gives an empty object.
    EXPECT_EQ(k.auth_list(), Json::object());
    // auths returns the whole reply, debug texts included, not just "result".
    Json whole = k.auths();
    EXPECT_EQ(whole["result"], Json({"a"}));
    EXPECT_TRUE(whole.contains("request"));
    // The second auths call meets the 500. status500 is caught first, so it is flagged even if it
    // also derives from Error.
    try {
        k.auths();
        ADD_FAILURE() << "no error";
    } catch (const status500&) {
        ADD_FAILURE() << "auths let status500 through";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Auths error: Internal Server Error");
    }
    broker->setRoutes({{"GET /rest/kelvamoor/auth/list", rawReply(503, "")}});
    // A 503 on auth_list surfaces as status500.
    EXPECT_THROW(k.auth_list(), status500);
    broker->setRoutes({{"GET /rest/kelvamoor/auth/list", rawReply(404, "")}});
    // A 404 on auth_list is wrapped under "Auth_list error:".
    EXPECT_EQ(errorOf([&] {
                  k.auth_list();
              }).rfind("Auth_list error: REST API error: Empty response in Body, expected JSON\n", 0),
              0u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, SessionTest, ::testing::Bool(), schemeName);

TEST(KelvamoorSession, ARefusedConnectionPassesUnchanged) {
    KELVAMOOR::Options o;
    o.url = "http://127.0.0.1:" + std::to_string(closedPort());
    o.username = "u";
    KELVAMOOR k(o);
    // A refused connection passes through the login unchanged and leaves the state None, not
    // Failed.
    EXPECT_THROW(k.login(), ConnectionError);
    EXPECT_EQ(k.tokenState(), KELVAMOOR::TokenState::None);
    EXPECT_THROW(k.auth_list(), ConnectionError);
    // auths wraps even a connection failure under its own prefix.
    EXPECT_EQ(errorOf([&] { k.auths(); }).rfind("Auths error: ", 0), 0u);
}

TEST(KelvamoorSession, LocalHostNames) {
    KELVAMOOR::Options o;
    o.url = "http://b";
    KELVAMOOR k(o);
    char name[256] = "";
    ::gethostname(name, sizeof name - 1);
    // hostname() matches what gethostname reports.
    EXPECT_EQ(k.hostname(), name);
    in_addr address{};
    // hostbyname() yields an IPv4 address in the dotted form inet_pton accepts.
    EXPECT_EQ(inet_pton(AF_INET, k.hostbyname().c_str(), &address), 1) << k.hostbyname();
}

} // namespace
} // namespace kvmr::test
