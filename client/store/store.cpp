#include "client/store/store.h"
#include "client/core/textforms.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/store/filelock.h"
#include "client/store/lcred/credential.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"
#include "client/core/redact.h"

#include <QString>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace client::store {

namespace {

// ---- text forms -------------------------------------------------------------------------------------

// A literal of the log's text form for a value that is no container.
void appendLiteral(std::string& out, const Json& value) {
    if (value.is_null())
        out += "None";
    else if (value.is_boolean())
        out += value.get<bool>() ? "True" : "False";
    else if (value.is_string())
        out += text::pythonRepr(value.get_ref<const std::string&>());
    else
        out += value.dump();
}

void appendFileLiteral(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', true);
}

// The two text forms share their containers: "{key: value, ...}" and "[item, ...]".
struct TextForm {
    std::string (*key)(const std::string& name);
    void (*literal)(std::string& out, const Json& value);
};

void appendText(std::string& out, const Json& value, const TextForm& form) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += form.key(key);
            out += ": ";
            appendText(out, item, form);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            appendText(out, item, form);
        }
        out += ']';
    } else {
        form.literal(out, value);
    }
}

// ---- files ------------------------------------------------------------------------------------------

struct FileText {
    bool ok = false;
    int error = 0;
    std::string text;
};

FileText readFile(const std::string& path) {
    FileText result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            result.text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            result.ok = true;
            break;
        } else if (errno != EINTR) {
            result.error = errno;
            break;
        }
    }
    ::close(fd);
    return result;
}

// False with errno set when a write fails.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void syncDirectoryOf(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A new file of the directory's own with `text`, renamed over `path` once it is on disk: readers see
// the old content or the new one, never a part. A link at `path` is replaced, not followed.
std::string writeAtomically(const std::string& path, const std::string& text) {
    std::string temporary = path + ".tmp-XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    int failure = 0;
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && !failure) failure = errno;
    if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure) {
        ::unlink(temporary.c_str());
        return std::strerror(failure);
    }
    syncDirectoryOf(path);
    return {};
}

bool parsesAsObject(const std::string& text) {
    try {
        return jsontext::parse<Json>(text).is_object();
    } catch (const std::exception&) {
        return false;
    }
}

// ---- profile fields ---------------------------------------------------------------------------------

void takeText(std::optional<std::string>& field, const Json& value) {
    if (value.is_string())
        field = value.get<std::string>();
    else if (value.is_null())
        field.reset();
}

Json textOrNull(const std::optional<std::string>& field) {
    return field ? Json(*field) : Json(nullptr);
}

std::string withoutDashes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

} // namespace

std::string maskedText(const Json& value) {
    std::string out;
    appendText(out, redact::json(value), {text::pythonRepr, appendLiteral});
    return out;
}

std::string writtenForm(const Json& value) {
    std::string out;
    appendText(out, value,
               {[](const std::string& name) { return Json(name).dump(-1, ' ', true); }, appendFileLiteral});
    return out;
}

// ---- Store ----------------------------------------------------------------------------------------------

const std::string& Store::defaultConfigFile() {
    static const std::string path = (std::filesystem::path(config().APPL_DIR) / "client.json").string();
    return path;
}

Store::Store(std::string configfile) : configfile_(std::move(configfile)) {}

const Json& Store::data() {
    if (!data_ || data_->empty()) load();
    return *data_;
}

void Store::setData(Json map) {
    data_ = map.is_object() ? std::move(map) : Json::object();
    save();
}

std::vector<std::string> Store::sections() {
    std::vector<std::string> names;
    for (const auto& [name, section] : data().items())
        names.push_back(name);
    return names;
}

Json Store::dict(const std::string& section, const Json& fallback) {
    const Json& all = data();
    auto it = all.find(section);
    return it != all.end() && it->is_object() ? *it : fallback;
}

std::vector<std::pair<std::string, Json>> Store::items(const std::string& section) {
    std::vector<std::pair<std::string, Json>> pairs;
    const Json& all = data();
    auto it = all.find(section);
    if (it != all.end() && it->is_object())
        for (const auto& [key, value] : it->items())
            pairs.emplace_back(key, value);
    return pairs;
}

Json Store::get(const std::string& section, const std::string& key, const Json& fallback) {
    const Json& all = data();
    auto it = all.find(section);
    if (it == all.end() || !it->is_object()) return fallback;
    auto value = it->find(key);
    return value != it->end() ? *value : fallback;
}

void Store::set(const std::string& section, const std::string& key, Json value) {
    update([section, key, value = std::move(value)](Json& all) {
        Json& entries = all[section];
        if (!entries.is_object()) entries = Json::object();
        entries[key] = value;
        return true;
    });
}

void Store::store(const std::string& section, const Json& entries) {
    if (logger().isEnabledFor(log::DEBUG))
        logger().debug("Store settings in section %s: %s", section, maskedText(entries));
    if (!entries.is_object()) return;
    for (const auto& [key, value] : entries.items())
        set(section, key, value);
}

