#pragma once
// One asynchronous GET to the broker's REST interface on the Qt network stack. The decoded reply, or a
// failure record {"result": null, "error": text}, reaches the callback later from the event loop; nothing is
// ever thrown to the caller.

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

class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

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

    // `path` is appended to `restRoot` (the process-wide root when none is given). The callback runs on the
    // event loop while `parentWindow` (when given) still exists. `secret`, when given, is shown as "*****"
    // where the logged URL or a failure's text (Qt's names the URL) holds it.
    RestRequest(const QString& path, QWidget* parentWindow, Callback done,
                std::optional<Params> params = std::nullopt, std::optional<QString> restRoot = std::nullopt,
                const QString& secret = {});
    ~RestRequest() override;

    void get();
    const QUrl& url() const { return url_; }

    // Runs the certificate question (default: its own exec()); a window that must outlive its boxes counts
    // this one too.
    void setQuestionRunner(std::function<int(QMessageBox&)> run) { runQuestion_ = std::move(run); }

    // Query text: keys as they are, values percent-encoded from UTF-8 keeping letters, digits and "_.-/".
    static QString encodeQuery(const Params& params);
    static std::string encodeValue(const std::string& value);

    // Turns a finished reply body into the broker reply (the parsed object or the failure record).
    static Reply decodeBody(const QByteArray& body);

    // The reply as logged: the value of "result" shown as "*****".
    static std::string maskedForLog(const Reply& reply);

  Q_SIGNALS:
    void done(const nlohmann::ordered_json& data);

  private:
    void finished(QNetworkReply* reply);
    void sslError(QNetworkReply* reply, const QList<QSslError>& errors);

    QNetworkAccessManager* manager_;
    QUrl url_;
    QPointer<QWidget> parentWindow_;
    Callback callback_;
    QString secret_;
    std::function<int(QMessageBox&)> runQuestion_;
};

// The "ssl" approvals: a certificate is remembered for the host and port it was approved for, by its SHA-256.
QString certificateApprovalKey(const QString& host, int port, const QSslCertificate& certificate);

} // namespace client

Q_DECLARE_METATYPE(nlohmann::ordered_json)
