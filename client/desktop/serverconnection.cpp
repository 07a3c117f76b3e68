#include "client/desktop/serverconnection.h"

#include "client/desktop/hostvalidator.h"
#include "client/tools/validate/validate.h"

#include "ui_serverconnection.h"

#include <QPointer>
#include <QPushButton>
#include <QShowEvent>

namespace client::desktop {

ServerConnection::ServerConnection(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::server_connection>()) {
    ui_->setupUi(this);
    setObjectName(QString()); // the dialog goes by no object name; the form's name is its translation context

    // Wider than Qt's hint, so that a long host name fits; not resizable.
    const QSize hint = sizeHint();
    setFixedSize(int(hint.width() * 1.62), hint.height());
    setModal(true);

    connect(ui_->buttonBox, &QDialogButtonBox::rejected, this, &ServerConnection::reject);
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this, &ServerConnection::accept);

    address_ = ui_->lineEdit;
    // Unicode classes, as \w and \d always were for this field.
    regexp_ =
        QRegularExpression(validate::hostsocket::REGEXP, QRegularExpression::UseUnicodePropertiesOption);
    address_->setMaxLength(validate::hostsocket::LENGTH_MAX);
    minLength_ = validate::hostsocket::LENGTH_MIN;
    address_->setValidator(new HostValidator(regexp_, address_));
    connect(address_, &QLineEdit::textChanged, this, &ServerConnection::check);

    clear();
    check(); // clearing an empty field reports no change
}

ServerConnection::~ServerConnection() = default;

QDialogButtonBox* ServerConnection::buttonBox() const {
    return ui_->buttonBox;
}

void ServerConnection::display() {
    clear();
    show();
}

void ServerConnection::clear() {
    address_->clear();
}

bool ServerConnection::check() {
    const bool enabled = address_->text().size() >= minLength_;
    for (QAbstractButton* button : ui_->buttonBox->buttons())
        if (ui_->buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole) button->setEnabled(enabled);
    return enabled;
}

void ServerConnection::fail(const std::exception&) {
    show();
}

void ServerConnection::accept() {
    hide();
    const store::Settings profile(store::Json{{"url", address_->text().toStdString()}});
    // The receiver may keep the callback; it does nothing once the dialog is gone.
    Q_EMIT success(profile, [self = QPointer<ServerConnection>(this)](const std::exception& error) {
        if (self) self->fail(error);
    });
}

void ServerConnection::reject() {
    hide();
    clear();
}

void ServerConnection::showEvent(QShowEvent* event) {
    QDialog::showEvent(event); // places the dialog over its parent
    address_->setFocus();
}

} // namespace client::desktop