void Store::remove(const std::string& section) {
    logger().debug("Delete section %s from settings", section);
    update([section](Json& all) {
        all.erase(section);
        return true;
    });
}

void Store::destroy() {
    for (const std::string& section : sections())
        remove(section);
}

void Store::update(Change change) {
    const FileLock lock(configfile_ + ".lock", LOCK_WAIT);
    refresh();
    Json changed = *data_;
    if (!change(changed)) return;
    data_ = std::move(changed);
    pending_.push_back(std::move(change));
    if (!lock.held()) {
        logger().error("Cannot lock settings file %s: %s; the change is kept for the next save", configfile_,
                       lock.failure());
        return;
    }
    if (save()) pending_.clear();
}

void Store::Qset(const std::string& objectName, const std::string& key, const QByteArray& value) {
    set(objectName, key, value.toHex().toStdString());
}

QByteArray Store::Qget(const std::string& objectName, const std::string& key) {
    Json value = get(objectName, key);
    if (!value.is_string())
        throw Error("No text under \"" + key + "\" in settings section \"" + objectName + "\"");
    const std::string& text = value.get_ref<const std::string&>();
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            throw Error("The text under \"" + key + "\" in settings section \"" + objectName +
                        "\" is not ASCII");
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

Json Store::dump() {
    return data();
}

void Store::print() {
    std::cout << maskedText(dump()) << std::endl;
}

void Store::load() {
    data_ = Json::object();
    knownText_.reset();
    FileText file = readFile(configfile_);
    if (file.ok) {
        adopt(std::move(file.text));
    } else {
        logReadFailure(file.error);
        applyPending();
    }
}

void Store::refresh() {
    if (!data_ || data_->empty()) {
        load();
        return;
    }
    FileText file = readFile(configfile_);
    if (!file.ok) {
        const bool removed = file.error == ENOENT && knownText_;
        if (file.error != ENOENT || removed) logReadFailure(file.error);
        if (removed) { // its content is gone for every writer
            data_ = Json::object();
            knownText_.reset();
            applyPending();
        }
        return;
    }
    // Unparsable new text leaves this store's content; the save keeps that file aside first.
    if (!knownText_ || file.text != *knownText_) adopt(std::move(file.text));
}

void Store::adopt(std::string text) {
    try {
        Json parsed = jsontext::parse<Json>(text);
        if (!parsed.is_object()) throw Error("the content is not a JSON object");
        data_ = std::move(parsed);
        knownText_ = std::move(text);
        applyPending();
    } catch (const std::exception& e) {
        logger().error("Cannot parse settings file %s: %s", configfile_, e.what());
    }
}

void Store::applyPending() {
    // Changes not yet on disk go on top of what the other writers saved; one that no longer applies to the
    // new content is dropped.
    for (auto it = pending_.begin(); it != pending_.end();) {
        try {
            Json changed = *data_;
            if ((*it)(changed)) data_ = std::move(changed);
            ++it;
        } catch (const std::exception& e) {
            logger().error("A settings change was dropped: %s", e.what());
            it = pending_.erase(it);
        }
    }
}

void Store::logReadFailure(int error) const {
    logger().error("Cannot read settings file %s: %s", configfile_, std::strerror(error));
}

bool Store::save() {
    std::string text;
    try {
        text = writtenForm(*data_);
    } catch (const std::exception& e) {
        logger().error("Cannot write settings file %s: %s", configfile_, e.what());
        return false;
    }
    FileText current = readFile(configfile_);
    if (current.ok && !current.text.empty() && (!knownText_ || current.text != *knownText_) &&
        !parsesAsObject(current.text) && !copyAsideBadFile(current.text))
        return false;
    std::string failure = writeAtomically(configfile_, text);
    if (!failure.empty()) {
        logger().error("Cannot write settings file %s: %s", configfile_, failure);
        return false;
    }
    knownText_ = std::move(text);
    return true;
}

bool Store::copyAsideBadFile(const std::string& text) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = configfile_ + ".bad-" + stamp;
    int failure = 0;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            failure = errno;
            if (failure == EEXIST) continue;
            break;
        }
        bool written = writeAll(fd, text) && ::fsync(fd) == 0;
        failure = written ? 0 : errno;
        ::close(fd);
        if (written) {
            logger().error("Settings file %s could not be parsed; its content was kept in %s", configfile_,
                           name);
            return true;
        }
        ::unlink(name.c_str());
        break;
    }
    logger().error(
        "Settings file %s could not be parsed and could not be kept aside (%s); it was not replaced",
        configfile_, std::strerror(failure));
    return false;
}

// ---- Settings -------------------------------------------------------------------------------------------

Settings::Settings(const Json& data, bool decrypt_required, CredentialFactory credentials)
    : decrypt_required(decrypt_required), credentials_(std::move(credentials)) {
    if (data.is_object() && !data.empty()) load(data);
}

