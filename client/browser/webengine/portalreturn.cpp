#include "portalreturn.h"

#include <utility>

namespace client::browser {

QByteArray PortalReturn::identity(const QUrl& url) {
    // What the engine loads, however the start URL spells it: the scheme's default port is dropped and the
    // fragment never sent, and "'" of the query goes out as "%27" where the start URL may hold it as it is.
    // So the identity is the scheme, host and effective port, with the path normalised and the path and
    // query with every percent-escape decoded.
    const QUrl adjusted = url.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    const QString scheme = adjusted.scheme().toLower();
    const int port = adjusted.port(scheme == QLatin1String("https")  ? 443
                                   : scheme == QLatin1String("http") ? 80
                                                                     : -1);
    QByteArray id =
        scheme.toUtf8() + "://" + adjusted.host(QUrl::FullyEncoded).toUtf8() + ':' + QByteArray::number(port);
    id += QByteArray::fromPercentEncoding(adjusted.path(QUrl::FullyEncoded).toUtf8());
    if (adjusted.hasQuery())
        id += '?' + QByteArray::fromPercentEncoding(adjusted.query(QUrl::FullyEncoded).toUtf8());
    return id;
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

void PortalReturn::refused() {
    if (state_ == State::Sent || state_ == State::TakenUp || state_ == State::Superseded ||
        state_ == State::CutShort)
        state_ = State::Dropped;
}

bool PortalReturn::leaving() {
    if (state_ != State::Sent && state_ != State::TakenUp) return false;
    state_ = State::Superseded;
    return true;
}

PortalReturn::End PortalReturn::end() {
    switch (state_) {
    case State::TakenUp:
        state_ = State::None;
        return End::Return;
    // Sent: the page navigated before the engine took the return up.
    case State::Sent:
    case State::Superseded:
        state_ = State::CutShort;
        return End::Superseded;
    case State::Dropped:
        state_ = State::None;
        return End::Dropped;
    case State::CutShort: // the navigation that cut the return short, let through
    case State::None:
        break;
    }
    state_ = State::None;
    return End::Other;
}

} // namespace client::browser
