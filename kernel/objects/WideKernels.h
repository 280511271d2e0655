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
// Likewise the 512-bit forms, used where the processor has them and the
// eight-wide forms are in use.
PHERIN_API bool widestKernelsInUse() noexcept;
PHERIN_API bool useWidestKernels(bool on) noexcept;
// The modal loops sixteen modes at a time (WidestKernels.h): where the
// 512-bit forms are in use and the processor also has fused multiply-add.
PHERIN_API bool widestModalKernelsInUse() noexcept;

namespace wide {
// A pass of n modes, the first k with low parts, m <= kInlineInputs inputs:
// the recursion with the forces (step) or the forces alone (add).
PHERIN_API void step(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in);
PHERIN_API void add(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in);
// The lane sum of a[k] b[k] c[k] over k < n, in sixteen float lanes added
// pairwise as dot adds them: a glue's read speed (Access::getReadSpeed).
PHERIN_API float dot3(const float* a, const float* b, const float* c, std::size_t n);
// The lane sum of a[k] b[k] over k < n.
PHERIN_API float dot(const float* a, const float* b, std::size_t n);
// out[j] = dot(a, b[j], n) for j < count (at most four), side by side so that
// the additions of one sum do not wait on those of another.
PHERIN_API void dots(const float* a, const float* const* b, unsigned count, std::size_t n, float* out);
// The fused form of the sums at accesses: a[k] b[k] over k < n in 32
// running sums (term k in sum k mod 32), each term fused into its sum with
// one rounding, then sum l takes sum l + 16, l + 8, l + 4, l + 2 and l + 1.
// Only where fusedKernelsPresent() says the processor has the instructions.
PHERIN_API float fusedDot(const float* a, const float* b, std::size_t n);
// out[j] = fusedDot(a, b[j], n) for j < count, up to three side by side.
PHERIN_API void fusedDots(const float* a, const float* const* b, unsigned count, std::size_t n, float* out);
PHERIN_API bool fusedKernelsPresent() noexcept;
// lane[k % 8] += u[k] * o[k] for k < count (a multiple of eight), each lane
// in order of k, o widened to double: the connection solver's weighted sums.
// The same bits as the plain loop; `laneProductsWidest` takes 512-bit
// registers and runs only where widestKernelsPresent() says so.
PHERIN_API void laneProducts(const double* u, const float* o, unsigned count, double* lane);
PHERIN_API void laneProductsWidest(const double* u, const float* o, unsigned count, double* lane);
PHERIN_API bool widestKernelsPresent() noexcept;
// u[k] = double(w[k]) * double(c[k]) for k < n (exact: a product of two
// floats fits a double), by 256-bit and by 512-bit registers.
PHERIN_API void widenedProducts(const float* w, const float* c, unsigned n, double* u);
PHERIN_API void widenedProductsWidest(const float* w, const float* c, unsigned n, double* u);
// For t < n (at most eight): lanes[t][k % 8] += (w[k] * c[k]) * o[t][k] for
// k < count (a multiple of eight), the product of w and c taken in double
// (exact), each lane in order of k: up to eight of the solver's weighted
// sums against one pivot at once, so that their additions do not wait on
// each other. The same bits as laneProducts on widenedProducts, sum by sum.
PHERIN_API void pivotSums(const float* w, const float* c, const float* const* o, unsigned n, unsigned count,
                          double (*lanes)[8]);
PHERIN_API void pivotSumsWidest(const float* w, const float* c, const float* const* o, unsigned n, unsigned count,
                                double (*lanes)[8]);
// out[i] = the sum over j < cols of rows[i][j] * x[j], in order of j, for
// i < count: a matrix's leading columns times a vector, eight rows at a
// time. Every row holds at least eight elements; cols is at most eight.
PHERIN_API void leadingProducts(const float* const* rows, unsigned count, const float* x, unsigned cols, float* out);
// out[i] = 0 + col[0][i] * x[0] + col[1][i] * x[1] + ..., added in order of
// j < n (at most eight), for i < count: the sum of a few contiguous columns
// of a matrix, each weighted, eight rows at a time (the rest one by one).
PHERIN_API void columnSums(const float* const* col, const float* x, unsigned n, unsigned count, float* out);
} // namespace wide

} // namespace Pherin
