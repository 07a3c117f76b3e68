/*
 * Implements the settings store on one rule: reads go through data(), which loads the file while
 * the content is empty, and every change goes through update. Update takes the file lock, calls
 * refresh, applies the change to a copy, queues it in pending_ and saves. knownText_ links reads
 * and writes: it holds the last text this store read or wrote, so refresh parses again only what
 * another writer produced. adopt and applyPending replay the queued changes on top of any newly
 * read content. Save keeps an unparsable file from another writer aside before it replaces the
 * file atomically.
 */
#include "client/store/store.h"

#include "client/core/atomicfile.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"
#include "client/store/filelock.h"
#include "client/store/filetext.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace client::store {

namespace {

// True only for text that parses to a JSON object; any parse error counts as false, so save treats
// arrays, scalars and broken text alike as content to keep aside.
bool parsesAsObject(const std::string& text) {
    try {
        return jsontext::parse<Json>(text).is_object();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// A function-local static: the path is computed at the first call and kept for the process, so a
// later change of config().APPL_DIR is not seen.
const std::string& Store::defaultConfigFile() {
    static const std::string path = (std::filesystem::path(config().APPL_DIR) / "client.json").string();
    return path;
}

Store::Store(std::string configfile) : configfile_(std::move(configfile)) {}

const Json& Store::data() {
    // An empty object counts as not loaded, so a store whose file is absent or empty tries the
    // file again on each read; load always sets data_, so the dereference holds.
    if (!data_ || data_->empty()) load();
    return *data_;
}

void Store::setData(Json map) {
    // A non-object would break the layout of sections; it is replaced by an empty object, so
    // setData(42) empties the whole content.
    if (!map.is_object()) map = Json::object();
    // The map is captured by value because the change may be replayed from pending_ long after
    // this call has returned.
    update([map = std::move(map)](Json& all) {
        all = map;
        return true;
    });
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
    // A section whose value is not an object is treated as missing here, as in items and get.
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
        // operator[] creates a missing section as null; the next line turns that null, or any
        // other non-object value, into an empty object so the key can be set.
        Json& entries = all[section];
        if (!entries.is_object()) entries = Json::object();
        entries[key] = value;
        return true;
    });
}

void Store::store(const std::string& section, const Json& entries) {
    if (logger().isEnabledFor(log::DEBUG))
        logger().debug("Store settings in section %s: %s", section, maskedText(entries));
    // The debug line comes first, so a non-object still shows in the log; each entry is then its
    // own locked read-modify-write and save, so a lock failure partway through leaves the earlier
    // entries applied.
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
    // sections() is a copy taken before the loop, so removing sections does not disturb it; each
    // section costs one lock and one save.
    for (const std::string& section : sections())
        remove(section);
}

void Store::update(Change change) {
    const FileLock lock(configfile_ + ".lock", LOCK_WAIT);
    // Another process's save outlasting the wait is a stuck process, and a change kept in memory for a
    // later save would be lost when the program ends: the caller learns it was not made.
    if (lock.busy()) throw Error("Cannot lock settings file " + configfile_ + ": " + lock.failure());
    // The refresh runs under the lock, so the change sees the latest content another writer saved
    // instead of overwriting it.
    refresh();
    // The change works on a copy: when it throws or answers false, data_ and pending_ stay as they
    // were.
    Json changed = *data_;
    if (!change(changed)) return;
    data_ = std::move(changed);
    // Queued before the save, so a failed save keeps the change for replay at the next refresh;
    // pending_ is cleared only after a successful save.
    pending_.push_back(std::move(change));
    if (!lock.held()) { // no lock file (a missing folder, no right to it): the save would fail alike
        logger().error("Cannot lock settings file %s: %s; the change is kept for the next save", configfile_,
                       lock.failure());
        return;
    }
    if (save()) pending_.clear();
}

// Stored as hexadecimal text, e.g. the bytes 0x01 0xAB become "01ab"; Qget gives back that text,
// not the decoded bytes.
void Store::Qset(const std::string& objectName, const std::string& key, const QByteArray& value) {
    set(objectName, key, value.toHex().toStdString());
}

QByteArray Store::Qget(const std::string& objectName, const std::string& key) {
    Json value = get(objectName, key);
    if (!value.is_string())
        throw Error("No text under \"" + key + "\" in settings section \"" + objectName + "\"");
    const std::string& text = value.get_ref<const std::string&>();
    // Any byte with the high bit set marks non-ASCII text; hexadecimal text never has one, so this
    // rejects only values written by other means.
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
    // The content is reset and knownText_ forgotten before reading, so a failed read leaves an
    // empty object and the next refresh treats any file as new.
    data_ = Json::object();
    knownText_.reset();
    FileText file = FileText::read(configfile_);
    if (file.ok) {
        adopt(std::move(file.text));
    } else {
        logReadFailure(file.error);
        // Without a readable file the queued changes still go onto the empty content, so reads see
        // them.
        applyPending();
    }
}

void Store::refresh() {
    if (!data_ || data_->empty()) {
        load();
        return;
    }
    FileText file = FileText::read(configfile_);
    if (!file.ok) {
        // A missing file counts as removed only when this store had seen its text before; a file
        // that never existed is neither logged nor reset at each change.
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
        // Parsed into a local, so a parse failure leaves data_ and knownText_ untouched;
        // knownText_ changes only together with data_.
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
            // A change that answers false leaves the content as it is but stays queued; only a
            // change that throws is removed.
            if ((*it)(changed)) data_ = std::move(changed);
            ++it;
        } catch (const std::exception& e) {
            logger().error("A settings change was dropped: %s", e.what());
            it = pending_.erase(it);
        }
    }
}

