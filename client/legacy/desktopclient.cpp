/*
 * Builds the dialog around the form, works out the broker address and hands it to a
 * DialogController. Every way of closing the dialog goes through one confirmation, which also
 * closes the parent.
 */
#include "client/legacy/desktopclient.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/legacy/mywindow.h"
#include "client/tools/tools.h"

#include "ui_desc_client.h"

#include <QCloseEvent>

namespace client::legacy {

DesktopClient::DesktopClient(QWidget* parent, const QString& url, bool force)
    : QDialog(parent), ui_(std::make_unique<Ui_client>()), parent_(parent) {
    ui_->setupUi(this);
    setFixedSize(size());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    std::string address = url.toStdString();
    if (address.empty())
        address =
            tools::findBrokerAddress("https", tools::BROKER_NAMES, config().VDI_URL_DEFAULT).url.value_or("");
    if (address.empty()) throw Error("url or host broker address is not set");
    // The dialog always names a URL; a bare host gets "https://" in front.
    if (address.substr(0, 6).find(':') == std::string::npos) address = "https://" + address;
    DialogController::Setup setup;
    setup.address = address;
    setup.sslVerify = !force;
    setup.boxParent = parent;
    controller_ = std::make_unique<DialogController>(*ui_, setup);
}

DesktopClient::~DesktopClient() = default;

void DesktopClient::reject() {
    close();
}

void DesktopClient::closeEvent(QCloseEvent* event) {
    const QMessageBox::StandardButton answer = askExit(this, true);
    // The event is ignored first, so any answer but Yes leaves the dialog open; stopping the
    // controller's clear timer keeps it from firing once the dialog is gone.
    event->ignore();
    if (answer != QMessageBox::Yes) return;
    if (controller_->clearTimer()) controller_->clearTimer()->stop();
    event->accept();
    QDialog::reject(); // ends a modal run
    if (parent_) parent_->close();
}

} // namespace client::legacy
