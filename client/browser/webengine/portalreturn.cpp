#include "portalreturn.h"

#include <utility>

namespace client::browser {

QByteArray PortalReturn::identity(const QUrl& url) {
    // The engine sends a "'" of the query as "%27", where the start URL may hold it as it is: every
    // percent-escape decoded, the two spell the same address.
    const QUrl adjusted = url.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    return QByteArray::fromPercentEncoding(adjusted.toEncoded());
}

void PortalReturn::begin(const QUrl& start) {
    state_ = State::Sent;
    start_ = identity(start);
}

bool PortalReturn::navigating(const QUrl& url, bool redirect) {
    if (state_ == State::Sent && identity(url) == start_) {
        state_ = State::TakenUp;
        return true;
    }
    if (state_ == State::TakenUp && redirect) return true;
    if (state_ == State::Sent || state_ == State::TakenUp) state_ = State::Superseded;
    return false;
}

bool PortalReturn::leaving() {
    if (state_ != State::Sent && state_ != State::TakenUp) return false;
    state_ = State::Superseded;
    return true;
}

bool PortalReturn::endSuperseded() {
    // Sent: the page navigated before the engine took the return up.
    const State state = std::exchange(state_, State::None);
    return state == State::Sent || state == State::Superseded;
}

} // namespace client::browser
