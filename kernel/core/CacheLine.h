// State that a synthesis thread writes every sample must not share a cache
// line with state of a group that another thread computes: the line would
// bounce between the cores on every sample. Classes marked PHERIN_OWN_LINES
// start on a line boundary and fill whole lines (sizeof rounds up), so each
// instance has its lines to itself wherever the heap puts it.
#pragma once

#include <cstddef>

namespace Pherin {
inline constexpr std::size_t kCacheLine = 64;
} // namespace Pherin

#define PHERIN_OWN_LINES __attribute__((aligned(64)))
