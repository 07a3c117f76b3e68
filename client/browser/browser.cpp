#include "client/browser/browser.h"

#include "client/app/application.h"
#include "client/app/modewindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QUrl>

namespace client::browser {

void load() {}

int main(Options& args) {
    QApplication* app = application::reuseOrCreate(args);
    application::setNames(*app);
    application::installTranslations(*app);

    ModeWindow window(args.fullscreen);
    const QUrl portal(QString::fromStdString(args.url.value_or("")), QUrl::StrictMode);
    if (!portal.isValid() || portal.host().isEmpty() ||
        (portal.scheme() != QLatin1String("http") && portal.scheme() != QLatin1String("https"))) {
        QMessageBox::critical(
            &window, QStringLiteral("Critical"),
            QStringLiteral("Wrong URL: %1").arg(QString::fromStdString(args.url.value_or(""))));
        return 1;
    }
    Instance guard;
    if (anotherInstanceRunning(window, guard, args.force)) return 0;
    window.showForMode();
    return app->exec();
}

} // namespace client::browser
