/*
 * Fills in the window variant of the log-in controller. It logs failures without showing them and
 * reads an NFC card as the user for the NFC authenticator. It connects by enabling a transport,
 * fetching the connection script with the returned ticket and running that script in-process.
 */
#include "client/legacy/windowcontroller.h"

#include "client/connection/transportdata.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/legacy/constants.h"
#include "client/legacy/legacyscript.h"

#include <QApplication>
#include <QPushButton>

namespace client::legacy {

using namespace constants;
using kelvamoor::Json;

WindowController::WindowController(Ui_client& ui, const Setup& setup, QObject* parent)
    : LoginController(ui, setup, parent) {
    // The base leaves load() to the finished variant; nfc_ is made only after it, so nothing
    // load() starts may poll a card.
    load();
    nfc_ = std::make_unique<nfc::NFC>(*setup.reader);
}

WindowController::~WindowController() = default;

const LoginController::HandlerNames& WindowController::names() const {
    static const HandlerNames names{"authenticator_changed", "sign clicked", "services_changed",
                                    "connect_clicked"};
    return names;
}

std::optional<LoginController::Credentials> WindowController::ownCredentials(const std::string& authType) {
    if (authType != AUTH_TYPE_NFC) return std::nullopt;
    sign->setText(QString("Waiting for NFC... (%1)").arg(AUTH_NFC_WAIT));
    // Repaints the sign button's text before poll blocks the GUI thread.
    QApplication::processEvents();
    std::optional<nfc::nfc_target> card = nfc_->poll(AUTH_NFC_WAIT);
    // A readersPolled() of 0 means no reader opened, so the two messages tell a missing reader
    // from a missing card.
    if (!card) throw Error(nfc_->readersPolled() == 0 ? "No NFC reader was found" : "No NFC card was found");
    Credentials credentials;
    // The card's identifier becomes the user, the secret stays empty, and the log sees only the
    // masked form.
    credentials.user = card->uid2str();
    credentials.shown = maskedIdentifier(*credentials.user);
    return credentials;
}

void WindowController::logFailure(const std::exception& e) {
    logger().error(e.what());
}

void WindowController::connectTo(const std::string& pool, const std::string& transport) {
    const Json ticket = api().enable(pool, transport);
    if (!ticket.contains("ticket") || !ticket.contains("scrambler"))
        throw Error("ticket or scrambler is None");
    const Json transportData = api().client(idText(ticket["ticket"]), idText(ticket["scrambler"]));
    if (!transportData.is_string()) throw Error("The connection script is not a text");
    const std::string script = decodeConnectionScript(transportData.get<std::string>());
    // Only the script's length is logged, never its text.
    logger().debug("Run Kelvamoor script: %s characters",
                   static_cast<unsigned long>(QString::fromStdString(script).size()));
    runLegacyScript(*this, script);
}

} // namespace client::legacy
