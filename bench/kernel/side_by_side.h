// Timing two bodies side by side: rounds alternate between them and the
// medians are compared, so a noisy machine affects both alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace benchtiming {

inline double nsPer(const std::function<void()>& body, int repeats)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) body();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / repeats;
}

// Medians of nine alternating rounds of a and b, in ns per call.
inline std::pair<double, double> sideBySide(const std::function<void()>& a, const std::function<void()>& b,
                                            int repeats)
{
    std::vector<double> ta, tb;
    for (int round = 0; round < 9; ++round) {
        ta.push_back(nsPer(a, repeats));
        tb.push_back(nsPer(b, repeats));
    }
    std::nth_element(ta.begin(), ta.begin() + 4, ta.end());
    std::nth_element(tb.begin(), tb.begin() + 4, tb.end());
    return {ta[4], tb[4]};
}

} // namespace benchtiming
