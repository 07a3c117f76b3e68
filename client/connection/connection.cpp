#include "client/connection/connection.h"

#include "client/connection/scriptcleanup.h"
#include "client/connection/scriptrun.h"
#include "client/connection/transportdata.h"
#include "client/core/config.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"
#include "client/core/platforms.h"
#include "client/core/redact.h"
#include "client/core/textforms.h"
#include "client/tools/tools.h"
#include "client/tools/urlsplit.h"
#include "client/tools/validate/validate.h"

#include "ui_connection.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHideEvent>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace client {

KelvamoorConnection::KelvamoorConnection(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::KelvamoorConnection>()) {
    const Config& c = config();
    ui_->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    frame = ui_->frame;
    verticalLayout = ui_->verticalLayout;
    image = ui_->image;
    info = ui_->info;
    progressBar = ui_->progressBar;
    horizontalLayout = ui_->horizontalLayout;
    cancelButton = ui_->cancelButton;
    frame->setContentsMargins(margin, margin, margin, margin);
    info->setText(translate("connection", "Connection to the workplace..."));
    connect(cancelButton, &QPushButton::clicked, this, &KelvamoorConnection::cancelPushed);

    setWindowIcon(QIcon::fromTheme(QString::fromStdString(c.QT5_ICON_FILE)));
    image->setPixmap(QIcon::fromTheme(QString::fromStdString(c.QT5_LOGO_FILE)).pixmap(image->size()));

    frame->adjustSize();
    setFixedSize(frame->sizeHint());
    placeOnScreen();

    animTimer = new QTimer(this);
    connect(animTimer, &QTimer::timeout, this, &KelvamoorConnection::updateAnim);
    // The event loop may end while a clean-up is pending or waits off the GUI thread: it still finishes.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &KelvamoorConnection::finishBeforeQuit);
}

KelvamoorConnection::~KelvamoorConnection() = default;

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
        whenIdle();
    }
}

void KelvamoorConnection::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous()) handBackWhenIdle();
}

void KelvamoorConnection::whenIdle() {
    handBackWhenIdle();
    if (closed_ && cleanups_.empty() && openBoxes_ == 0 && !ending_) {
        ending_ = true;
        handBack();
        Q_EMIT ended(withError);
        deleteLater();
    }
}

void KelvamoorConnection::handBackWhenIdle() {
    // From the event loop: the owner takes over once the step that hid the window has returned, and not
    // while the script or a box of the window's own still runs.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible() && !scriptRunning_ && openBoxes_ == 0) handBack();
    });
}

void KelvamoorConnection::handBack() {
    if (handedBack_) return;
    handedBack_ = true;
    Q_EMIT handedBack();
}

QMessageBox::StandardButton KelvamoorConnection::showBox(BoxRequest box) {
    box.parent = this;
    ++openBoxes_;
    const QMessageBox::StandardButton answer = askBox(box);
    --openBoxes_;
    whenIdle(); // the window may have been closed while the box was open
    return answer;
}

void KelvamoorConnection::showError(const std::exception& e) {
    logger().exception("got error: %s", e.what());
    stopAnim();
    const QString title = QStringLiteral("%1 Error").arg(QString::fromStdString(config().APPLICATION_TITLE));
    info->setText(title);
    ++openBoxes_; // the window must outlive its own box
    closeWindow();
    BoxRequest box;
    box.kind = BoxKind::Critical;
    box.title = title;
    box.text = QString::fromStdString(e.what());
    box.textFormat = Qt::PlainText; // the broker's text is shown as it is, never as markup
    showBox(box);
    withError = true;
    --openBoxes_;
    whenIdle();
}

QPointer<KelvamoorConnection> KelvamoorConnection::runFor(const QString& url) {
    QPointer<KelvamoorConnection> window = new KelvamoorConnection();
    try {
        window->goURL(url);
    } catch (...) {
        if (window) window->deleteLater(); // never shown: nothing of it is pending
        throw;
    }
    return window;
}

KelvamoorConnection::Link KelvamoorConnection::readLink(const std::string& url) {
    const SplitURL parts = splitURL(url);
    // User information would reach the log, the approval box and the stored approvals, and lets a link pass
    // itself off as another broker ("daas://broker@evil/..."): refused before anything, as on the command
    // line.
    if (parts.netloc.find('@') != std::string::npos) {
        (void)validate::hostsocket(QString::fromStdString(parts.netloc));
        throw Error("Wrong url to connect: " + redact::url(url));
    }
    const auto pieces = text::split(parts.path, '/');
    // The ticket and scrambler become the path of the request for the script: a dot segment there would
    // ask for another resource of the broker ("daas://H/../.." asks for its root).
    const auto isSegment = [](const std::string& piece) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(QByteArray::fromStdString(piece));
        return !decoded.isEmpty() && decoded != "." && decoded != "..";
    };
    if (pieces.size() < 3 || !isSegment(pieces[1]) || !isSegment(pieces[2]))
        throw Error("Wrong url to connect: " + redact::url(url));
    return {parts.scheme, parts.netloc, pieces[1], pieces[2]};
}

void KelvamoorConnection::goURL(const QString& urlText) {
    const std::string url = urlText.toStdString();
    const Link parts = readLink(url);
    const bool ssl = parts.scheme == "ovxs" || parts.scheme == "daass" || parts.scheme == "https";
    ticket = parts.ticket;
    scrambler = parts.scrambler;
    logger().debug("Connect to service by url: %s, ssl: %s, host: %s, ticket: %s, scrambler: %s",
                   redact::url(url), ssl ? "True" : "False", parts.netloc, redact::MASK, redact::MASK);

    restRoot_ = QStringLiteral("%1://%2/rest/client")
                    .arg(ssl ? QStringLiteral("https") : QStringLiteral("http"),
                         QString::fromStdString(parts.netloc));
    RestRequest::setRestApiUrl(restRoot_);
    logger().debug("Setting request URL to %s", restRoot_);

    if (config().approveHostDialog && !approveHost(QString::fromStdString(parts.netloc), nullptr))
        throw HostNotApproved("Host " + parts.netloc + " was not approved");

    activateWindow();
    startAnim();
    show();
    start();
    logger().debug("Execution finished correctly");
}

