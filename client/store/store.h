#pragma once
// The user's settings file "client.json": one JSON object of named sections, each a map of keys to values;
// and the server profiles kept in it.
//
// Every user makes its own short-lived Store. A store reads the file at its first use and rewrites it whole
// on each change. A change is one read-modify-write under an advisory lock on "client.json.lock" beside the
// file, shared by every process: the store reads the file again when another writer changed it since,
// applies its change to that fresh content and saves, so stores never erase each other's saves. A change
// whose save failed (no lock within a short wait, a write error) stays in memory and is applied again on
// top of the fresh content at every later change until a save succeeds. Saves are
// atomic (temporary file, then rename) and leave the file with mode 0600. A file that cannot be parsed is
// copied aside as "client.json.bad-<timestamp>" before the first save replaces it. Read and write failures
// are logged and never reach the caller.

#include "client/store/lcred/base.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace client::store {

using Json = nlohmann::ordered_json;

// Section and key of the list of the saved profiles' ids.
inline const std::string STORE_CONFIG_SECTION = "desktop";
inline const std::string STORE_CONFIG_PROFILES = "profiles";

// The text form of a value in the log: Python-like literals ('text', True, None, {'k': v}); the value of
// every secret key ("password", "token", ...; see redact.h), at any depth, shows as '*****'.
std::string maskedText(const Json& value);

// The file text of a value: one line, ", " and ": " separators, ASCII only (\uXXXX escapes).
// Throws nlohmann::json::exception for a text that is not UTF-8.
std::string writtenForm(const Json& value);

class Store {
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
    // run again later (see above), so it must not refer to objects that may be gone by then.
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
    // True once the text is on disk.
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

// A new object of the credential back-end for a service name and a PSK.
using CredentialFactory =
    std::function<std::unique_ptr<lcred::CredentialBase>(const std::string& service, const std::string& psk)>;

// One broker-server profile. A remembered password reaches the file only as a token of the credential
// scheme, made under the PSK that the credential store keeps for the login.
class Settings {
  public:
    // The fields from `data` (see load). With `decrypt_required` a stored password token is opened. Reads
    // and writes no file. `credentials` defaults to this platform's back-end.
    explicit Settings(const Json& data = Json::object(), bool decrypt_required = false,
                      CredentialFactory credentials = {});

    std::optional<std::string> id;
    std::optional<std::string> url = std::string();
    std::optional<std::string> login = std::string();
    std::optional<std::string> password = std::string(); // in memory always the plain password
    std::string comment;
    std::optional<bool> remember;
    std::optional<std::string> auth = std::string();
    bool ssl_verify = true;
    bool decrypt_required = false;

    // Takes the profile fields that `data` names; a profile without id gets a new UUID (and its password
    // stays as given); otherwise, with decrypt_required, the password token is opened (failure: empty
    // password and an error line).
    void load(const Json& data);
    // The eight profile fields: id, url, login, password, comment, remember, auth, ssl_verify.
    Json dump() const;
    // Writes the profile's section (login and password blank unless remembered; a remembered password as
    // its token) and lists its id. Does nothing when not saved. When the credential store refuses the
    // password, the profile is written as not remembered and the refusal's text is answered, for the user.
    std::optional<std::string> save();
    // Unlists the profile and removes its section; throws client::Error when the id is not listed.
    void remove();

    bool isSaved() const { return saved_; }
    void setSaved(bool value = true) { saved_ = value; }
    void setLogin(const std::string& value);

  private:
    std::unique_ptr<lcred::CredentialBase> credential() const;

    bool saved_ = true;
    CredentialFactory credentials_;
    Store cfg_;
};

// Every listed profile, loaded with its password opened, in list order. A listed id without a section is
// skipped with a warning; a section without "id" keeps its listed id.
std::vector<Settings> profiles(CredentialFactory credentials = {});

} // namespace client::store
