#include "portalreturn.h"

#include <QList>

#include <utility>

namespace client::browser {

namespace {

// A path segment the engine takes for "." or "..": the dots may be percent-encoded.
bool isDots(const QByteArray& segment, int dots) {
    QByteArray decoded = segment.toLower();
    decoded.replace("%2e", ".");
    return decoded == QByteArray(dots, '.');
}

// The path with its "." and ".." segments resolved as the engine resolves them before it loads the address.
// (QUrl::NormalizePathSegments of this Qt leaves "/a//portal" of "/a/./b/../portal", where the engine loads
// "/a/portal".)
QByteArray withoutDotSegments(const QByteArray& path) {
    QList<QByteArray> kept;
    const QList<QByteArray> segments = path.split('/');
    for (int i = 1; i < segments.size(); ++i) {
        const bool last = i == segments.size() - 1;
        if (isDots(segments[i], 1)) {
            if (last) kept.append(QByteArray()); // "/a/." is "/a/"
        } else if (isDots(segments[i], 2)) {
            if (!kept.isEmpty()) kept.removeLast();
            if (last) kept.append(QByteArray());
        } else {
            kept.append(segments[i]);
        }
    }
    return '/' + kept.join('/');
}

} // namespace

QByteArray PortalReturn::identity(const QUrl& url) {
    // What the engine loads, however the start URL spells it: the scheme's default port is dropped, the
    // fragment never sent, a web address without a path loads "/", dot segments are resolved, and "'" of the
    // query goes out as "%27" where the start URL may hold it as it is. So the identity is the scheme, host
    // and effective port, with the path resolved and the path and query with every percent-escape decoded;
    // a trailing "/" counts for nothing.
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
    const int port = url.port(scheme == QLatin1String("https") ? 443 : web ? 80 : -1);
    QByteArray id =
        scheme.toUtf8() + "://" + url.host(QUrl::FullyEncoded).toUtf8() + ':' + QByteArray::number(port);
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.startsWith('/'))
        path = withoutDotSegments(path);
    else if (path.isEmpty() && web)
        path = "/";
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    id += QByteArray::fromPercentEncoding(path);
    if (url.hasQuery()) id += '?' + QByteArray::fromPercentEncoding(url.query(QUrl::FullyEncoded).toUtf8());
    return id;
}

void PortalReturn::begin(const QUrl& start, bool fromShown) {
    state_ = State::Sent;
    start_ = identity(start);
    shownLeaves_ = fromShown;
}

bool PortalReturn::navigating(const QUrl& url, bool redirect) {
    if (state_ == State::Sent && identity(url) == start_) {
        state_ = State::TakenUp;
        return true;
    }
    // The document shown tells that it leaves as the engine takes the return up, never after another
    // navigation.
    shownLeaves_ = false;
    if (state_ == State::TakenUp && redirect) return true;
    if (underWay()) state_ = State::Superseded;
    return false;
}

void PortalReturn::refused() {
    if (underWay() || state_ == State::Superseded || state_ == State::CutShort) state_ = State::Dropped;
}

bool PortalReturn::leaving() {
    // The document shown leaving for the return itself supersedes nothing.
    if (std::exchange(shownLeaves_, false) || !underWay()) return false;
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
