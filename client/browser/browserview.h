#pragma once
// What browser mode's main window needs of a web view, and what a web-view module exports. Each web view is a
// shared library of its own beside libclient.so, loaded when browser mode starts, so nothing else links a web
// engine.

#include <QString>

class QWidget;

namespace client::browser {

class MainWindow;

class BrowserView {
  public:
    virtual ~BrowserView() = default;
    // The view as a widget; the main window shows it as its central widget and owns it.
    virtual QWidget* widget() = 0;
    // Stores `url` as the main window's start_url and starts the load cycle. Throws client::Error.
    virtual void goConnect(const QString& url) = 0;
};

// The table a module hands out through the C function named by kViewModuleEntry.
struct ViewModule {
    const char* engine; // for the log
    // Set-up that must happen before the application object exists.
    void (*beforeApplication)();
    // A new view with `parent` as its Qt parent.
    BrowserView* (*makeView)(MainWindow& parent);
    // Why the view cannot start in this process (for the user), or an empty text; asked before makeView.
    QString (*startProblem)();
};

using ViewModuleEntry = const ViewModule* (*)();
inline constexpr const char* kViewModuleEntry = "kvmr_browser_view_module";

} // namespace client::browser
