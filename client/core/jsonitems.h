#pragma once
// Parsing a reply whose list may hold much the caller does not want: records it would skip, items past a
// cap, members of an item it never reads. Each item of the list is handed to the caller as soon as it is
// complete, and one the caller refuses is taken out of the list being built there and then; the members of an
// item the caller does not read are never built. So the tree holds no more than what is kept and the item
// being read, whatever the list's length or an item's width. The bounds of jsontext.h hold as they do for
// `parse`: every value is counted, dropped, skipped or not.

#include "client/core/jsontext.h"

#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace client::jsontext {

// What a caller keeps of the list that a reply's root object holds under one key.
template <typename Json> struct Sifting {
    // Members of an item that is an object, by name, that are built; empty: every one.
    std::function<bool(const std::string& name)> member;
    // Complete items that stay in the list; empty: every one.
    std::function<bool(const Json& item)> keep;

    explicit operator bool() const { return member || keep; }
};

namespace detail {

// The builder of the tree, sifting the list that the root object holds under `key`: a member of one of its
// items that `member` refuses is passed over, with all it holds, before the builder sees it, and an item that
// `keep` refuses is popped from the list once it ends. Wrapped in Counted, so that the values passed over
// count too.
template <typename Json> class ItemSieve : public Builder<Json> {
    using Base = Builder<Json>;
    using Object = typename Json::object_t;
    using Array = typename Json::array_t;

  public:
    ItemSieve(Json& root, bool allowExceptions, std::string key, Sifting<Json> sifting)
        : Base(root, allowExceptions), root_(root), key_(std::move(key)), sifting_(std::move(sifting)) {}

    bool null() { return passed() || (Base::null() && settled()); }
    bool boolean(bool value) { return passed() || (Base::boolean(value) && settled()); }
    bool number_integer(typename Base::number_integer_t value) {
        return passed() || (Base::number_integer(value) && settled());
    }
    bool number_unsigned(typename Base::number_unsigned_t value) {
        return passed() || (Base::number_unsigned(value) && settled());
    }
    bool number_float(typename Base::number_float_t value, const typename Base::string_t& text) {
        return passed() || (Base::number_float(value, text) && settled());
    }
    bool string(typename Base::string_t& value) { return passed() || (Base::string(value) && settled()); }
    bool binary(typename Base::binary_t& value) { return passed() || (Base::binary(value) && settled()); }

    bool key(typename Base::string_t& name) {
        if (skipFrom_) return true;
        // A member of an item of the list (root, list, item: three levels open).
        if (list_ && depth_ == 3 && sifting_.member && !sifting_.member(name)) {
            skipFrom_ = depth_;
            return true;
        }
        atKey_ = depth_ == 1 && name == key_;
        if (!Base::key(name)) return false;
        // The slot's place among the root's members, found once: later members never move it in an
        // order-keeping object, and a repeated key names the same slot.
        if (atKey_ && !slot_) slot_ = slotOf(name);
        return true;
    }

    bool start_object(std::size_t size) {
        if (!skipFrom_ && !Base::start_object(size)) return false;
        ++depth_;
        return true;
    }
    bool start_array(std::size_t size) {
        if (skipFrom_) {
            ++depth_;
            return true;
        }
        if (!Base::start_array(size)) return false;
        if (depth_ == 1 && atKey_ && slot_) list_ = &at(*slot_);
        ++depth_;
        return true;
    }
    bool end_object() {
        if (skipFrom_) return closedPassed();
        return Base::end_object() && closed();
    }
    bool end_array() {
        if (skipFrom_) return closedPassed();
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

    // A value passed over: true while a member is; the member ends with a value at its own level.
    bool passed() {
        if (!skipFrom_) return false;
        if (depth_ == *skipFrom_) skipFrom_.reset();
        return true;
    }
    bool closedPassed() {
        --depth_;
        if (depth_ == *skipFrom_) skipFrom_.reset();
        return true;
    }
    bool closed() {
        --depth_;
        return settled();
    }

    // A value or container just ended at `depth_`: at 2 inside the list, it is one of its items.
    bool settled() {
        if (list_ && depth_ == 2 && sifting_.keep) {
            Array& items = list_->template get_ref<Array&>();
            if (!sifting_.keep(items.back())) {
                items.pop_back();
                ++dropped_;
            }
        }
        return true;
    }

    Json& root_;
    const std::string key_;
    const Sifting<Json> sifting_;
    int depth_ = 0;      // containers open, those passed over included
    bool atKey_ = false; // the last key of the root object is `key_`
    std::optional<Slot> slot_;
    Json* list_ = nullptr;        // the list being read, while it is
    std::optional<int> skipFrom_; // the level of the member being passed over, while one is
    long long dropped_ = 0;
};

} // namespace detail

// Parses `text` as parseOrDiscarded does, sifting the list that the root object holds under `key` as it is
// parsed (Sifting). A root that is no object, or a `key` that is no list, is parsed as it is. `dropped`,
// when given, gets the number of items that `sifting.keep` refused.
template <typename Json>
Json parseSiftingItems(std::string_view text, const std::string& key, const Sifting<Json>& sifting,
                       std::string* bound = nullptr, long long* dropped = nullptr) {
    if (nestsTooDeep(text)) {
        if (bound) *bound = tooDeepText();
        return Json(Json::value_t::discarded);
    }
    Json value;
    detail::Counted<detail::ItemSieve<Json>> sieve(value, false, key, sifting);
    bool tooMany = false;
    Json parsed = detail::built<Json>(text, sieve, value, tooMany);
    if (dropped) *dropped = sieve.dropped();
    if (tooMany && bound) *bound = tooManyValuesText();
    return parsed;
}

} // namespace client::jsontext
