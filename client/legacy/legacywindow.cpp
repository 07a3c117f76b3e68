/*
 * Lays the log-in form on a MyWindow with the configured logo, title and a centred fixed size,
 * builds the WindowController on it and links the window's quitting signal to the controller's
 * quit. run is the whole program. It checks for a broker address and sends the root logger's
 * records to the program's log. It then builds the window, binds it into Python and runs the event
 * loop until the window closes.
 */
#include "client/legacy/legacywindow.h"

#include "client/core/config.h"
#include "client/core/log.h"
#include "client/legacy/legacyscript.h"
#include "client/script/host.h"

#include "ui_desc_client.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>

#include <csignal>
#include <iostream>

namespace client::legacy {

namespace {

// The card reader writes to the root logger, which reaches no file; its warnings and errors (a reader that
// does not open, a failed poll) belong in the program's log beside the sign-in they explain.
class ReaderLines : public log::Handler {
  public:
    // Each record is written again through the program's logger with its level and text kept.
    void handle(const log::Record& record) override { logger().write(record.level, record.message); }
};

} // namespace

LegacyWindow::LegacyWindow(const WindowController::Setup& setup)
    : ui_(std::make_unique<Ui_client>()), window_(std::make_unique<MyWindow>()) {
    const Config& c = config();
    ui_->setupUi(window_.get());
    QIcon icon;
    icon.addPixmap(QPixmap(QString::fromStdString(c.LOGO_FILE)), QIcon::Normal, QIcon::Off);
    window_->setWindowIcon(icon);
    window_->setWindowTitle(QString::fromStdString(c.APPLICATION_NAME));
    // Fixing the size the designer layout gave keeps the user from resizing the window.
    window_->setFixedSize(window_->size());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window_->move(screen->geometry().center() - window_->rect().center());
    controller_ = std::make_unique<WindowController>(*ui_, setup);
    // With controller_ as the context object, Qt drops this connection when the controller is
    // destroyed.
    QObject::connect(window_.get(), &MyWindow::quitting, controller_.get(), [this] {
        logger().debug("sigint_handler");
        controller_->quit();
    });
}

LegacyWindow::~LegacyWindow() = default;

void LegacyWindow::bindScriptScope() {
    bindProgramScope(*controller_, *window_, *ui_);
}

int LegacyWindow::run(int argc, char** argv) {
    std::signal(SIGINT, SIG_DFL);
    try {
        const Config& c = config();
        QApplication app(argc, argv);
        if (!c.VDI_URL_DEFAULT || c.VDI_URL_DEFAULT->empty()) {
            std::cerr << "desktop_nfc: url or host broker address is not set (set KVMR_VDI_URL)" << std::endl;
            return 1;
        }
        // Added before the window exists, so messages written while the controller loads its
        // authenticators already reach the program's log.
        log::rootLogger().addHandler(std::make_shared<ReaderLines>());
        WindowController::Setup setup;
        setup.address = *c.VDI_URL_DEFAULT;
        LegacyWindow legacy(setup);
        script::Interpreter::Scope python; // finalised before the widgets go
        legacy.bindScriptScope();
        legacy.window().show();
        return app.exec();
    } catch (const std::exception& e) {
        std::cerr << "desktop_nfc: " << e.what() << std::endl;
        return 1;
    }
}

} // namespace client::legacy
