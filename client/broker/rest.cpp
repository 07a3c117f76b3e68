#include "client/broker/rest.h"

#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/platforms.h"
#include "client/core/textforms.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslCertificate>

namespace client {

namespace {
QString& processRestRoot() {
    static QString root; // GUI thread only
    return root;
}

const int metaTypeId = qRegisterMetaType<nlohmann::ordered_json>("nlohmann::ordered_json");

RestRequest::Reply failure(const std::string& error) {
    RestRequest::Reply r = RestRequest::Reply::object();
    r["result"] = nullptr;
    r["error"] = error;
    return r;
}
} // namespace

QString RestRequest::restApiUrl() {
    return processRestRoot();
}
void RestRequest::setRestApiUrl(const QString& root) {
    processRestRoot() = root;
}

std::string RestRequest::encodeValue(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QString RestRequest::encodeQuery(const Params& params) {
    std::string query;
    for (const auto& [key, value] : params) {
        if (!query.empty()) query += '&';
        query += key + "=" + encodeValue(value);
    }
    return QString::fromStdString(query);
}

RestRequest::RestRequest(const QString& path, QObject* context, Callback done, std::optional<Params> params,
                         std::optional<QString> restRoot, const QString& secret)
    : QObject(nullptr), manager_(new QNetworkAccessManager), callback_(std::move(done)), secret_(secret) {
    QString full = path;
    if (params) full += QStringLiteral("?") + encodeQuery(*params);
    url_ = QUrl(restRoot.value_or(restApiUrl()) + full);
    QString shown = url_.toDisplayString();
    if (!secret.isEmpty()) shown.replace(secret, QStringLiteral("*****"));
    logger().debug("Request URL: %s", shown);

    connect(manager_, &QNetworkAccessManager::finished, this, &RestRequest::finished, Qt::DirectConnection);
    connect(manager_, &QNetworkAccessManager::sslErrors, this, &RestRequest::sslError, Qt::DirectConnection);
    // Queued, so the callback never runs inside finished() and may drop this request.
    connect(
        this, &RestRequest::done, context ? context : this,
        [cb = callback_](const Reply& data) {
            if (cb) cb(data);
        },
        Qt::QueuedConnection);
}

RestRequest::~RestRequest() {
    delete manager_;
}

void RestRequest::get() {
    QNetworkRequest request(url_);
    request.setRawHeader("Connection", "close");
    const Config& c = config();
    request.setRawHeader(
        "User-Agent",
        QString::fromStdString(platforms::getOs() + " - " + c.APPLICATION_NAME + "/" + c.APPLICATION_VERSION)
            .toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    manager_->get(request);
}

RestRequest::Reply RestRequest::decodeBody(const QByteArray& body) {
    const std::string utf8 = body.toStdString();
    if (!text::isValidUtf8(utf8)) return failure("'utf-8' codec can't decode the reply: invalid UTF-8 data");
    Reply parsed = Reply::parse(utf8, nullptr, /*allow_exceptions=*/false);
    // Only an object is a broker reply; anything else is as unusable as text that is no JSON.
    if (parsed.is_discarded() || !parsed.is_object()) return failure("Broker respose decode error: " + utf8);
    return parsed;
}

std::string RestRequest::maskedForLog(const Reply& reply) {
    if (!reply.is_object() || !reply.contains("result")) return reply.dump();
    Reply masked = reply;
    masked["result"] = "*****";
    return masked.dump();
}

void RestRequest::finished(QNetworkReply* reply) {
    Reply data;
    if (reply->error() != QNetworkReply::NoError) {
        QString error = reply->errorString();
        if (!secret_.isEmpty()) error.replace(secret_, QStringLiteral("*****"));
        data = failure(error.toStdString());
    } else {
        data = decodeBody(reply->readAll());
        if (logger().isEnabledFor(log::DEBUG)) logger().debug("Request reply: %s", maskedForLog(data));
    }
    reply->deleteLater();
    Q_EMIT done(data);
}

QString certificateApprovalKey(const QString& host, int port, const QSslCertificate& certificate) {
    return QStringLiteral("%1:%2 %3")
        .arg(host)
        .arg(port)
        .arg(QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex()));
}

void RestRequest::sslError(QNetworkReply* reply, const QList<QSslError>& errors) {
    if (!config().approveHostDialog || errors.isEmpty()) return;
    const QSslCertificate certificate = errors.first().certificate();
    const QUrl target = reply->url();
    const QString key = certificateApprovalKey(target.host(), target.port(443), certificate);
    // Only the errors of this certificate are ignored, never another certificate's.
    QList<QSslError> ofThisCertificate;
    for (const auto& e : errors)
        if (e.certificate() == certificate) ofThisCertificate.append(e);

    QSettings settings;
    settings.beginGroup(QStringLiteral("ssl"));
    if (settings.value(key, false).toBool()) {
        settings.setValue(key, true);
        reply->ignoreSslErrors(ofThisCertificate);
        settings.endGroup();
        return;
    }
    const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
    QString text = QStringLiteral("<p>The certificate for <b>%1</b> has the following errors:</p><ul>")
                       .arg(names.join(QStringLiteral(", ")).toHtmlEscaped());
    for (const auto& e : errors)
        text += QStringLiteral("<li>") + e.errorString().toHtmlEscaped() + QStringLiteral("</li>");
    text += QStringLiteral("</ul>");

    if (askCertificate_ && askCertificate_(QStringLiteral("SSL Warning"), text)) {
        settings.setValue(key, true);
        reply->ignoreSslErrors(ofThisCertificate);
    }
    settings.endGroup();
}

} // namespace client
