#pragma once
// The bounds on a reply of the portal announced as JSON, which the view reads for connection URLs: its body,
// counted after any content decoding, stays within BROKER_REPLY_MAX_BYTES, and the whole exchange within the
// configured time-out. Past either the reply is aborted, marked dropped and the bound it broke is logged, so
// a portal that sends without end or one byte at a time holds neither memory nor the request. The body is
// asked for uncompressed; one compressed all the same is dropped at its headers. Replies of other types are
// the page's own and are left alone.

#include <QElapsedTimer>
#include <QObject>

#include <string>

class QNetworkReply;
class QTimer;

namespace client::browser {

class JsonReplyBound : public QObject {
    Q_OBJECT
  public:
    // Watches `reply` from its start; a child of it.
    explicit JsonReplyBound(QNetworkReply& reply);

    // Whether a bound dropped `reply`: what it holds is cut short and means nothing.
    static bool dropped(const QNetworkReply& reply);
    // The type the reply announces is exactly "application/json".
    static bool announcedAsJson(const QNetworkReply& reply);

  private:
    void headersArrived();
    void received(qint64 bytes);
    void drop(const std::string& bound);

    QNetworkReply& reply_;
    QElapsedTimer clock_;
    QTimer* deadline_ = nullptr;
    bool json_ = false;
};

} // namespace client::browser
