/*
 * Holds one server profile. load reads the known keys from a JSON object, gives a new id to a
 * profile that has none, and opens a stored token back into the password. dump and save write the
 * profile out, and remove takes it out of the list and the file. The credential key comes from the
 * id, so an id with a token saved under it has to stay unchanged for the password to open again.
 * save stores the section under the id and then lists the id once.
 */
#include "client/store/settings.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/core/textforms.h"
#include "client/store/lcred/credential.h"

#include <QString>
#include <QUuid>

#include <algorithm>

namespace client::store {

namespace {

// A string sets the field and null clears it; any other type leaves the field as it was.
void takeText(std::optional<std::string>& field, const Json& value) {
    if (value.is_string())
        field = value.get<std::string>();
    else if (value.is_null())
        field.reset();
}

Json textOrNull(const std::optional<std::string>& field) {
    return field ? Json(*field) : Json(nullptr);
}

// For example, "ab-12-cd" becomes "ab12cd".
std::string withoutDashes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

} // namespace

Settings::Settings(const Json& data, bool decrypt_required, CredentialFactory credentials)
    : decrypt_required(decrypt_required), credentials_(std::move(credentials)) {
    // Data that is not an object, or is empty, leaves every field at its default, id included.
    if (data.is_object() && !data.empty()) load(data);
}

void Settings::load(const Json& data) {
    if (!data.is_object()) return;
    for (const auto& [key, value] : data.items()) {
        // Unknown keys and values of the wrong type are skipped. A null comment becomes an empty
        // string, while a null remember becomes unset.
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
    // Decryption runs only when it is requested and there is a non-empty token to open.
    if (!decrypt_required || !password || password->empty()) return;
    try {
        // The stored password field is passed as the token, and the login as the username.
        std::optional<std::string> opened = credential()->getPassword(login.value_or(""), *password);
        if (opened && !opened->empty() && !text::isValidUtf8(*opened))
            throw Error("Failed to get password: the password is not UTF-8 text");
        password = opened.value_or("");
    } catch (const std::exception& e) {
        password = "";
        logger().error(e.what());
    }
}

// comment and ssl_verify are written as they are; an unset remember is written as null.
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
    // refused carries the credential error's text and is also what save returns; nothing means the
    // save went through.
    std::optional<std::string> refused;
    // An unset remember is not equal to true. Example: with remember unset, this branch is skipped
    // and the next one blanks password and login.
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
    // The update returns false when the id is already listed and true after appending it, so the
    // list never gets a duplicate.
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

// The list entry is removed first; the lambda throws when the id is unset or not listed, and in
// that case the section removal below is never reached.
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
    // Leading and trailing whitespace is trimmed through QString.
    login = QString::fromStdString(value).trimmed().toStdString();
}

// The factory is used when one is given, otherwise the default lcred::Credential. Example: id
// "ab-12" gives the psk "ab12" under the application name.
std::unique_ptr<lcred::CredentialBase> Settings::credential() const {
    const std::string service = config().APPLICATION_NAME;
    const std::string psk = withoutDashes(id.value_or(""));
    return credentials_ ? credentials_(service, psk) : lcred::Credential(service, psk);
}

} // namespace client::store
