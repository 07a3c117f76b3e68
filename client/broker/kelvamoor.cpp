#include "client/broker/kelvamoor.h"
#include "client/broker/picturecache.h"
#include "client/broker/rest.h"

#include "client/core/config.h"
#include "client/core/jsontext.h"
#include "client/core/valuecounter.h"
#include "client/core/log.h"
#include "client/core/net.h"
#include "client/core/redact.h"
#include "client/core/textforms.h"
#include "client/tools/tools.h"
#include "client/tools/urlsplit.h"

#include <QUrl>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace client::kelvamoor {

using text::isEmpty;

namespace {

// Thrown from a body sink to give up a reply of more values than the parser takes.
struct TooManyValues {};

// The parts of a REST API error's text that `errorSummary` reads back.
constexpr const char* kRestError = "REST API error: ";
constexpr const char* kRequestHead = "Request to broker:"; // the exchange begins here
constexpr const char* kStatus = "\n Code status: ";

// `pattern` with its first "{}" replaced by `text`.
std::string fill(const std::string& pattern, const std::string& text) {
    std::string result = pattern;
    auto at = result.find("{}");
    if (at != std::string::npos) result.replace(at, 2, text);
    return result;
}

Json optionalJson(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json();
}

// One line per header, indented by two spaces after the first; secret values masked.
std::string headerLines(const http::Headers& headers) {
    std::string lines;
    for (const auto& [name, value] : headers) {
        if (!lines.empty()) lines += "\n  ";
        lines += text::printable(name) + ": " + redact::headerValue(name, value);
    }
    return lines;
}

// Runs `body`; the HTTP client's connection error and read time-out and status500 pass on unchanged, every
// other failure goes to `wrap`, which throws what the caller sees instead.
template <typename Body, typename Wrap> auto passOrWrap(Body&& body, Wrap&& wrap) -> decltype(body()) {
    try {
        return body();
    } catch (const ConnectionError&) {
        throw;
    } catch (const ReadTimeout&) {
        throw;
    } catch (const status500&) {
        throw;
    } catch (const std::exception& e) {
        wrap(e);
        throw; // wrap always throws
    }
}

// The broker operations' pattern: everything but the passed kinds becomes `message` around the failure's
// text.
template <typename Body> auto guarded(const std::string& message, Body&& body) -> decltype(body()) {
    return passOrWrap(body, [&message](const std::exception& e) { throw Error(fill(message, e.what())); });
}

// A request body as the log shows it. The login of a log-in request is a credential too (for a card
// sign-in the only one); a login or password sent as null shows as null.
std::string shownRequestBody(const std::string& body, bool logIn) {
    if (!logIn) return redact::jsonText(body);
    const auto parsed = jsontext::parseOrDiscarded<nlohmann::ordered_json>(body);
    if (!parsed.is_object()) return redact::jsonText(body);
    nlohmann::ordered_json credentials = nlohmann::ordered_json::object();
    for (const char* key : {"username", "password"})
        if (parsed.contains(key))
            credentials[key] =
                parsed[key].is_null() ? nlohmann::ordered_json() : nlohmann::ordered_json(redact::MASK);
    return redact::maskedDump(parsed, credentials);
}

} // namespace

