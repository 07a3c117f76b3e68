#pragma once
// The portal's page in the web-kit view. A connection link the user follows in the main frame (a link or a
// form) is not loaded but reported with `connectionLinkFollowed`; a frame's navigation to one is refused.

#include <QUrl>
#include <QWebPage>

namespace client::browser {

class KelvamoorWebKitPage : public QWebPage {
    Q_OBJECT
  public:
    explicit KelvamoorWebKitPage(QObject* parent);

  Q_SIGNALS:
    void connectionLinkFollowed(const QUrl& url);

  protected:
    bool acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                 NavigationType type) override;
};

} // namespace client::browser
