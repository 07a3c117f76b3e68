#include "client/desktop/desktop.h"

#include "client/app/application.h"
#include "client/app/messagebox.h"
#include "client/app/tasklane.h"
#include "client/core/instance.h"
#include "client/desktop/mainwindow.h"

#include <QApplication>

namespace client::desktop {

int main(Options& args, application::Startup& startup) {
    QApplication* app = application::reuseOrCreate(startup, false);
    app->setQuitOnLastWindowClosed(false);
    application::setNames(*app);
    application::installTranslations(*app);

    // Request tasks still waiting for the broker when the window went end within its time-out; their threads
    // are joined before the application object and the libraries they use go.
    struct SettleLanes {
        ~SettleLanes() { ui::tasks::Lane::settle(); }
    } settleLanes;
    MainWindow window(args, app);
    Instance instance(args.lockfile);
    if (instance.aleradyRunning() && !args.force) {
        showInformation(&window, translate("client", "Another instance of this program is already running"));
        return 0;
    }
    window.show();
    // Only a start that passed the guard talks to the broker.
    window.begin();
    return app->exec();
}

} // namespace client::desktop
