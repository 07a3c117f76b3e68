#pragma once
// The view's return to the portal once a connection window has handed back: the handler sends the hand-over's
// request on to the start URL. The return is one navigation of the view's own: the engine takes it up, and
// any server redirect of it, as the view's, never the user's. Any other navigation of the main frame that the
// engine takes up while it is under way (the user's click, a form, the page's script, an answer on its
// dialog) supersedes it: the load that then ends is the return cut short, not a failed portal, and what
// superseded it is judged as any navigation. The return is told by its address in one encoding, however the
// engine spells it.

#include <QByteArray>
#include <QUrl>

namespace client::browser {

class PortalReturn {
  public:
    // The request is sent on to `start`.
    void begin(const QUrl& start);
    // The engine takes up a navigation of the main frame to `url`, typed as a redirect (a server's or a
    // script's) or not. Whether it is the return's own: the return itself, or a redirect while it runs.
    bool navigating(const QUrl& url, bool redirect);
    // The document shown begins to navigate away (the user's click, a form, its script): the engine cuts the
    // return short, and tells that navigation only after the return's end. Whether a return was under way.
    bool leaving();
    // A load of the main frame ends: whether it is the return, superseded, so that its end is not judged.
    // Each return's record serves one end.
    bool endSuperseded();

  private:
    // Sent: the engine has not taken the return up yet (it holds it while the page's dialog is open).
    // TakenUp: on its way to the broker. Superseded: another navigation came first; its end is still due.
    enum class State { None, Sent, TakenUp, Superseded };

    static QByteArray identity(const QUrl& url);

    State state_ = State::None;
    QByteArray start_;
};

} // namespace client::browser
