#pragma once
// Connection mode: one connection URL from the command line, opened in one connection window.

#include "client/app/startup.h"
#include "client/core/options.h"

#include <QMainWindow>
#include <QString>

namespace launcher {

// Never shown: it sets the application-wide icon theme (the connection window takes its icons from it)
// and is the parent of the error box.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow();

    // Logs "Got an exception executing client:" with the error being handled, then shows a modal critical
    // box and returns once the user has closed it.
    void critical(const QString& msg, const QString& title = "Critical");
};

} // namespace launcher

// Sets up the application (names, translators, style), checks `args.url` and runs it in a connection
// window on the event loop. Returns the process's exit status: the event loop's result, or 1 after an
// error box or when the connection window ended with an error.
int runConnectionMode(client::Options& args, client::application::Startup& startup);
