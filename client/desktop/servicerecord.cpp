#include "client/desktop/servicerecord.h"

#include "client/core/error.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"

namespace client::desktop {

using Json = nlohmann::ordered_json;

namespace {

// A text or a whole number as text; anything else is absent.
std::optional<QString> textOf(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    return std::nullopt;
}

std::optional<QString> textAt(const Json& data, const char* key) {
    auto found = data.find(key);
    return found == data.end() ? std::nullopt : textOf(*found);
}

bool truthAt(const Json& data, const char* key, bool fallback) {
    auto found = data.find(key);
    return found == data.end() ? fallback : jsontext::truthy(*found);
}

// A list of {id, name} objects; anything else gives no transports at all.
std::vector<Transport> transportsAt(const Json& data) {
    auto found = data.find("transports");
    if (found == data.end() || !found->is_array()) return {};
    std::vector<Transport> transports;
    for (const Json& entry : *found) {
        if (!entry.is_object()) return {};
        std::optional<QString> id = textAt(entry, "id"), name = textAt(entry, "name");
        if (!id || !name) return {};
        transports.push_back({*id, *name});
    }
    return transports;
}

} // namespace

ServiceRecord ServiceRecord::fromJson(const Json& data) {
    ServiceRecord r;
    if (!data.is_object()) return r;
    r.id = textAt(data, "id");
    r.name = textAt(data, "name").value_or(QString());
    r.comments = textAt(data, "comments").value_or(QString());
    r.img_url = textAt(data, "img_url");
    if (r.img_url && r.img_url->isEmpty()) r.img_url.reset();
    auto group = data.find("group");
    if (group != data.end() && group->is_object()) {
        r.group = textAt(*group, "name");
        if (r.group && r.group->isEmpty()) r.group.reset();
    }
    r.help_url = textAt(data, "help_url").value_or(QString());
    r.maintenance = truthAt(data, "maintenance", false);
    r.in_use = truthAt(data, "in_use", false);
    r.transports = transportsAt(data);
    r.show_transports = truthAt(data, "show_transports", true);
    r.autorun = truthAt(data, "autorun", false);
    return r;
}

std::vector<ServiceRecord> ServiceRecord::listFromJson(const Json& answer) {
    if (!answer.is_array()) throw Error("The broker's list of services is not a list");
    std::vector<ServiceRecord> records;
    records.reserve(answer.size());
    for (const Json& entry : answer) {
        if (!entry.is_object()) {
            logger().warning("Service record is not an object, skipped");
            continue;
        }
        records.push_back(fromJson(entry));
    }
    return records;
}

QString ServiceRecord::helpAddress(const QString& fallback) const {
    return help_url.isEmpty() ? fallback : help_url;
}

} // namespace client::desktop
