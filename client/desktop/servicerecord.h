#pragma once
// One desktop of the broker's service list, read into checked fields. The broker's record never becomes the
// card's or the connection's internals: every documented key is taken with its type checked, anything else is
// ignored, and a value of the wrong type counts as absent.

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string>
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

    // Whether a record's member `key` is one that fromJson reads.
    static bool reads(const std::string& key);
    // Reads one record; keys of the wrong type fall back to their defaults.
    static ServiceRecord fromJson(const nlohmann::ordered_json& data);
    // Reads the broker's answer as a ServiceSieve does, whole, and logs what it skipped; throws client::Error
    // when it is no list.
    static std::vector<ServiceRecord> listFromJson(const nlohmann::ordered_json& answer);

    // The help address: the record's own, else `fallback` (the configured one).
    QString helpAddress(const QString& fallback) const;
};

// The name a picture is cached and fetched by: the last path component of its id.
QString pictureKey(const QString& id);

// Decides on the broker's records one at a time, as the reply is parsed (jsonitems.h): a desktop is a record
// with an id (nothing can connect to one without), and the list holds at most MAX_DESKTOPS of them. What it
// skips is counted, not logged item by item: a reply of millions of items is told in one log record, with a
// few of them as examples.
class ServiceSieve {
  public:
    // Twice the desktops of the largest brokers in use, and more than anyone scrolls through. A desktop costs
    // the list some 0.8 KB (record, row, connection): 20 000 of them stay below what holding a reply of
    // hundreds of thousands costs anyway, so no reply takes the program much past a normal sign-in.
    static constexpr long long MAX_DESKTOPS = 20'000;
    static constexpr int EXAMPLES = 3; // of each reason

    // Whether the list keeps `item`; the reason of a skip is counted.
    bool keep(const nlohmann::ordered_json& item);
    // The records of `answer`, a list of items this sieve kept; a picture whose name is no file name is
    // dropped from its record and counted. Throws client::Error when `answer` is no list.
    std::vector<ServiceRecord> records(const nlohmann::ordered_json& answer);
    // Writes one warning of what was skipped, nothing when nothing was.
    void report() const;

    // Desktops left out past MAX_DESKTOPS.
    long long leftOut() const { return leftOut_.count; }

  private:
    struct Skips {
        long long count = 0;
        std::vector<std::string> examples;
        void add(const nlohmann::ordered_json& item);
    };
    long long kept_ = 0;
    Skips notObjects_, withoutId_, leftOut_, pictures_;
};

} // namespace client::desktop
