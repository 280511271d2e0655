// The run state of the registry's controllers: one bit per position of the
// controller list (position 0 is the sentinel, never walked). A controller
// freezes and wakes many times a second around a note change; setting or
// clearing its bit costs the same however many frozen controllers lie around
// it, where back-links to the last active position had to be rewritten over
// the whole frozen stretch after it. A walk goes from each active position to
// the next one set at that moment, so a controller woken or frozen by an
// earlier one's tick is ticked or skipped in the same walk exactly as the
// linked form does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pherin {

class ActiveSet {
public:
    ActiveSet() { reset(); }

    void reset()
    {
        bits_.assign(1, 0);
        size_ = 1;
        active_ = 0;
    }

    std::size_t size() const { return size_; }
    int activeCount() const { return active_; }
    // The sentinel counts as active, as in the linked form.
    bool isActive(std::size_t k) const { return k == 0 || (k < size_ && (bits_[k >> 6] >> (k & 63)) & 1u); }

    // Registration of a new position n = size().
    void appendActive()
    {
        grow();
        set(size_ - 1);
        ++active_;
    }
    void appendInactive() { grow(); }

    // Takes position k out of the walk (nothing when already inactive).
    void deactivate(int k)
    {
        if (k <= 0 || std::size_t(k) >= size_ || !isActive(std::size_t(k))) return;
        bits_[std::size_t(k) >> 6] &= ~(std::uint64_t(1) << (k & 63));
        --active_;
    }

    // Puts position k back into the walk (nothing when already active).
    void activate(int k)
    {
        if (k <= 0 || std::size_t(k) >= size_ || isActive(std::size_t(k))) return;
        set(std::size_t(k));
        ++active_;
    }

    // Removes position k (k >= 1); later positions move down by one.
    void erase(int k)
    {
        if (k <= 0 || std::size_t(k) >= size_) return;
        std::vector<bool> on(size_);
        for (std::size_t i = 0; i < size_; ++i) on[i] = isActive(i);
        on.erase(on.begin() + k);
        rebuild(on);
    }

    // Rebuilds the set from one active flag per position (position 0 must be set).
    void rebuild(const std::vector<bool>& on)
    {
        size_ = on.empty() ? 1 : on.size();
        bits_.assign((size_ + 63) / 64, 0);
        active_ = 0;
        for (std::size_t i = 1; i < on.size(); ++i)
            if (on[i]) {
                set(i);
                ++active_;
            }
    }

    // The first active position after q (the sentinel excluded), 0 for none.
    std::size_t next(std::size_t q) const
    {
        const std::size_t i = q + 1;
        if (i >= size_) return 0;
        std::size_t w = i >> 6;
        std::uint64_t word = bits_[w] & (~std::uint64_t(0) << (i & 63));
        while (word == 0) {
            if (++w >= bits_.size()) return 0;
            word = bits_[w];
        }
        return (w << 6) + std::size_t(__builtin_ctzll(word));
    }

    // Visits every active position in order; f may wake or freeze positions
    // as it goes (the walk continues from the first active one after it).
    template <class F> void walk(F&& f) const
    {
        for (std::size_t q = next(0); q != 0; q = next(q)) f(q);
    }

private:
    void grow()
    {
        if ((size_ & 63) == 0) bits_.push_back(0);
        ++size_;
    }
    void set(std::size_t k) { bits_[k >> 6] |= std::uint64_t(1) << (k & 63); }

    // Bits at and beyond size_ stay clear.
    std::vector<std::uint64_t> bits_;
    std::size_t size_ = 1;
    int active_ = 0;
};

} // namespace Pherin
