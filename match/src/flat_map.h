// SPDX-License-Identifier: Apache-2.0
// A hash map from 64-bit keys to small values kept in one flat array (open
// addressing with linear probing). A query's vote adds tens of thousands of
// counts; as nodes of a standard map each was an allocation and a cache miss,
// which made the vote cost more than the lookups it counts. Iteration walks
// a list of the used entries, in the order their keys came: walking the
// array, three quarters empty, cost a mispredicted branch per entry, and the
// vote walks its map three times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brivelstone::match {

template <typename Value>
class FlatMap {
public:
    // What iteration gives: a key and a copy of its value.
    struct Item {
        uint64_t first;
        Value second;
    };

    class const_iterator {
    public:
        const_iterator(const FlatMap& map, size_t at) : map_(&map), at_(at) {}
        Item operator*() const {
            const Entry& entry = map_->entries_[map_->used_[at_]];
            return {entry.key, entry.value};
        }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        const FlatMap* map_;
        size_t at_;  // into used_
    };

    // Room for `expected` keys before the first growth.
    explicit FlatMap(size_t expected = 0) {
        size_t capacity = kMinCapacity;
        while (capacity < 2 * expected)
            capacity *= 2;
        resize(capacity);
        used_.reserve(expected);
    }

    // The value of `key`, value-initialised when the key is new.
    Value& operator[](uint64_t key) {
        if (2 * (used_.size() + 1) > entries_.size())
            grow();
        size_t at = home(key);
        while (entries_[at].used) {
            if (entries_[at].key == key)
                return entries_[at].value;
            at = (at + 1) & mask_;
        }
        entries_[at].used = true;
        entries_[at].key = key;
        used_.push_back(at);
        return entries_[at].value;
    }

    // The value of `key`, or null.
    const Value* find(uint64_t key) const {
        for (size_t at = home(key); entries_[at].used; at = (at + 1) & mask_) {
            if (entries_[at].key == key)
                return &entries_[at].value;
        }
        return nullptr;
    }

    size_t size() const { return used_.size(); }
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, used_.size()); }

private:
    static constexpr size_t kMinCapacity = 64;

    // The mark of use sits beside the key, in the same cache line.
    struct Entry {
        uint64_t key = 0;
        Value value{};
        bool used = false;
    };

    size_t home(uint64_t key) const {
        // Fibonacci hashing: the top bits of the product mix every key bit.
        return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_);
    }

    void resize(size_t capacity) {
        entries_.assign(capacity, Entry{});
        mask_ = capacity - 1;
        shift_ = 64;
        for (size_t c = capacity; c > 1; c /= 2)
            --shift_;
    }

    void grow() {
        std::vector<Entry> entries = std::move(entries_);
        std::vector<size_t> used = std::move(used_);
        resize(entries.size() * 2);
        used_.clear();
        used_.reserve(used.size() + 1);
        for (const size_t at : used)
            (*this)[entries[at].key] = entries[at].value;
    }

    std::vector<Entry> entries_;
    std::vector<size_t> used_;  // the used entries, in the order their keys came
    size_t mask_ = 0;
    unsigned shift_ = 64;
};

}  // namespace brivelstone::match
