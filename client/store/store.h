#pragma once
// The user's settings file "client.json": one JSON object of named sections, each a map of keys to values.
//
// Every user makes its own short-lived Store. A store reads the file at its first use and rewrites it whole
// on each change. A change is one read-modify-write under an advisory lock on "client.json.lock" beside the
// file, shared by every process: the store reads the file again when another writer changed it since,
// applies its change to that fresh content and saves, so stores never erase each other's saves. A change
// that finds the lock held by another process past a short wait is not made and throws, so that the user
// learns it was not kept. A change whose write failed stays in memory and is applied again on top of the
// fresh content at every later change until a save succeeds. Saves are atomic (temporary file, then rename)
// and leave the file with mode 0600; temporary files of writers that were killed are removed at the next
// save. A file that cannot be parsed is copied aside as "client.json.bad-<timestamp>" before the first save
// replaces it. Read and write failures are logged and never reach the caller.

#include "client/core/clientexport.h"
#include "client/store/storetext.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace client::store {

// Section and key of the list of the saved profiles' ids.
inline const std::string STORE_CONFIG_SECTION = "desktop";
inline const std::string STORE_CONFIG_PROFILES = "profiles";

class KVMR_CLIENT_EXPORT Store {
  public:
    // config().APPL_DIR joined with "client.json", fixed at first use.
    static const std::string& defaultConfigFile();

    explicit Store(std::string configfile = defaultConfigFile());

    const std::string& configfile() const { return configfile_; }

    // The map of all sections, read from the file first while the store holds nothing.
    const Json& data();
    // Replaces the whole content, then saves.
    void setData(Json map);

    std::vector<std::string> sections();
    // A copy of the section, or `fallback` when there is none.
    Json dict(const std::string& section, const Json& fallback = Json::object());
    std::vector<std::pair<std::string, Json>> items(const std::string& section);
    // The value, or `fallback` when the section or the key is missing.
    Json get(const std::string& section, const std::string& key, const Json& fallback = nullptr);

    // One change each, saved at once.
    void set(const std::string& section, const std::string& key, Json value);
    // One debug line (password masked), then one set per entry.
    void store(const std::string& section, const Json& entries);
    void remove(const std::string& section);
    void destroy();

    // Applies `change` to the content (fresh from the file when another writer changed it) and saves when
    // `change` answers true. An error thrown by `change` leaves content and file as they were. `change` may
    // run again later (see above), so it must not refer to objects that may be gone by then. Throws
    // client::Error "Cannot lock settings file ..." when another process holds the lock past LOCK_WAIT:
    // then nothing is changed, here or on disk.
    using Change = std::function<bool(Json& data)>;
    void update(Change change);

    // How long a change waits for another process's save.
    static constexpr std::chrono::milliseconds LOCK_WAIT{3000};

    // A byte array as its hexadecimal text, and that text back as ASCII bytes (decode with fromHex).
    // Qget throws client::Error when the key holds no ASCII text.
    void Qset(const std::string& objectName, const std::string& key, const QByteArray& value);
    QByteArray Qget(const std::string& objectName, const std::string& key);

    // A copy of the whole content (an empty map when there is none).
    Json dump();
    // Writes the text form of the content as one line to standard output.
    void print();

  private:
    void load();
    // True once the text is on disk. Only under the lock.
    bool save();
    // Before a change: reads the file again when it changed since this store last read or wrote it.
    void refresh();
    // Takes the text as the content when it is a JSON object, with the pending changes applied on top;
    // else logs the failure.
    void adopt(std::string text);
    void applyPending();
    void logReadFailure(int error) const;
    bool copyAsideBadFile(const std::string& text);

    std::string configfile_;
    std::optional<Json> data_;
    // The file text as this store last read or wrote it; none when it had no file.
    std::optional<std::string> knownText_;
    // Changes made since the last successful save, in order.
    std::vector<Change> pending_;
};

} // namespace client::store