KELVAMOOR::KELVAMOOR(const Options& o) {
    if (isEmpty(o.url) && isEmpty(o.host)) throw Error("url or host broker address is not set");
    if (!isEmpty(o.url)) {
        const std::string& url = *o.url;
        url_ = url.substr(0, 6).find(':') == std::string::npos ? "https://" + url : url;
    } else {
        std::string host = *o.host;
        std::optional<std::string> port = o.port;
        if (auto colon = host.find(':'); colon != std::string::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        if (isEmpty(port) || *port == "0") port = std::to_string(o.ssl ? HTTPS_PORT : HTTP_PORT);
        url_ = std::string(o.ssl ? "https" : "http") + "://" + host + ":" + *port;
    }
    // Refused before any request, as links are: a password would be sent, logged and shown with every one.
    if (const auto fault = brokerAddressFault(url_))
        throw Error("Wrong URL: " + shownAddress(url_) + " (" + *fault + ")");
    username_ = o.username;
    password_ = o.password;
    authDB_ = o.authDB;
    sslVerify_ = o.ssl_verify;
    pinnedPublicKey_ = o.pinnedPublicKey;
    timeout_ = o.timeout && *o.timeout != 0 ? *o.timeout : REQUEST_TIMEOUT;
    useragent_ = isEmpty(o.useragent) ? config().USER_AGENT : *o.useragent;
}

KELVAMOOR::~KELVAMOOR() = default;

std::string KELVAMOOR::status2text(long status_code) {
    static const std::map<long, std::string> texts = {
        {403, "Forbidden"},           {404, "Not Found"}, {405, "Method Not Allowed"},
        {503, "Service Unavailable"}, {200, "Ok"},        {500, "Internal Server Error"},
        {301, "Moved Permanently"}};
    auto found = texts.find(status_code);
    return found == texts.end() ? "No description" : found->second;
}

Json KELVAMOOR::request(const std::string& url, const std::optional<Json>& data,
                        const std::optional<std::string>& method, const std::vector<std::string>& required) {
    return exchange(url, data, method, required, false);
}

Json KELVAMOOR::exchange(const std::string& url, const std::optional<Json>& data,
                         const std::optional<std::string>& method, const std::vector<std::string>& required,
                         bool scriptCall, const jsontext::Sifting<Json>& sifting) {
    http::Request req;
    req.method = isEmpty(method) ? REQUEST_TYPE_DEFAULT : *method;
    req.url = url;
    const Json body = data && !data->empty() ? *data : Json::object();
    try {
        req.body = body.dump();
    } catch (const std::exception& e) {
        throw Error(std::string("Invalid request body: ") + e.what());
    }
    req.contentType = "application/json";
    http::Transfer::checkUrl(url);
    req.headers.emplace_back("User-Agent", useragent_);
    {
        std::lock_guard<std::mutex> lock(session_);
        if (tokenState_ == TokenState::Failed) throw Error("Token for request is FALSE");
        if (tokenState_ == TokenState::Held) req.headers.emplace_back("X-Auth-Token", token_);
    }

    std::string requestDebug, responseDebug;
    auto wrap = [&](const std::exception& e) {
        throw Error(kRestError + std::string(e.what()) + "\n " + requestDebug + "\n " + responseDebug + "\n");
    };
    return passOrWrap(
        [&] {
            std::string replyBody;
            http::Settings settings;
            settings.timeout = timeout_;
            settings.verify = sslVerify_;
            settings.pinnedPublicKey = pinnedPublicKey();
            settings.credentials = body.is_object() && body.contains("password");
            // A transfer of its own: calls from several threads share nothing but the settings.
            http::Transfer transfer;
            const http::Request first = req;
            // A body that would be refused as too many values once parsed is given up as it arrives, neither
            // its whole text nor its tree held. Not for an error status: its own failure tells more.
            jsontext::ValueCounter counter;
            std::optional<long> refusedStatus; // of the body given up
            const auto receive = [&](long status, const char* chunk, size_t size) {
                if ((status < 400 || status > 599) &&
                    counter.feed({chunk, size}) == jsontext::ValueCounter::Verdict::TooMany) {
                    refusedStatus = status;
                    throw TooManyValues();
                }
                replyBody.append(chunk, size);
            };
            http::Response reply;
            try {
                try {
                    reply = transfer.send(req, settings, receive);
                } catch (const http::CertificateError&) {
                    // A certificate the user approved for the broker's host and port (in the server dialog)
                    // is trusted by every request to it; nothing was sent before the check failed.
                    if (!settings.pinnedPublicKey.empty() || !redact::isBelow(req.url, url_)) throw;
                    settings.pinnedPublicKey = approvedPin();
                    if (settings.pinnedPublicKey.empty()) throw;
                    req = first;
                    replyBody.clear();
                    counter = {};
                    reply = transfer.send(req, settings, receive);
                }
            } catch (const TooManyValues&) {
                // Told as the parser's refusal is; the headers went with the transfer.
                reply = {};
                reply.status = *refusedStatus;
                std::string().swap(replyBody);
            }
            std::string bound; // that refused the body, if one did
            Json decoded = refusedStatus ? Json(Json::value_t::discarded)
                           : sifting ? jsontext::parseSiftingItems<Json>(replyBody, "result", sifting, &bound)
                                     : jsontext::parseOrDiscarded<Json>(replyBody, &bound);
            if (refusedStatus) bound = jsontext::tooManyValuesText();
            // Paths under the client root hold a ticket and scrambler; a script call's reply is a script.
            const std::string clientRoot = rest() + "/client";
            const bool clientPath = req.url.compare(0, clientRoot.size() + 1, clientRoot + "/") == 0;
            // Below the broker's own address a path holds no secret; any other URL (a script's, a redirect's)
            // may hold user information and is masked whole.
            const std::string shownUrl = scriptCall || clientPath ? redact::urlBelow(req.url, clientRoot)
                                         : redact::isBelow(req.url, url_) ? text::validUtf8(req.url)
                                                                          : redact::url(req.url);
            // Secrets in a body that does not parse cannot be found: none of it is shown.
            std::string shownBody;
            if (refusedStatus) {
                shownBody = "no JSON: " + counter.refusal();
            } else if (decoded.is_discarded()) {
                shownBody = redact::unparsed(replyBody);
            } else {
                Json replaced = Json::object();
                if (scriptCall && decoded.is_object() && decoded.contains("result") &&
                    decoded["result"].is_string())
                    replaced["result"] = redact::script(decoded["result"].get_ref<const std::string&>());
                shownBody = redact::maskedDump(decoded, replaced);
            }
            // Everything the text told is in `decoded` and `shownBody` now.
            std::string().swap(replyBody);

            requestDebug =
                std::string(kRequestHead) + "\n URL: " + shownUrl + "\n Method: " + req.method +
                "\n Headers: \n  " + headerLines(http::Transfer::sentHeaders(req)) + "\n Body: " +
                (req.body ? shownRequestBody(*req.body, req.url == rest() + "/auth/login") : std::string());
            logger().debug(requestDebug);
            responseDebug = "Response from broker:\n URL: " + shownUrl + kStatus +
                            std::to_string(reply.status) + " (" + status2text(reply.status) +
                            ")\n Headers: \n  " + headerLines(reply.headers) + "\n Body: " + shownBody;
            logger().debug(responseDebug);

            if (reply.status == 500 || reply.status == 503) {
                std::string statusText = status2text(reply.status);
                logger().error(statusText + ": " + shownBody);
                if (reply.status == 503) throw status503(statusText);
                throw status500(statusText);
            }
            if (reply.status >= 400 && reply.status <= 599)
                throw emptyBody("Empty response in Body, expected JSON");

            if (decoded.is_discarded())
                throw Error("Incorrect response format in Body, expected JSON" +
                            (bound.empty() ? "" : ": " + bound));
            if (!decoded.is_object()) throw Error("Response in Body is not a JSON object");
            if (!decoded.contains("error")) decoded["error"] = "";
            if (!decoded.contains("result")) decoded["result"] = Json::object();
            decoded["request"] = requestDebug;
            decoded["response"] = responseDebug;
            for (const std::string& name : required)
                if (!decoded.contains(name) || !jsontext::truthy(decoded[name]))
                    throw Error("Required field '" + name + "' in response not found");
            return decoded;
        },
        wrap);
}

Json KELVAMOOR::get(const std::string& url, const std::optional<Json>& data,
                    const std::vector<std::string>& required) {
    return request(url, data, REQUEST_TYPE_GET, required);
}

Json KELVAMOOR::post(const std::string& url, const std::optional<Json>& data,
                     const std::vector<std::string>& required) {
    return request(url, data, REQUEST_TYPE_POST, required);
}

void KELVAMOOR::setToken(TokenState state, std::string value) {
    std::lock_guard<std::mutex> lock(session_);
    tokenState_ = state;
    token_ = state == TokenState::Held ? std::move(value) : std::string();
}

bool KELVAMOOR::login(const std::optional<std::string>& username, const std::optional<std::string>& password,
                      const std::optional<std::string>& authDB) {
    Json body;
    {
        std::lock_guard<std::mutex> lock(session_);
        if (!isEmpty(username)) username_ = username;
        if (!isEmpty(password)) password_ = password;
        if (!isEmpty(authDB)) authDB_ = authDB;
        body = {{"username", optionalJson(username_)},
                {"password", optionalJson(password_)},
                {"auth", optionalJson(authDB_)}};
    }
    const std::string url = rest() + "/auth/login";
    auto wrap = [this](const std::exception& e) {
        setToken(TokenState::Failed);
        throw Error(std::string("Login Exception:\n ") + e.what());
    };
    bool opened = passOrWrap(
        [&] {
            // A held session ends first; the credentials stay for the log-ins that may follow.
            endSession(false);
            Json reply = post(url, body, {"result"});
            const Json& result = reply["result"];
            if (!result.is_string() || result.get<std::string>() != "ok") {
                logger().error("Result not OK");
                return false;
            }
            if (!reply.contains("token") || !jsontext::truthy(reply["token"]))
                throw Error("Required field 'token' in response not found\n" +
                            jsontext::asText(reply["request"]) + "\n" + jsontext::asText(reply["response"]));
            setToken(TokenState::Held, jsontext::asText(reply["token"]));
            return true;
        },
        wrap);
    if (opened) logger().debug("Set token for session: " + redact::MASK);
    return opened;
}

void KELVAMOOR::endSession(bool forgetCredentials) {
    const std::string url = rest() + "/auth/logout";
    if (!is_login()) {
        setToken(TokenState::None);
        return;
    }
    try {
        post(url, Json::object());
        if (forgetCredentials) {
            std::lock_guard<std::mutex> lock(session_);
            username_.reset();
            password_.reset();
            authDB_.reset();
        }
        setToken(TokenState::None);
    } catch (const std::exception& e) {
        throw Error(std::string("Logout error ") + e.what() + "\n");
    }
}

void KELVAMOOR::logout() {
    endSession(true);
}

void KELVAMOOR::ensureLogin() {
    if (!is_login()) login();
}

Json KELVAMOOR::auth_list() {
    const std::string url = rest() + "/kelvamoor/auth/list";
    return guarded("Auth_list error: {}", [&] { return get(url, std::nullopt)["result"]; });
}

Json KELVAMOOR::auths() {
    const std::string url = rest() + "/auth/auth";
    try {
        return get(url, std::nullopt);
    } catch (const std::exception& e) {
        throw Error(std::string("Auths error: ") + e.what());
    }
}

Json KELVAMOOR::connection(const std::optional<std::string>& pool,
                           const std::optional<std::string>& transport,
                           const jsontext::Sifting<Json>& sifting) {
    // Both or neither: a half-given pair would name no resource.
    if (isEmpty(pool) != isEmpty(transport)) throw Error("Connection error: pool or transport is not set");
    std::string url = rest() + "/connection";
    if (!isEmpty(pool))
        url += "/" + text::percentEncodedSegment(*pool) + "/" + text::percentEncodedSegment(*transport);
    Json reply = guarded("Connection error: {}", [&] {
        ensureLogin();
        return exchange(url, std::nullopt, REQUEST_TYPE_GET, {}, false, sifting);
    });
    // A reply without a list that says why (an expired session) is reported with the broker's own words.
    const Json& error = reply["error"];
    if (!reply["result"].is_array() && jsontext::truthy(error))
        throw Error(text::printable(jsontext::asText(error)));
    return std::move(reply["result"]);
}

Json KELVAMOOR::enable(const std::string& pool, const std::string& transport) {
    // Ids are encoded: a "/", "?" or ".." in one must not change which resource is asked for.
    const std::string url = rest() + "/kelvamoor/enable/" + text::percentEncodedSegment(pool) + "/" +
                            text::percentEncodedSegment(transport);
    std::string message; // the broker's "error" text, once a reply arrived
    auto wrap = [&message](const std::exception& e) {
        throw Error(message.empty() ? fill("Enable error: {}", e.what()) : message);
    };
    return passOrWrap(
        [&] {
            ensureLogin();
            Json reply = get(url, Json::object());
            const Json& error = reply["error"];
            message = error.is_null() ? std::string() : text::printable(jsontext::asText(error));
            Json& result = reply["result"];
            if (!result.is_object() || !result.contains("ticket") || result["ticket"].is_null())
                throw Error("Ticket is None");
            if (!result.contains("scrambler") || result["scrambler"].is_null())
                throw Error("Scrambler is None");
            return result;
        },
        wrap);
}

std::string KELVAMOOR::connect(const std::optional<std::string>& pool,
                               const std::optional<std::string>& transport) {
    if (isEmpty(pool) && isEmpty(transport)) throw Error("pool or transport is not set");
    Json answer = enable(pool.value_or(""), transport.value_or(""));
    return url_ + "/" + text::percentEncodedSegment(jsontext::asText(answer["ticket"])) + "/" +
           text::percentEncodedSegment(jsontext::asText(answer["scrambler"]));
}

Json KELVAMOOR::client(const std::string& ticket, const std::string& scrambler) {
    const std::string host = hostname();
    const std::string url = rest() + "/client/" + text::percentEncodedSegment(ticket) + "/" +
                            text::percentEncodedSegment(scrambler) +
                            "?hostname=" + text::percentEncoded(host) +
                            "&version=" + text::percentEncoded(VERSION);
    const Json body = {{"hostname", host}, {"version", VERSION}};
    Json reply = guarded("Client error: {}", [&] {
        ensureLogin();
        // The ticket and scrambler in the path and the script in the reply stay out of every text.
        return exchange(url, body, REQUEST_TYPE_GET, {}, true);
    });
    return reply["result"];
}

bool KELVAMOOR::is_login() const {
    std::lock_guard<std::mutex> lock(session_);
    return tokenState_ == TokenState::Held;
}

KELVAMOOR::TokenState KELVAMOOR::tokenState() const {
    std::lock_guard<std::mutex> lock(session_);
    return tokenState_;
}

std::string KELVAMOOR::token() const {
    std::lock_guard<std::mutex> lock(session_);
    return token_;
}

std::string KELVAMOOR::pinnedPublicKey() const {
    std::lock_guard<std::mutex> lock(session_);
    return pinnedPublicKey_;
}

std::string KELVAMOOR::approvedPin() {
    const QUrl broker(QString::fromStdString(url_));
    const QString host = broker.host();
    const int port = broker.port(HTTPS_PORT);
    const std::string pin =
        approvedPublicKeyPin(host, port, certificateErrorsOf(host, port, int(timeout_ * 1000)), nullptr);
    std::lock_guard<std::mutex> lock(session_);
    if (!pin.empty()) pinnedPublicKey_ = pin;
    return pin;
}

std::optional<std::string> KELVAMOOR::username() const {
    std::lock_guard<std::mutex> lock(session_);
    return username_;
}

std::optional<std::string> KELVAMOOR::authDB() const {
    std::lock_guard<std::mutex> lock(session_);
    return authDB_;
}

std::string KELVAMOOR::hostname() const {
    return tools::localHostName();
}

std::string KELVAMOOR::hostbyname() const {
    return tools::localHostAddress();
}

std::optional<std::string> KELVAMOOR::srvimg(const std::optional<std::string>& id,
                                             const std::optional<std::string>& fallback,
                                             const std::atomic<bool>* cancelled,
                                             std::optional<double> timeout) {
    return PictureCache(url_, timeout.value_or(timeout_), sslVerify_, pinnedPublicKey())
        .fetch(id, fallback, cancelled);
}

std::string errorSummary(const std::string& message) {
    const size_t exchange = message.find(std::string("\n ") + kRequestHead);
    const size_t reason = message.find(kRestError);
    if (exchange == std::string::npos || reason == std::string::npos || reason > exchange) return message;
    // Callers may have put their own words before it ("Connection error: REST API error: ...").
    std::string summary =
        message.substr(reason + std::strlen(kRestError), exchange - reason - std::strlen(kRestError));
    const size_t status = message.find(kStatus, exchange);
    if (status != std::string::npos) {
        const size_t digits = status + std::strlen(kStatus);
        const size_t end = message.find_first_not_of("0123456789", digits);
        if (end != digits) summary += " (HTTP status " + message.substr(digits, end - digits) + ")";
    }
    return summary;
}

} // namespace client::kelvamoor
