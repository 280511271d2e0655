// The engine under 44.1 kHz: at a whole multiple of the host rate, its
// output low-passed and decimated back (EngineRateDecimator), as the kit's
// engine link runs it. Measured on sines: what the host can hold passes
// as it was, what would fold back into it is gone.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "FakeKitEngine.h"
#include "Sound/SoundBoxes/EngineRateDecimator.h"
#include "Sound/SoundBoxes/KitEngineLink.h"
#include "tests/support/SoundMeasure.h"

using namespace OMVELA;

namespace {

TEST(EngineRateDecimator, TheEngineRunsAtTheSmallestMultipleThatReachesFortyFourPointOneKilohertz)
{
    const struct {
        double host;
        int factor;
    } cases[] = {{44100.0, 1}, {48000.0, 1}, {96000.0, 1}, {22050.0, 2}, {24000.0, 2}, {32000.0, 2},
                 {16000.0, 3}, {11025.0, 4}, {8000.0, 6}, {4000.0, 8}, {0.0, 1},      {-1.0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(EngineRateDecimator::factorFor(c.host), c.factor) << c.host;
}

// A sine of `hz` computed at the engine's rate, four channels alike, read
// back at the host rate in calls of the given lengths.
std::vector<float> decimatedSine(EngineRateDecimator& d, double hostRate, double hz, const std::vector<unsigned>& calls)
{
    const double engineRate = hostRate * d.factor();
    long n = 0;
    std::vector<float> out;
    std::vector<float> channel[4];
    for (unsigned frames : calls) {
        for (auto& c : channel)
            c.assign(frames, 0.0f);
        float* outs[4] = {channel[0].data(), channel[1].data(), channel[2].data(), channel[3].data()};
        const int result = d.run(frames, outs, [&](unsigned engineFrames, float* const* ch) {
            for (unsigned i = 0; i < engineFrames; ++i, ++n)
                for (int c = 0; c < 4; ++c)
                    ch[c][i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * n / engineRate));
            return 0;
        });
        EXPECT_EQ(result, 0);
        for (unsigned i = 0; i < frames; ++i) {
            EXPECT_EQ(channel[3][i], channel[0][i]);
            out.push_back(channel[0][i]);
        }
    }
    return out;
}

TEST(EngineRateDecimator, KeepsWhatTheHostRateHoldsAndStopsWhatWouldFoldBack)
{
    for (const double host : {22050.0, 32000.0, 16000.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(host)) + " Hz");
        EngineRateDecimator d;
        d.configure(EngineRateDecimator::factorFor(host));
        const std::vector<unsigned> calls(200, 64);
        const auto level = [&](double hz) {
            EngineRateDecimator fresh;
            fresh.configure(d.factor());
            const std::vector<float> y = decimatedSine(fresh, host, hz, calls);
            const std::size_t from = y.size() / 2;
            return Measure::toDb(Measure::rms(y.data() + from, y.size() - from) * std::sqrt(2.0));
        };
        for (const double share : {0.01, 0.1, 0.3, 0.45}) // of the host rate
            EXPECT_NEAR(level(share * host), 0.0, 0.05) << share;
        for (const double share : {0.5, 0.6, 0.9, 1.4}) { // folded back at the host rate
            if (share * host < 0.5 * host * d.factor()) {
                EXPECT_LT(level(share * host), -75.0) << share;
            }
        }
        // A tone that passes keeps its pitch.
        EngineRateDecimator fresh;
        fresh.configure(d.factor());
        const std::vector<float> y = decimatedSine(fresh, host, 440.0, calls);
        const double hz = Measure::autocorrelationPitch(y, y.size() / 4, y.size() / 2, host, 300.0, 600.0);
        EXPECT_NEAR(Measure::cents(hz, 440.0), 0.0, 0.1);
    }
}

// The host's blocks come in any length, longer than the engine's calls
// too: the output is the same sample for sample.
TEST(EngineRateDecimator, TheOutputDoesNotDependOnTheHostsBlocks)
{
    EngineRateDecimator a, b;
    a.configure(2);
    b.configure(2);
    const std::vector<float> whole = decimatedSine(a, 22050.0, 1234.5, {4000});
    const std::vector<float> pieces = decimatedSine(b, 22050.0, 1234.5, {1, 64, 13, 300, 257, 1000, 2365});
    ASSERT_EQ(whole.size(), pieces.size());
    for (std::size_t i = 0; i < whole.size(); ++i)
        ASSERT_EQ(whole[i], pieces[i]) << i;
}

TEST(EngineRateDecimator, AnEngineFailureIsPassedOn)
{
    EngineRateDecimator d;
    d.configure(2);
    float buffer[4][64];
    float* outs[4] = {buffer[0], buffer[1], buffer[2], buffer[3]};
    EXPECT_EQ(d.run(64, outs, [](unsigned, float* const*) { return -7; }), -7);
}

// The kit's engine link sets the engine at the multiple and asks it for
// that many samples; from 44.1 kHz up the engine runs at the host rate.
TEST(EngineRateDecimator, TheKitsEngineLinkRunsTheEngineAtItsRate)
{
    const struct {
        float host;
        const char* setRate;
        const char* call;
    } cases[] = {{22050.0f, "setRate44100+", "synth128+"},
                 {32000.0f, "setRate64000+", "synth128+"},
                 {48000.0f, "setRate48000+", "synth64+"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::mutex lock;
        test::FakeKitEngine engine;
        engine.lock = &lock;
        engine.synthesisValue = 0.25f;
        KitEngineLink link;
        link.setEngine(&engine);
        ASSERT_TRUE(link.start(test::fakeContext(), &lock));
        const SlotEngineInfo slots[4] = {{1, 0.0f}, {-1, 0.0f}, {-1, 0.0f}, {-1, 0.0f}};
        link.rebuild(slots, c.host);
        engine.calls.clear();
        float buffer[4][64];
        float* outs[4] = {buffer[0], buffer[1], buffer[2], buffer[3]};
        for (int block = 0; block < 8; ++block)
            ASSERT_EQ(link.synthesize(64, outs), 0);
        EXPECT_EQ(engine.calls.front(), c.call);
        bool rebuilt = false;
        link.rebuild(slots, c.host);
        for (const std::string& call : engine.calls)
            rebuilt = rebuilt || call == c.setRate;
        EXPECT_TRUE(rebuilt);
        // A constant comes through as it was, once the filter is filled.
        EXPECT_NEAR(buffer[0][63], 0.25f, 1e-5f);
    }
}

} // namespace
