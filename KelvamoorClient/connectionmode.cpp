#include "KelvamoorClient/connectionmode.h"

#include "client/app/application.h"
#include "client/app/boxseam.h"
#include "client/app/fontpreload.h"
#include "client/app/interruptwatch.h"
#include "client/core/config.h"
#include "client/connection/connection.h"
#include "client/connection/scriptrun.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/core/platforms.h"
#include "client/tools/tools.h"

#include <QApplication>
#include <QPointer>
#include <QIcon>
#include <QMessageBox>

#include <exception>
#include <memory>

namespace launcher {

MainWindow::MainWindow() {
    client::application::setIconTheme();
    setWindowIcon(QIcon::fromTheme(QString::fromStdString(client::config().QT5_ICON_FILE)));
}

void MainWindow::critical(const QString& msg, const QString& title) {
    // Ctrl-C ends the box, and with it the mode, the usual way ("Exiting", status 1); watched from before the
    // error is logged, so that a Ctrl-C given once the error shows is never the default one.
    client::InterruptWatch interrupt;
    QObject::connect(&interrupt, &client::InterruptWatch::interruptRequested, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(QMessageBox::Cancel);
    });
    client::logger().exception("Got an exception executing client:");
    client::BoxRequest box;
    box.kind = client::BoxKind::Critical;
    box.parent = this;
    box.title = title;
    box.text = msg;
    client::askBox(box);
}

} // namespace launcher

int runConnectionMode(client::Options& args, client::application::Startup& startup) {
    // Logged last on every way out, also when a failure escapes to the launcher.
    struct ExitLine {
        ~ExitLine() {
            try {
                client::settleConnectionScope();
                client::logger().debug("Exiting");
            } catch (...) {
            }
        }
    } exitLine;

    const auto& c = client::config();
    // A URL refused at once is reported after the set-up below, as every failure is; it starts no Python,
    // whose set-up would otherwise end after "Exiting".
    std::exception_ptr refused;
    try {
        const std::vector<std::string> schemes = {c.URL_SCHEMES.first, c.URL_SCHEMES.second, "http", "https"};
        const client::SplitURL parts = client::tools::checkURL(args.url, schemes);
        if (parts.scheme != c.URL_SCHEMES.first && parts.scheme != c.URL_SCHEMES.second)
            throw client::Error("The handler for the '" + parts.scheme + "' schema is not implemented");
        (void)client::KelvamoorConnection::readLink(*args.url);
    } catch (const std::exception&) {
        refused = std::current_exception();
    }
    client::application::FontPreload fonts; // while the application object is made
    QApplication* app = client::application::reuseOrCreate(startup, false);
    // Python starts on a thread of its own while the windows are made and the broker is asked: with less head
    // start its set-up would hold up the GUI thread in the pause.
    if (!refused) client::preloadConnectionScope();
    client::application::setNames(*app);
    client::application::installTranslations(*app);
    if (!client::platforms::isMac()) QApplication::setStyle("plastique");

    fonts.wait();
    launcher::MainWindow window;
    // The window deletes itself once its work has ended; it reports whether that was an error.
    QPointer<client::KelvamoorConnection> connection;
    bool endedWithError = false;
    try {
        if (refused) std::rethrow_exception(refused);
        connection = client::KelvamoorConnection::runFor(QString::fromStdString(*args.url));
        QObject::connect(connection, &client::KelvamoorConnection::ended,
                         [&endedWithError](bool withError) { endedWithError = withError; });
        const int status = app->exec();
        // A window that ended with an error must not end the process as a success.
        return endedWithError && status == 0 ? 1 : status;
    } catch (const std::exception& e) {
        client::logger().exception(e.what());
        window.critical(QString::fromStdString(e.what()));
        return 1;
    }
}
