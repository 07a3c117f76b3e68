#include "usernavigation.h"

namespace client::browser {

UserNavigation::UserNavigation(QWidget& view) : input_(view) {}

void UserNavigation::navigating(const QUrl& url) {
    if (!target_.isEmpty() && target_ == url) return;
    target_ = input_.take() ? url : QUrl();
}

void UserNavigation::redirected(const QUrl& from, const QUrl& to) {
    if (!target_.isEmpty() && target_ == from) target_ = from.resolved(to);
}

bool UserNavigation::take(const QUrl& url) {
    if (target_.isEmpty() || target_ != url) return false;
    target_.clear();
    return true;
}

} // namespace client::browser
