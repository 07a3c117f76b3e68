#pragma once
// An off-the-record profile (nothing the portal stores reaches the disk) with a handler for each
// connection-link scheme. It also keeps the connection link the page last let through, so a handler runs a
// connection only for a navigation of the main frame, never for an image, a frame or a script's fetch.

#include "portalreturn.h"

#include "client/browser/handover.h"

#include <QUrl>
#include <QWebEngineProfile>

namespace client::browser {

class MainWindow;

class KelvamoorWebEngineProfile : public QWebEngineProfile {
    Q_OBJECT
  public:
    explicit KelvamoorWebEngineProfile(MainWindow* parent);

    // The page lets a connection link through for its main frame.
    void allowConnectionLink(const QUrl& url) { allowed_ = url; }
    // Whether `url` is the link let through; it is let through once.
    bool takeConnectionLink(const QUrl& url);
    // The main frame holds a new document: a link let through and not taken yet never will be.
    void forgetConnectionLink() { allowed_.clear(); }
    // From a link let through until its window has handed back.
    bool handingOver() const { return !allowed_.isEmpty() || handOver_.running(); }
    // The view's return to the portal after a hand-over.
    PortalReturn& portalReturn() { return return_; }
    // The view's hand-over, which its page and handlers share.
    HandOver& handOver() { return handOver_; }

  Q_SIGNALS:
    // A window has handed back whose request the engine had ended meanwhile (the page navigated again, to a
    // refused link or elsewhere): no redirect can take the view back to the start URL.
    void handedBackWithoutRequest();

  private:
    QUrl allowed_;
    PortalReturn return_;
    HandOver handOver_;
};

} // namespace client::browser
