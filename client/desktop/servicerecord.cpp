/*
 * Turns the broker's JSON service list into ServiceRecord values, keeping only objects with a
 * non-empty id, and at most MAX_DESKTOPS of them. A ServiceSieve is fed items one at a time
 * through keep, which counts each skip by its reason. Its records method then reads the kept items
 * and drops picture ids that would name no cache file. report writes the counts, with a few
 * examples, as warnings. listFromJson runs these three steps in that order over an answer that is
 * already parsed.
 */
#include "client/desktop/servicerecord.h"

#include "client/core/error.h"
#include "client/core/jsontext.h"
#include "client/core/log.h"

#include <algorithm>
#include <iterator>

namespace client::desktop {

using Json = nlohmann::ordered_json;

namespace {

// A text or a whole number as text; anything else is absent.
std::optional<QString> textOf(const Json& value) {
    // Whole numbers become their decimal text, so an id of 42 reads as "42"; floats, booleans and
    // null give nothing.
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
        // One entry that is not an object, or that lacks a text id or name, empties the whole list
        // rather than dropping that entry alone.
        if (!entry.is_object()) return {};
        std::optional<QString> id = textAt(entry, "id"), name = textAt(entry, "name");
        if (!id || !name) return {};
        transports.push_back({*id, *name});
    }
    return transports;
}

// A desktop's id: a text or a whole number, not empty.
bool hasId(const Json& record) {
    const std::optional<QString> id = textAt(record, "id");
    // An id of "" counts as missing, while 0 passes as "0".
    return id && !id->isEmpty();
}

// Whether the picture cache could hold `id` under the name the picture fetch gives it.
bool fileNamed(const QString& id) {
    // pictureKey keeps what follows the last '/', so "pics/a.png" gives "a.png", while "pics/"
    // gives "" and "x/.." gives "..", which are both refused.
    const QString name = pictureKey(id);
    return !name.isEmpty() && name != "." && name != ".." && !name.contains(QChar(0));
}

// A short, printable glimpse of an item for the log: never the whole of a large one.
std::string glimpse(const Json& item) {
    constexpr size_t kShown = 40;
    // JSON notation: a text quoted, its control characters escaped, bytes that are no UTF-8 replaced.
    const auto quoted = [](const std::string& text) {
        // The cut is by bytes, so it can split a UTF-8 character; the replace handler turns the
        // broken bytes into a replacement character instead of throwing. "..." marks a text longer
        // than 40 bytes.
        return Json(text.substr(0, kShown)).dump(-1, ' ', false, Json::error_handler_t::replace) +
               (text.size() > kShown ? "..." : "");
    };
    if (item.is_object()) {
        auto name = item.find("name");
        return "an object of " + std::to_string(item.size()) + (item.size() == 1 ? " key" : " keys") +
               (name != item.end() && name->is_string()
                    ? " named " + quoted(name->get_ref<const std::string&>())
                    : "");
    }
    if (item.is_array()) return "a list of " + std::to_string(item.size()) + " items";
    if (item.is_string()) return quoted(item.get_ref<const std::string&>());
    return jsontext::asText(item);
}

} // namespace

QString pictureKey(const QString& id) {
    return id.mid(id.lastIndexOf('/') + 1);
}

void ServiceSieve::Skips::add(const Json& item) {
    // Every skip is counted, but only the first EXAMPLES keep a glimpse: counts 0, 1 and 2 add
    // one, and the fourth skip and later ones add none.
    if (count++ < EXAMPLES) examples.push_back(glimpse(item));
}

bool ServiceSieve::keep(const Json& item) {
    if (!item.is_object()) {
        notObjects_.add(item);
        return false;
    }
    if (!hasId(item)) {
        withoutId_.add(item);
        return false;
    }
    // The checks run in this order, so an item is counted only under its first failing reason;
    // with MAX_DESKTOPS at 20 000, the 20 001st valid desktop and every later one are counted as
    // left out.
    if (kept_ >= MAX_DESKTOPS) {
        leftOut_.add(item);
        return false;
    }
    ++kept_;
    return true;
}

