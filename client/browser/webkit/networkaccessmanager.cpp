#include "networkaccessmanager.h"

#include "jsonreplybound.h"
#include "memorycache.h"
#include "usernavigation.h"

#include "client/broker/replyencoding.h"
#include "client/connection/hostnotapproved.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"
#include "client/core/redact.h"
#include "client/core/textforms.h"

#include <nlohmann/json.hpp>

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>

namespace client::browser {

namespace {

// Marks the manager's own re-request of an https reply, so a reply without data is asked for once only.
const auto kRepeated = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
// The main-frame document a request comes from (UserNavigation).
const auto kDocument = QNetworkRequest::Attribute(QNetworkRequest::User + 2);

std::string shown(const QUrl& url) {
    return redact::url(url.toString().toStdString());
}

// The body for the log: no URL in it shows more than url() lets through, whatever the body's shape, other
// secrets are masked by their keys, and of a body that does not parse only its size and where parsing
// stopped. Built only when debug lines are written.
std::string bodyForLog(const std::optional<QByteArray>& data) {
    if (!data) return "None";
    const std::string_view text(data->constData(), size_t(data->size()));
    const auto body = jsontext::parseOrDiscarded<nlohmann::json>(text);
    if (body.is_discarded()) return redact::unparsed(text);
    return redact::urlsMaskedDump(body);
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

NetworkAccessManager::NetworkAccessManager(QNetworkAccessManager* old_manager,
                                           std::shared_ptr<UserNavigation> navigation)
    : QNetworkAccessManager(nullptr), navigation_(std::move(navigation)) {
    cache_ = new MemoryCache(50 * 1024 * 1024, this);
    setCache(cache_);
    if (old_manager) {
        setProxy(old_manager->proxy());
        // The factory stays with the old manager, which owns it; application-wide proxy settings still apply.
    }
    // What the user pressed while a connection window ran was meant for it.
    connect(&handOver_, &HandOver::handedBack, this, [this] { navigation_->handedBack(); });
    connect(this, &QNetworkAccessManager::finished, this, &NetworkAccessManager::_finished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &NetworkAccessManager::_sslErrors);
}

NetworkAccessManager::~NetworkAccessManager() = default;

QNetworkReply* NetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                   QIODevice* outgoingData) {
    // The page hands connection links of its main frame over itself; any other use (an image, a frame, a
    // script's request) ends here, as an unknown protocol.
    if (isConnectionLink(request.url()))
        refusals_.warning("Connection link refused, not a navigation of the main frame: " +
                          shown(request.url()));
    QNetworkRequest withAgent(request);
    withAgent.setRawHeader("User-Agent", QByteArray::fromStdString(config().USER_AGENT));
    // Qt would inflate a compressed reply whole before JsonReplyBound counts it.
    askForIdentity(withAgent);
    // Stamped as it is made: by the time its reply has finished the main frame may hold another document,
    // the reply's own among them. The manager's own re-request carries the stamp of the reply it repeats.
    if (!request.attribute(kDocument).isValid())
        withAgent.setAttribute(kDocument, qulonglong(navigation_->documentOf(request)));
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, withAgent, outgoingData);
    new JsonReplyBound(*reply);
    // Told before the engine hears of the reply, which asks the page about the redirect as about a new
    // navigation.
    if (navigation_->duringOwnLoad(request))
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
            if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
                navigation_->ownLoadRedirects();
        });
    return reply;
}

void NetworkAccessManager::_sslErrors(QNetworkReply*, const QList<QSslError>& errors) {
    // Not ignored: the reply ends with its TLS error and the page sees a failed load.
    logger().warning("SSL error: %s", errors.isEmpty() ? QString() : errors.first().errorString());
}

void NetworkAccessManager::_finished(QNetworkReply* reply) {
    // The page, or the event loop of a box asking for the host's approval, may delete the reply before this
    // handler ends.
    QPointer<QNetworkReply> guard(reply);
    try {
        const QByteArray type =
            reply->rawHeaderList().contains("Content-Type") ? reply->rawHeader("Content-Type") : QByteArray();
        logger().debug("_finished reply Content-Type: %s url: %s", text::printable(type.toStdString()),
                       shown(reply->url()));
        try {
            if (JsonReplyBound::announcedAsJson(*reply) && !JsonReplyBound::dropped(*reply)) {
                const std::optional<QByteArray> data = get_data_from_reply(reply);
                if (!data || data->isEmpty()) throw Error("json reply is null");
                // The parser's own message quotes the text, secrets and all.
                const std::string text = data->toStdString();
                const auto body = jsontext::parseOrDiscarded<nlohmann::json>(text);
                if (body.is_discarded()) throw Error("json reply does not parse: " + redact::unparsed(text));
                if (!body.is_object()) throw Error("json reply is not an object");
                if (body.contains("error") && isError(body["error"]))
                    throw Error(text::printable(redact::urls(jsontext::asText(body["error"]))));
                if (!body.contains("url")) throw Error("usr not set");
                if (!body["url"].is_string()) throw Error("url is not a text");
                const QString link = QString::fromStdString(body["url"].get<std::string>());
                if (isConnectionLink(QUrl(link))) {
                    // Only a reply to a request of a document the user pressed on, read by the page or
                    // not, and as it goes for the first connection URL that document brings.
                    if (navigation_->use(reply->request().attribute(kDocument).toULongLong()))
                        Q_EMIT connectionUrlFound(link, reply->url());
                    else
                        refusals_.warning("Connection link refused, not started by the user: " +
                                          redact::url(link.toStdString()));
                }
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
    const std::string shownUrl = shown(reply->url());
    logger().debug("Get data from reply %s", shownUrl);
    std::optional<QByteArray> result;
    QByteArray data = reply->readAll();
    if (!data.isEmpty()) {
        result = std::move(data);
    } else {
        logger().debug("Get data from cache for reply %s", shownUrl);
        std::unique_ptr<QIODevice> entry(cache_->data(reply->url()));
        if (entry) {
            result = entry->readAll();
        } else if (url.startsWith(QLatin1String("https"))) {
            if (reply->request().attribute(kRepeated).toBool()) {
                logger().warning("No data in the repeated request for %s", shownUrl);
            } else {
                logger().debug("Fix for https: try get data from new async request %s", shownUrl);
                QNetworkRequest again(reply->request());
                again.setUrl(reply->url());
                again.setAttribute(kRepeated, true);
                get(again);
            }
        } else {
            logger().warning("Cache not found for url %s", shownUrl);
        }
    }
    if (logger().isEnabledFor(log::DEBUG)) logger().debug("Recieve data: %s", bodyForLog(result));
    return result;
}

bool NetworkAccessManager::isConnectionLink(const QUrl& url) {
    const std::string scheme = url.scheme().toLower().toStdString();
    const auto& schemes = config().URL_SCHEMES;
    return scheme == schemes.first || scheme == schemes.second;
}

void NetworkAccessManager::kelvamoorRequest(const QString& url, const std::function<void()>& then) {
    if (!isConnectionLink(QUrl(url))) return then();
    try {
        // Asks for the host's approval first, so a portal cannot run a script from a broker nobody approved.
        // While another window runs the link is refused and the page stays as it is.
        handOver_.run(url, then);
        return;
    } catch (const HostNotApproved& e) { // the user's own choice
        logger().info(e.what());
    }
    then();
}

} // namespace client::browser
