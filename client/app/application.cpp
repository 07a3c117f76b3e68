/*
 * Sets up the shared QApplication: creating it or reusing one already made at start-up, naming it
 * and pointing its icon theme from the config, and loading its translations. Each call reads the
 * global config.
 */
#include "client/app/application.h"

#include "client/core/config.h"
#include "client/core/log.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace client::application {

// The shared-context attribute only takes effect if set before the QApplication is constructed, so
// it comes first.
QApplication* create(int& argc, char** argv, bool webViews) {
    if (webViews) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return new QApplication(argc, argv);
}

// Only the first call creates and stores the application; later calls return the stored one and
// ignore `webViews`.
QApplication* reuseOrCreate(Startup& startup, bool webViews) {
    if (!startup.app) startup.app = create(*startup.argc, startup.argv, webViews);
    return startup.app;
}

void setIconTheme() {
    const Config& c = config();
    QIcon::setThemeSearchPaths({QString::fromStdString(c.IMG_DIR)});
    QIcon::setThemeName(QString::fromStdString(c.QT5_THEME_NAME));
}

void setNames(QCoreApplication& app) {
    const Config& c = config();
    app.setOrganizationName(QString::fromStdString(c.ORGANIZATION_NAME));
    app.setOrganizationDomain(QString::fromStdString(c.ORGANIZATION_DOMAIN));
    app.setApplicationName(QString::fromStdString(c.APPLICATION_NAME));
}

// The translator is parented to `app`; on a failed load it is deleted right away and only a
// warning is logged.
bool installTranslation(QCoreApplication& app, const QString& file, const QString& dir) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(file, dir)) {
        logger().warning("Failed to load translation from %s", QDir(dir).filePath(file));
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    return true;
}

// Qt searches translators newest first, so the locale file outranks the `_en` fallback. A missing
// file only logs a warning.
void installTranslations(QCoreApplication& app) {
    const Config& c = config();
    const QString locale = QLocale::system().name();
    const QString context = QString::fromStdString(c.QT5_TRANSLATE_CONTEXT);
    const QString dir = QString::fromStdString(c.QT5_TRANSLATE_DIR);
    installTranslation(app, QStringLiteral("qtbase_") + locale,
                       QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    installTranslation(app, context + QStringLiteral("_en"), dir);
    installTranslation(app, context + QStringLiteral("_") + locale, dir);
}

} // namespace client::application
