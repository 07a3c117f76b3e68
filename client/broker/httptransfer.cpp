/*
 * Sends HTTP requests through one libcurl easy handle per Transfer and follows redirects itself.
 * send loops over hops: it adjusts the method, body, URL and secret headers for each redirect and
 * calls sendOnce for each hop. sendOnce configures the handle from scratch, attaches a Hop whose
 * static callbacks track activity, size and cancellation, and drives the transfer with
 * Hop::perform on a multi handle. On failure, the flags the callbacks left on the Hop choose which
 * exception type is thrown. All hops of one send share a single deadline fixed at its start.
 */
#include "client/broker/httptransfer.h"

#include "client/core/log.h"
#include "client/core/redact.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

namespace client::http {

namespace {

using Clock = std::chrono::steady_clock;

// Runs curl_global_init once per process, on whichever thread arrives first; later callers wait
// until it has run.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free libcurl's lists, URL handles and multi handles on every path,
// exceptions included.
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Takes the text before the first colon, lower-cased: "HTTPS:..." gives "https", and a text
// without a colon gives "", which matches no scheme.
std::string lowerScheme(const std::string& url) {
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

// "scheme://host[:port]" of `url`: what a log line may show of it, since user info, path and query can carry
// credentials or tickets. With `defaultPort` the port is always written, so two texts of one origin compare
// equal.
std::string origin(const std::string& url, bool defaultPort = false) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // An unparsable URL gives "?" instead of throwing, since the result only feeds messages and
    // origin comparison.
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return "?";
    auto part = [&parsed, defaultPort](CURLUPart which) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), which, &text, defaultPort ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK ||
            !text)
            return std::string();
        std::string value = text;
        curl_free(text);
        return value;
    };
    std::string port = part(CURLUPART_PORT);
    std::string host = part(CURLUPART_HOST);
    // Lower-cased only in the comparison form, so a host written in capitals, with or without its
    // default port, compares equal to the lower-case form with the port written out.
    if (defaultPort)
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return std::tolower(c); });
    return part(CURLUPART_SCHEME) + "://" + host + (port.empty() ? "" : ":" + port);
}

