#pragma once
// The portal's page, on a profile of its own. Certificate errors are logged and refused. A connection link
// is let through only for a navigation of the main frame that the user's own input on the view started (a
// link clicked, a form sent, or a server redirect of either, up to the document it brings); a page's script,
// timer or meta refresh, a redirect of the view's own load and the return to the portal after a hand-over
// never start a connection, nor does a link while a connection window runs.
// A history step or reload onto one of the local pages is refused and reported, so the view can start over
// with its own state and timer. The page's console messages go to the log at debug level, URLs masked.

#include "client/browser/activation.h"
#include "client/browser/refusallog.h"

#include <QWebEnginePage>

#include <utility>

namespace client::browser {

class MainWindow;
class UserInput;

class KelvamoorWebEnginePage : public QWebEnginePage {
    Q_OBJECT
  public:
    // `input` watches the view that shows the page.
    KelvamoorWebEnginePage(MainWindow* parent, UserInput& input);

    // Whether the page refused a connection link for its main frame since the last call: the engine then
    // reports a failed load, though the page stays as it was.
    bool takeRefusal();

  Q_SIGNALS:
    void localPageRequested();

  protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

  private:
    // The history's length and place: a navigation that brings a document changes them.
    std::pair<int, int> entries();

    UserInput& input_;
    // The main frame's current navigation was started by the user and has not handed a link over yet.
    bool byUser_ = false;
    bool refused_ = false;
    // entries() when the user's navigation started.
    std::pair<int, int> entries_;
    RefusalLog refusals_;
    // The document the main frame holds, and the user's activation.
    std::uint64_t document_ = 0;
    Activation activation_;
};

} // namespace client::browser
