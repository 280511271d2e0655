#include "Sound/SoundBoxes/Effects/DcBlocker.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
// Runs x through the blocker in blocks of 64 samples, as a slot does.
void run(DcBlocker& blocker, std::vector<float>& x, float rate)
{
    for (std::size_t done = 0; done < x.size(); done += 64)
        blocker.process(x.data() + done, static_cast<int>(std::min<std::size_t>(64, x.size() - done)), rate,
                        false);
}

double toDb(double ratio) { return 20.0 * std::log10(ratio); }
} // namespace

// The audio band passes: at the lowest brass notes and down to 100 Hz the level
// moves by less than 0.001 dB, at every rate the kit runs at.
TEST(DcBlocker, PassesTheAudioBandUnchanged)
{
    for (const float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
    {
        for (const double hz : {100.0, 130.0, 1000.0, 8000.0})
        {
            DcBlocker blocker;
            std::vector<float> x = sine(hz, rate, static_cast<std::size_t>(rate));
            const std::vector<float> in = x;
            run(blocker, x, rate);
            const std::size_t from = x.size() / 2;
            EXPECT_NEAR(toDb(rms(x.data() + from, x.size() - from) / rms(in.data() + from, in.size() - from)), 0.0,
                        1e-3)
                << hz << " Hz at " << rate;
        }
    }
}

// An offset goes at once, and a slow drift of the kind a lip-valve voice's
// filter network leaves after a note (an offset dying away over 0.28 s) comes
// out at least 40 dB down once its start has passed; with nothing more in,
// the output dies away completely.
TEST(DcBlocker, RemovesOffsetsAndSlowDrift)
{
    for (const float rate : {44100.0f, 96000.0f})
    {
        DcBlocker blocker;
        const std::size_t n = static_cast<std::size_t>(rate);
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = 1e-3f + 1e-4f * static_cast<float>(std::exp(-static_cast<double>(i) / (0.284 * rate)));
        run(blocker, x, rate);
        const std::size_t settled = static_cast<std::size_t>(0.2 * rate);
        EXPECT_LT(peak(x.data() + settled, n - settled), 1e-4 * 0.01) << rate;
        std::vector<float> silence(n, 0.0f);
        run(blocker, silence, rate);
        EXPECT_LT(peak(silence.data() + n / 2, n - n / 2), 1e-12) << rate;
    }
}

// A restart forgets the last voice, and a new rate takes new coefficients.
TEST(DcBlocker, RestartClearsAndRateChangesRedesign)
{
    DcBlocker blocker;
    std::vector<float> step(4096, 1.0f);
    run(blocker, step, 44100.0f);
    float a[64] = {}, b[64] = {};
    a[0] = b[0] = 1.0f;
    blocker.process(a, 64, 44100.0f, true);
    DcBlocker fresh;
    fresh.process(b, 64, 44100.0f, false);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(a[i], b[i]) << i;

    std::vector<float> x = sine(100.0, 96000.0, 96000);
    const std::vector<float> in = x;
    run(blocker, x, 96000.0f);
    EXPECT_NEAR(toDb(rms(x.data() + 48000, 48000) / rms(in.data() + 48000, 48000)), 0.0, 1e-3);
}
