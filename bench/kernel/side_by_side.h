// Timing two bodies side by side: rounds alternate between them and the
// medians are compared, so a noisy machine affects both alike. The bodies
// are any callables, called directly in the timed loop (a lambda inlines,
// so what is timed is its body, not a call through std::function).
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace benchtiming {

template <class Body> double nsPer(Body&& body, int repeats)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) body();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / repeats;
}

// Medians of nine alternating rounds of a and b, in ns per call.
template <class A, class B> std::pair<double, double> sideBySide(A&& a, B&& b, int repeats)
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
