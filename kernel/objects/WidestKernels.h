// The float modal loops sixteen modes at a time, for processors with 512-bit
// registers and fused multiply-add: the same operations in the same order on
// every mode as the four- and eight-wide forms (ModeKernels.h), so the same
// bits. A pass can also leave the sums of the speeds it made with a few weight
// vectors, formed in the lanes of wide::fusedDot (the same bits as fusedDot on
// the speeds afterwards): a reader that wants the speeds at accesses right
// after the pass (the connection solver's free values) then finds them made
// without a second pass over the modes.
#pragma once

#include "objects/ModeKernels.h"
#include "pherin_export.h"

namespace Pherin::widest {

// The most weight vectors one pass sums the speeds with.
inline constexpr unsigned kPassSums = 6;

// True when the processor has the instructions (512-bit registers and fused
// multiply-add) and the operating system keeps the registers.
PHERIN_API bool present() noexcept;

// A pass of n modes, the first k with low parts, m <= kInlineInputs force
// inputs (w their weights, in their arrays): the recursion with the forces
// (step) or the forces alone (add), as wide::step and wide::add make them.
// With count > 0 (at most kPassSums), sums[j] = wide::fusedDot(new speeds,
// weights[j], n) for j < count; every weight array holds n elements.
PHERIN_API void step(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w,
                     const float* const* in, const float* const* weights, unsigned count, float* sums);
PHERIN_API void add(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w,
                    const float* const* in, const float* const* weights, unsigned count, float* sums);

} // namespace Pherin::widest
