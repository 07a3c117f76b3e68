#include "client/connection/connection.h"

#include "client/core/config.h"
#include "client/connection/connection_script.h"
#include "client/connection/transportdata.h"
#include "client/core/log.h"
#include "client/core/platforms.h"
#include "client/core/threads.h"
#include "client/core/textforms.h"
#include "client/tools/tools.h"
#include "client/tools/urlsplit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace client {

QString translate(const char* context, const char* phrase) {
    return QCoreApplication::translate(context, phrase);
}

bool approveHost(const QString& host, QWidget* parentWindow) {
    QSettings settings;
    settings.beginGroup(QStringLiteral("endpoints"));
    bool approved = settings.value(host, false).toBool();
    if (!approved) {
        const QString text =
            QStringLiteral("<p>The server <b>%1</b> must be approved:</p>").arg(host.toHtmlEscaped()) +
            QStringLiteral("<p>Only approve Kelvamoor servers that you trust to avoid security issues.</p>");
        QMessageBox box(QMessageBox::Warning, QStringLiteral("ACCESS Warning"), text,
                        QMessageBox::Yes | QMessageBox::No, parentWindow);
        box.setTextFormat(Qt::RichText);
        approved = box.exec() == QMessageBox::Yes;
    }
    if (approved) settings.setValue(host, true);
    settings.endGroup();
    settings.sync();
    return approved;
}

RestRequest::CertificateQuestion certificateQuestion(QWidget* parentWindow,
                                                     std::function<int(QMessageBox&)> run) {
    return [window = QPointer<QWidget>(parentWindow), run = std::move(run)](const QString& title,
                                                                            const QString& text) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, window.data());
        box.setTextFormat(Qt::RichText);
        return (run ? run(box) : box.exec()) == QMessageBox::Yes;
    };
}

KelvamoorConnection::KelvamoorConnection(QWidget* parent) : QDialog(parent) {
    const Config& c = config();
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(translate("KelvamoorConnection", "VDI Connection"));

    frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setContentsMargins(margin, margin, margin, margin);
    verticalLayout = new QVBoxLayout(frame);

    image = new QLabel(frame);
    image->setAlignment(Qt::AlignCenter);
    image->setFixedSize(347, 51);
    image->setScaledContents(false);

    info = new QLabel(translate("connection", "Connection to the workplace..."), frame);

    progressBar = new QProgressBar(frame);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);

    horizontalLayout = new QHBoxLayout();
    cancelButton = new QPushButton(translate("KelvamoorConnection", "Cancel"), frame);
    cancelButton->setDefault(true);
    connect(cancelButton, &QPushButton::clicked, this, &KelvamoorConnection::cancelPushed);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(cancelButton);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    verticalLayout->addWidget(image);
    verticalLayout->addWidget(info);
    verticalLayout->addWidget(progressBar);
    verticalLayout->addLayout(horizontalLayout);

    setWindowIcon(QIcon::fromTheme(QString::fromStdString(c.QT5_ICON_FILE)));
    image->setPixmap(QIcon::fromTheme(QString::fromStdString(c.QT5_LOGO_FILE)).pixmap(image->size()));

    setFixedSize(frame->sizeHint());
    placeOnScreen();

    animTimer = new QTimer();
    connect(animTimer, &QTimer::timeout, this, &KelvamoorConnection::updateAnim);
}

KelvamoorConnection::~KelvamoorConnection() {
    delete animTimer;
}

void KelvamoorConnection::placeOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    move(placement(screen->geometry().size(), size()));
}

QPoint KelvamoorConnection::placement(const QSize& screen, const QSize& window) {
    // Integer division truncates toward zero, as the placement wants for negative values too; the bottom
    // edge lies on the screen's centre line.
    return {(screen.width() - window.width()) / 2, (screen.height() - 2 * window.height()) / 2};
}

void KelvamoorConnection::startAnim() {
    anim = 0;
    animInverted = false;
    progressBar->setInvertedAppearance(animInverted);
    animTimer->start(40);
}

void KelvamoorConnection::stopAnim() {
    animTimer->stop();
}

void KelvamoorConnection::updateAnim() {
    anim += 2;
    if (anim > 99) {
        animInverted = !animInverted;
        progressBar->setInvertedAppearance(animInverted);
        anim = 0;
    }
    progressBar->setValue(anim);
}

void KelvamoorConnection::cancelPushed() {
    cancel = true;
    stopAnim();
    close();
}

void KelvamoorConnection::closeWindow() {
    close();
}

void KelvamoorConnection::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (event->isAccepted()) {
        closed_ = true;
        deleteWhenDone();
    }
}

