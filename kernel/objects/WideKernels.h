// The float modal loops and the free-value sums eight modes at a time, for
// processors with 256-bit registers; the library picks them at run time and
// keeps the four-wide forms elsewhere. Same operations in the same order on
// every mode as the four-wide forms: the results are the same bits.
#pragma once

#include "objects/ModeKernels.h"
#include "pherin_export.h"

#include <cstddef>

namespace Pherin {

// True when the wide forms run on this processor and are switched on.
PHERIN_API bool wideKernelsInUse() noexcept;
// Switches the wide forms off or (where the processor has them) back on,
// for tests and benchmarks that compare the two; answers whether they are
// now in use.
PHERIN_API bool useWideKernels(bool on) noexcept;

namespace wide {
// A pass of n modes, the first k with low parts, m <= kInlineInputs inputs:
// the recursion with the forces (step) or the forces alone (add).
PHERIN_API void step(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in);
PHERIN_API void add(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in);
// The lane sum of a[k] b[k] over k < n.
PHERIN_API float dot(const float* a, const float* b, std::size_t n);
} // namespace wide

} // namespace Pherin
