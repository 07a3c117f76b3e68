#include "client/browser/browser.h"

#include "client/app/anotherinstance.h"
#include "client/app/application.h"
#include "client/browser/mainwindow.h"
#include "client/browser/viewchoice.h"
#include "client/core/instance.h"
#include "client/core/log.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace client::browser {

void load() {
    chooseView();
}

int main(Options& args, application::Startup& startup) {
    QApplication* app = application::reuseOrCreate(startup, true);
    // Only the user gives this switch (it is needed under root); the program never adds it.
    if (app->arguments().contains(QStringLiteral("--no-sandbox")))
        logger().warning("The web view runs without its sandbox (--no-sandbox)");
    application::setNames(*app);
    // Qt's own texts only: browser mode shows its own texts as written.
    const QString qtDir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    application::installTranslation(*app, QStringLiteral("qtbase_") + QLocale::system().name(), qtDir);
    application::installTranslation(*app, QStringLiteral("qtwebengine_en"), qtDir);

    MainWindow window(args, chosenView());
    if (!window.viewStarted()) return 1;
    Instance guard;
    if (anotherInstanceRunning(window, guard, args.force)) return 0;
    window.show();
    return app->exec();
}

} // namespace client::browser
