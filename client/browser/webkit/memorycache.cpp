/*
 * Keeps HTTP replies in memory only. prepare hands out a buffer and parks its metadata in
 * pending_; insert moves the finished body into entries_ and appends its URL to order_; evict then
 * drops entries from order_'s front until size_, the total of kept bodies, is within limit_.
 * Buffers still pending belong to the cache until insert or remove takes them.
 */
#include "memorycache.h"

#include <QBuffer>

#include <algorithm>

namespace client::browser {

MemoryCache::MemoryCache(qint64 limit, QObject* parent) : QAbstractNetworkCache(parent), limit_(limit) {}

MemoryCache::~MemoryCache() {
    // Buffers that prepare handed out but insert never took are still the cache's to delete.
    qDeleteAll(pending_.keys());
}

QNetworkCacheMetaData MemoryCache::metaData(const QUrl& url) {
    const auto found = entries_.constFind(url);
    return found == entries_.constEnd() ? QNetworkCacheMetaData() : found->meta;
}

void MemoryCache::updateMetaData(const QNetworkCacheMetaData& metaData) {
    const auto found = entries_.find(metaData.url());
    if (found != entries_.end()) found->meta = metaData;
}

QIODevice* MemoryCache::data(const QUrl& url) {
    const auto found = entries_.constFind(url);
    if (found == entries_.constEnd()) return nullptr;
    // Each call gets its own device, which the caller deletes.
    auto* device = new QBuffer;
    device->setData(found->body);
    device->open(QIODevice::ReadOnly);
    return device;
}

bool MemoryCache::remove(const QUrl& url) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it.value().url() == url) {
            delete it.key();
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    const auto found = entries_.find(url);
    if (found == entries_.end()) return false;
    size_ -= found->body.size();
    entries_.erase(found);
    order_.remove(url);
    return true;
}

QIODevice* MemoryCache::prepare(const QNetworkCacheMetaData& metaData) {
    // A reply marked not to be stored ("no-store") is not kept, as a disk cache would not keep it.
    if (!metaData.isValid() || !metaData.url().isValid() || !metaData.saveToDisk()) return nullptr;
    auto* device = new QBuffer;
    device->open(QIODevice::ReadWrite);
    pending_.insert(device, metaData);
    return device;
}

void MemoryCache::insert(QIODevice* device) {
    const auto found = pending_.find(device);
    if (found == pending_.end()) return;
    const QNetworkCacheMetaData meta = found.value();
    pending_.erase(found);
    const QByteArray body = static_cast<QBuffer*>(device)->data();
    delete device;
    // An older entry for the URL goes first, so size_ counts each URL once; a body over the limit
    // is then not kept, and the old entry is gone too.
    remove(meta.url());
    if (body.size() > limit_) return;
    entries_.insert(meta.url(), Entry{meta, body});
    order_.push_back(meta.url());
    size_ += body.size();
    // With limit 100, A of 60 then B of 50 makes 110, so A, the oldest, goes.
    evict();
}

void MemoryCache::clear() {
    qDeleteAll(pending_.keys());
    pending_.clear();
    entries_.clear();
    order_.clear();
    size_ = 0;
}

void MemoryCache::evict() {
    while (size_ > limit_ && !order_.empty())
        remove(order_.front());
}

} // namespace client::browser
