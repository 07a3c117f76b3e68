#pragma once
// Parsing JSON that comes from outside (broker replies, the settings files, scripts' data), within two
// bounds. The parser, copying, dumping and freeing a value all recurse once per level, so text nested deeper
// than MAX_DEPTH is refused before it is parsed. A parsed value costs many times its text ("{}," is 3 bytes,
// the object it becomes some 50 with its slot in the list), so the byte cap on a reply does not bound its
// tree: values are counted as they are parsed and a text of more than MAX_VALUES is refused as soon as it
// passes the bound, with nothing built past it. Both refusals are handled the same way as text that is no
// JSON. Reading costs time near linear in the text whatever its shape, an object of a million keys included,
// and a text holding a raw NUL (which JSON cannot) is no JSON wherever the NUL stands.

#include "client/core/clientexport.h"
#include "client/core/error.h"
#include "client/core/keyindex.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace client::jsontext {

inline constexpr int MAX_DEPTH = 256;

// Objects, arrays, texts, numbers, true, false and null each count one. A desktop with every field the list
// reads and a dozen transports holds under 60, so a list of 10 000 desktops stays under 600 000; twice a
// million leaves more than three times that, while a tree of this many values takes some 100 MB (empty
// objects or texts) to 170 MB (texts just too long to be kept inside their value).
inline constexpr long long MAX_VALUES = 2'000'000;

// True when arrays and objects in `text` (strings skipped) nest deeper than `limit`. Any text is scanned,
// JSON or not.
KVMR_CLIENT_EXPORT bool nestsTooDeep(std::string_view text, int limit = MAX_DEPTH);

// The texts of the two refusals.
KVMR_CLIENT_EXPORT std::string tooDeepText();
KVMR_CLIENT_EXPORT std::string tooManyValuesText();

// Why `text` is no JSON, quoting none of it ("parsing stopped at byte 17", "the text ends before its JSON
// does", a bound's refusal); empty for a text that parses. Builds no value.
std::string refusal(std::string_view text);

// A JSON value as text: a string as it is, anything else in JSON notation (bytes that are no UTF-8 shown as
// U+FFFD).
template <typename Json> std::string asText(const Json& value) {
    return value.is_string() ? value.template get<std::string>()
                             : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace detail {
template <typename Map> struct KeepsOrder : std::false_type {};
template <typename Key, typename Value, typename Less, typename Allocator>
struct KeepsOrder<nlohmann::ordered_map<Key, Value, Less, Allocator>> : std::true_type {};
} // namespace detail

// Adds a member at the end of `object` without looking for its key, which the caller knows it does not hold
// (copying another object's members, say): an order-keeping object would walk its members for every key.
template <typename Json> void appendNewMember(Json& object, const typename Json::string_t& key, Json value) {
    auto& members = *object.template get_ptr<typename Json::object_t*>();
    if constexpr (detail::KeepsOrder<typename Json::object_t>::value)
        static_cast<typename Json::object_t::Container&>(members).emplace_back(key, std::move(value));
    else
        members.emplace_hint(members.end(), key, std::move(value));
}

// Python's truth value of a JSON value, as the broker means it: null, false, 0, "", [] and {} are false.
template <typename Json> bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.template get<bool>();
    if (value.is_number_float()) return value.template get<double>() != 0;
    if (value.is_number_unsigned()) return value.template get<unsigned long long>() != 0;
    if (value.is_number_integer()) return value.template get<long long>() != 0;
    if (value.is_string()) return !value.template get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return true;
}

