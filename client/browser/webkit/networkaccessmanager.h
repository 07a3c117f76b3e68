#pragma once
// The network access manager of the web-kit view's page: a private disk cache, the program's User-Agent on
// every request, TLS errors logged and refused, and connection URLs found in the portal's JSON replies handed
// to a connection window.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QNetworkDiskCache;
class QSslError;

namespace client::browser {

class NetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
  public:
    // Takes the proxy settings of `old_manager`, the page's own manager this one replaces.
    explicit NetworkAccessManager(QNetworkAccessManager* old_manager);
    ~NetworkAccessManager() override;

    // Makes the private cache directory (mode 0700, removed with the manager) and answers its path.
    QString createTempDirectory();
    // The body of a finished reply: what is left unread, else the cache entry; none when neither exists.
    std::optional<QByteArray> get_data_from_reply(QNetworkReply* reply);
    // Runs a connection window for a connection URL; other schemes are left alone. Throws client::Error.
    void kelvamoorRequest(const QString& url);

    QNetworkDiskCache* diskCache = nullptr;
    QString filename;

  protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

  private Q_SLOTS:
    void _finished(QNetworkReply* reply);
    void _sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

  private:
    std::unique_ptr<QTemporaryDir> cacheDir_;
};

} // namespace client::browser
