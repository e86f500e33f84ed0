// A small open-addressing hash map for the mesh passes that key tables by
// edges and grid cells (cleaning, self-intersections): flat arrays, linear
// probing, no per-entry allocation. It has no iteration on purpose: callers
// only insert and look up, so no result can depend on the table's order.
// The hashers are fixed mixers; keys come from mesh data, not from an
// adversary, and results never depend on them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel {

// The 64-bit finaliser of SplitMix64: every input bit reaches every output bit.
inline std::uint64_t mix_bits(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

struct U64Hash {
    std::uint64_t operator()(std::uint64_t key) const { return mix_bits(key); }
};

// Arrays of integers, such as grid cells.
template <class T, std::size_t N>
struct ArrayHash {
    std::uint64_t operator()(const std::array<T, N>& key) const {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (const T k : key) h = mix_bits(h ^ static_cast<std::uint64_t>(k));
        return h;
    }
};

template <class Key, class Value, class Hash>
class FlatHashMap {
public:
    // Sized so that `expected` keys fit without growing.
    explicit FlatHashMap(std::size_t expected = 0) { allocate(capacity_for(expected)); }

    std::size_t size() const { return size_; }

    // Inserts (key, value) when the key is new. Returns the stored value (the
    // old one when the key was there) and whether it was inserted. The
    // reference stays valid until the next insertion.
    std::pair<Value&, bool> try_emplace(const Key& key, const Value& value) {
        if (2 * (size_ + 1) > slots_.size()) rehash(2 * slots_.size());
        std::size_t i = slot_of(key);
        while (slots_[i].used) {
            if (slots_[i].key == key) return {slots_[i].value, false};
            i = (i + 1) & mask_;
        }
        slots_[i] = Slot{key, value, true};
        ++size_;
        return {slots_[i].value, true};
    }

    Value* find(const Key& key) {
        std::size_t i = slot_of(key);
        while (slots_[i].used) {
            if (slots_[i].key == key) return &slots_[i].value;
            i = (i + 1) & mask_;
        }
        return nullptr;
    }

    const Value* find(const Key& key) const { return const_cast<FlatHashMap*>(this)->find(key); }

    // Starts loading the key's slot: loops over many keys call it a few keys
    // ahead, so that the random accesses of a large table overlap.
    // Always inlined: out of line, the compiler sees a function without
    // effects and drops the call.
    [[gnu::always_inline]] void prefetch(const Key& key) const {
        __builtin_prefetch(slots_.data() + slot_of(key));
    }

private:
    // Key, value and mark side by side: one cache line per probe.
    struct Slot {
        Key key{};
        Value value{};
        bool used = false;
    };

    static std::size_t capacity_for(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        return capacity;
    }

    void allocate(std::size_t capacity) {
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        size_ = 0;
    }

    std::size_t slot_of(const Key& key) const {
        return static_cast<std::size_t>(Hash{}(key)) & mask_;
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        allocate(capacity);
        for (Slot& slot : old) {
            if (!slot.used) continue;
            std::size_t j = slot_of(slot.key);
            while (slots_[j].used) j = (j + 1) & mask_;
            slots_[j] = std::move(slot);
            ++size_;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace quorvel
