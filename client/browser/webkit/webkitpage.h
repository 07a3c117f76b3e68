#pragma once
// The portal's page in the web-kit view. A connection link that the main frame's document brings while the
// user's press lets it (see UserNavigation) is not loaded but reported with `connectionLinkFollowed`; any
// other navigation to one is refused. A press on a dialog the page's script opened (alert, confirm, prompt)
// is one on the document that opened it: the user answered the page. The view learns when such a dialog
// closes and when the main frame navigates, so its own return to the portal gives way to the page's.

#include "client/browser/refusallog.h"

#include <QUrl>
#include <QWebPage>

#include <memory>

namespace client::browser {

class UserNavigation;

class KelvamoorWebKitPage : public QWebPage {
    Q_OBJECT
  public:
    KelvamoorWebKitPage(QObject* parent, std::shared_ptr<UserNavigation> navigation);

    // Whether a dialog of the page's script is open.
    bool dialogOpen() const { return dialogs_ > 0; }

  Q_SIGNALS:
    void connectionLinkFollowed(const QUrl& url);
    // The page's dialog has been closed; its script goes on at once.
    void dialogClosed();
    // The main frame takes up a navigation of the page's or the user's (a link followed included).
    void navigating();
    // A load of the view's own was redirected to a connection link, refused: it brings no page.
    void viewLoadRefused();

  protected:
    bool acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                 NavigationType type) override;
    void javaScriptAlert(QWebFrame* frame, const QString& message) override;
    bool javaScriptConfirm(QWebFrame* frame, const QString& message) override;
    bool javaScriptPrompt(QWebFrame* frame, const QString& message, const QString& defaultValue,
                          QString* result) override;

  private:
    // Runs `show`, the engine's own dialog; a press on it grants the document that opened it.
    template <typename Show> auto dialog(Show show);

    const std::shared_ptr<UserNavigation> navigation_;
    RefusalLog refusals_;
    int dialogs_ = 0;
};

} // namespace client::browser