void Store::logReadFailure(int error) const {
    // No file yet is how every first start begins, not a failure.
    if (error == ENOENT)
        logger().info("Cannot read settings file %s: %s", configfile_, std::strerror(error));
    else
        logger().error("Cannot read settings file %s: %s", configfile_, std::strerror(error));
}

bool Store::save() {
    std::string text;
    try {
        // writtenForm throws for text that is not UTF-8; then nothing is written and the change
        // stays in pending_.
        text = writtenForm(*data_);
    } catch (const std::exception& e) {
        logger().error("Cannot write settings file %s: %s", configfile_, e.what());
        return false;
    }
    FileText current = FileText::read(configfile_);
    // The file on disk is kept aside only when it is non-empty, differs from the text this store
    // knew and does not parse; when keeping it aside fails, the save is abandoned so that text is
    // not lost.
    if (current.ok && !current.text.empty() && (!knownText_ || current.text != *knownText_) &&
        !parsesAsObject(current.text) && !copyAsideBadFile(current.text))
        return false;
    // Under the lock no other writer is at work: what temporary files there are belong to killed ones.
    AtomicFile::removeLeftovers(configfile_);
    try {
        AtomicFile file(configfile_, AtomicFile::Sync::Yes);
        file.write(text);
        file.commit();
    } catch (const std::exception& e) {
        logger().error("Cannot write settings file %s", e.what());
        return false;
    }
    // Recording the written text lets the next refresh recognize this store's own save and skip
    // parsing it.
    knownText_ = std::move(text);
    return true;
}

// Under the lock, so a name that is free stays free until the copy is in place.
bool Store::copyAsideBadFile(const std::string& text) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = configfile_ + ".bad-" + stamp;
    std::string failure = "no free name";
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        struct stat st {};
        // lstat succeeds for any existing entry, even a dangling link, so the name counts as taken
        // and the next number is tried.
        if (::lstat(name.c_str(), &st) == 0) continue;
        try {
            AtomicFile copy(name, AtomicFile::Sync::Yes);
            copy.write(text);
            copy.commit();
            logger().error("Settings file %s could not be parsed; its content was kept in %s", configfile_,
                           name);
            return true;
        } catch (const std::exception& e) {
            failure = e.what();
            // A write failure ends the search at once; no further names are tried.
            break;
        }
    }
    logger().error(
        "Settings file %s could not be parsed and could not be kept aside (%s); it was not replaced",
        configfile_, failure);
    return false;
}

} // namespace client::store
