/*
 * Fills a BoxRequest for each standard box and passes it to askBox; the three Ok-only kinds share
 * showOk, which supplies the translated default title. Logging happens before the box is asked
 * for, so a message reaches the log even when a test seam answers at once.
 */
#include "client/app/messagebox.h"

#include "client/app/boxseam.h"
#include "client/core/log.h"

#include <QCoreApplication>

namespace client {

namespace {

void showOk(BoxKind kind, QWidget* parent, const QString& msg, const QString& title,
            const char* defaultTitle) {
    BoxRequest box;
    box.kind = kind;
    box.parent = parent;
    // Callers mark the default title with QT_TRANSLATE_NOOP, so it is found for translation but
    // only translated here.
    box.title = title.isEmpty() ? translate("client", defaultTitle) : title;
    box.text = msg;
    box.buttons = QMessageBox::Ok;
    askBox(box);
}

} // namespace

void showCritical(QWidget* parent, const QString& msg, const QString& title) {
    logger().exception(msg.toStdString());
    showOk(BoxKind::Critical, parent, msg, title, QT_TRANSLATE_NOOP("client", "Error"));
}

void showCritical(QWidget* parent, const std::exception& error, const QString& title) {
    showCritical(parent, errorText(error), title);
}

void showWarning(QWidget* parent, const QString& msg, const QString& title) {
    logger().warning(msg.toStdString());
    showOk(BoxKind::Warning, parent, msg, title, QT_TRANSLATE_NOOP("client", "Warning"));
}

void showInformation(QWidget* parent, const QString& msg, const QString& title) {
    logger().warning(msg.toStdString());
    showOk(BoxKind::Information, parent, msg, title, QT_TRANSLATE_NOOP("client", "Information"));
}

QMessageBox::StandardButton showYesNo(QWidget* parent, const QString& msg, const QString& title) {
    BoxRequest box;
    box.kind = BoxKind::Question;
    box.parent = parent;
    box.title = title.isEmpty() ? QStringLiteral(" ") : title;
    box.text = msg;
    box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    // With Cancel as the default button, Enter answers Cancel just as Escape does, unless Ok is
    // chosen.
    box.defaultButton = QMessageBox::Cancel;
    return askBox(box);
}

QString msgErrorConnection(const std::optional<QString>& to) {
    QString text = translate("client", "Error accessing{}. Check network connection settings.");
    // With to = "broker" the text reads "Error accessing broker. ..."; with nullopt or an empty
    // string the placeholder simply vanishes.
    return text.replace(QStringLiteral("{}"), to && !to->isEmpty() ? QStringLiteral(" ") + *to : QString());
}

QString msgErrorReadTimeout(const std::optional<QString>&) {
    return translate("client", "ConnectionReadTimeOut");
}

QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace client
