#pragma once
// One asynchronous GET to the broker's REST interface on the Qt network stack. The decoded reply, or a
// failure record {"result": null, "error": text}, reaches the callback later from the event loop; nothing is
// ever thrown to the caller. A reply body larger than BROKER_REPLY_MAX_BYTES or of more JSON values than the
// parser takes (counted as it arrives), or an exchange still running at the time-out, ends in a failure
// record that names the bound. The body is asked for uncompressed; a reply compressed all the same ends in a
// failure record that names its encoding.

#include "client/core/valuecounter.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace client {

class RestRequest : public QObject {
    Q_OBJECT
  public:
    using Reply = nlohmann::ordered_json;
    using Callback = std::function<void(const Reply&)>;
    using Params = std::vector<std::pair<std::string, std::string>>;

    // The process-wide REST root, last set by a connection window; scripts read and set it too.
    static QString restApiUrl();
    static void setRestApiUrl(const QString& root);

    // The user's answer to "trust this certificate?" (title, rich text); without one, no certificate that
    // fails the checks is trusted.
    using CertificateQuestion = std::function<bool(const QString& title, const QString& text)>;

    // `path` is appended to `restRoot` (the process-wide root when none is given). The callback runs on the
    // event loop while `context` (when given) still exists. The path's segments (a ticket and scrambler) are
    // masked wherever the logged URL or a failure's text (Qt's names the URL) shows them.
    RestRequest(const QString& path, QObject* context, Callback done,
                std::optional<Params> params = std::nullopt, std::optional<QString> restRoot = std::nullopt);
    ~RestRequest() override;

    void get();
    const QUrl& url() const { return url_; }
    // Seconds the whole exchange may take; the configured connection time-out unless set before get().
    void setTimeout(double seconds) { timeout_ = seconds; }

    void setCertificateQuestion(CertificateQuestion ask) { askCertificate_ = std::move(ask); }

    // Loads what the first request of the process would (Qt's network configuration and its plugins), so
    // that a caller waiting anyway can take that cost off the first request's path. GUI thread.
    static void prepare();

    // Query text: keys as they are, values percent-encoded from UTF-8 keeping letters, digits and "_.-/".
    static QString encodeQuery(const Params& params);

    // Turns a finished reply body into the broker reply (the parsed object or the failure record); a body
    // nested too deep counts as no JSON. A body that is no JSON object may be a script with credentials: the
    // failure names the status, the length and where parsing stopped, never its text.
    static Reply decodeBody(const QByteArray& body, int status);

    // The reply as logged: the value of "result" and every secret member shown as "*****".
    static std::string maskedForLog(const Reply& reply);

  Q_SIGNALS:
    void done(const nlohmann::ordered_json& data);

  private:
    void finished(QNetworkReply* reply);
    void sslError(QNetworkReply* reply, const QList<QSslError>& errors);
    // The reply's failure text with the URL masked.
    std::string shownError(QNetworkReply* reply) const;
    // Ends the running reply with the failure `text` (the first one given stands).
    void giveUp(QNetworkReply* reply, const std::string& text);
    std::string origin() const;

    QNetworkAccessManager* manager_;
    QUrl url_;
    std::string root_; // shown as it is; everything below it but the query is masked
    Callback callback_;
    CertificateQuestion askCertificate_;
    double timeout_;
    QTimer* deadline_;
    QByteArray body_;                // of the reply, as far as it came
    jsontext::ValueCounter counter_; // of body_'s values
    std::string boundFailure_;       // why the reply was given up, once it was
};

// The "ssl" approvals: a certificate is remembered for the host and port it was approved for, by its SHA-256.
QString certificateApprovalKey(const QString& host, int port, const QSslCertificate& certificate);

// Whether the certificate that failed `errors` (all of one certificate) is trusted for host:port: an approval
// remembered in "ssl", else the user's answer to `ask` ("SSL Warning" with the certificate's errors),
// remembered when it is yes. Without `ask` only a remembered approval counts.
bool approveCertificate(const QString& host, int port, const QList<QSslError>& errors,
                        const RestRequest::CertificateQuestion& ask);

// The pin (publicKeyPin) of the certificate that failed `errors` when approveCertificate trusts it for
// host:port; empty when it does not.
std::string approvedPublicKeyPin(const QString& host, int port, const QList<QSslError>& errors,
                                 const RestRequest::CertificateQuestion& ask);

// The errors the certificate of host:port fails, each carrying that certificate; empty when it passes the
// checks or no TLS connection could be made within `timeoutMs`. Blocks; may run on any thread.
QList<QSslError> certificateErrorsOf(const QString& host, int port, int timeoutMs);

// The pin of a certificate's public key as libcurl takes it: "sha256//" and the Base64 of the key's SHA-256.
std::string publicKeyPin(const QSslCertificate& certificate);

} // namespace client

Q_DECLARE_METATYPE(nlohmann::ordered_json)
