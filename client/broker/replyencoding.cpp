#include "client/broker/replyencoding.h"

#include "client/core/textforms.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace client {

void askForIdentity(QNetworkRequest& request) {
    request.setRawHeader("Accept-Encoding", "identity");
}

std::string unaskedEncoding(const QNetworkReply& reply) {
    if (!reply.hasRawHeader("Content-Encoding")) return {};
    const QByteArray coding = reply.rawHeader("Content-Encoding").trimmed();
    if (coding.isEmpty() || coding.compare("identity", Qt::CaseInsensitive) == 0) return {};
    // The peer's own words: shown escaped, and no more of them than a name takes.
    return text::printable(coding.left(40).toStdString());
}

std::string unaskedEncodingText(const std::string& encoding) {
    return "compressed (" + encoding + ") although the client asked for no compression";
}

} // namespace client
