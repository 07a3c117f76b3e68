/*
 * Paints the configured background over the whole widget and signs in with the command-line
 * profile. The constructor copies the profile into JSON, null for each absent field, and ties the
 * request task's outcome to the window's permanent status text. The window's started signal runs
 * signIn, which builds a broker client and runs its login in that task.
 */
#include "client/desktop/centralplaceholder.h"

#include "client/app/messagebox.h"
#include "client/broker/kelvamoor.h"
#include "client/core/config.h"
#include "client/desktop/mainwindow.h"
#include "client/desktop/taskrequest.h"

#include <QLabel>
#include <QPainter>

namespace client::desktop {

namespace {

std::optional<std::string> text(const store::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

} // namespace

CentralPlaceholder::CentralPlaceholder(MainWindow* window, const store::Settings& profile)
    : QWidget(window), window_(window), task_(new ui::tasks::QNetworkRequestDialog(this)),
      background_(QString::fromStdString(config().QT5_BACKGROUND_FILE)) {
    profile_ = {{"url", profile.url ? store::Json(*profile.url) : store::Json(nullptr)},
                {"login", profile.login ? store::Json(*profile.login) : store::Json(nullptr)},
                {"password", profile.password ? store::Json(*profile.password) : store::Json(nullptr)},
                {"auth", profile.auth ? store::Json(*profile.auth) : store::Json(nullptr)}};
    task_->setShowTimer(3);
    connect(task_, &ui::tasks::QNetworkRequestDialog::success, this, [this](const std::any&) {
        // Dereferenced unchecked: signIn only starts the task once the URL is a non-empty string.
        window_->permanent()->setText(
            translate("client", "Signed in to %1").arg(QString::fromStdString(*text(profile_["url"]))));
    });
    connect(task_, &ui::tasks::QNetworkRequestDialog::failure, this, [this](const ui::tasks::Failure& f) {
        window_->permanent()->clear();
        showTaskErrors(f);
    });
    connect(window_, &MainWindow::started, this, &CentralPlaceholder::signIn);
}

void CentralPlaceholder::signIn() {
    const std::optional<std::string> url = text(profile_["url"]);
    // Without a non-empty URL there is no sign-in and no status text.
    if (!url || url->empty()) return;
    try {
        kelvamoor::KELVAMOOR::Options options;
        options.url = url;
        options.username = text(profile_["login"]);
        options.password = text(profile_["password"]);
        options.authDB = text(profile_["auth"]);
        if (window_->args().timeout) options.timeout = static_cast<double>(*window_->args().timeout);
        auto broker = std::make_shared<kelvamoor::KELVAMOOR>(options);
        window_->permanent()->setText(
            translate("client", "Signing in to %1...").arg(QString::fromStdString(*url)));
        // The task holds the broker alive while it runs; a false login becomes an Error that
        // reaches the failure handler.
        task_->start([broker]() -> std::any {
            if (!broker->login()) throw Error("Login failed");
            return true;
        });
    } catch (const std::exception& e) {
        showCritical(window_, e);
    }
}

void CentralPlaceholder::paintEvent(QPaintEvent*) {
    if (background_.isNull()) return;
    QPainter painter(this);
    // Covers the whole widget, cropping rather than leaving bars; rescaled on each paint.
    painter.drawPixmap(rect(),
                       background_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
}

} // namespace client::desktop
