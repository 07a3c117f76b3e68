#pragma once
// An index of the keys of one JSON object while it is being built, so that finding whether a key is already
// there costs the same however many members the object has. The keys stay in the object: the index holds
// their positions and a part of their hashes. The hash is keyed with random bits taken once per process, so
// a reply cannot be made of keys that all fall on one slot.

#include "client/core/clientexport.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace client::jsontext {

class KVMR_CLIENT_EXPORT KeyIndex {
  public:
    // The position of the member whose key is `key`, `keyAt(i)` giving the key of member i. When no member
    // has it, `added` is recorded as its position and returned: the caller adds the member there.
    template <typename KeyAt>
    std::size_t findOrAdd(std::string_view key, std::size_t added, const KeyAt& keyAt) {
        if (slots_.size() < 2 * (used_ + 1)) grow();
        const auto hash = std::uint32_t(hashOf(key));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.position == 0) {
                slot = {hash, std::uint32_t(added + 1)};
                ++used_;
                return added;
            }
            if (slot.hash == hash && keyAt(slot.position - 1) == key) return slot.position - 1;
        }
    }

    bool empty() const { return used_ == 0; }

    static std::uint64_t hashOf(std::string_view key);

  private:
    struct Slot {
        std::uint32_t hash = 0;     // the low bits of the key's hash, which place it
        std::uint32_t position = 0; // the member's position plus one; 0 for a free slot
    };

    void grow();

    std::vector<Slot> slots_; // a power of two of them, at most half used
    std::size_t used_ = 0;
};

} // namespace client::jsontext
