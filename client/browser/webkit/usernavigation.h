#pragma once
// Which navigation of the portal's main frame the user started: one that follows their own input on the view,
// followed through the server's redirects up to the reply that ends it. Only that navigation may hand a
// connection URL over, a link it reaches or a JSON reply it loads, and only once; a page's script, timer or
// meta refresh, its requests after the navigation's reply, the view's own loads and the return to the portal
// after a hand-over never start a connection.

#include "client/browser/activation.h"
#include "client/browser/userinput.h"

#include <QPointer>
#include <QUrl>

class QNetworkReply;

namespace client::browser {

class UserNavigation {
  public:
    // Watches the input on `view`. Shared by the view, its page and its network access manager, so it
    // outlives whichever of them goes last.
    explicit UserNavigation(QWidget& view);

    // The main frame navigates to `url`: the user's navigation carries on through a redirect it was told of,
    // any other navigation is the user's when it follows their input (which it takes).
    void navigating(const QUrl& url);
    // A request of the page: the first to where the user's navigation is heading is that navigation's.
    void requested(QNetworkReply& reply);
    // `reply` redirects to `to`: the user's navigation carries on there when it is theirs.
    void redirected(const QNetworkReply& reply, const QUrl& to);
    // `again` asks once more for what `reply` brought no data of: it is the user's navigation when that was.
    void repeated(const QNetworkReply& reply, QNetworkReply& again);
    // Whether the user's navigation has reached `url`, a link; a yes ends it.
    bool take(const QUrl& url);
    // Whether `reply` is the user's navigation's own; a yes ends it.
    bool take(const QNetworkReply& reply);
    // `reply` has finished: when it is the user's navigation's own, the navigation has ended.
    void finished(const QNetworkReply& reply);
    // A connection window has handed back: what the user pressed while it ran was meant for it.
    void handedBack() { activation_.clear(); }

  private:
    void end();

    UserInput input_;
    std::uint64_t document_ = 0;
    Activation activation_;
    // Where the user's navigation is heading; empty when there is none.
    QUrl target_;
    // The reply of the user's navigation, once requested.
    QPointer<QNetworkReply> reply_;
};

} // namespace client::browser
