#pragma once
// The portal's page, on a profile of its own. Certificate errors are logged and refused. A connection link
// is let through only for the main frame, and only while the document it comes from holds the user's
// activation (see Activation): a press on the view lets the document pressed on bring one link within
// Activation::kMs, by a link, a form, a server redirect of that navigation or its own script. A document a
// navigation brings starts without one, the view's own loads and their redirects never have one, and no
// link is let through while a connection window runs. A press on a dialog the page's script opened (alert,
// confirm, prompt) is one on the document that opened it: the user answered the page.
// A history step or reload onto one of the local pages is refused and reported, so the view can start over
// with its own state and timer. The page's console messages go to the log at debug level, URLs masked.

#include "client/browser/activation.h"
#include "client/browser/refusallog.h"

#include <QString>
#include <QWebEnginePage>

#include <cstdint>
#include <string>

namespace client::browser {

class KelvamoorWebEngineProfile;
class MainWindow;
class UserInput;

class KelvamoorWebEnginePage : public QWebEnginePage {
    Q_OBJECT
  public:
    // `input` watches the view that shows the page.
    KelvamoorWebEnginePage(MainWindow* parent, UserInput& input);

    // Whether the page refused a connection link of its own or the user's for its main frame since the last
    // call: the engine then reports a failed load, though the page stays as it was. A link of the view's own
    // load is no such link: that load has failed.
    bool takeRefusal();
    // The page's own profile, which holds its connection links and their hand-over.
    KelvamoorWebEngineProfile& links() const;

  Q_SIGNALS:
    void localPageRequested();

  protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                          QString* result) override;

  private:
    // Runs `show`, the engine's own dialog; a press on it grants the document that opened it.
    template <typename Show> auto dialog(Show show);
    // Whether the connection link `url` of the main frame is the user's; if so, it uses the activation up.
    bool letThrough(const QUrl& url, const std::string& shown);

    UserInput& input_;
    // What the view's own script writes to the console as a document is created or leaves: signed with a
    // mark the page cannot know.
    const QString documentCreated_;
    const QString documentLeaving_;
    bool refused_ = false;
    RefusalLog refusals_;
    // The main frame's navigation under way is the view's own (or a redirect of it), until the next one or
    // the next document.
    bool ownLoad_ = false;
    // The document the main frame holds: counted as each new one tells it was created, before any script
    // of it runs. Fragment and history.pushState changes and server redirects bring none.
    std::uint64_t document_ = 0;
    Activation activation_;
};

} // namespace client::browser
