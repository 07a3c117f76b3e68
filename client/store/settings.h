#pragma once
// One broker-server profile, kept in its own section of the settings file.

#include "client/store/lcred/base.h"
#include "client/store/store.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace client::store {

// A new object of the credential back-end for a service name and a PSK.
using CredentialFactory =
    std::function<std::unique_ptr<lcred::CredentialBase>(const std::string& service, const std::string& psk)>;

// A remembered password reaches the file only as a token of the credential scheme, made under the PSK
// that the credential store keeps for the login.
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
    // its token) and lists its id. Does nothing when not saved. Throws client::Error when the settings
    // file stays locked (see Store::update). When the credential store refuses the password, the profile is
    // written as not remembered and the refusal's text is answered, for the user.
    std::optional<std::string> save();
    // Unlists the profile and removes its section; throws client::Error when the id is not listed or the
    // settings file stays locked.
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

} // namespace client::store
