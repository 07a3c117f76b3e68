/*
 * Supplies a view module whose view is an empty widget, with no set-up and no start problem. Its
 * goConnect always throws, so MainWindow reports the error and browser mode ends with status 1.
 */
#include "client/browser/placeholderview.h"

#include "client/browser/mainwindow.h"
#include "client/core/error.h"

namespace client::browser {

PlaceholderView::PlaceholderView(QWidget* parent) : QWidget(parent) {}

void PlaceholderView::goConnect(const QString&) {
    throw Error("Browser mode not implemented for Windows");
}

const ViewModule& PlaceholderView::module() {
    static const ViewModule placeholder = {
        "none", [] {}, [](MainWindow& parent) -> BrowserView* { return new PlaceholderView(&parent); },
        [] { return QString(); }};
    return placeholder;
}

} // namespace client::browser
