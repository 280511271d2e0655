/* A small 15-bit pseudo-random generator owned by whoever uses it.
   It behaves like the classic C library generator whose rand() answers
   0..32767 (so formulas written as rand() / 32767 keep their range), but it is
   per-instance state: no global lock, safe on the audio thread. */
#ifndef PHERIN_RAND15_H
#define PHERIN_RAND15_H

#ifdef __cplusplus
#include <cstdint>

namespace Pherin {

class Rand15 {
public:
    static constexpr int kMax = 32767;

    explicit Rand15(std::uint32_t seed = 1) noexcept : state_(seed) {}

    void seed(std::uint32_t s) noexcept { state_ = s; }

    /* Next value in 0..32767. */
    int next() noexcept
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7fffu);
    }

    /* Next value in [0, 1]: next() / 32767. */
    double unit() noexcept { return next() / 32767.0; }

private:
    std::uint32_t state_;
};

} // namespace Pherin
#endif

#endif
