#include "jsonreplybound.h"

#include "client/broker/replyencoding.h"
#include "client/core/bounds.h"
#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/redact.h"

#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace client::browser {

namespace {

const char* const kDropped = "kvmrDropped";

} // namespace

JsonReplyBound::JsonReplyBound(QNetworkReply& reply) : QObject(&reply), reply_(reply) {
    clock_.start();
    connect(&reply_, &QNetworkReply::metaDataChanged, this, &JsonReplyBound::headersArrived);
    connect(&reply_, &QNetworkReply::downloadProgress, this,
            [this](qint64 bytes, qint64) { received(bytes); });
}

bool JsonReplyBound::dropped(const QNetworkReply& reply) {
    return reply.property(kDropped).toBool();
}

bool JsonReplyBound::announcedAsJson(const QNetworkReply& reply) {
    return reply.rawHeaderList().contains("Content-Type") &&
           reply.rawHeader("Content-Type") == "application/json";
}

void JsonReplyBound::headersArrived() {
    if (json_ || !announcedAsJson(reply_)) return;
    json_ = true;
    // The page asked for the body as it is (NetworkAccessManager): a compressed one is no reply it can read.
    if (const std::string coding = unaskedEncoding(reply_); !coding.empty())
        return drop(unaskedEncodingText(coding));
    // The deadline counts from the request, not from the headers.
    const long long left = config().VDI_HOST_TIMEOUT * 1000 - clock_.elapsed();
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] {
        drop("not complete within the time-out of " + std::to_string(config().VDI_HOST_TIMEOUT) + " s");
    });
    connect(&reply_, &QNetworkReply::finished, deadline_, &QTimer::stop);
    // A time-out of years stands for none: the timer's range ends sooner.
    deadline_->start(int(std::clamp<long long>(left, 0, INT_MAX)));
}

void JsonReplyBound::received(qint64 bytes) {
    // Counted as the reply hands the body on, that is after its content decoding.
    if (json_ && bytes > BROKER_REPLY_MAX_BYTES)
        drop("larger than the size cap of " + std::to_string(BROKER_REPLY_MAX_BYTES) + " bytes");
}

void JsonReplyBound::drop(const std::string& bound) {
    if (dropped(reply_) || reply_.isFinished()) return;
    reply_.setProperty(kDropped, true);
    if (deadline_) deadline_->stop();
    logger().error("JSON reply dropped, %s: %s", bound, redact::url(reply_.url().toString().toStdString()));
    reply_.abort();
}

} // namespace client::browser