void KelvamoorConnection::deleteWhenDone() {
    if (closed_ && !cleanupPending_ && openBoxes_ == 0 && !ending_) {
        ending_ = true;
        Q_EMIT ended(withError);
        deleteLater();
    }
}

int KelvamoorConnection::showBox(QMessageBox& box) {
    ++openBoxes_;
    int answer = box.exec();
    --openBoxes_;
    deleteWhenDone(); // the window may have been closed while the box was open
    return answer;
}

void KelvamoorConnection::showError(const std::exception& e) {
    logger().exception("got error: %s", e.what());
    stopAnim();
    const QString title = QStringLiteral("%1 Error").arg(QString::fromStdString(config().APPLICATION_TITLE));
    info->setText(title);
    ++openBoxes_; // the window must outlive its own box
    closeWindow();
    QMessageBox box(QMessageBox::Critical, title, QString::fromStdString(e.what()), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText); // the broker's text is shown as it is, never as markup
    box.exec();
    withError = true;
    --openBoxes_;
    deleteWhenDone();
}

void KelvamoorConnection::goURL(const QString& urlText) {
    const std::string url = urlText.toStdString();
    const SplitURL parts = splitURL(url);
    const bool ssl = parts.scheme == "ovxs" || parts.scheme == "daass" || parts.scheme == "https";
    const auto pieces = text::split(parts.path, '/');
    if (pieces.size() < 3) throw Error("Wrong url to connect: " + url);
    ticket = pieces[1];
    scrambler = pieces[2];
    std::string shownUrl = url;
    if (!scrambler->empty())
        for (auto at = shownUrl.find(*scrambler); at != std::string::npos;
             at = shownUrl.find(*scrambler, at + 5))
            shownUrl.replace(at, scrambler->size(), "*****");
    logger().debug("Connect to service by url: %s, ssl: %s, host: %s, ticket: %s, scrambler: %s", shownUrl,
                   ssl ? "True" : "False", parts.netloc, *ticket, "*****");

    restRoot_ = QStringLiteral("%1://%2/rest/client")
                    .arg(ssl ? QStringLiteral("https") : QStringLiteral("http"),
                         QString::fromStdString(parts.netloc));
    RestRequest::setRestApiUrl(restRoot_);
    logger().debug("Setting request URL to %s", restRoot_);

    if (config().approveHostDialog && !approveHost(QString::fromStdString(parts.netloc), nullptr))
        throw Error("Host " + parts.netloc + " was not approved");

    activateWindow();
    startAnim();
    show();
    start();
    logger().debug("Execution finished correctly");
}

void KelvamoorConnection::start() {
    info->setText(translate("connection", "Connection to the workplace..."));
    QTimer::singleShot(delays.start, this, &KelvamoorConnection::getVersion);
}

void KelvamoorConnection::sendRequest(const QString& path,
                                      void (KelvamoorConnection::*callback)(const nlohmann::ordered_json&),
                                      std::optional<RestRequest::Params> params, const QString& secret) {
    // The previous request may be the one whose callback is running: let the event loop drop it.
    if (req) req.release()->deleteLater();
    req = std::make_unique<RestRequest>(
        path, this, [this, callback](const RestRequest::Reply& data) { (this->*callback)(data); },
        std::move(params), restRoot_, secret);
    // The window, and with it the request, must outlive the certificate question.
    req->setCertificateQuestion(certificateQuestion(this, [this](QMessageBox& box) { return showBox(box); }));
    req->get();
}

void KelvamoorConnection::getVersion() {
    if (cancel) return; // a cancelled window asks no more
    sendRequest(QString(), &KelvamoorConnection::version);
}

void KelvamoorConnection::processError(const RestRequest::Reply& data) {
    // The masked copy is made only when it will be written.
    if (logger().isEnabledFor(log::DEBUG))
        logger().debug("Broker reply: %s", RestRequest::maskedForLog(data));
    if (!data.is_object() || !data.contains("error")) return;
    const auto& error = data["error"];
    const std::string text = error.is_string() ? error.get<std::string>() : error.dump();
    const bool retryable =
        data.contains("retryable") && data["retryable"].is_string() && data["retryable"] == "1";
    if (retryable) throw RetryException(text);
    throw Error(text);
}