void Settings::load(const Json& data) {
    if (!data.is_object()) return;
    for (const auto& [key, value] : data.items()) {
        if (key == "id")
            takeText(id, value);
        else if (key == "url")
            takeText(url, value);
        else if (key == "login")
            takeText(login, value);
        else if (key == "password")
            takeText(password, value);
        else if (key == "auth")
            takeText(auth, value);
        else if (key == "comment" && (value.is_string() || value.is_null()))
            comment = value.is_string() ? value.get<std::string>() : std::string();
        else if (key == "remember" && (value.is_boolean() || value.is_null()))
            remember = value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
        else if (key == "ssl_verify" && value.is_boolean())
            ssl_verify = value.get<bool>();
    }
    if (!id || id->empty()) {
        // A profile that only now gets its id carries a plain password.
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        return;
    }
    if (!decrypt_required || !password || password->empty()) return;
    try {
        std::optional<std::string> opened = credential()->getPassword(login.value_or(""), *password);
        if (opened && !opened->empty() && !text::isValidUtf8(*opened))
            throw Error("Failed to get password: the password is not UTF-8 text");
        password = opened.value_or("");
    } catch (const std::exception& e) {
        password = "";
        logger().error(e.what());
    }
}

Json Settings::dump() const {
    Json fields = Json::object();
    fields["id"] = textOrNull(id);
    fields["url"] = textOrNull(url);
    fields["login"] = textOrNull(login);
    fields["password"] = textOrNull(password);
    fields["comment"] = comment;
    fields["remember"] = remember ? Json(*remember) : Json(nullptr);
    fields["auth"] = textOrNull(auth);
    fields["ssl_verify"] = ssl_verify;
    return fields;
}

std::optional<std::string> Settings::save() {
    if (!isSaved()) return std::nullopt;
    if (!id || id->empty()) {
        logger().error("A server profile without id is not saved");
        return std::nullopt;
    }
    Json data = dump();
    std::optional<std::string> refused;
    if (remember == true) {
        std::string token;
        if (password && !password->empty()) {
            try {
                token = credential()->setPassword(login.value_or(""), *password);
            } catch (const std::exception& e) {
                logger().error(e.what());
                refused = e.what();
            }
        }
        data["password"] = token; // only a token or the empty string reaches the file
    }
    // A password that could not be kept must not come back as a remembered profile with an empty password.
    if (remember != true || refused) {
        data["password"] = "";
        data["login"] = "";
        if (refused) data["remember"] = false;
    }
    cfg_.store(*id, data);
    cfg_.update([id = *id](Json& all) {
        Json& section = all[STORE_CONFIG_SECTION];
        if (!section.is_object()) section = Json::object();
        Json& list = section[STORE_CONFIG_PROFILES];
        if (!list.is_array()) list = Json::array();
        for (const Json& listed : list)
            if (listed == id) return false;
        list.push_back(id);
        return true;
    });
    return refused;
}

void Settings::remove() {
    const std::string listedId = id.value_or("");
    cfg_.update([id = id, listedId](Json& all) {
        Json* list = nullptr;
        auto section = all.find(STORE_CONFIG_SECTION);
        if (section != all.end() && section->is_object()) {
            auto found = section->find(STORE_CONFIG_PROFILES);
            if (found != section->end() && found->is_array()) list = &*found;
        }
        if (list && id) {
            for (auto it = list->begin(); it != list->end(); ++it) {
                if (*it == *id) {
                    list->erase(it);
                    return true;
                }
            }
        }
        throw Error("Profile " + listedId + " is not in the list of profiles");
    });
    cfg_.remove(listedId);
}

void Settings::setLogin(const std::string& value) {
    login = QString::fromStdString(value).trimmed().toStdString();
}

std::unique_ptr<lcred::CredentialBase> Settings::credential() const {
    const std::string service = config().APPLICATION_NAME;
    const std::string psk = withoutDashes(id.value_or(""));
    return credentials_ ? credentials_(service, psk) : lcred::Credential(service, psk);
}

// ---- listing --------------------------------------------------------------------------------------------

std::vector<Settings> profiles(CredentialFactory credentials) {
    std::vector<Settings> result;
    Store store;
    Json list = store.get(STORE_CONFIG_SECTION, STORE_CONFIG_PROFILES, Json::array());
    if (!list.is_array()) return result;
    for (const Json& listed : list) {
        const std::string id = listed.is_string() ? listed.get<std::string>() : listed.dump();
        Json section = listed.is_string() ? store.dict(id, Json()) : Json();
        if (!section.is_object() || section.empty()) {
            logger().warning("Profile %s not found cfg", id);
            continue;
        }
        // The section's token was made under its listed id: never let it pass as a plain password.
        auto own = section.find("id");
        if (own == section.end() || !own->is_string() || own->get<std::string>().empty()) section["id"] = id;
        result.emplace_back(section, true, credentials);
    }
    return result;
}

} // namespace client::store
