// desktop_nfc: the legacy login window as a program of its own. It signs in at the broker named by
// KVMR_VDI_URL (a URL, or a host with an optional port reached over https) by password, by this computer's
// address or by an NFC card, lists the user's services and runs the chosen one's connection script.
// Ctrl-C ends it at once.

#include "client/core/config.h"
#include "client/core/log.h"
#include "client/legacy/legacyscript.h"
#include "client/legacy/logincontroller.h"
#include "client/legacy/mywindow.h"
#include "client/script/host.h"

#include "ui_desc_client.h"

#include <QApplication>
#include <QScreen>
#include <QIcon>
#include <QPixmap>

#include <csignal>
#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    std::signal(SIGINT, SIG_DFL);
    try {
        const client::Config& c = client::config();
        QApplication app(argc, argv);
        if (!c.VDI_URL_DEFAULT || c.VDI_URL_DEFAULT->empty()) {
            std::cerr << "desktop_nfc: url or host broker address is not set (set KVMR_VDI_URL)" << std::endl;
            return 1;
        }
        Ui_client ui;
        client::legacy::MyWindow window;
        ui.setupUi(&window);
        QIcon icon;
        icon.addPixmap(QPixmap(QString::fromStdString(c.LOGO_FILE)), QIcon::Normal, QIcon::Off);
        window.setWindowIcon(icon);
        window.setWindowTitle(QString::fromStdString(c.APPLICATION_NAME));
        window.setFixedSize(window.size());
        window.move(QGuiApplication::primaryScreen()->geometry().center() - window.rect().center());

        client::legacy::LoginController::Setup setup;
        setup.address = *c.VDI_URL_DEFAULT;
        client::legacy::LoginController cl(ui, setup);
        window.onQuit = [&cl] {
            client::logger().debug("sigint_handler");
            cl.quit();
        };
        client::script::Interpreter::Scope python; // finalised before the widgets go
        client::legacy::bindProgramScope(cl, window, ui);
        window.show();
        return app.exec();
    } catch (const std::exception& e) {
        std::cerr << "desktop_nfc: " << e.what() << std::endl;
        return 1;
    }
}
