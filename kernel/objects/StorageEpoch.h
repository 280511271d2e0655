// A count that moves on whenever a vector's elements move or change in
// number, or a controller's inputs change: what was read of either (where
// an input's elements are, how many there are) holds while it stands still.
#pragma once

#include <atomic>
#include <cstdint>

namespace Pherin {

// Engine-internal (not exported): never 0.
extern std::atomic<std::uint64_t> storageEpoch;

inline void storageMoved() noexcept { storageEpoch.fetch_add(1, std::memory_order_relaxed); }

} // namespace Pherin
