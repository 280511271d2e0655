#pragma once
// Reproducibility checks of rendered voices: a digest of the samples' bits,
// and the same digest computed by another process (the test binary run again
// on one test, which prints its digest when `variable` is set).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace voicetest {

inline std::uint64_t digest(const std::vector<float>& x)
{
    std::uint64_t h = 1469598103934665603ull;
    for (float v : x) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
    }
    return h;
}

// True when this process is the one asked for its digest: it prints it as
// "<variable>=<hex>" and the test should end there.
inline bool printDigestOnly(const char* variable, std::uint64_t mine)
{
    if (!std::getenv(variable)) return false;
    std::printf("%s=%016llx\n", variable, static_cast<unsigned long long>(mine));
    return true;
}

// The digest that test `filter` of this binary prints in another process.
inline void expectSameDigestInAnotherProcess(const char* variable, const char* filter, std::uint64_t mine)
{
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command =
        std::string(variable) + "=1 '" + self + "' --gtest_filter=" + filter + " 2>/dev/null";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    const std::string key = std::string(variable) + "=%llx";
    char line[512];
    unsigned long long theirs = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, child)) found = found || std::sscanf(line, key.c_str(), &theirs) == 1;
    pclose(child);
    ASSERT_TRUE(found);
    EXPECT_EQ(theirs, mine) << "another process";
}

// The same phrase gives the same samples: in two contexts of one process,
// with the model split over threads or not (`make(split)` answers a new
// context with the voices built), and in another process.
template <class Make, class Phrase>
void expectReproducibleRenders(const Make& make, const Phrase& phrase, const char* variable, const char* filter)
{
    const std::vector<float> one = phrase(make(false));
    const std::vector<float> split = phrase(make(true));
    const std::uint64_t mine = digest(one) ^ (digest(split) << 1);
    if (printDigestOnly(variable, mine)) return;
    double energy = 0.0;
    for (float v : one) energy += double(v) * v;
    ASSERT_GT(energy, 0.0);
    EXPECT_EQ(phrase(make(false)), one) << "a second context";
    EXPECT_EQ(phrase(make(true)), split) << "split over threads again";
    expectSameDigestInAnotherProcess(variable, filter, mine);
}

} // namespace voicetest
