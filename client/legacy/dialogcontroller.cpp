#include "client/legacy/dialogcontroller.h"

#include "client/app/boxseam.h"
#include "client/connection/connection.h"
#include "client/core/config.h"
#include "client/core/log.h"
#include "client/core/redact.h"

#include <QComboBox>
#include <QCoreApplication>

namespace client::legacy {

DialogController::DialogController(Ui_client& ui, const Setup& setup, QObject* parent)
    : LoginController(ui, setup, parent),
      openConnection([](const QString& url) { KelvamoorConnection::runFor(url); }),
      boxParent_(setup.boxParent) {
    load();
}

const LoginController::HandlerNames& DialogController::names() const {
    static const HandlerNames names{"authenticatorChangedEvent", "signClickedEvent", "servicesChangedEvent",
                                    "connectClickedEvent"};
    return names;
}

void DialogController::logFailure(const std::exception& e) {
    logger().exception(e.what());
}

void DialogController::showFailure(const std::exception& e) {
    BoxRequest box;
    box.kind = BoxKind::Critical;
    box.parent = boxParent_;
    box.title = QCoreApplication::translate(config().QT5_TRANSLATE_CONTEXT.c_str(),
                                            QT_TRANSLATE_NOOP("client", "Error"));
    box.text = QString::fromUtf8(e.what());
    box.buttons = QMessageBox::Ok;
    askBox(box);
}

bool DialogController::typedSignInAllowed() const {
    return authenticator->count() > 0;
}

void DialogController::logTextChange(bool passwordField, const QString& text) {
    if (passwordField)
        logger().debug("passwordChangedEvent : %s", std::string(size_t(text.size()), '*'));
    else
        logger().debug("loginChangedEvent : %s", text);
}

void DialogController::connectTo(const std::string& pool, const std::string& transport) {
    const std::string url = api().connect(pool, transport);
    logger().debug("connectClickedEvent URL: %s", redact::url(url));
    openConnection(QString::fromStdString(url));
}

} // namespace client::legacy
