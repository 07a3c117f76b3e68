#pragma once
// Parsing a reply whose list may hold many items the caller does not want (records it would skip, items past
// a cap). Each item of the list is handed to the caller as soon as it is complete, and one the caller
// refuses is taken out of the list being built there and then: the tree never holds more than the items kept
// and the one being read, whatever the list's length. The bounds of jsontext.h hold as they do for `parse`:
// every value is counted, dropped or not.

#include "client/core/jsontext.h"

#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace client::jsontext {

// Keeps (true) or drops (false) one complete item of the list.
template <typename Json> using ItemChoice = std::function<bool(const Json& item)>;

namespace detail {

// The builder's events, counted; the items of the list that the root object holds under `key` are put
// before `keep` as each ends, and those it refuses are popped from the list at once.
template <typename Json> class ItemSieve : public Counted<Builder<Json>> {
    using Base = Counted<Builder<Json>>;
    using Object = typename Json::object_t;
    using Array = typename Json::array_t;

  public:
    ItemSieve(Json& root, bool allowExceptions, std::string key, ItemChoice<Json> keep)
        : Base(root, allowExceptions), root_(root), key_(std::move(key)), keep_(std::move(keep)) {}

    bool null() { return Base::null() && settled(); }
    bool boolean(bool value) { return Base::boolean(value) && settled(); }
    bool number_integer(typename Base::number_integer_t value) {
        return Base::number_integer(value) && settled();
    }
    bool number_unsigned(typename Base::number_unsigned_t value) {
        return Base::number_unsigned(value) && settled();
    }
    bool number_float(typename Base::number_float_t value, const typename Base::string_t& text) {
        return Base::number_float(value, text) && settled();
    }
    bool string(typename Base::string_t& value) { return Base::string(value) && settled(); }
    bool binary(typename Base::binary_t& value) { return Base::binary(value) && settled(); }

    bool key(typename Base::string_t& name) {
        atKey_ = depth_ == 1 && name == key_;
        if (!Base::key(name)) return false;
        // The slot's place among the root's members, found once: later members never move it in an
        // order-keeping object, and a repeated key names the same slot.
        if (atKey_ && !slot_) slot_ = slotOf(name);
        return true;
    }

    bool start_object(std::size_t size) {
        if (!Base::start_object(size)) return false;
        ++depth_;
        return true;
    }
    bool start_array(std::size_t size) {
        if (!Base::start_array(size)) return false;
        if (depth_ == 1 && atKey_ && slot_) list_ = &at(*slot_);
        ++depth_;
        return true;
    }
    bool end_object() { return Base::end_object() && closed(); }
    bool end_array() {
        if (!Base::end_array()) return false;
        if (depth_ == 2) list_ = nullptr; // the list itself ends
        return closed();
    }

    // Items that `keep` refused.
    long long dropped() const { return dropped_; }

  private:
    static constexpr bool kIndexed =
        std::is_base_of_v<std::random_access_iterator_tag,
                          typename std::iterator_traits<typename Object::iterator>::iterator_category>;
    using Slot = std::conditional_t<kIndexed, std::size_t, std::string>;

    Object& members() { return root_.template get_ref<Object&>(); }
    Slot slotOf(const typename Base::string_t& name) {
        if constexpr (kIndexed)
            return std::size_t(std::distance(members().begin(), members().find(name)));
        else
            return name;
    }
    Json& at(const Slot& slot) {
        if constexpr (kIndexed)
            return members().begin()[std::ptrdiff_t(slot)].second;
        else
            return members().find(slot)->second;
    }

    bool closed() {
        --depth_;
        return settled();
    }

    // A value or container just ended at `depth_`: at 2 inside the list, it is one of its items.
    bool settled() {
        if (list_ && depth_ == 2) {
            Array& items = list_->template get_ref<Array&>();
            if (!keep_(items.back())) {
                items.pop_back();
                ++dropped_;
            }
        }
        return true;
    }

    Json& root_;
    const std::string key_;
    const ItemChoice<Json> keep_;
    int depth_ = 0;      // containers open
    bool atKey_ = false; // the last key of the root object is `key_`
    std::optional<Slot> slot_;
    Json* list_ = nullptr; // the list being read, while it is
    long long dropped_ = 0;
};

} // namespace detail

// Parses `text` as parseOrDiscarded does, handing each item of the list that the root object holds under
// `key` to `keep` as soon as it is parsed; an item it refuses is dropped then, never held with the rest.
// A root that is no object, or a `key` that is no list, is parsed as it is. `dropped`, when given, gets the
// number of items dropped.
template <typename Json>
Json parseSiftingItems(std::string_view text, const std::string& key, const ItemChoice<Json>& keep,
                       std::string* bound = nullptr, long long* dropped = nullptr) {
    if (nestsTooDeep(text)) {
        if (bound) *bound = tooDeepText();
        return Json(Json::value_t::discarded);
    }
    Json value;
    detail::ItemSieve<Json> sieve(value, false, key, keep);
    const bool parsed = Json::sax_parse(text.data(), text.data() + text.size(), &sieve);
    if (dropped) *dropped = sieve.dropped();
    if (sieve.tooMany()) {
        if (bound) *bound = tooManyValuesText();
        return Json(Json::value_t::discarded);
    }
    if (!parsed || sieve.is_errored()) return Json(Json::value_t::discarded);
    return value;
}

} // namespace client::jsontext
