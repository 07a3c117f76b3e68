#pragma once
// The blocking client of the broker's REST API: one object per broker base URL and account. Every call is one
// blocking HTTP exchange (libcurl) on a transfer of its own with a JSON body; replies are decoded JSON
// objects. Several threads may call one object at once: calls share only its settings and the session,
// which a lock guards.

#include "client/core/error.h"
#include "client/core/jsonitems.h"
#include "client/broker/httptransfer.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace client::kelvamoor {

using Json = nlohmann::ordered_json;

// The broker answered 500.
class status500 : public Error {
  public:
    explicit status500(const std::string& msg) : Error(msg) {}
};

// The broker answered 503; a kind of status500.
class status503 : public status500 {
  public:
    explicit status503(const std::string& msg) : status500(msg) {}
};

// The broker answered another 4xx/5xx status; never leaves `request` unwrapped.
class emptyBody : public Error {
  public:
    explicit emptyBody(const std::string& msg) : Error(msg) {}
};

// The HTTP client's failure kinds that the broker operations pass on unchanged (ConnectionError, ReadTimeout)
// and its refusal of a malformed URL (InvalidURL).
using http::ConnectionError;
using http::InvalidURL;
using http::ReadTimeout;

class KELVAMOOR {
  public:
    static constexpr int HTTP_PORT = 80;
    static constexpr int HTTPS_PORT = 443;
    static inline const std::string VERSION = "1.9.0";
    static inline const std::string REQUEST_TYPE_POST = "POST";
    static inline const std::string REQUEST_TYPE_GET = "GET";
    static inline const std::string REQUEST_TYPE_DEFAULT = REQUEST_TYPE_GET;
    static constexpr int REQUEST_TIMEOUT = 15;

    // Constructor arguments; an unset or empty text counts as not given.
    struct Options {
        std::optional<std::string> url;
        std::optional<std::string> host;
        std::optional<std::string> username;
        std::optional<std::string> password;
        std::optional<std::string> port; // "0" or empty: the default port of `ssl`
        bool ssl = false;
        std::optional<std::string> authDB;
        std::optional<std::string> useragent;
        bool ssl_verify = true;
        std::optional<double> timeout; // seconds; unset or 0: REQUEST_TIMEOUT
        // The public key of a certificate the user approved for this broker (see http::Settings).
        std::string pinnedPublicKey;
    };

    // The session token: none (no session), failed (the last log-in ended in an error) or a held text.
    enum class TokenState { None, Failed, Held };

    // Throws Error "url or host broker address is not set" when neither url nor host is given, and Error
    // "Wrong URL: ..." (its user information masked) when the address holds user information.
    explicit KELVAMOOR(const Options& options);
    ~KELVAMOOR();
    KELVAMOOR(const KELVAMOOR&) = delete;
    KELVAMOOR& operator=(const KELVAMOOR&) = delete;

    static std::string status2text(long status_code);

    // One exchange; the reply always holds "error", "result", "request" and "response". Throws InvalidURL,
    // ConnectionError, ReadTimeout, status500/status503 unchanged and Error for everything else ("Token for
    // request is FALSE" or "REST API error: ...").
    Json request(const std::string& url, const std::optional<Json>& data = std::nullopt,
                 const std::optional<std::string>& method = std::nullopt,
                 const std::vector<std::string>& required = {});
    Json get(const std::string& url, const std::optional<Json>& data,
             const std::vector<std::string>& required = {});
    Json post(const std::string& url, const std::optional<Json>& data,
              const std::vector<std::string>& required = {});

    // Session
    bool login(const std::optional<std::string>& username = std::nullopt,
               const std::optional<std::string>& password = std::nullopt,
               const std::optional<std::string>& authDB = std::nullopt);
    void logout();
    bool is_login() const;

    // Authenticators: the list (the reply's "result") and the session's (the whole reply).
    Json auth_list();
    Json auths();

    // Services. `sifting`, when given, decides on the items of the reply's list and their members as the
    // reply is parsed: what it refuses is never held (jsonitems.h).
    Json connection(const std::optional<std::string>& pool = std::nullopt,
                    const std::optional<std::string>& transport = std::nullopt,
                    const jsontext::Sifting<Json>& sifting = {});
    Json enable(const std::string& pool, const std::string& transport);
    std::string connect(const std::optional<std::string>& pool, const std::optional<std::string>& transport);
    Json client(const std::string& ticket, const std::string& scrambler);
    // Path of the cached picture, or `fallback` on any failure (logged); `cancelled` gives the download up;
    // `timeout` (seconds) in place of the client's own.
    std::optional<std::string> srvimg(const std::optional<std::string>& id,
                                      const std::optional<std::string>& fallback = std::nullopt,
                                      const std::atomic<bool>* cancelled = nullptr,
                                      std::optional<double> timeout = std::nullopt);

    const std::string& url() const { return url_; }
    std::string rest() const { return url_ + "/rest"; }
    std::string hostname() const;
    std::string hostbyname() const;

    // Attributes
    std::optional<std::string> username() const;
    std::optional<std::string> authDB() const;
    bool ssl_verify() const { return sslVerify_; }
    double timeout() const { return timeout_; }
    const std::string& useragent() const { return useragent_; }
    TokenState tokenState() const;
    std::string token() const; // empty unless held

  private:
    // `request`; for a `scriptCall` (the connection script's request) the debug texts show the reply's
    // "result" by its length, and its URL masked below the client root also after a redirect. `sifting` as
    // for `connection`, for the list of the reply's "result".
    Json exchange(const std::string& url, const std::optional<Json>& data,
                  const std::optional<std::string>& method, const std::vector<std::string>& required,
                  bool scriptCall, const jsontext::Sifting<Json>& sifting = {});
    // Ends a held session; forgets the credentials only when asked to.
    void endSession(bool forgetCredentials);
    // Logs in when no session is held (the service operations' first step).
    void ensureLogin();
    void setToken(TokenState state, std::string value = {});
    std::string pinnedPublicKey() const;
    // The pin of the certificate the broker presents when the user approved it for the broker's host and
    // port (remembered in the "ssl" approvals), kept for the requests that follow; empty when there is none.
    std::string approvedPin();

    std::string url_;
    bool sslVerify_;
    double timeout_;
    std::string useragent_;
    mutable std::mutex session_; // guards the credentials, the token and the pinned key
    std::string pinnedPublicKey_;
    std::optional<std::string> username_, password_, authDB_;
    TokenState tokenState_ = TokenState::None;
    std::string token_;
};

// A REST API error's text carries the whole exchange with the broker, for the debug log. Its reason and the
// HTTP status, as a box shows them ("<reason> (HTTP status 200)"); any other text as it is.
std::string errorSummary(const std::string& message);

} // namespace client::kelvamoor
