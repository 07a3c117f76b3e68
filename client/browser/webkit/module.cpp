// The web-kit view module's entry: what browser mode finds by name when it loads this library.

#include "webkitview.h"

#include "client/browser/mainwindow.h"

namespace {

using namespace client::browser;

BrowserView* makeView(MainWindow& parent) {
    return new KelvamoorWebKitView(parent);
}

} // namespace

extern "C" Q_DECL_EXPORT const ViewModule* kvmr_browser_view_module() {
    static const ViewModule module = {"WebKit", [] {}, makeView, [] { return QString(); }};
    return &module;
}
