#pragma once
// Constant tables keyed by chord mask: sorted at compile time and searched
// by binary search (the chord-name map and the chord-to-scale map).

#include <algorithm>
#include <array>
#include <cstddef>

#include "harmony/Chord.h"

namespace OMVELA::MaskTable {

template <class Entry, std::size_t N>
constexpr std::array<Entry, N> sortedByMask(std::array<Entry, N> a)
{
    for (std::size_t i = 1; i < N; ++i)
        for (std::size_t j = i; j > 0 && a[j].mask < a[j - 1].mask; --j)
            std::swap(a[j], a[j - 1]);
    return a;
}

// True when no mask appears twice (the entries sorted).
template <class Entry, std::size_t N>
constexpr bool masksUnique(const std::array<Entry, N>& sorted)
{
    for (std::size_t i = 1; i < N; ++i)
        if (!(sorted[i - 1].mask < sorted[i].mask))
            return false;
    return true;
}

// The entry of `mask` in a sorted table, or null.
template <class Entry, std::size_t N>
const Entry* find(const std::array<Entry, N>& sorted, ChordMask mask)
{
    const Entry* end = sorted.data() + N;
    const Entry* it = std::lower_bound(sorted.data(), end, mask, [](const Entry& e, ChordMask m) { return e.mask < m; });
    return it != end && it->mask == mask ? it : nullptr;
}

} // namespace OMVELA::MaskTable
