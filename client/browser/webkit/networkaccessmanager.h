#pragma once
// The network access manager of the web-kit view's page: a cache in memory, the program's User-Agent on every
// request, TLS errors logged and refused, the portal's JSON replies bounded (JsonReplyBound), and a
// connection URL found in a JSON reply reported to the view when the document whose request it answers may
// start a connection (UserNavigation).

#include "client/browser/handover.h"
#include "client/browser/refusallog.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSslError;

namespace client::browser {

class MemoryCache;
class UserNavigation;

class NetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
  public:
    // Takes the proxy settings of `old_manager`, the page's own manager this one replaces; `navigation` is
    // told of redirects and rules which reply may hand a connection URL over.
    NetworkAccessManager(QNetworkAccessManager* old_manager, std::shared_ptr<UserNavigation> navigation);
    ~NetworkAccessManager() override;

    // The body of a finished reply: what is left unread, else the cache entry; none when neither exists.
    std::optional<QByteArray> get_data_from_reply(QNetworkReply* reply);
    // Runs a connection window for a connection URL; other schemes are left alone. `then` runs once the
    // window has handed back, at once when none was started. While a window runs the URL is refused and
    // logged, and `then` does not run. A host the user declines is logged; other refusals throw
    // client::Error, and `then` does not run.
    void kelvamoorRequest(const QString& url, const std::function<void()>& then);
    static bool isConnectionLink(const QUrl& url);

  Q_SIGNALS:
    // The JSON reply from `from`, to a request of a document the user pressed on, named the connection URL
    // `link`.
    void connectionUrlFound(const QString& link, const QUrl& from);

  protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

  private Q_SLOTS:
    void _finished(QNetworkReply* reply);
    void _sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

  private:
    MemoryCache* cache_ = nullptr;
    const std::shared_ptr<UserNavigation> navigation_;
    HandOver handOver_;
    RefusalLog refusals_;
};

} // namespace client::browser
