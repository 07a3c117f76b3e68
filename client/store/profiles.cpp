#include "client/store/profiles.h"

#include "client/core/jsontext.h"
#include "client/core/log.h"

namespace client::store {

std::vector<Settings> profiles(CredentialFactory credentials) {
    std::vector<Settings> result;
    Store store;
    Json list = store.get(STORE_CONFIG_SECTION, STORE_CONFIG_PROFILES, Json::array());
    if (!list.is_array()) return result;
    for (const Json& listed : list) {
        const std::string id = jsontext::asText(listed);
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
