#include "networkaccessmanager.h"

#include "client/browser/urlforlog.h"
#include "client/connection/connection.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>

namespace client::browser {

namespace {

// Marks the manager's own re-request of an https reply, so a reply without data is asked for once only.
const auto kRepeated = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

// The body for the log: a connection URL under "url" shows no ticket or scrambler.
std::string bodyForLog(const std::optional<QByteArray>& data) {
    if (!data) return "None";
    auto body = nlohmann::json::parse(data->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return data->toStdString();
    if (body.is_object() && body.contains("url") && body["url"].is_string())
        body["url"] = urlForLog(QUrl(QString::fromStdString(body["url"].get<std::string>()))).toStdString();
    return body.dump();
}

// Whether an "error" value stops the hand-over: a text, array or object that is not empty, or a number or
// true; null and false do not.
bool isError(const nlohmann::json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return true;
}

} // namespace

NetworkAccessManager::NetworkAccessManager(QNetworkAccessManager* old_manager)
    : QNetworkAccessManager(nullptr) {
    diskCache = new QNetworkDiskCache(this);
    diskCache->setCacheDirectory(createTempDirectory());
    setCache(diskCache);
    if (old_manager) {
        setProxy(old_manager->proxy());
        // The factory stays with the old manager, which owns it; application-wide proxy settings still apply.
    }
    connect(this, &QNetworkAccessManager::finished, this, &NetworkAccessManager::_finished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &NetworkAccessManager::_sslErrors);
}

NetworkAccessManager::~NetworkAccessManager() = default;

QString NetworkAccessManager::createTempDirectory() {
    cacheDir_ =
        std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("tmpXXXXXXXX")));
    if (!cacheDir_->isValid())
        throw Error("Cannot create the cache directory: " + cacheDir_->errorString().toStdString());
    filename = cacheDir_->path();
    logger().debug("Create cache directory: %s", filename);
    return filename;
}

QNetworkReply* NetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                   QIODevice* outgoingData) {
    QNetworkRequest withAgent(request);
    withAgent.setRawHeader("User-Agent", QByteArray::fromStdString(config().USER_AGENT));
    return QNetworkAccessManager::createRequest(op, withAgent, outgoingData);
}

void NetworkAccessManager::_sslErrors(QNetworkReply*, const QList<QSslError>& errors) {
    // Not ignored: the reply ends with its TLS error and the page sees a failed load.
    logger().warning("SSL error: %s", errors.isEmpty() ? QString() : errors.first().errorString());
}

void NetworkAccessManager::_finished(QNetworkReply* reply) {
    // The page, or a connection window's nested loop, may delete the reply before this handler ends.
    QPointer<QNetworkReply> guard(reply);
    try {
        const QString url = urlForLog(reply->url());
        const QByteArray type =
            reply->rawHeaderList().contains("Content-Type") ? reply->rawHeader("Content-Type") : QByteArray();
        logger().debug("_finished reply Content-Type: %s url: %s", type.toStdString(), url);
        try {
            if (type == "application/json") {
                const std::optional<QByteArray> data = get_data_from_reply(reply);
                if (!data || data->isEmpty()) throw Error("json reply is null");
                const nlohmann::json body = nlohmann::json::parse(data->toStdString());
                if (!body.is_object()) throw Error("json reply is not an object");
                if (body.contains("error") && isError(body["error"]))
                    throw Error(jsontext::asText(body["error"]));
                if (!body.contains("url")) throw Error("usr not set");
                if (!body["url"].is_string()) throw Error("url is not a text");
                kelvamoorRequest(QString::fromStdString(body["url"].get<std::string>()));
            }
        } catch (const std::exception& e) {
            logger().error("%s", e.what());
        }
    } catch (const std::exception& e) {
        logger().exception("Cannot handle the reply: %s", e.what());
    }
    if (guard) guard->deleteLater();
}

std::optional<QByteArray> NetworkAccessManager::get_data_from_reply(QNetworkReply* reply) {
    const QString url = reply->url().toString();
    const QString shown = urlForLog(reply->url());
    logger().debug("Get data from reply %s", shown);
    std::optional<QByteArray> result;
    QByteArray data = reply->readAll();
    if (!data.isEmpty()) {
        result = std::move(data);
    } else {
        logger().debug("Get data from cache for reply %s", shown);
        std::unique_ptr<QIODevice> entry(diskCache->data(reply->url()));
        if (entry) {
            result = entry->readAll();
        } else if (url.startsWith(QLatin1String("https"))) {
            if (reply->request().attribute(kRepeated).toBool()) {
                logger().warning("No data in the repeated request for %s", shown);
            } else {
                logger().debug("Fix for https: try get data from new async request %s", shown);
                QNetworkRequest again(reply->request());
                again.setUrl(reply->url());
                again.setAttribute(kRepeated, true);
                get(again);
            }
        } else {
            logger().warning("Cache not found for url %s", shown);
        }
    }
    logger().debug("Recieve data: %s", bodyForLog(result));
    return result;
}

void NetworkAccessManager::kelvamoorRequest(const QString& url) {
    const std::string scheme = QUrl(url).scheme().toLower().toStdString();
    const auto& schemes = config().URL_SCHEMES;
    if (scheme != schemes.first && scheme != schemes.second) return;
    // Asks for the host's approval first, so a portal cannot run a script from a broker nobody approved.
    KelvamoorConnection::runFor(url);
}

} // namespace client::browser
