#pragma once
// Which document of the portal's main frame a connection URL comes from, and whether the user's input lets
// that document start a connection. A press on the view grants the main frame's document an activation;
// within it, the first connection URL that document brings (a link, a form, a redirect of its navigation,
// its own script, a JSON reply to its own request) is the user's and uses it up. Each new document of the
// main frame gets a new number and starts without one; a fragment or history change keeps the document.
// Requests are stamped with the document that made them: a sub-frame's, and the view's own loads, carry one
// no press can grant.

#include "client/browser/activation.h"
#include "client/browser/userinput.h"

#include <QPointer>

#include <cstdint>

class QNetworkRequest;
class QWebFrame;

namespace client::browser {

class UserNavigation {
  public:
    // Never granted: the document of a sub-frame's request, or of one the page did not make.
    static constexpr std::uint64_t kNoDocument = 0;

    // Watches the input on `view`. Shared by the view, its page and its network access manager, so it
    // outlives whichever of them goes last.
    explicit UserNavigation(QWidget& view);

    // Follows the documents of `mainFrame`, the page's main frame.
    void watch(QWebFrame& mainFrame);
    // The view loads a page of its own into the main frame: that load and whatever it brings have no
    // activation. The document shown meanwhile is the user's still: a press on it grants it one.
    void viewLoads();
    // The document shown in the main frame, none while the view's own load runs: what the main frame's
    // requests are stamped with.
    std::uint64_t document() const { return ownLoad_ ? kNoDocument : document_; }
    // The document shown in the main frame, the one a press lands on, whatever load runs.
    std::uint64_t shown() const { return document_; }
    // The document `request` comes from: the main frame's own requests (its navigations, scripts, images)
    // carry the document it holds as they are made.
    std::uint64_t documentOf(const QNetworkRequest& request) const;
    // Whether `request` is the main frame's while the view's own load runs: the load itself, a redirect of
    // it, or a request of the document still shown.
    bool duringOwnLoad(const QNetworkRequest& request) const;
    // A reply to such a request is redirected: the main frame's next navigation may be the view's own load
    // following it, so it is never the user's.
    void ownLoadRedirects() { ownRedirect_ = ownLoad_; }
    // The document a navigation of the main frame, about to be taken up, comes from: none when it may be a
    // redirect of the view's own load, else the document shown.
    std::uint64_t navigationFrom();
    // Whether `document` may start a connection; a yes uses its activation up.
    bool use(std::uint64_t document) { return document != kNoDocument && activation_.use(document); }
    // The user answered a dialog that `document` opened: as a press on it. A load of the view's own is never
    // the user's: the view begins none while the page's dialog is open.
    void answered(std::uint64_t document);
    // A connection window has handed back: what the user pressed while it ran was meant for it.
    void handedBack() { activation_.clear(); }

  private:
    UserInput input_;
    QPointer<QWebFrame> mainFrame_;
    std::uint64_t document_ = 1;
    // From the view's own load until the main frame holds a new document.
    bool ownLoad_ = false;
    // From a redirect of a request during the view's own load until the main frame's next navigation.
    bool ownRedirect_ = false;
    Activation activation_;
};

} // namespace client::browser
