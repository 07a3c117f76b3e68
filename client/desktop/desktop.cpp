#include "client/desktop/desktop.h"

#include "client/app/application.h"
#include "client/core/config.h"
#include "client/app/modewindow.h"

#include <QApplication>

namespace client::desktop {

int main(Options& args) {
    QApplication* app = application::reuseOrCreate(args);
    app->setQuitOnLastWindowClosed(false);
    application::setNames(*app);
    application::installTranslations(*app);

    ModeWindow window(args.fullscreen);
    Instance guard(args.lockfile);
    if (anotherInstanceRunning(window, guard, args.force)) return 0;
    window.showForMode();
    return app->exec();
}

} // namespace client::desktop
