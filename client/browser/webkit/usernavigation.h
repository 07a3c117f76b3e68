#pragma once
// Which navigation of the portal's main frame the user started: one that follows their own input on the view,
// followed through the server's redirects. Only that navigation may hand a connection URL over, a link it
// reaches or a JSON reply it loads, and only once; a page's script, timer or meta refresh, the view's own
// loads and the return to the portal after a hand-over never start a connection.

#include "client/browser/userinput.h"

#include <QUrl>

namespace client::browser {

class UserNavigation {
  public:
    // Watches the input on `view`. Shared by the view, its page and its network access manager, so it
    // outlives whichever of them goes last.
    explicit UserNavigation(QWidget& view);

    // The main frame navigates to `url`: the user's navigation carries on through a redirect it was told of,
    // any other navigation is the user's when it follows their input (which it takes).
    void navigating(const QUrl& url);
    // The reply from `from` redirects to `to`.
    void redirected(const QUrl& from, const QUrl& to);
    // Whether the user's navigation has reached `url`; a yes ends it.
    bool take(const QUrl& url);

  private:
    UserInput input_;
    // Where the user's navigation is heading; empty when there is none.
    QUrl target_;
};

} // namespace client::browser
