#include "client/broker/rest.h"

#include "client/broker/httptransfer.h"
#include "client/broker/replyencoding.h"
#include "client/core/bounds.h"
#include "client/core/config.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"
#include "client/core/redact.h"
#include "client/core/textforms.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <climits>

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

// The failure of a body that is no broker reply, `why` telling its length and where it stopped.
std::string decodeFailure(int status, const std::string& why) {
    return "Broker respose decode error: status " + std::to_string(status) + ", " + why;
}
} // namespace

QString RestRequest::restApiUrl() {
    return processRestRoot();
}
void RestRequest::setRestApiUrl(const QString& root) {
    processRestRoot() = root;
}

void RestRequest::prepare() {
    // The configuration is process-wide and outlives this manager.
    QNetworkAccessManager manager;
}

QString RestRequest::encodeQuery(const Params& params) {
    std::string query;
    for (const auto& [key, value] : params) {
        if (!query.empty()) query += '&';
        query += key + "=" + text::percentEncoded(value);
    }
    return QString::fromStdString(query);
}

RestRequest::RestRequest(const QString& path, QObject* context, Callback done, std::optional<Params> params,
                         std::optional<QString> restRoot)
    : QObject(nullptr), manager_(new QNetworkAccessManager), callback_(std::move(done)),
      timeout_(double(config().VDI_HOST_TIMEOUT)), deadline_(new QTimer(this)) {
    deadline_->setSingleShot(true);
    QString full = path;
    if (params) full += QStringLiteral("?") + encodeQuery(*params);
    const QString root = restRoot.value_or(restApiUrl());
    root_ = root.toStdString();
    url_ = QUrl(root + full);
    logger().debug("Request URL: %s", redact::urlBelow((root + full).toStdString(), root_));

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
    request.setRawHeader("User-Agent", QByteArray::fromStdString(requestUserAgent(config())));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    askForIdentity(request);
    QNetworkReply* reply = manager_->get(request);
    // The body is taken as it comes, and Qt reads no further ahead than this: no more than the cap is held.
    reply->setReadBufferSize(1 << 20);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        // Not inflated: the body would count its compressed bytes, and no reader asked for them.
        if (const std::string coding = unaskedEncoding(*reply); !coding.empty())
            return giveUp(reply, "The reply from " + origin() + " is " + unaskedEncodingText(coding));
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > BROKER_REPLY_MAX_BYTES)
            giveUp(reply, http::tooLargeText(origin(), BROKER_REPLY_MAX_BYTES));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        const QByteArray piece = reply->readAll();
        // A body of more values than the parser takes is given up as it comes; not one of an error status,
        // whose own failure tells more.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if ((status < 400 || status > 599) && counter_.feed({piece.constData(), size_t(piece.size())}) ==
                                                  jsontext::ValueCounter::Verdict::TooMany) {
            QByteArray().swap(body_);
            return giveUp(reply, decodeFailure(status, "no JSON: " + counter_.refusal()));
        }
        body_ += piece;
        if (body_.size() > BROKER_REPLY_MAX_BYTES)
            giveUp(reply, http::tooLargeText(origin(), BROKER_REPLY_MAX_BYTES));
    });
    connect(deadline_, &QTimer::timeout, this,
            [this, reply] { giveUp(reply, http::deadlineText(origin(), timeout_)); });
    deadline_->start(int(std::min(timeout_ * 1000, double(INT_MAX))));
}

std::string RestRequest::origin() const {
    return url_.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toStdString();
}

void RestRequest::giveUp(QNetworkReply* reply, const std::string& text) {
    if (reply->isFinished()) return;
    if (boundFailure_.empty()) boundFailure_ = text;
    reply->abort(); // finished() follows at once
}

RestRequest::Reply RestRequest::decodeBody(const QByteArray& body, int status) {
    // Read where it lies: a copy would hold the text twice while its tree is built.
    const std::string_view utf8(body.constData(), size_t(body.size()));
    if (!text::isValidUtf8(utf8)) return failure("'utf-8' codec can't decode the reply: invalid UTF-8 data");
    Reply parsed = jsontext::parseOrDiscarded<Reply>(utf8);
    // Only an object is a broker reply; anything else is as unusable as text that is no JSON.
    if (parsed.is_discarded() || !parsed.is_object())
        return failure(decodeFailure(status, redact::unparsed(utf8)));
    return parsed;
}