std::vector<ServiceRecord> ServiceSieve::records(const Json& answer) {
    if (!answer.is_array()) throw Error("The broker's list of services is not a list");
    std::vector<ServiceRecord> records;
    records.reserve(answer.size());
    for (const Json& entry : answer) {
        if (!entry.is_object() || !hasId(entry)) continue; // what a sieve kept is neither
        records.push_back(ServiceRecord::fromJson(entry));
        ServiceRecord& record = records.back();
        if (record.img_url && !fileNamed(*record.img_url)) {
            // The cache could not hold it: each would be refused and logged on its own.
            pictures_.add(entry["img_url"]);
            record.img_url.reset();
        }
    }
    return records;
}

void ServiceSieve::report() const {
    // "<count> <what> (first: <examples>)", empty for no skips.
    const auto told = [](const Skips& skips, const std::string& what) {
        if (skips.count == 0) return std::string();
        std::string examples;
        for (const std::string& example : skips.examples)
            examples += (examples.empty() ? "" : "; ") + example;
        // With 5 items skipped and 3 examples this gives "5 not objects (first: a; b; c)"; with 2
        // skipped it gives "2 not objects (a; b)".
        return std::to_string(skips.count) + " " + what + " (" +
               (skips.count > long(skips.examples.size()) ? "first: " : "") + examples + ")";
    };
    std::string records;
    for (const std::string& part : {told(notObjects_, "not objects"), told(withoutId_, "without id"),
                                    told(leftOut_, "past the list's " + std::to_string(MAX_DESKTOPS))})
        if (!part.empty()) records += (records.empty() ? "" : ", ") + part;
    // The three record reasons share one warning, joined by commas; dropped pictures get a warning
    // of their own.
    if (!records.empty()) logger().warning("Service records skipped: %s", records);
    if (pictures_.count > 0)
        logger().warning("Desktop pictures not fetched, named with no file name: %s",
                         told(pictures_, "records"));
}

bool ServiceRecord::reads(const std::string& key) {
    static const char* const kRead[] = {
        "id",          "name",   "comments",   "img_url",         "group",  "help_url",
        "maintenance", "in_use", "transports", "show_transports", "autorun"};
    // A linear search over the eleven keys that fromJson reads.
    return std::find(std::begin(kRead), std::end(kRead), key) != std::end(kRead);
}

ServiceRecord ServiceRecord::fromJson(const Json& data) {
    ServiceRecord r;
    if (!data.is_object()) return r;
    r.id = textAt(data, "id");
    r.name = textAt(data, "name").value_or(QString());
    r.comments = textAt(data, "comments").value_or(QString());
    r.img_url = textAt(data, "img_url");
    // An empty picture id is treated as none, so nothing tries to fetch it.
    if (r.img_url && r.img_url->isEmpty()) r.img_url.reset();
    auto group = data.find("group");
    // The group's name comes from a nested object; a group given as plain text, or one with an
    // empty name, leaves the record without a job group.
    if (group != data.end() && group->is_object()) {
        r.group = textAt(*group, "name");
        if (r.group && r.group->isEmpty()) r.group.reset();
    }
    r.help_url = textAt(data, "help_url").value_or(QString());
    r.maintenance = truthAt(data, "maintenance", false);
    r.in_use = truthAt(data, "in_use", false);
    r.transports = transportsAt(data);
    // Transports are shown unless the broker says otherwise; this is the one flag whose default is
    // true.
    r.show_transports = truthAt(data, "show_transports", true);
    r.autorun = truthAt(data, "autorun", false);
    return r;
}

std::vector<ServiceRecord> ServiceRecord::listFromJson(const Json& answer) {
    if (!answer.is_array()) throw Error("The broker's list of services is not a list");
    ServiceSieve sieve;
    // The kept items are copied into a fresh array, so records sees only what keep accepted, in
    // the answer's order.
    Json kept = Json::array();
    for (const Json& entry : answer)
        if (sieve.keep(entry)) kept.push_back(entry);
    std::vector<ServiceRecord> records = sieve.records(kept);
    // report comes after records, so the dropped pictures are in its warning.
    sieve.report();
    return records;
}

QString ServiceRecord::helpAddress(const QString& fallback) const {
    return help_url.isEmpty() ? fallback : help_url;
}

} // namespace client::desktop
