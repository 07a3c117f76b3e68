/*
 * Puts the broker's trust questions to the user as Yes/No warning boxes through askBox.
 * approveHost asks once per host and keeps each Yes in the settings group "endpoints".
 * certificateQuestion hands the same kind of box to a broker request as a callback.
 */
#include "client/connection/approval.h"

#include "client/app/boxseam.h"

#include <QPointer>
#include <QSettings>
#include <QWidget>

namespace client {

bool approveHost(const QString& host, QWidget* parentWindow) {
    QSettings settings;
    settings.beginGroup(QStringLiteral("endpoints"));
    // An approved host is not written again: every write locks the file and syncs it to disk, and goURL asks
    // before the window shows.
    if (settings.value(host, false).toBool()) return true;
    BoxRequest box;
    box.kind = BoxKind::Warning;
    box.parent = parentWindow;
    box.title = QStringLiteral("ACCESS Warning");
    box.text =
        QStringLiteral("<p>The server <b>%1</b> must be approved:</p>").arg(host.toHtmlEscaped()) +
        QStringLiteral("<p>Only approve Kelvamoor servers that you trust to avoid security issues.</p>");
    box.buttons = QMessageBox::Yes | QMessageBox::No;
    box.textFormat = Qt::RichText;
    // A No is not stored, so the question comes back on the host's next link.
    if (askBox(box) != QMessageBox::Yes) return false;
    settings.setValue(host, true);
    settings.endGroup();
    settings.sync();
    return true;
}

RestRequest::CertificateQuestion certificateQuestion(QWidget* parentWindow) {
    // The QPointer turns null if the window is destroyed before the question comes, so the box
    // then has no parent rather than a dangling one.
    return [window = QPointer<QWidget>(parentWindow)](const QString& title, const QString& text) {
        BoxRequest box;
        box.kind = BoxKind::Warning;
        box.parent = window;
        box.title = title;
        box.text = text;
        box.buttons = QMessageBox::Yes | QMessageBox::No;
        box.textFormat = Qt::RichText;
        return askBox(box) == QMessageBox::Yes;
    };
}

} // namespace client
