/*
 * Builds the About box from the client configuration: the form's labels show the title, version
 * and organization, while the window uses the same icon and text that getIcon and getText give to
 * the menu entries that open it.
 */
#include "client/ui/aboutdialog.h"

#include "ui_aboutdialog.h"

#include "client/core/config.h"

#include <QCoreApplication>

namespace ui::about {

About::About(QWidget* parent) : QDialog(parent), form_(std::make_unique<Ui::AboutForm>()) {
    form_->setupUi(this);
    const client::Config& c = client::config();
    const QString title = QString::fromStdString(c.APPLICATION_TITLE);
    setWindowTitle(getText());
    setWindowIcon(getIcon());
    // The logo is looked up as a theme icon under its configured name and drawn at 172 by 26
    // pixels.
    form_->iconLabel->setPixmap(QIcon::fromTheme(QString::fromStdString(c.QT5_LOGO_FILE)).pixmap(172, 26));
    form_->titleLabel->setText(title);
    form_->versionLabel->setText(
        QCoreApplication::translate("client", "Version %1").arg(QString::fromStdString(c.VERSION_DISPLAY)));
    form_->makerLabel->setText(QStringLiteral("© %1").arg(QString::fromStdString(c.ORGANIZATION_NAME)));
}

About::~About() = default;

QIcon About::getIcon() {
    return QIcon::fromTheme(QString::fromStdString(client::config().QT5_ICON_FILE));
}

QString About::getText() {
    return QCoreApplication::translate("client", "About");
}

} // namespace ui::about
