/*
 * Computes the keyed 64-bit hash that KeyIndex uses to place keys, and rebuilds its slot table
 * when it needs more room. The hash key is drawn from std::random_device on the first hashOf call
 * and reused afterwards, so hashes agree within a run but differ between runs. grow doubles the
 * table and reinserts each occupied slot by its stored hash, never rereading a key.
 */
#include "client/core/keyindex.h"

#include <random>

namespace client::jsontext {

namespace {

struct HashKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

const HashKey& hashKey() {
    static const HashKey key = [] {
        std::random_device random;
        // Each random() call gives an unsigned int; two are joined, high then low, into one 64-bit
        // half of the key.
        const auto part = [&random] { return (std::uint64_t(random()) << 32) | random(); };
        return HashKey{part(), part()};
    }();
    return key;
}

std::uint64_t rotl(std::uint64_t x, int b) {
    // Only called with b between 13 and 32, so neither shift is by 0 or 64.
    return (x << b) | (x >> (64 - b));
}

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

} // namespace

// SipHash-1-3: a keyed hash whose collisions cannot be found without its key.
std::uint64_t KeyIndex::hashOf(std::string_view key) {
    const HashKey& k = hashKey();
    std::uint64_t v0 = k.k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k.k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k.k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k.k1 ^ 0x7465646279746573ULL;
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    // The size rounded down to a multiple of 8: 13 bytes gives 8, one full block plus 5 trailing
    // bytes.
    const std::size_t whole = key.size() & ~std::size_t(7);
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t m = 0;
        // Reads the block little-endian: bytes[at] ends in the low 8 bits.
        for (int i = 7; i >= 0; --i)
            m = (m << 8) | bytes[at + i];
        v3 ^= m;
        round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // For 13 bytes the final word is 13 in the top byte with bytes 8..12 in bits 0..39.
    std::uint64_t last = std::uint64_t(key.size()) << 56;
    for (std::size_t i = whole; i < key.size(); ++i)
        last |= std::uint64_t(bytes[i]) << (8 * (i - whole));
    v3 ^= last;
    round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

void KeyIndex::grow() {
    // The first growth makes 16 slots and later ones double, keeping the size a power of two so `&
    // mask` wraps the index.
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.position == 0) continue;
        // Reuses the stored hash, so nothing is rehashed; with 32 slots, hash 0x25 starts at slot
        // 5 and probes forward to a free slot.
        std::size_t at = slot.hash & mask;
        while (slots_[at].position != 0)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

} // namespace client::jsontext
