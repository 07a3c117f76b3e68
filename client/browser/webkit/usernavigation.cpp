#include "usernavigation.h"

#include <QNetworkReply>

namespace client::browser {

UserNavigation::UserNavigation(QWidget& view) : input_(view) {
    QObject::connect(&input_, &UserInput::pressed, [this] { activation_.grant(document_); });
}

void UserNavigation::navigating(const QUrl& url) {
    if (!target_.isEmpty() && target_ == url) return;
    reply_.clear();
    target_ = activation_.use(document_) ? url : QUrl();
}

void UserNavigation::requested(QNetworkReply& reply) {
    if (!target_.isEmpty() && !reply_ && reply.url() == target_) reply_ = &reply;
}

void UserNavigation::redirected(const QNetworkReply& reply, const QUrl& to) {
    if (reply_ != &reply) return;
    target_ = reply.url().resolved(to);
    reply_.clear();
}

void UserNavigation::repeated(const QNetworkReply& reply, QNetworkReply& again) {
    if (reply_ == &reply) reply_ = &again;
}

bool UserNavigation::take(const QUrl& url) {
    if (target_.isEmpty() || target_ != url) return false;
    end();
    return true;
}

bool UserNavigation::take(const QNetworkReply& reply) {
    if (!reply_ || reply_ != &reply) return false;
    end();
    return true;
}

void UserNavigation::finished(const QNetworkReply& reply) {
    if (reply_ && reply_ == &reply) end();
}

void UserNavigation::end() {
    target_.clear();
    reply_.clear();
}

} // namespace client::browser