std::string RestRequest::maskedForLog(const Reply& reply) {
    return redact::maskedDump(reply, {{"result", redact::MASK}});
}

std::string RestRequest::shownError(QNetworkReply* reply) const {
    // Qt's texts name the URL (as requested, or after a redirect) in one of its forms; each is shown masked.
    QString error = reply->errorString();
    for (const QUrl& url : {reply->url(), url_}) {
        const QString masked =
            QString::fromStdString(redact::urlBelow(url.toString(QUrl::FullyEncoded).toStdString(), root_));
        for (const QString& form : {url.toString(), url.toDisplayString(), url.toString(QUrl::FullyEncoded)})
            if (!form.isEmpty()) error.replace(form, masked);
    }
    // Qt's texts may quote the broker's own words (its reason phrase).
    return text::printable(error.toStdString());
}

void RestRequest::finished(QNetworkReply* reply) {
    deadline_->stop();
    Reply data;
    if (!boundFailure_.empty()) {
        data = failure(boundFailure_);
    } else if (reply->error() != QNetworkReply::NoError) {
        data = failure(shownError(reply));
    } else {
        body_ += reply->readAll();
        data = decodeBody(body_, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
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
    // Only the errors of this certificate are ignored, never another certificate's.
    QList<QSslError> ofThisCertificate;
    for (const auto& e : errors)
        if (e.certificate() == certificate) ofThisCertificate.append(e);
    const QUrl target = reply->url();
    // The user's time to answer is not the exchange's.
    const int left = deadline_->remainingTime();
    deadline_->stop();
    if (approveCertificate(target.host(), target.port(443), ofThisCertificate, askCertificate_))
        reply->ignoreSslErrors(ofThisCertificate);
    if (left >= 0 && !reply->isFinished()) deadline_->start(left);
}

bool approveCertificate(const QString& host, int port, const QList<QSslError>& errors,
                        const RestRequest::CertificateQuestion& ask) {
    if (errors.isEmpty()) return false;
    const QSslCertificate certificate = errors.first().certificate();
    const QString key = certificateApprovalKey(host, port, certificate);
    QSettings settings;
    settings.beginGroup(QStringLiteral("ssl"));
    if (settings.value(key, false).toBool()) return true;
    const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
    QString text = QStringLiteral("<p>The certificate for <b>%1</b> has the following errors:</p><ul>")
                       .arg(names.join(QStringLiteral(", ")).toHtmlEscaped());
    for (const auto& e : errors)
        text += QStringLiteral("<li>") + e.errorString().toHtmlEscaped() + QStringLiteral("</li>");
    text += QStringLiteral("</ul>");
    if (!ask || !ask(QStringLiteral("SSL Warning"), text)) return false;
    settings.setValue(key, true);
    return true;
}

std::string approvedPublicKeyPin(const QString& host, int port, const QList<QSslError>& errors,
                                 const RestRequest::CertificateQuestion& ask) {
    if (!approveCertificate(host, port, errors, ask)) return {};
    return publicKeyPin(errors.first().certificate());
}

QList<QSslError> certificateErrorsOf(const QString& host, int port, int timeoutMs) {
    QSslSocket socket;
    QList<QSslError> seen;
    // Direct: with no event loop on this thread the signal comes from inside the wait below.
    QObject::connect(
        &socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), &socket,
        [&](const QList<QSslError>& errors) {
            seen = errors;
            socket.ignoreSslErrors();
        },
        Qt::DirectConnection);
    socket.connectToHostEncrypted(host, quint16(port));
    socket.waitForEncrypted(timeoutMs);
    socket.abort();
    return seen;
}

std::string publicKeyPin(const QSslCertificate& certificate) {
    const QByteArray key = certificate.publicKey().toDer();
    return "sha256//" + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64().toStdString();
}

} // namespace client
