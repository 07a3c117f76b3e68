#pragma once
// One desktop of the broker's service list, read into checked fields. The broker's record never becomes the
// card's or the connection's internals: every documented key is taken with its type checked, anything else is
// ignored, and a value of the wrong type counts as absent.

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <vector>

namespace client::desktop {

struct Transport {
    QString id;
    QString name;
};

struct ServiceRecord {
    std::optional<QString> id;      // the pool the broker enables
    QString name;                   // card header
    QString comments;               // card footer
    std::optional<QString> img_url; // picture id
    std::optional<QString> group;   // job-group name; none without a job group
    QString help_url;               // empty: none of its own
    bool maintenance = false;
    bool in_use = false;
    std::vector<Transport> transports; // empty unless a list of {id, name}
    bool show_transports = true;
    bool autorun = false;

    // Reads one record; keys of the wrong type fall back to their defaults.
    static ServiceRecord fromJson(const nlohmann::ordered_json& data);
    // Reads the broker's answer; throws client::Error when it is no list. Entries that are no objects are
    // skipped with a warning.
    static std::vector<ServiceRecord> listFromJson(const nlohmann::ordered_json& answer);

    // The help address: the record's own, else `fallback` (the configured one).
    QString helpAddress(const QString& fallback) const;
};

} // namespace client::desktop