namespace detail {

// The parser's events passed on to `Base`, every value counted; the value past MAX_VALUES stops the parser
// before `Base` sees it. nlohmann's own parser callback cannot serve here: it searches the enclosing list at
// the end of every object, which takes time quadratic in the length of a list of objects.
template <typename Base> class Counted : public Base {
  public:
    using Base::Base;

    bool null() { return counted() && Base::null(); }
    bool boolean(bool value) { return counted() && Base::boolean(value); }
    bool number_integer(typename Base::number_integer_t value) {
        return counted() && Base::number_integer(value);
    }
    bool number_unsigned(typename Base::number_unsigned_t value) {
        return counted() && Base::number_unsigned(value);
    }
    bool number_float(typename Base::number_float_t value, const typename Base::string_t& text) {
        return counted() && Base::number_float(value, text);
    }
    bool string(typename Base::string_t& value) { return counted() && Base::string(value); }
    bool binary(typename Base::binary_t& value) { return counted() && Base::binary(value); }
    bool start_object(std::size_t size) { return counted() && Base::start_object(size); }
    bool start_array(std::size_t size) { return counted() && Base::start_array(size); }

    bool tooMany() const { return values_ > MAX_VALUES; }

  private:
    bool counted() { return ++values_ <= MAX_VALUES; }

    long long values_ = 0;
};

// Builds the parser's events into `root` in place, as nlohmann's json_sax_dom_parser does, and with its
// meaning for a repeated key (the member stays where it first came, the last value wins). An order-keeping
// object finds a key by walking its members, so building one of N members that way costs N²: while an object
// is built here its keys are indexed (the index is dropped when it ends), and each member costs the same.
template <typename Json> class Builder {
  public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    Builder(Json& root, bool allowExceptions) : root_(root), allowExceptions_(allowExceptions) {}
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(number_integer_t value) { return add(value); }
    bool number_unsigned(number_unsigned_t value) { return add(value); }
    bool number_float(number_float_t value, const string_t&) { return add(value); }
    bool string(string_t& value) { return add(value); }
    bool binary(binary_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t) {
        open_.push_back({place(Json::value_t::object), {}});
        return true;
    }
    bool key(string_t& key) {
        member_ = &memberFor(open_.back(), key);
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back({place(Json::value_t::array), {}});
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception& e) {
        errored_ = true;
        if (allowExceptions_) throw e;
        return false;
    }
    bool is_errored() const { return errored_; }

  private:
    using Object = typename Json::object_t;
    // Below this many members a walk over them is quicker than an index.
    static constexpr std::size_t kWalked = 8;

    struct Open {
        Json* value;
        KeyIndex keys; // of an object's members, once it has kWalked of them
    };

    template <typename Value> bool add(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    template <typename Value> Json* place(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& parent = *open_.back().value;
        if (parent.is_array()) {
            auto& items = *parent.template get_ptr<typename Json::array_t*>();
            items.emplace_back(std::forward<Value>(value));
            return &items.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    // The member of `object` named `key`, added as null at its end when there is none.
    Json& memberFor(Open& open, const string_t& key) {
        Object& members = *open.value->template get_ptr<Object*>();
        if constexpr (!KeepsOrder<Object>::value) {
            return members[key];
        } else {
            // As the vector it is: the map's own operator[] and emplace would search it again.
            auto& list = static_cast<typename Object::Container&>(members);
            if (list.size() < kWalked && open.keys.empty()) {
                for (auto& member : list)
                    if (member.first == key) return member.second;
            } else {
                const auto keyAt = [&list](std::size_t at) { return std::string_view(list[at].first); };
                if (open.keys.empty())
                    for (std::size_t at = 0; at < list.size(); ++at)
                        open.keys.findOrAdd(keyAt(at), at, keyAt);
                const std::size_t at = open.keys.findOrAdd(key, list.size(), keyAt);
                if (at < list.size()) return list[at].second;
            }
            list.emplace_back(key, nullptr);
            return list.back().second;
        }
    }

    Json& root_;
    const bool allowExceptions_;
    std::vector<Open> open_; // the arrays and objects being built, innermost last
    Json* member_ = nullptr; // the member whose value comes next
    bool errored_ = false;
};

// The parse_error a raw NUL at `at` in `text` ends the parse with, as for other text after a JSON value.
KVMR_CLIENT_EXPORT nlohmann::detail::parse_error nulError(std::string_view text, std::size_t at);

// Parses `text` with `sax` as `Json::sax_parse` does, except that a raw NUL is refused: the parser takes one
// for the end of the text, and would read `{"a":1}\0<html>` as `{"a":1}`. JSON holds no raw NUL (one inside
// a value is refused by the parser itself), so once the text parses any NUL in it comes after the value.
template <typename Json, typename Sax> bool saxParse(std::string_view text, Sax& sax) {
    if (!Json::sax_parse(text.data(), text.data() + text.size(), &sax)) return false;
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return true;
    sax.parse_error(nul + 1, "<U+0000>", nulError(text, nul));
    return false;
}

// Runs `builder`, a Counted builder of `value`, over `text` (a raw NUL refused): `value`, or a discarded
// value for a text that is no JSON, and `tooMany` set, for one of more than MAX_VALUES.
template <typename Json, typename CountedBuilder>
Json built(std::string_view text, CountedBuilder& builder, Json& value, bool& tooMany) {
    const bool parsed = saxParse<Json>(text, builder);
    tooMany = builder.tooMany();
    if (!parsed || builder.is_errored()) return Json(Json::value_t::discarded);
    return std::move(value);
}

// Parses `text` into a value, as `Json::parse` does with `allowExceptions` (a raw NUL refused); a discarded
// value, and `tooMany` set, for a text of more than MAX_VALUES.
template <typename Json> Json countedParse(std::string_view text, bool allowExceptions, bool& tooMany) {
    Json value;
    Counted<Builder<Json>> builder(value, allowExceptions);
    return built<Json>(text, builder, value, tooMany);
}

} // namespace detail

// Parses `text` as `Json::parse` does (throwing its parse_error on a text that is no JSON, one holding a raw
// NUL included), and throws client::Error with the bound's text for a text nested too deep or holding too
// many values.
template <typename Json> Json parse(std::string_view text) {
    if (nestsTooDeep(text)) throw Error(tooDeepText());
    bool tooMany = false;
    Json value = detail::countedParse<Json>(text, true, tooMany);
    if (tooMany) throw Error(tooManyValuesText());
    return value;
}

// Parses `text` without exceptions: a discarded value for a text that is no JSON, is nested too deep or
// holds too many values. `bound`, when given, gets the text of the bound that refused `text` and is left as
// it is otherwise.
template <typename Json> Json parseOrDiscarded(std::string_view text, std::string* bound = nullptr) {
    bool tooMany = false;
    const bool tooDeep = nestsTooDeep(text);
    Json value = tooDeep ? Json(Json::value_t::discarded) : detail::countedParse<Json>(text, false, tooMany);
    if (bound && (tooDeep || tooMany)) *bound = tooDeep ? tooDeepText() : tooManyValuesText();
    return value;
}

} // namespace client::jsontext
