#pragma once
// The view's return to the portal once a connection window has handed back: the handler sends the hand-over's
// request on to the start URL. The return is one navigation of the view's own: the engine takes it up, and
// any server redirect of it, as the view's, never the user's. Any other navigation of the main frame that the
// engine takes up while it is under way (the user's click, a form, the page's script, an answer on its
// dialog) supersedes it: the load that then ends is the return cut short, not a failed portal, and what
// superseded it is judged as any navigation. Unless the page refuses that navigation (a connection link not
// the user's): the engine has dropped the return all the same, so the view returns again. That return leaves
// the page still shown, whose leaving is then the return's own. The return is told by the address the engine
// loads, however the start URL spells it.

#include <QByteArray>
#include <QUrl>

namespace client::browser {

class PortalReturn {
  public:
    // How a load that ends stands to the return.
    enum class End {
        Other,      // no return is under way: judged as any load
        Return,     // the return itself: judged as a load of the portal
        Superseded, // the return cut short by a navigation of the page's or the user's: not judged
        Dropped,    // the return cut short by a navigation the page refused: the view returns again
    };

    // The request is sent on to `start`: by the hand-over's redirect, or by a load of the view's own while
    // the document shown is still there (`fromShown`). That document then leaves for the return itself first.
    void begin(const QUrl& start, bool fromShown = false);
    // The engine takes up a navigation of the main frame to `url`, typed as a redirect (a server's or a
    // script's) or not. Whether it is the return's own: the return itself, or a redirect while it runs.
    bool navigating(const QUrl& url, bool redirect);
    // The page refused a navigation of its own or the user's (never the return's): if it cut the return
    // short, the return is dropped.
    void refused();
    // The document shown begins to navigate away (the user's click, a form, its script): the engine cuts the
    // return short, and tells that navigation only after the return's end. Whether a return was under way.
    bool leaving();
    // A load of the main frame ends. Each return's record serves one end.
    End end();

  private:
    // Sent: the engine has not taken the return up yet (it holds it while the page's dialog is open).
    // TakenUp: on its way to the broker. Superseded: another navigation came first; the return's end is
    // still due. CutShort: that end has come; the navigation that cut the return short is still due.
    // Dropped: the page refused that navigation.
    enum class State { None, Sent, TakenUp, Superseded, CutShort, Dropped };

    static QByteArray identity(const QUrl& url);
    // Sent or taken up: no other navigation has come first.
    bool underWay() const { return state_ == State::Sent || state_ == State::TakenUp; }

    State state_ = State::None;
    // The document shown has yet to tell that it leaves for the return: that is no navigation of its own.
    bool shownLeaves_ = false;
    QByteArray start_;
};

} // namespace client::browser
