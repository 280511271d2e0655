// A set of entity addresses for the registry's handle check: an open-addressed
// table (linear probing, at most half full, deletion by moving the later
// entries of a run back), so that asking whether an address is a live entity
// costs one hash and, as a rule, one cache line, and never reads the entity
// itself (a dead handle points at freed memory). Inserting may grow the table
// (the message thread, where entities are made); looking up never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pherin {

class Root;

class HandleSet {
public:
    bool contains(const Root* r) const
    {
        if (!r || slots_.empty()) return false;
        for (std::size_t i = home(r);; i = (i + 1) & mask_) {
            const Root* s = slots_[i];
            if (s == r) return true;
            if (!s) return false;
        }
    }

    void insert(const Root* r)
    {
        if (!r || contains(r)) return;
        if (2 * (size_ + 1) > slots_.size()) grow();
        place(r);
        ++size_;
    }

    void erase(const Root* r)
    {
        if (!r || slots_.empty()) return;
        std::size_t i = home(r);
        while (slots_[i] != r) {
            if (!slots_[i]) return;
            i = (i + 1) & mask_;
        }
        // Move back every later entry of the run that may sit at the hole.
        for (std::size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
            const std::size_t h = home(slots_[j]);
            const bool between = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (between) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = nullptr;
        --size_;
    }

    void clear()
    {
        slots_.assign(slots_.size(), nullptr);
        size_ = 0;
    }

    std::size_t size() const { return size_; }

private:
    std::size_t home(const Root* r) const
    {
        const std::uint64_t x = std::uint64_t(reinterpret_cast<std::uintptr_t>(r) >> 4) * 0x9E3779B97F4A7C15ull;
        return std::size_t(x >> shift_);
    }

    void place(const Root* r)
    {
        std::size_t i = home(r);
        while (slots_[i]) i = (i + 1) & mask_;
        slots_[i] = r;
    }

    void grow()
    {
        std::vector<const Root*> old;
        old.swap(slots_);
        const std::size_t capacity = old.empty() ? 64 : 2 * old.size();
        slots_.assign(capacity, nullptr);
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
        for (const Root* r : old)
            if (r) place(r);
    }

    std::vector<const Root*> slots_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

} // namespace Pherin
