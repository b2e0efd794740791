// SPDX-License-Identifier: Apache-2.0
// A hash map from 64-bit keys to small values kept in one flat array (open
// addressing with linear probing). A query's vote adds tens of thousands of
// counts; as nodes of a standard map each was an allocation and a cache miss,
// which made the vote cost more than the lookups it counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brivelstone::match {

template <typename Value>
class FlatMap {
public:
    struct Entry {
        uint64_t first = 0;  // the key
        Value second{};
    };

    class const_iterator {
    public:
        const_iterator(const FlatMap& map, size_t at) : map_(&map), at_(at) { skip(); }
        const Entry& operator*() const { return map_->entries_[at_]; }
        const Entry* operator->() const { return &map_->entries_[at_]; }
        const_iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        void skip() {
            while (at_ < map_->used_.size() && !map_->used_[at_])
                ++at_;
        }
        const FlatMap* map_;
        size_t at_;
    };

    // Room for `expected` keys before the first growth.
    explicit FlatMap(size_t expected = 0) {
        size_t capacity = kMinCapacity;
        while (capacity < 2 * expected)
            capacity *= 2;
        resize(capacity);
    }

    // The value of `key`, value-initialised when the key is new.
    Value& operator[](uint64_t key) {
        if (2 * (size_ + 1) > entries_.size())
            grow();
        size_t at = home(key);
        while (used_[at]) {
            if (entries_[at].first == key)
                return entries_[at].second;
            at = (at + 1) & mask_;
        }
        used_[at] = 1;
        entries_[at].first = key;
        ++size_;
        return entries_[at].second;
    }

    // The value of `key`, or null.
    const Value* find(uint64_t key) const {
        for (size_t at = home(key); used_[at]; at = (at + 1) & mask_) {
            if (entries_[at].first == key)
                return &entries_[at].second;
        }
        return nullptr;
    }

    size_t size() const { return size_; }
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, used_.size()); }

private:
    static constexpr size_t kMinCapacity = 64;

    size_t home(uint64_t key) const {
        // Fibonacci hashing: the top bits of the product mix every key bit.
        return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_);
    }

    void resize(size_t capacity) {
        entries_.assign(capacity, Entry{});
        used_.assign(capacity, 0);
        mask_ = capacity - 1;
        shift_ = 64;
        for (size_t c = capacity; c > 1; c /= 2)
            --shift_;
    }

    void grow() {
        std::vector<Entry> entries = std::move(entries_);
        std::vector<uint8_t> used = std::move(used_);
        resize(entries.size() * 2);
        size_ = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (used[i])
                (*this)[entries[i].first] = entries[i].second;
        }
    }

    std::vector<Entry> entries_;
    std::vector<uint8_t> used_;
    size_t size_ = 0;
    size_t mask_ = 0;
    unsigned shift_ = 64;
};

}  // namespace brivelstone::match