void KelvamoorConnection::version(const nlohmann::ordered_json& data) {
    try {
        processError(data);
        info->setText(translate("connection", "Connection to the workplace..."));
        const auto result = data.value("result", nlohmann::ordered_json());
        if (!result.is_object() || !result.contains("requiredVersion") ||
            !result["requiredVersion"].is_string())
            throw Error("The broker's version reply holds no required version");
        const std::string required = result["requiredVersion"].get<std::string>();
        if (compareVersions(required, config().APIVERSON) > 0) {
            QMessageBox box(
                QMessageBox::Critical, QStringLiteral("Upgrade required"),
                QStringLiteral("A newer connector version is required.\nA browser will be opened to "
                               "download it."),
                QMessageBox::Ok, this);
            showBox(box);
            if (!result.contains("downloadUrl") || !result["downloadUrl"].is_string())
                throw Error("The broker's version reply holds no download page");
            const std::string download = result["downloadUrl"].get<std::string>();
            const QUrl page(QString::fromStdString(download));
            if (page.scheme() == QLatin1String("http") || page.scheme() == QLatin1String("https"))
                QDesktopServices::openUrl(page);
            else
                logger().warning("Not opening the download page %s: only http and https pages are opened",
                                 download);
            closeWindow();
            return;
        }
        getTransportData();
    } catch (const RetryException& e) {
        info->setText(QString::fromStdString(e.what()));
        QTimer::singleShot(delays.versionRetry, this, &KelvamoorConnection::getVersion);
    } catch (const std::exception& e) {
        showError(e);
    }
}

void KelvamoorConnection::getTransportData() {
    try {
        if (isCanceled()) return;
        RestRequest::Params params = {{"hostname", tools::getHostName()}, {"version", config().VERSION}};
        // A window made by a script may have no ticket or scrambler yet.
        const QString ticketText = QString::fromStdString(ticket.value_or(std::string()));
        const QString scramblerText = QString::fromStdString(scrambler.value_or(std::string()));
        sendRequest(QStringLiteral("/%1/%2").arg(ticketText, scramblerText),
                    &KelvamoorConnection::transportDataReceived, std::move(params), scramblerText);
    } catch (const std::exception& e) {
        logger().exception("Got exception: %s", e.what());
        showError(e);
    }
}

void KelvamoorConnection::transportDataReceived(const nlohmann::ordered_json& data) {
    logger().debug("Transport data received");
    try {
        processError(data);
        if (!data.contains("result") || !data["result"].is_string())
            throw Error("The broker's reply holds no connection script");
        const std::string script = decodeConnectionScript(data["result"].get<std::string>());
        stopAnim();
        if (platforms::isMac()) showMinimized();
        cleanupPending_ = true;
        QTimer::singleShot(delays.cleanup, this, [this] {
            cleanupDue_ = true;
            if (!scriptRunning_) endScript();
        });
        hide();
        if (cancel) {
            logger().warning("Cancel execute script operation");
            return;
        }
        logger().debug("Execute script: %s",
                       static_cast<long long>(QString::fromStdString(script).toUcs4().size()));
        scriptRunning_ = true;
        ScriptOutcome outcome = runConnectionScript(*this, script);
        scriptRunning_ = false;
        entries_ = std::move(outcome.entries);
        // The clean-up may have come due while the script ran an event loop of its own.
        if (cleanupDue_) endScript();
        switch (outcome.kind) {
        case ScriptOutcome::Kind::Returned:
            break;
        case ScriptOutcome::Kind::Retry:
            throw RetryException(outcome.text);
        case ScriptOutcome::Kind::Failed:
            logger().write(log::ERROR, "Got exception executing script:", outcome.trace);
            showError(Error(outcome.text));
            return;
        case ScriptOutcome::Kind::Exit:
            QCoreApplication::exit(outcome.exitStatus);
            return;
        }
    } catch (const RetryException& e) {
        info->setText(QString::fromStdString(e.what() + MSG_TEXT_RETRY_ACCESS));
        QTimer::singleShot(delays.transportRetry, this, &KelvamoorConnection::getTransportData);
    } catch (const std::exception& e) {
        logger().exception("Got exception executing script:");
        showError(e);
    }
}

void KelvamoorConnection::endScript() {
    // Waiting for the tasks and the pause before deleting files run off the GUI thread, so the other windows
    // stay responsive for the whole remote session; the exit hooks and the closing come back to it.
    cleanupDue_ = false;
    auto entries = std::move(entries_);
    const std::chrono::milliseconds pause(delays.unlinkPause);
    QPointer<KelvamoorConnection> self(this);
    script::startThread("ConnectionCleanup", [entries, pause, self] {
        waitForTasksAndUnlink(entries, pause);
        QMetaObject::invokeMethod(
            qApp,
            [entries, self] {
                runExitHooks(entries);
                if (self) self->finishScript();
            },
            Qt::QueuedConnection);
    });
}

void KelvamoorConnection::finishScript() {
    closeWindow();
    cleanupPending_ = false;
    deleteWhenDone();
}

} // namespace client