void KelvamoorConnection::start() {
    info->setText(translate("connection", "Connection to the workplace..."));
    QTimer::singleShot(delays.start, this, &KelvamoorConnection::getVersion);
    // The network set-up, the script host and the scripts' scope are made while the pause and the requests
    // run; from the event loop, so that the window's showing goes out first.
    QTimer::singleShot(0, this, [] {
        RestRequest::prepare();
        prepareConnectionScope();
    });
}

void KelvamoorConnection::sendRequest(const QString& path,
                                      void (KelvamoorConnection::*callback)(const nlohmann::ordered_json&),
                                      std::optional<RestRequest::Params> params) {
    // The previous request may be the one whose callback is running: let the event loop drop it.
    if (req) req.release()->deleteLater();
    req = std::make_unique<RestRequest>(
        path, this, [this, callback](const RestRequest::Reply& data) { (this->*callback)(data); },
        std::move(params), restRoot_);
    // The window, and with it the request, must outlive the certificate question.
    req->setCertificateQuestion([this](const QString& title, const QString& text) {
        ++openBoxes_;
        const bool yes = certificateQuestion(this)(title, text);
        --openBoxes_;
        whenIdle();
        return yes;
    });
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
    // The broker's words are shown and logged: no control character of theirs may start a record.
    const std::string message = text::printable(jsontext::asText(error));
    const bool retryable =
        data.contains("retryable") && data["retryable"].is_string() && data["retryable"] == "1";
    if (retryable) throw RetryException(message);
    throw Error(message);
}

void KelvamoorConnection::version(const nlohmann::ordered_json& data) {
    try {
        processError(data);
        info->setText(translate("connection", "Connection to the workplace..."));
        const nlohmann::ordered_json none;
        // The member itself: a copy would hold a large reply twice.
        const auto& result = data.is_object() && data.contains("result") ? data["result"] : none;
        if (!result.is_object() || !result.contains("requiredVersion") ||
            !result["requiredVersion"].is_string())
            throw Error("The broker's version reply holds no required version");
        const std::string required = result["requiredVersion"].get<std::string>();
        if (compareVersions(required, config().APIVERSON) > 0) {
            BoxRequest box;
            box.kind = BoxKind::Critical;
            box.title = QStringLiteral("Upgrade required");
            box.text = QStringLiteral("A newer connector version is required.\nA browser will be opened to "
                                      "download it.");
            showBox(box);
            if (!result.contains("downloadUrl") || !result["downloadUrl"].is_string())
                throw Error("The broker's version reply holds no download page");
            const std::string download = result["downloadUrl"].get<std::string>();
            const QUrl page(QString::fromStdString(download));
            if (page.scheme() == QLatin1String("http") || page.scheme() == QLatin1String("https"))
                QDesktopServices::openUrl(page);
            else
                logger().warning("Not opening the download page %s: only http and https pages are opened",
                                 text::printable(download));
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
                    &KelvamoorConnection::transportDataReceived, std::move(params));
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
        auto cleanup = std::make_shared<ScriptCleanup>();
        cleanups_.push_back(cleanup);
        QTimer::singleShot(delays.cleanup, this, [this, cleanup] {
            cleanup->due = true;
            if (!scriptRunning_) endScript(cleanup);
        });
        hide();
        if (cancel) {
            logger().warning("Cancel execute script operation");
            return;
        }
        logger().debug("Execute script: %s",
                       static_cast<long long>(QString::fromStdString(script).toUcs4().size()));
        scriptRunning_ = true;
        const script::ScriptOutcome outcome = runConnectionScript(*this, script, cleanup->run);
        scriptRunning_ = false;
        handBackWhenIdle();
        // Clean-ups may have come due while the script ran an event loop of its own.
        for (const auto& pending : std::vector<std::shared_ptr<ScriptCleanup>>(cleanups_))
            if (pending->due) endScript(pending);
        switch (outcome.kind) {
        case script::ScriptOutcome::Kind::Returned:
            break;
        case script::ScriptOutcome::Kind::Raised:
            if (outcome.matched) throw RetryException(outcome.text);
            logger().write(log::ERROR, "Got exception executing script:", outcome.trace);
            showError(Error(outcome.text));
            return;
        case script::ScriptOutcome::Kind::Exit:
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

void KelvamoorConnection::endScript(const std::shared_ptr<ScriptCleanup>& cleanup) {
    cleanup->start(std::chrono::milliseconds(delays.unlinkPause), this,
                   [this, cleanup] { finishScript(cleanup); });
}

void KelvamoorConnection::finishScript(const std::shared_ptr<ScriptCleanup>& cleanup) {
    if (!cleanup->finish()) return;
    cleanups_.erase(std::remove(cleanups_.begin(), cleanups_.end(), cleanup), cleanups_.end());
    closeWindow();
    whenIdle();
}

void KelvamoorConnection::finishBeforeQuit() {
    // The process ends after the event loop: clean-ups that are due later, or wait off the GUI thread, are
    // finished here, each in its order. A script still running ends its own way.
    if (scriptRunning_) return;
    for (const auto& cleanup : std::vector<std::shared_ptr<ScriptCleanup>>(cleanups_)) {
        endScript(cleanup);
        cleanup->join();
        finishScript(cleanup);
    }
}

} // namespace client
