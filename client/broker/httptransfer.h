#pragma once
// Blocking HTTP(S) exchanges on one libcurl easy handle, so one thread at a time per Transfer. Redirects are
// followed the way browsers do, except that a redirect from https to a less safe scheme is refused ("Insecure
// redirect") and the session token, credentials and cookies are dropped on a redirect to another origin.
// Failures come in three kinds: ConnectionError (no connection could be made), ReadTimeout (connected, but
// the peer sent nothing for the time-out) and Error for everything else; a URL that does not parse is an
// InvalidURL. A reply larger than its size cap, or an exchange still running at its deadline, is an Error
// that names the bound.

#include "client/core/bounds.h"
#include "client/core/error.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace client::http {

// No connection could be made: refused, name resolution, TLS handshake or certificate check, connect
// time-out.
class ConnectionError : public Error {
  public:
    explicit ConnectionError(const std::string& msg) : Error(msg) {}
};

// The peer's TLS certificate failed the checks (its chain or its host name): named as such, since a user can
// do something about it that they cannot about a closed port.
class CertificateError : public ConnectionError {
  public:
    explicit CertificateError(const std::string& msg) : ConnectionError(msg) {}
};

// The peer accepted the connection but sent no data within the time-out.
class ReadTimeout : public Error {
  public:
    explicit ReadTimeout(const std::string& msg) : Error(msg) {}
};

// The URL could not be parsed; nothing was sent.
class InvalidURL : public Error {
  public:
    explicit InvalidURL(const std::string& msg) : Error(msg) {}
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::optional<std::string> body; // sent with `contentType`; a redirect that turns into GET drops it
    std::string contentType;
    Headers headers; // sent in this order, after the body's Content-Length and Content-Type
};

struct Settings {
    // Seconds: bounds the connection phase and every wait for data, and the whole exchange (redirects
    // included), so a peer that trickles cannot hold it either.
    double timeout = 15;
    // The most bytes of a reply body, counted after any content decoding.
    long long maxBytes = BROKER_REPLY_MAX_BYTES;
    // Set from another thread to give the exchange up; it then fails with Error "Cancelled".
    const std::atomic<bool>* cancelled = nullptr;
    bool verify = true; // TLS chain and host name
    // "sha256//<Base64>": trust only the certificate with this public key, one the user approved although it
    // fails the checks; the checks are then left out.
    std::string pinnedPublicKey;
    bool decodeContent = false; // ask for gzip/deflate and undo it while reading
    bool credentials = false;   // the body carries credentials: warn when it travels over plain http
};

struct Response {
    long status = 0;
    Headers headers; // as received, in order
};

// Receives the body of the final response piece by piece with its status; throws to abort the transfer.
using BodySink = std::function<void(long status, const char* data, size_t size)>;

// The failure texts of the two bounds, naming `origin` ("scheme://host:port") and the bound.
std::string tooLargeText(const std::string& origin, long long maxBytes);
std::string deadlineText(const std::string& origin, double seconds);

class Transfer {
  public:
    static constexpr int MAX_REDIRECTS = 30;

    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Parses `url` as the transfer would; throws InvalidURL.
    static void checkUrl(const std::string& url);

    // Sends `request`, following redirects; on return `request` is the last request sent (URL, method, body).
    Response send(Request& request, const Settings& settings, const BodySink& sink);

    // The header lines of `request` as they went out, including the body's Content-Length and Content-Type.
    static Headers sentHeaders(const Request& request);

  private:
    struct Hop;
    using Deadline = std::chrono::steady_clock::time_point;
    Response sendOnce(const Request& request, const Settings& settings, Deadline deadline,
                      const BodySink& sink, std::string& location);
    void* handle_;
};

} // namespace client::http
