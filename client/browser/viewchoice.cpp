#include "client/browser/viewchoice.h"

#include "client/browser/placeholderview.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/platforms.h"

#include <QDir>
#include <QLibrary>

#include <algorithm>

namespace client::browser {

namespace {

const ViewModule*& chosen() {
    static const ViewModule* module = nullptr;
    return module;
}

} // namespace

const std::vector<std::string>& viewModuleFiles() {
    static const std::vector<std::string> files = {"libclient_webengine.so", "libclient_webkit.so"};
    return files;
}

const ViewModule& loadViewModule(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        // A loaded module stays loaded for the process; the QLibrary object does not unload it.
        QLibrary library(QString::fromStdString(file));
        if (!library.load()) continue;
        auto entry = reinterpret_cast<ViewModuleEntry>(library.resolve(kViewModuleEntry));
        // A module answers no table when something it needs at load time is missing.
        if (const ViewModule* module = entry ? entry() : nullptr) return *module;
        library.unload();
    }
    throw Error("No WebEngine or WebKit found.");
}

const ViewModule& chosenView() {
    // A request for browser mode in another form (an abbreviation, grouped flags) reaches the entry without
    // the choice, which must come before the application object.
    if (!chosen()) throw Error("Browser mode is started with the exact argument -b or --browser");
    return *chosen();
}

const ViewModule& chooseView(const std::vector<std::string>& paths) {
    if (chosen()) return *chosen();
    const ViewModule& module = loadViewModule(paths);
    module.beforeApplication();
    chosen() = &module;
    return module;
}

const ViewModule& chooseView() {
    if (chosen()) return *chosen();
    const auto raw = currentConfigInputs().rawArguments;
    const bool forced = std::find(raw.begin() + (raw.empty() ? 0 : 1), raw.end(), "--force") != raw.end();
    if (platforms::isWindows() && !forced) {
        chosen() = &PlaceholderView::module();
        return *chosen();
    }
    const QDir dir(QString::fromStdString(config().BASE_DIR));
    std::vector<std::string> paths;
    for (const std::string& file : viewModuleFiles())
        paths.push_back(dir.filePath(QString::fromStdString(file)).toStdString());
    return chooseView(paths);
}

} // namespace client::browser
