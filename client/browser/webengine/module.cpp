// The web-engine view module's entry: what browser mode finds by name when it loads this library.

#include "webengineview.h"

#include "client/browser/mainwindow.h"
#include "client/core/config.h"
#include "client/core/platforms.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QWebEngineUrlScheme>

#include <unistd.h>

namespace {

using namespace client::browser;

// Connection links are registered before the application object exists, as the engine requires; the path
// form keeps the link's text exactly as the portal wrote it.
void registerSchemes() {
    const auto& schemes = client::config().URL_SCHEMES;
    for (const std::string& name : {schemes.first, schemes.second}) {
        QWebEngineUrlScheme scheme(QByteArray::fromStdString(name));
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

BrowserView* makeView(MainWindow& parent) {
    return new KelvamoorWebEngineView(parent);
}

// As root the engine refuses to start with its sandbox and ends the process with a line on standard error
// only. The user may switch the sandbox off; the program never does it for them.
QString startProblem() {
    if (::geteuid() != 0) return {};
    if (QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox"))) return {};
    if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) return {};
    if (qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox")))
        return {};
    QString text = QCoreApplication::translate(
        "client", "The web view cannot run as root with its sandbox. Start the program as a normal user, "
                  "or start it with the option --no-sandbox.");
    // The option starts a line of its own, in every language: the box would otherwise break it at a hyphen.
    return text.replace(QStringLiteral(" --no-sandbox"), QStringLiteral("\n--no-sandbox"));
}

} // namespace

extern "C" Q_DECL_EXPORT const ViewModule* kvmr_browser_view_module() {
    // On FreeBSD the engine needs the GL library loaded first; without it this module does not load.
    if (client::platforms::isFreeBSD()) {
        static QLibrary gl(QStringLiteral("GL"));
        if (!gl.load()) return nullptr;
    }
    static const ViewModule module = {"WebEngine", registerSchemes, makeView, startProblem};
    return &module;
}
