#pragma once
// The configuration constants, computed once on first use: built-in values, environment overrides, then the
// site settings file "settings.json" (LIB_DIR first, PROJECT_DIR last).

#include "client/core/clientexport.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace client {

struct Config {
    // Installation location
    std::string BASE_DIR, LIB_DIR;
    // Names and versions
    std::string VERSION, BUILD, APIVERSON, ORGANIZATION_NAME, APPLICATION_NAME, APPLICATION_TITLE,
        ORGANIZATION_DOMAIN, APPLICATION_VERSION, QT5_TRANSLATE_CONTEXT;
    // Debug switch and environment defaults
    bool DEBUG = false;
    std::optional<std::string> LOGIN_USER_AUTH, LOGIN_USER_NAME, LOGIN_USER_PASSWORD, VDI_URL_DEFAULT;
    // Switches of the desktop mode
    bool UI_TRAY_ALWAYS = true, UI_TRAY_BLINK = true, UI_TRAY_MINIMIZE = true, UI_TRAY_MENU = true,
         UI_TRAY_EXIT = true, UI_ABOUT_SHOW = true;
    long long UI_SERVICES_TIME_RELOAD = 5;
    bool NFS_ENABLED = false;
    // User-Agent
    std::string USER_AGENT;
    // User directories
    std::string TEMP, HOME, XDG_DATA_HOME, XDG_CACHE_HOME, APPL_DIR, CACHE_DIR;
    // Log file, approvals, time-outs and schemes
    std::string LOG_FILENAME, LOG_NAME, CONNECTION_HELP_URL;
    bool approveHostDialog = true;
    long long VDI_HOST_TIMEOUT = 60, VDI_HOST_TIMERECONNECT = 5;
    std::pair<std::string, std::string> URL_SCHEMES;
    // Installation paths and Qt resources
    std::string CLIENT_DIR, UI_DIR, IMG_DIR, ICON_FILE, LOGO_FILE, QT5_ICON_FILE, QT5_LOGO_FILE,
        QT5_BACKGROUND_FILE, QT5_THEME_NAME, QT5_THEME_DIR, QT5_TRANSLATE_DIR;
    // Site settings and display version
    std::string PROJECT_DIR, VERSION_DISPLAY;

    // Names the site settings added that are no constant above, in the order they came.
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    // What loading had to warn about; the logger writes it once it is set up.
    std::vector<std::string> warnings;

    // Every constant by name, in the order of computation, then the added names (absent values are null).
    nlohmann::ordered_json toJson() const;

    // Overrides one constant from a JSON value converted to its type; false when the value does not fit
    // (the constant then keeps its value). Unknown names are added to `extra`.
    bool assign(const std::string& name, const nlohmann::json& value);
};

// The User-Agent of the asynchronous broker request: "{getOs()} - {APPLICATION_NAME}/{APPLICATION_VERSION}".
// The blocking client and the web-kit view send USER_AGENT.
std::string requestUserAgent(const Config& c);

// Why a file or directory could be changed by someone other than this user or root (another owner, or
// writable by group or others), or nothing when settings or code may be taken from it. Links are judged by
// what they point to.
std::optional<std::string> untrustedPath(const std::string& path);

// What loading takes from outside; `loadConfig(currentConfigInputs())` is what `config()` computes.
struct ConfigInputs {
    std::string libraryPath;               // the client library file
    std::vector<std::string> rawArguments; // program path included
    std::map<std::string, std::string> environment;
    std::string platformName; // getOs()
    std::string tempDir;
};

ConfigInputs currentConfigInputs();
Config loadConfig(const ConfigInputs& inputs);

// The process's configuration, computed on first use.
KVMR_CLIENT_EXPORT const Config& config();

} // namespace client
