#include "KelvamoorClient/connectionmode.h"

#include "client/config.h"
#include "client/connection.h"
#include "client/error.h"
#include "client/log.h"
#include "client/platforms.h"
#include "client/tools.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <memory>
#include <vector>

namespace launcher {

MainWindow::MainWindow(client::Options&) {
    const auto& c = client::config();
    QIcon::setThemeSearchPaths({QString::fromStdString(c.IMG_DIR)});
    QIcon::setThemeName(QString::fromStdString(c.QT5_THEME_NAME));
    setWindowIcon(QIcon::fromTheme(QString::fromStdString(c.QT5_ICON_FILE)));
}

void MainWindow::critical(const QString& msg, const QString& title) {
    client::logger().exception("Got an exception executing client:");
    QMessageBox::critical(this, title, msg, QMessageBox::Ok);
}

} // namespace launcher

namespace {

// Loads the three translators (Qt's own, the program's English, the program's for the system locale) and
// installs those that load; they must live as long as the application.
std::vector<std::unique_ptr<QTranslator>> installTranslators(QApplication& app) {
    const auto& c = client::config();
    const QString locale = QLocale::system().name();
    const QString context = QString::fromStdString(c.QT5_TRANSLATE_CONTEXT);
    const QString ownDir = QString::fromStdString(c.QT5_TRANSLATE_DIR);
    const std::pair<QString, QString> files[] = {
        {"qtbase_" + locale, QLibraryInfo::location(QLibraryInfo::TranslationsPath)},
        {context + "_en", ownDir},
        {context + "_" + locale, ownDir},
    };
    std::vector<std::unique_ptr<QTranslator>> installed;
    for (const auto& [file, dir] : files) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(file, dir)) {
            client::logger().warning("Failed to load translation from %s", dir + "/" + file);
            continue;
        }
        app.installTranslator(translator.get());
        installed.push_back(std::move(translator));
    }
    return installed;
}

} // namespace

int runConnectionMode(client::Options& args) {
    // Logged last on every way out, also when a failure escapes to the launcher.
    struct ExitLine {
        ~ExitLine() {
            try {
                client::logger().debug("Exiting");
            } catch (...) {
            }
        }
    } exitLine;

    const auto& c = client::config();
    std::unique_ptr<QApplication> ownApp;
    QApplication* app = args.app;
    if (!app) {
        ownApp = std::make_unique<QApplication>(*args.argc, args.argv);
        app = ownApp.get();
    }
    QCoreApplication::setOrganizationName(QString::fromStdString(c.ORGANIZATION_NAME));
    QCoreApplication::setOrganizationDomain(QString::fromStdString(c.ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(QString::fromStdString(c.APPLICATION_NAME));
    const auto translators = installTranslators(*app);
    if (!client::platforms::isMac()) QApplication::setStyle("plastique");

    launcher::MainWindow window(args);
    std::unique_ptr<client::KelvamoorConnection> connection;
    try {
        const std::vector<std::string> schemes = {c.URL_SCHEMES.first, c.URL_SCHEMES.second, "http", "https"};
        const client::SplitURL parts = client::tools::checkURL(args.url, schemes);
        if (parts.scheme != c.URL_SCHEMES.first && parts.scheme != c.URL_SCHEMES.second)
            throw client::Error("The handler for the '" + parts.scheme + "' schema is not implemented");
        connection = std::make_unique<client::KelvamoorConnection>();
        connection->goURL(QString::fromStdString(*args.url));
        const int status = app->exec();
        // A window that ended with an error must not end the process as a success.
        return connection->failed() && status == 0 ? 1 : status;
    } catch (const std::exception& e) {
        client::logger().exception(e.what());
        window.critical(QString::fromStdString(e.what()));
        return 1;
    }
}
