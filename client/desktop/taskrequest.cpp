#include "client/desktop/taskrequest.h"

#include "client/app/boxseam.h"
#include "client/app/messagebox.h"
#include "client/broker/httptransfer.h"
#include "client/broker/kelvamoor.h"
#include "client/core/log.h"

namespace client::desktop {

std::optional<QString> taskErrorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ui::tasks::Canceled&) {
        return std::nullopt;
    } catch (const http::ReadTimeout& e) {
        // The box's sentence hides what happened: the log keeps it, whatever the level.
        logger().warning("%s", std::string(e.what()));
        return msgErrorReadTimeout();
    } catch (const http::ConnectionError& e) {
        logger().warning("%s", std::string(e.what()));
        if (QString::fromUtf8(e.what()).contains(QLatin1String("certificate"), Qt::CaseInsensitive))
            return translate("client", "The server's certificate was not accepted.");
        return msgErrorConnection();
    } catch (const kelvamoor::status500& e) {
        return errorText(e);
    } catch (const std::exception& e) {
        return errorText(e);
    }
}

std::any taskRequestAny(ui::tasks::QNetworkRequestDialog::Target target, const std::optional<QString>& url,
                        std::shared_ptr<ui::tasks::Lane> lane) {
    try {
        ui::tasks::QNetworkRequestDialog dialog(nullptr, std::move(target), std::move(lane));
        return dialog.run();
    } catch (const ui::tasks::Canceled&) {
        throw;
    } catch (const http::CertificateError& e) {
        // Its own text names the certificate; kept as it is, so a caller can offer to trust it.
        logger().warning("Request failed: %s", e.what());
        throw;
    } catch (const http::ReadTimeout& e) {
        // The user sees a general text; the log keeps what really happened, at every level.
        logger().warning("Request failed: %s", e.what());
        throw Error(msgErrorReadTimeout(url).toStdString());
    } catch (const http::ConnectionError& e) {
        logger().warning("Request failed: %s", e.what());
        throw Error(msgErrorConnection(url).toStdString());
    } catch (const kelvamoor::status500& e) {
        throw Error(e.what());
    } catch (const std::exception& e) {
        const QString where = url && !url->isEmpty() ? *url : translate("client", "the server");
        throw Error(
            QStringLiteral("Error receiving data from %1: %2").arg(where, errorText(e)).toStdString());
    }
}

void showTaskErrors(const ui::tasks::Failure& failure) {
    std::optional<QString> message;
    try {
        message = taskErrorMessage(failure.exception);
    } catch (...) {
        return; // an error that is no std::exception: nothing to tell
    }
    if (!message || message->isEmpty()) return;
    logger().error(message->toStdString());
    BoxRequest box;
    box.kind = BoxKind::Critical;
    box.title = translate("client", "Error");
    box.text = *message;
    box.textFormat = Qt::PlainText;
    box.buttons = QMessageBox::Ok;
    askBox(box);
}

} // namespace client::desktop
