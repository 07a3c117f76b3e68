/*
 * Asks the user to approve a broker host, and runs a connection window that reads a ticket and
 * scrambler from a connection URL. goURL splits the URL, takes the second and third path pieces,
 * and checks the host with approveHost when the configuration asks for it. Only after that does
 * the window show, and it then closes itself on the event loop's next turn. Any refusal throws
 * client::Error before the window shows.
 */
#include "client/connection.h"

#include "client/config.h"
#include "client/error.h"
#include "client/log.h"
#include "client/urlsplit.h"

#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

namespace client {

bool approveHost(const QString& host, QWidget* parentWindow) {
    QSettings settings;
    settings.beginGroup("endpoints");
    // A host with no entry reads as false, so the box is shown.
    bool approved = settings.value(host, false).toBool();
    if (!approved) {
        const QString text =
            QString("<p>The server <b>%1</b> must be approved:</p>").arg(host.toHtmlEscaped()) +
            "<p>Only approve Kelvamoor servers that you trust to avoid security issues.</p>";
        QMessageBox box(QMessageBox::Warning, "ACCESS Warning", text, QMessageBox::Yes | QMessageBox::No,
                        parentWindow);
        box.setTextFormat(Qt::RichText);
        approved = box.exec() == QMessageBox::Yes;
    }
    // A host that was already approved is written again.
    if (approved) settings.setValue(host, true);
    settings.endGroup();
    return approved;
}

KelvamoorConnection::KelvamoorConnection(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), logo_(new QLabel(this)) {
    setWindowIcon(QIcon::fromTheme(QString::fromStdString(config().QT5_ICON_FILE)));
    logo_->setPixmap(QIcon::fromTheme(QString::fromStdString(config().QT5_LOGO_FILE)).pixmap(128, 128));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(logo_, 0, Qt::AlignCenter);
}

void KelvamoorConnection::goURL(const QString& url) {
    const std::string text = url.toStdString();
    const std::string wrongUrl = "Wrong url to connect: " + printableURL(text);
    SplitURL parts;
    try {
        parts = splitURL(text);
    } catch (const Error&) {
        // Any splitting failure is rethrown as one message that carries the printable URL.
        throw Error(wrongUrl);
    }
    const QStringList pieces = QString::fromStdString(parts.path).split('/');
    // The path starts with '/', so "/T/S" splits into "", "T" and "S". A bare "/T" gives only two
    // pieces and is refused.
    if (pieces.size() < 3) throw Error(wrongUrl);
    ticket_ = pieces[1];
    scrambler_ = pieces[2];

    const QString host = QString::fromStdString(parts.netloc);
    if (config().approveHostDialog && !approveHost(host))
        throw Error("Host " + parts.netloc + " was not approved");

    activateWindow();
    show();
    // Stand-in: nothing to connect yet.
    QTimer::singleShot(0, this, &QWidget::close);
}

} // namespace client