// Strips spaces, tabs, CR and LF from both ends: "  a b \r\n" becomes "a b", and an all-blank text
// becomes empty.
std::string trim(const std::string& text) {
    const char* space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool validHeaderValue(const std::string& value) {
    // The length 3 keeps the NUL in the set; a plain C string literal would end before it. CR or
    // LF in a value could end its header line and start another.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string secondsText(double seconds) {
    char text[32];
    // %g gives the short form: 30.0 prints as "30" and 2.5 as "2.5".
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The value of a "Content-Length" header line, or -1.
long long contentLength(const std::string& line) {
    // Matches the name case-insensitively. A value with any non-digit, such as "-5" or "12, 12",
    // counts as absent. More than 18 digits saturates at LLONG_MAX instead of overflowing stoll,
    // so such a value still exceeds any cap.
    constexpr const char* name = "content-length:";
    if (line.size() <= std::strlen(name) || strncasecmp(line.c_str(), name, std::strlen(name)) != 0)
        return -1;
    const std::string value = trim(line.substr(std::strlen(name)));
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return value.size() > 18 ? LLONG_MAX : std::stoll(value);
}

// "64 MiB": a size cap as the failures name it.
std::string sizeText(long long bytes) {
    // Uses the largest unit that divides the size exactly: 67108864 gives "64 MiB", 2048 gives "2
    // KiB", and 1536 gives "1536 bytes".
    if (bytes >= (1LL << 20) && bytes % (1LL << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1LL << 10) && bytes % (1LL << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

std::string tooLargeText(const std::string& origin, long long maxBytes) {
    return "The reply from " + origin + " is larger than the limit of " + sizeText(maxBytes);
}

// For a reply that had begun but outlived the exchange's deadline; with a 30 s setting it ends
// "(30 s)".
std::string deadlineText(const std::string& origin, double seconds) {
    return "The reply from " + origin + " did not complete within the time-out (" + secondsText(seconds) +
           " s)";
}

// State of one hop, shared with libcurl's callbacks.
struct Transfer::Hop {
    // Kept so that body can read the status code to pass to the sink.
    CURL* curl = nullptr;
    const BodySink* sink = nullptr;
    Response response;
    bool connected = false; // the connection (TLS included) stands and the request goes out
    bool timedOut = false;
    // Moved by touch on each header line, body chunk, upload step and when the request goes out;
    // silence is measured from here.
    Clock::time_point lastActivity = Clock::now();
    // The silence allowed once connected; sendOnce sets it from the same time-out setting as the
    // deadline.
    Clock::duration readTimeout{};
    Clock::time_point deadline = Clock::time_point::max(); // of the whole exchange
    // Null when the caller cannot cancel; perform then does not shorten its polls to 100 ms.
    const std::atomic<bool>* cancelled = nullptr;
    // Cap on decoded body bytes; LLONG_MAX means none.
    long long maxBytes = LLONG_MAX;
    long long received = 0; // body bytes, decoded
    bool answered = false;  // some of the reply arrived
    // The reasons the transfer stopped, set by the callbacks or mustEnd and read by sendOnce to
    // choose the error.
    bool tooLarge = false, pastDeadline = false, wasCancelled = false;
    // The last upload count seen: an increase counts as activity, so a slow upload of a large body
    // is not taken for silence.
    curl_off_t uploaded = 0;
    // An exception from the caller's sink is held here rather than unwinding through libcurl's C
    // frames; sendOnce rethrows it.
    std::exception_ptr sinkError;

    void touch() { lastActivity = Clock::now(); }

    // Each new socket resets connected, so time spent connecting falls under the connect time-out,
    // not the read time-out. SOCK_CLOEXEC keeps the socket out of child processes.
    static curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address) {
        static_cast<Hop*>(self)->connected = false;
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // libcurl calls this just before it sends the request, after the connection and any TLS
    // handshake; from here on, silence counts against the read time-out.
    static int prerequest(void* self, char*, char*, int, int) {
        auto* hop = static_cast<Hop*>(self);
        hop->connected = true;
        hop->touch();
        return CURL_PREREQFUNC_OK;
    }

    // Returning fewer bytes than were given makes libcurl abort the transfer; tooLarge then tells
    // sendOnce why.
    static size_t header(char* data, size_t size, size_t count, void* self) {
        auto* hop = static_cast<Hop*>(self);
        hop->touch();
        hop->answered = true;
        std::string line(data, size * count);
        // An announced body beyond the cap is refused before any of it is read.
        if (contentLength(line) > hop->maxBytes) {
            hop->tooLarge = true;
            return 0;
        }
        // For "HTTP/1.1 100 Continue" followed by "HTTP/1.1 200 OK", only the headers after the
        // second status line remain.
        if (line.rfind("HTTP/", 0) == 0) {
            hop->response.headers.clear(); // a new response (after an interim 1xx)
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            // Lines without a colon, such as the blank line ending the headers, are skipped; names
            // keep their case, and repeated names stay separate entries.
            hop->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        return size * count;
    }

    static size_t body(char* data, size_t size, size_t count, void* self) {
        auto* hop = static_cast<Hop*>(self);
        hop->touch();
        hop->answered = true;
        // Counts decoded bytes, so a compressed reply is capped by its expanded size. With
        // maxBytes 10 and two chunks of 6, the second chunk raises received to 12 and aborts.
        hop->received += (long long)(size * count);
        if (hop->received > hop->maxBytes) {
            hop->tooLarge = true;
            return 0;
        }
        long status = 0;
        // Fetched for each chunk so the sink can tell a redirect's body from the final one.
        curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &status);
        try {
            if (*hop->sink) (*hop->sink)(status, data, size * count);
        } catch (...) {
            hop->sinkError = std::current_exception();
            return 0;
        }
        return size * count;
    }

    // False until prerequest has run, so a peer that is still connecting is left to the connect
    // time-out and the deadline.
    bool silentTooLong() const { return connected && Clock::now() - lastActivity >= readTimeout; }

    // Whether the exchange must end now: given up, or past its deadline.
    bool mustEnd() {
        // Cancellation is checked first and wins: when both hold, only wasCancelled is set.
        if (cancelled && cancelled->load())
            wasCancelled = true;
        else if (Clock::now() >= deadline)
            pastDeadline = true;
        return wasCancelled || pastDeadline;
    }

    // libcurl calls this repeatedly during the transfer, and a nonzero return aborts it. Silence
    // is checked before mustEnd, so sendOnce sees timedOut and reports a read time-out rather than
    // the abort.
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        auto* hop = static_cast<Hop*>(self);
        if (uploaded != hop->uploaded) {
            hop->uploaded = uploaded;
            hop->touch();
        }
        if (hop->silentTooLong()) {
            hop->timedOut = true;
            return 1;
        }
        return hop->mustEnd() ? 1 : 0;
    }

    // Runs the transfer. curl_easy_perform may sleep a second past a silent peer's time-out; this loop wakes
    // when the time-out is due.
    CURLcode perform() {
        // A multi handle of its own for each hop lets the loop choose how long each poll sleeps.
        std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
        if (!multi) throw Error("Out of memory");
        if (CURLMcode rc = curl_multi_add_handle(multi.get(), curl); rc != CURLM_OK)
            throw Error(curl_multi_strerror(rc));
        // Removes the easy handle from the multi handle on return or throw; declared after multi,
        // it is destroyed first, before curl_multi_cleanup runs.
        struct Detach {
            CURLM* multi;
            CURL* curl;
            ~Detach() { curl_multi_remove_handle(multi, curl); }
        } detach{multi.get(), curl};
        for (int running = 1;;) {
            if (CURLMcode rc = curl_multi_perform(multi.get(), &running); rc != CURLM_OK)
                throw Error(curl_multi_strerror(rc));
            // running at 0 means the transfer has finished, successfully or not; its result comes
            // from the info queue below.
            if (!running) break;
            if (silentTooLong()) {
                timedOut = true;
                return CURLE_OPERATION_TIMEDOUT;
            }
            if (mustEnd()) return CURLE_ABORTED_BY_CALLBACK;
            // Rounds up and clamps to 1 to 1000 ms: a deadline already past polls for 1 ms rather
            // than 0 or less, and no poll sleeps longer than a second. 2.3 ms left gives 3, and 5
            // s left gives 1000.
            auto untilMs = [](Clock::duration left) {
                return std::clamp<long>(long(std::chrono::ceil<std::chrono::milliseconds>(left).count()), 1,
                                        1000);
            };
            long waitMs = untilMs(deadline - Clock::now());
            // While connected, the poll also ends when the read time-out falls due: with a 30 s
            // time-out and 29.6 s of silence, it waits 400 ms.
            if (connected) waitMs = std::min(waitMs, untilMs(readTimeout - (Clock::now() - lastActivity)));
            // A wish to give up is seen within a tenth of a second.
            if (cancelled) waitMs = std::min(waitMs, 100L);
            if (CURLMcode rc = curl_multi_poll(multi.get(), nullptr, 0, int(waitMs), nullptr); rc != CURLM_OK)
                throw Error(curl_multi_strerror(rc));
        }
        int queued = 0;
        // Only a DONE message for this handle carries the result; the loop stops at the first one.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) return message->data.result;
        throw Error("The HTTP transfer ended without a result");
    }
};

// One easy handle per Transfer, reused by every hop; sendOnce resets it before each use.
Transfer::Transfer() {
    initCurlOnce();
    handle_ = curl_easy_init();
    if (!handle_) throw Error("Cannot create an HTTP client");
}

Transfer::~Transfer() {
    curl_easy_cleanup(static_cast<CURL*>(handle_));
}

void Transfer::checkUrl(const std::string& url) {
    initCurlOnce();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // The path and query may hold tickets: the text shows the URL's shape only.
    if (!parsed) throw InvalidURL("Invalid URL '" + redact::url(url) + "'");
    // CURLU_NON_SUPPORT_SCHEME lets an unknown scheme pass this check; sendOnce's protocol list
    // refuses it later.
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) throw InvalidURL("Invalid URL '" + redact::url(url) + "': " + curl_url_strerror(rc));
}

// sendOnce does not call this: it leaves Content-Length to libcurl and adds the empty Accept and
// Expect lines.
Headers Transfer::sentHeaders(const Request& request) {
    Headers lines;
    if (request.body) {
        lines.emplace_back("Content-Length", std::to_string(request.body->size()));
        lines.emplace_back("Content-Type", request.contentType);
    }
    lines.insert(lines.end(), request.headers.begin(), request.headers.end());
    return lines;
}

// The caller's Request is edited in place, so after send it holds the method, body, URL and
// headers of the last hop.
Response Transfer::send(Request& request, const Settings& settings, const BodySink& sink) {
    // A time-out of years stands for none; the clock's range ends sooner than a double's.
    const double seconds = std::min(settings.timeout, 1e8);
    // One deadline serves all hops: after a 10 s hop under a 30 s setting, the next hop has about
    // 20 s left.
    const Deadline deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // The session token, credentials and cookies belong to the origin the request was made for.
    const std::string firstOrigin = origin(request.url, true);
    // Counts the redirects followed: MAX_REDIRECTS of them are followed, and the next one throws.
    for (int redirects = 0;; ++redirects) {
        std::string location;
        // The body of a redirect is read and dropped.
        BodySink finalSink = [&](long status, const char* data, size_t size) {
            // sendOnce's guard fills location before the first body chunk, so a redirect's body
            // never reaches the caller's sink.
            if (location.empty() && sink) sink(status, data, size);
        };
        Response response = sendOnce(request, settings, deadline, finalSink, location);
        bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                        response.status == 307 || response.status == 308;
        // A 3xx without a target, or any other status, goes back to the caller unchanged.
        if (!redirect || location.empty()) return response;
        if (redirects >= MAX_REDIRECTS)
            throw Error("Exceeded " + std::to_string(MAX_REDIRECTS) + " redirects.");
        // 303, and 301/302 after a POST, become a GET; every redirect but 307/308 drops the body.
        if ((response.status == 303 && request.method != "HEAD") ||
            (response.status == 302 && request.method != "HEAD") ||
            (response.status == 301 && request.method == "POST"))
            request.method = "GET";
        // A POST answered 307 is repeated as a POST with its body; answered 302, it becomes a GET
        // without a body.
        if (response.status != 307 && response.status != 308) request.body.reset();
        // Nothing that went over TLS follows a redirect to plain text.
        if (lowerScheme(request.url) == "https" && lowerScheme(location) != "https")
            throw Error("Insecure redirect");
        // Secret headers, as redact::isSecretHeader judges them, are removed once a hop leaves the
        // first origin and stay removed even if a later hop returns to it.
        if (origin(location, true) != firstOrigin)
            request.headers.erase(
                std::remove_if(request.headers.begin(), request.headers.end(),
                               [](const auto& h) { return redact::isSecretHeader(h.first); }),
                request.headers.end());
        // location comes from libcurl's resolved redirect URL, so a relative Location arrives here
        // as an absolute URL.
        request.url = location;
    }
}

Response Transfer::sendOnce(const Request& request, const Settings& settings, Deadline deadline,
                            const BodySink& sink, std::string& location) {
    auto* curl = static_cast<CURL*>(handle_);
    // The URL and header values are checked before the handle is touched, so a bad request throws
    // without any network traffic.
    checkUrl(request.url);
    for (const auto& [name, value] : request.headers)
        if (!validHeaderValue(value)) throw Error("Invalid header value for " + name);

    std::string scheme = lowerScheme(request.url);
    if (scheme == "https" && !settings.verify)
        logger().warning("Unverified HTTPS request to %s: the certificate is not checked",
                         origin(request.url));
    if (scheme == "http" && settings.credentials && request.body)
        logger().warning("Credentials sent over plain http to %s", origin(request.url));

    // Drops every option of the previous request.
    curl_easy_reset(curl);
    // libcurl's callbacks point at this stack object, so it must outlive perform; the reset at the
    // start of each call drops those pointers.
    Hop hop;
    hop.curl = curl;
    hop.readTimeout =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.timeout));
    hop.deadline = deadline;
    hop.cancelled = settings.cancelled;
    hop.maxBytes = settings.maxBytes;
    // libcurl writes a detailed message here on failure; it is preferred over curl_easy_strerror's
    // generic text.
    char errorText[CURL_ERROR_SIZE] = "";

    Slist headers;
    // curl_slist_append returns the list's head, or null while leaving the old list intact.
    // Releasing before the reset keeps the nodes the new head still uses from being freed.
    auto addHeader = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) throw Error("Out of memory");
        (void)headers.release();
        headers.reset(grown);
    };
    // Only the headers we set: no Accept, no Expect.
    addHeader("Accept:");
    addHeader("Expect:");
    if (request.body) addHeader("Content-Type: " + request.contentType);
    for (const auto& [name, value] : request.headers)
        addHeader(name + ": " + value);

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Any other protocol is refused, redirect targets included; with FOLLOWLOCATION off, send
    // follows redirects itself so that its own rules apply.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Every exchange on a connection of its own: the object holds no connection between its calls.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // An explicit size keeps libcurl from measuring the body with strlen, so bodies containing NUL
    // bytes go whole. libcurl does not copy POSTFIELDS, so the body must live until perform
    // returns. CUSTOMREQUEST keeps a method such as PUT or PATCH.
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // A pinned key replaces the chain and host checks: with a pin set, only the key comparison
    // decides; with verify off and no pin, nothing is checked.
    const bool pinned = !settings.pinnedPublicKey.empty();
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, settings.verify && !pinned ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, settings.verify && !pinned ? 2L : 0L);
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pinned ? settings.pinnedPublicKey.c_str() : nullptr);
    // No later than the exchange's deadline: a redirect's hop has what is left of it.
    const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The connect time-out is the smaller of the setting and what is left of the deadline, and at
    // least 1 ms because 0 would mean libcurl's default: with 30 s set and 12.2 s left, it is
    // 12200 ms.
    long timeoutMs = std::max(1L, std::min(long(std::ceil(settings.timeout * 1000)), long(leftMs)));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // The sink then receives decoded bytes, and those are what the size cap counts.
    if (settings.decodeContent) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");

    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Hop::openSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Hop::prerequest);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Hop::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Hop::body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    // Progress must be enabled, or libcurl never calls the XFERINFO callback that checks silence,
    // deadline and cancellation.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Hop::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);

    // The redirect target must be known before the body arrives, so the sink can tell it apart.
    BodySink guarded = [&](long status, const char* data, size_t size) {
        // Only the first chunk needs to look, and only a 3xx status makes the target a redirect.
        if (location.empty()) {
            char* target = nullptr;
            if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target &&
                status / 100 == 3)
                location = target;
        }
        if (sink) sink(status, data, size);
    };
    hop.sink = &guarded;

    CURLcode rc = hop.perform();
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.response.status);
    // Covers redirects without a body, where the guard never ran.
    if (location.empty() && hop.response.status / 100 == 3) {
        char* target = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) location = target;
    }
    // errorText is a local buffer, so the handle must stop pointing at it before this frame ends.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // An HTTP status such as 404 or 500 still returns normally here; only transport failures go
    // on.
    if (rc == CURLE_OK) return std::move(hop.response);

    // When several flags are set, the order picks the cause reported: the sink's own error, then
    // cancellation, the size cap, the deadline.
    if (hop.sinkError) std::rethrow_exception(hop.sinkError);
    if (hop.wasCancelled) throw Error("Cancelled");
    if (hop.tooLarge) throw Error(tooLargeText(origin(request.url), settings.maxBytes));
    // A peer that never answered within the time-out is the time-out's kind, not the deadline's.
    if (hop.pastDeadline && hop.answered) throw Error(deadlineText(origin(request.url), settings.timeout));
    std::string reason = errorText[0] ? errorText : curl_easy_strerror(rc);
    // A deadline that passed before any reply becomes a time-out: a read time-out when connected,
    // else a connect time-out.
    if (hop.pastDeadline) rc = CURLE_OPERATION_TIMEDOUT;
    // timedOut covers aborts by silentTooLong in perform or progress; a libcurl time-out after the
    // request went out also counts as a read time-out.
    if (hop.timedOut || (rc == CURLE_OPERATION_TIMEDOUT && hop.connected))
        throw ReadTimeout("Read timed out from " + origin(request.url) +
                          " (read timeout=" + secondsText(settings.timeout) + ")");
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw ConnectionError("Connection to " + origin(request.url) +
                              " timed out (connect timeout=" + secondsText(settings.timeout) + ")");
    // Failures of the request itself rather than of the network keep the plain Error type.
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
        throw Error(reason);
    default:
        break;
    }
    if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        throw CertificateError("The certificate of " + origin(request.url) + " is not trusted: " + reason);
    // Other failures before the request went out, such as a failed name lookup or a refused
    // connection, are connection errors; later ones are plain errors.
    if (!hop.connected) throw ConnectionError(reason);
    throw Error(reason);
}

} // namespace client::http
