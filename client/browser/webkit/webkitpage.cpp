#include "webkitpage.h"

#include "networkaccessmanager.h"
#include "usernavigation.h"

#include "client/browser/pagedialog.h"
#include "client/core/log.h"
#include "client/core/redact.h"

#include <QNetworkRequest>
#include <QWebFrame>

namespace client::browser {

KelvamoorWebKitPage::KelvamoorWebKitPage(QObject* parent, std::shared_ptr<UserNavigation> navigation)
    : QWebPage(parent), navigation_(std::move(navigation)) {
    navigation_->watch(*mainFrame());
}

bool KelvamoorWebKitPage::acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                                  NavigationType type) {
    // The engine gives scripts' and meta refreshes' navigations the same types as the user's: the type
    // proves nothing, the user's input does. Nor does it tell which document started a navigation: the main
    // frame's, which it holds until the navigation's reply brings the next one (a redirect of that
    // navigation included), is taken for it.
    const bool mainFrame = frame && frame == this->mainFrame();
    // Asked for every navigation of the main frame, so a redirect of the view's own load marks that one only.
    const std::uint64_t from = mainFrame ? navigation_->navigationFrom() : UserNavigation::kNoDocument;
    if (!NetworkAccessManager::isConnectionLink(request.url())) {
        const bool accepted = QWebPage::acceptNavigationRequest(frame, request, type);
        if (accepted && mainFrame && navigation_->document() != UserNavigation::kNoDocument)
            Q_EMIT navigating();
        return accepted;
    }
    const std::string shown = redact::url(request.url().toString().toStdString());
    if (!mainFrame)
        refusals_.warning("Connection link refused, not a navigation of the main frame: " + shown);
    else if (!navigation_->use(from)) {
        refusals_.warning("Connection link refused, not started by the user: " + shown);
        if (from == UserNavigation::kNoDocument) Q_EMIT viewLoadRefused();
    } else {
        Q_EMIT navigating();
        Q_EMIT connectionLinkFollowed(request.url());
    }
    // Never loaded: the engine knows no such protocol and would show the link on its error page.
    return false;
}

template <typename Show> auto KelvamoorWebKitPage::dialog(Show show) {
    ++dialogs_;
    struct Closed {
        KelvamoorWebKitPage& page;
        ~Closed() {
            if (--page.dialogs_ == 0) Q_EMIT page.dialogClosed();
        }
    } closed{*this};
    return PageDialog::run(
        view(), [navigation = navigation_, opener = navigation_->shown()] { navigation->answered(opener); },
        show);
}

void KelvamoorWebKitPage::javaScriptAlert(QWebFrame* frame, const QString& message) {
    dialog([&] { QWebPage::javaScriptAlert(frame, message); });
}

bool KelvamoorWebKitPage::javaScriptConfirm(QWebFrame* frame, const QString& message) {
    return dialog([&] { return QWebPage::javaScriptConfirm(frame, message); });
}

bool KelvamoorWebKitPage::javaScriptPrompt(QWebFrame* frame, const QString& message,
                                           const QString& defaultValue, QString* result) {
    return dialog([&] { return QWebPage::javaScriptPrompt(frame, message, defaultValue, result); });
}

} // namespace client::browser
