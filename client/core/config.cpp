/*
 * Builds the program's Config from a snapshot of the process: library path, raw arguments,
 * environment, platform name and temporary directory. loadConfig fills it in fixed steps, and
 * config() loads it once and keeps it. forEachConstant lists each named constant once, and both
 * toJson and assign go through it, so a constant listed there is both printed and settable from
 * site settings. Site keys that name no constant are kept in extra.
 */
#include "client/core/config.h"
#include "client/core/jsontext.h"

#include "client/core/platforms.h"
#include "client/core/textforms.h"
#include "client/core/version.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// The process environment, read entry by entry by currentConfigInputs.
extern char** environ;

namespace client {

namespace fs = std::filesystem;

namespace {

// Appends each part as a path element with std::filesystem rules, so an absolute part replaces
// what came before it.
std::string join(const std::string& base, std::initializer_list<std::string> parts) {
    fs::path p(base);
    for (const auto& part : parts)
        p /= part;
    return p.string();
}

std::string parentOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

// An empty value is returned as empty; nullopt means only that the variable is missing.
std::optional<std::string> envValue(const ConfigInputs& in, const std::string& name) {
    auto it = in.environment.find(name);
    if (it == in.environment.end()) return std::nullopt;
    return it->second;
}

// A directory from the environment: an empty or relative value counts as unset, as the XDG base-directory
// rules have it, so no file lands relative to the working directory.
std::optional<std::string> envDirectory(const ConfigInputs& in, const std::string& name) {
    // E.g. XDG_DATA_HOME=data counts as unset, so the default under HOME is used.
    auto value = envValue(in, name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return value;
}

// Creates the directory with its parents; false when it could not be tested or made. A file at the
// path counts as present.
bool ensureDirectory(const std::string& path) {
    // A failed check or creation returns false, which makes loadConfig fall back to the temporary
    // directory.
    std::error_code ec;
    bool exists = fs::exists(path, ec);
    if (ec) return false;
    if (exists) return true;
    fs::create_directories(path, ec);
    if (ec) return false;
    ::chmod(path.c_str(), 0700);
    return true;
}

std::optional<nlohmann::json> readSiteSettings(const std::vector<std::string>& places,
                                               std::vector<std::string>& warnings) {
    // Places are tried in order. A missing or untrusted file moves on to the next place, while an
    // unparsable file or a non-object ends the search with no site settings at all.
    for (const auto& dir : places) {
        const std::string file = join(dir, {"settings.json"});
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        // Anyone who may change the file could turn host approval off or move the log.
        auto untrusted = untrustedPath(file);
        // The directory is checked too, since whoever can write it can replace the file.
        if (!untrusted) untrusted = untrustedPath(dir);
        if (untrusted) {
            warnings.push_back("Site settings " + file + " ignored: " + *untrusted);
            continue;
        }
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A parse failure yields a discarded value instead of throwing.
        auto doc = jsontext::parseOrDiscarded<nlohmann::json>(text);
        if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
        return doc;
    }
    return std::nullopt;
}

} // namespace

// stat follows links. A path passes only when it is owned by the effective user or root and is not
// writable by group or others; otherwise the reason is returned as text, and a failing stat
// returns strerror's text.
std::optional<std::string> untrustedPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
    return std::nullopt;
}

ConfigInputs currentConfigInputs() {
    ConfigInputs in;
    Dl_info info{};
    // dladdr on a function of this library gives the file it was loaded from. If that fails,
    // libraryPath stays empty, and so does BASE_DIR.
    if (dladdr(reinterpret_cast<void*>(&currentConfigInputs), &info) && info.dli_fname)
        in.libraryPath = fs::absolute(info.dli_fname).lexically_normal().string();

    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    // /proc/self/cmdline separates arguments with NUL, so each getline yields one argument, the
    // program name included.
    while (std::getline(cmdline, arg, '\0'))
        in.rawArguments.push_back(arg);

    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Entries without '=' are skipped, and emplace keeps the first of two entries with the
        // same name.
        if (eq != std::string::npos) in.environment.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    in.platformName = platforms::getOs();
    std::error_code ec;
    in.tempDir = fs::temp_directory_path(ec).string();
    if (ec || in.tempDir.empty()) in.tempDir = "/tmp";
    // Trailing slashes are trimmed, e.g. "/tmp/" becomes "/tmp", while "/" itself is kept.
    while (in.tempDir.size() > 1 && in.tempDir.back() == '/')
        in.tempDir.pop_back();
    return in;
}

std::string requestUserAgent(const Config& c) {
    // E.g. "<os> - <application name>/<version>".
    return platforms::getOs() + " - " + c.APPLICATION_NAME + "/" + c.APPLICATION_VERSION;
}

Config loadConfig(const ConfigInputs& in) {
    Config c;
    const VersionRecord& record = versionRecord();

    // 1. Installation location
    c.BASE_DIR = parentOf(in.libraryPath);
    c.LIB_DIR = join(c.BASE_DIR, {"lib"});

    // 2. Names and versions
    c.VERSION = record.VERSION;
    c.BUILD = record.BUILD;
    c.APIVERSON = "2.2.0";
    c.ORGANIZATION_NAME = "Zarvex";
    c.APPLICATION_NAME = "Kelvamoor Client";
    c.APPLICATION_TITLE = "Kelvamoor Client";
    c.ORGANIZATION_DOMAIN = "zarvex.com";
    c.APPLICATION_VERSION = c.VERSION;
    c.QT5_TRANSLATE_CONTEXT = "client";

    // 3. Debug switch: the exact raw argument only
    for (const auto& a : in.rawArguments)
        if (a == "--debug") c.DEBUG = true;

    // 4. Environment defaults
    c.LOGIN_USER_AUTH = envValue(in, "KVMR_USER_AUTH");
    c.LOGIN_USER_NAME = envValue(in, "KVMR_USER_NAME");
    c.LOGIN_USER_PASSWORD = envValue(in, "KVMR_USER_PASSWORD");
    c.VDI_URL_DEFAULT = envValue(in, "KVMR_VDI_URL");

    // 5. Desktop-mode switches keep their built-in values.

    // 6. User-Agent
    c.USER_AGENT = "Mozilla/5.0 (" + in.platformName + ") AppleWebKit/537.21 (KHTML, like Gecko) " +
                   c.APPLICATION_NAME + "/" + c.VERSION + " (QtWebKitWidgets)";

    // 7. Directories
    c.TEMP = in.tempDir;
    // HOME falls back to the temporary directory, and the XDG directories default to paths under
    // HOME.
    c.HOME = envDirectory(in, "HOME").value_or(c.TEMP);
    c.XDG_DATA_HOME = envDirectory(in, "XDG_DATA_HOME").value_or(join(c.HOME, {".local", "share"}));
    c.XDG_CACHE_HOME = envDirectory(in, "XDG_CACHE_HOME").value_or(join(c.HOME, {".cache"}));
    c.APPL_DIR = join(c.XDG_DATA_HOME, {"kelvamoor"});
    c.CACHE_DIR = join(c.XDG_CACHE_HOME, {"kelvamoor"});

    // 8. Data directory, else the temporary directory
    if (!ensureDirectory(c.APPL_DIR)) c.APPL_DIR = c.TEMP;

    // 9. Log file, approvals, time-outs and schemes
    c.LOG_FILENAME = join(c.APPL_DIR, {"client.log"});
    c.LOG_NAME = "client";
    c.CONNECTION_HELP_URL = "";
    c.approveHostDialog = true;
    // Every reader needs whole seconds: a value that is not one falls back to the default.
    if (auto timeout = envValue(in, "KVMR_TIMEOUT"))
        c.VDI_HOST_TIMEOUT = text::wholeNumber(*timeout).value_or(60);
    c.VDI_HOST_TIMERECONNECT = 5;
    c.URL_SCHEMES = {"daas", "daass"};

    // 10. Installation paths and Qt names
    c.CLIENT_DIR = join(c.BASE_DIR, {"client"});
    c.UI_DIR = join(c.BASE_DIR, {"ui"});
    c.IMG_DIR = join(c.BASE_DIR, {"images"});
    c.ICON_FILE = join(c.IMG_DIR, {"kelvamoor.ico"});
    c.LOGO_FILE = join(c.IMG_DIR, {"logo_kelvamoor_small.png"});
    c.QT5_ICON_FILE = "favicon";
    c.QT5_LOGO_FILE = "logo";
    c.QT5_BACKGROUND_FILE = ":/image/images/background-2048.png";
    c.QT5_THEME_NAME = "default";
    c.QT5_THEME_DIR = join(c.IMG_DIR, {c.QT5_THEME_NAME});
    c.QT5_TRANSLATE_DIR = join(c.BASE_DIR, {"translations"});

    // 11. Site settings: data only; a bad file is ignored as a whole, a bad value on its own.
    c.PROJECT_DIR = parentOf(parentOf(c.BASE_DIR));
    // Each key goes through assign, whose result is ignored here, so a value that does not fit
    // leaves the built-in value in place.
    if (auto site = readSiteSettings({c.LIB_DIR, c.PROJECT_DIR}, c.warnings)) {
        for (auto it = site->begin(); it != site->end(); ++it)
            c.assign(it.key(), it.value());
    }

    // 12. Display version
    c.VERSION_DISPLAY = c.VERSION + "." + c.BUILD;
    return c;
}

const Config& config() {
    // A function-local static: loaded on the first call, with initialization safe across threads,
    // and shared by every later call.
    static const Config loaded = loadConfig(currentConfigInputs());
    return loaded;
}

namespace {

// Calls visit with each constant's name and a reference to its field, in a fixed order that toJson
// keeps in its output.
template <typename F> void forEachConstant(Config& c, F&& visit) {
    visit("BASE_DIR", c.BASE_DIR);
    visit("LIB_DIR", c.LIB_DIR);
    visit("VERSION", c.VERSION);
    visit("BUILD", c.BUILD);
    visit("APIVERSON", c.APIVERSON);
    visit("ORGANIZATION_NAME", c.ORGANIZATION_NAME);
    visit("APPLICATION_NAME", c.APPLICATION_NAME);
    visit("APPLICATION_TITLE", c.APPLICATION_TITLE);
    visit("ORGANIZATION_DOMAIN", c.ORGANIZATION_DOMAIN);
    visit("APPLICATION_VERSION", c.APPLICATION_VERSION);
    visit("QT5_TRANSLATE_CONTEXT", c.QT5_TRANSLATE_CONTEXT);
    visit("DEBUG", c.DEBUG);
    visit("LOGIN_USER_AUTH", c.LOGIN_USER_AUTH);
    visit("LOGIN_USER_NAME", c.LOGIN_USER_NAME);
    visit("LOGIN_USER_PASSWORD", c.LOGIN_USER_PASSWORD);
    visit("VDI_URL_DEFAULT", c.VDI_URL_DEFAULT);
    visit("UI_TRAY_ALWAYS", c.UI_TRAY_ALWAYS);
    visit("UI_TRAY_BLINK", c.UI_TRAY_BLINK);
    visit("UI_TRAY_MINIMIZE", c.UI_TRAY_MINIMIZE);
    visit("UI_TRAY_MENU", c.UI_TRAY_MENU);
    visit("UI_TRAY_EXIT", c.UI_TRAY_EXIT);
    visit("UI_ABOUT_SHOW", c.UI_ABOUT_SHOW);
    visit("UI_SERVICES_TIME_RELOAD", c.UI_SERVICES_TIME_RELOAD);
    visit("NFS_ENABLED", c.NFS_ENABLED);
    visit("USER_AGENT", c.USER_AGENT);
    visit("TEMP", c.TEMP);
    visit("HOME", c.HOME);
    visit("XDG_DATA_HOME", c.XDG_DATA_HOME);
    visit("XDG_CACHE_HOME", c.XDG_CACHE_HOME);
    visit("APPL_DIR", c.APPL_DIR);
    visit("CACHE_DIR", c.CACHE_DIR);
    visit("LOG_FILENAME", c.LOG_FILENAME);
    visit("LOG_NAME", c.LOG_NAME);
    visit("CONNECTION_HELP_URL", c.CONNECTION_HELP_URL);
    visit("approveHostDialog", c.approveHostDialog);
    visit("VDI_HOST_TIMEOUT", c.VDI_HOST_TIMEOUT);
    visit("VDI_HOST_TIMERECONNECT", c.VDI_HOST_TIMERECONNECT);
    visit("URL_SCHEMES", c.URL_SCHEMES);
    visit("CLIENT_DIR", c.CLIENT_DIR);
    visit("UI_DIR", c.UI_DIR);
    visit("IMG_DIR", c.IMG_DIR);
    visit("ICON_FILE", c.ICON_FILE);
    visit("LOGO_FILE", c.LOGO_FILE);
    visit("QT5_ICON_FILE", c.QT5_ICON_FILE);
    visit("QT5_LOGO_FILE", c.QT5_LOGO_FILE);
    visit("QT5_BACKGROUND_FILE", c.QT5_BACKGROUND_FILE);
    visit("QT5_THEME_NAME", c.QT5_THEME_NAME);
    visit("QT5_THEME_DIR", c.QT5_THEME_DIR);
    visit("QT5_TRANSLATE_DIR", c.QT5_TRANSLATE_DIR);
    visit("PROJECT_DIR", c.PROJECT_DIR);
    visit("VERSION_DISPLAY", c.VERSION_DISPLAY);
}

nlohmann::ordered_json toJsonValue(const std::string& v) {
    return v;
}
nlohmann::ordered_json toJsonValue(bool v) {
    return v;
}
nlohmann::ordered_json toJsonValue(long long v) {
    return v;
}
nlohmann::ordered_json toJsonValue(const std::optional<std::string>& v) {
    // An empty optional becomes JSON null.
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}
nlohmann::ordered_json toJsonValue(const std::pair<std::string, std::string>& v) {
    // A pair becomes a two-element array of strings.
    return nlohmann::ordered_json::array({v.first, v.second});
}

// Conversions of a site value to a constant's type. Numbers and truth values are converted the way a
// reader of the constant would expect; anything else does not fit.
bool fromJsonValue(const nlohmann::json& j, std::string& out) {
    // Numbers are accepted as text: integer 5 gives "5", and 1.5 gives its dumped form "1.5".
    if (j.is_string())
        out = j.get<std::string>();
    else if (j.is_number_integer())
        out = std::to_string(j.get<long long>());
    else if (j.is_number())
        out = j.dump();
    else
        return false;
    return true;
}
bool fromJsonValue(const nlohmann::json& j, bool& out) {
    // Integers count as truth values (0 is false, anything else is true). A float such as 1.0 or a
    // string such as "true" does not fit.
    if (j.is_boolean())
        out = j.get<bool>();
    else if (j.is_number_integer())
        out = j.get<long long>() != 0;
    else
        return false;
    return true;
}
bool fromJsonValue(const nlohmann::json& j, long long& out) {
    // 2^63 as a double: whole numbers in [-2^63, 2^63) fit a long long; anything else does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Non-negative integers parse as unsigned and are tested first. Examples: 3.0 gives 3, while
    // 3.5 and 1e19 do not fit; the string "42" gives 42.
    if (j.is_number_unsigned()) {
        if (j.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) return false;
        out = static_cast<long long>(j.get<unsigned long long>());
    } else if (j.is_number_integer()) {
        out = j.get<long long>();
    } else if (j.is_number_float()) {
        const double d = j.get<double>();
        if (!(d >= -limit && d < limit) || std::trunc(d) != d) return false;
        out = static_cast<long long>(d);
    } else if (j.is_string()) {
        auto v = text::wholeNumber(j.get<std::string>());
        if (!v) return false;
        out = *v;
    } else {
        return false;
    }
    return true;
}
bool fromJsonValue(const nlohmann::json& j, std::optional<std::string>& out) {
    // Null clears the optional; anything else goes through the string conversion.
    if (j.is_null()) {
        out.reset();
        return true;
    }
    std::string s;
    if (!fromJsonValue(j, s)) return false;
    out = s;
    return true;
}
bool fromJsonValue(const nlohmann::json& j, std::pair<std::string, std::string>& out) {
    // Exactly two strings fit, e.g. ["a","b"].
    if (!j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_string()) return false;
    out = {j[0].get<std::string>(), j[1].get<std::string>()};
    return true;
}

} // namespace

nlohmann::ordered_json Config::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The const_cast only satisfies forEachConstant's signature; the visitor reads the fields. The
    // extra keys follow the constants in the output.
    forEachConstant(const_cast<Config&>(*this),
                    [&](const char* name, const auto& value) { out[name] = toJsonValue(value); });
    for (auto it = extra.begin(); it != extra.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

// The first matching constant takes the value. Conversion goes into a copy, so a value that does
// not fit leaves the field unchanged and returns false. Unknown names are stored in extra and
// return true.
bool Config::assign(const std::string& name, const nlohmann::json& value) {
    bool known = false, fitted = false;
    forEachConstant(*this, [&](const char* constant, auto& field) {
        if (known || name != constant) return;
        known = true;
        auto copy = field;
        if (fromJsonValue(value, copy)) {
            field = copy;
            fitted = true;
        }
    });
    if (known) return fitted;
    // The dump-and-parse round trip turns the plain json value into ordered_json, and a repeated
    // name replaces the earlier value.
    extra[name] = nlohmann::ordered_json::parse(value.dump());
    return true;
}

} // namespace client
