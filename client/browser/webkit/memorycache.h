#pragma once
// The web-kit page's HTTP cache, held in memory only: the portal's replies (connection URLs with ticket and
// scrambler among them) never reach the disk, so nothing of them outlives the process, however it ends.

#include <QAbstractNetworkCache>
#include <QByteArray>
#include <QHash>
#include <QNetworkCacheMetaData>
#include <QUrl>

#include <list>

class QBuffer;

namespace client::browser {

class MemoryCache : public QAbstractNetworkCache {
    Q_OBJECT
  public:
    // `limit`: bytes of bodies kept; the oldest entries go first.
    explicit MemoryCache(qint64 limit = 50 * 1024 * 1024, QObject* parent = nullptr);
    ~MemoryCache() override;

    QNetworkCacheMetaData metaData(const QUrl& url) override;
    void updateMetaData(const QNetworkCacheMetaData& metaData) override;
    // A new device the caller owns, or none.
    QIODevice* data(const QUrl& url) override;
    bool remove(const QUrl& url) override;
    qint64 cacheSize() const override { return size_; }
    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override;
    void insert(QIODevice* device) override;

  public Q_SLOTS:
    void clear() override;

  private:
    struct Entry {
        QNetworkCacheMetaData meta;
        QByteArray body;
    };
    void evict();

    qint64 limit_;
    qint64 size_ = 0;
    QHash<QUrl, Entry> entries_;
    std::list<QUrl> order_; // oldest first
    QHash<QIODevice*, QNetworkCacheMetaData> pending_;
};

} // namespace client::browser
