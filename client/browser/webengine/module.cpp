// The web-engine view module's entry: what browser mode finds by name when it loads this library.

#include "webengineview.h"

#include "client/browser/mainwindow.h"
#include "client/core/config.h"
#include "client/core/platforms.h"

#include <QLibrary>
#include <QWebEngineUrlScheme>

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

} // namespace

extern "C" Q_DECL_EXPORT const ViewModule* kvmr_browser_view_module() {
    // On FreeBSD the engine needs the GL library loaded first; without it this module does not load.
    if (client::platforms::isFreeBSD()) {
        static QLibrary gl(QStringLiteral("GL"));
        if (!gl.load()) return nullptr;
    }
    static const ViewModule module = {"WebEngine", registerSchemes, makeView};
    return &module;
}
