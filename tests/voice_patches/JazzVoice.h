#pragma once
// A two-part saxophone voice (jazz mouthpiece) built as the kit builds it, in
// a context of its own (44.1 kHz, float precision), with the shared block
// kept for the tests to read the handles of both halves; raw engine messages
// play it, and sample-by-sample renders show what its controllers do.
#include "voice_patches/JazzSteps.h"
#include "voice_patches/VoicePatch.h"
#include "voice_patches/generated/SaxophoneData.h"

#include "pherin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace jazztest {

using namespace OMVELA;

inline constexpr double kRate = 44100.0;
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// Equal at the engine's float precision.
inline bool near(double got, double want, double tolerance = 2e-6)
{
    return std::fabs(got - want) <= tolerance * std::max(1.0, std::fabs(want));
}

inline int samples(double seconds)
{
    return int(std::lround(seconds * kRate));
}

// The value of a compiled jazz table at (layer counted over all layers, note index 1..41).
inline double table(const char* name, int layer, int note)
{
    const SaxophoneVoicingTable* t = findVoicingTable(jazzVoicingData(), name);
    return t ? t->values[std::size_t(layer) * 41 + std::size_t(note - 1)] : kNaN;
}

// The playing intensity a note-on velocity gives with the mapping factors (a, b).
inline double intensityOf(double velocity, double a = 1.0, double b = 1.0)
{
    const double v = velocity == 1.0 ? 0.0 : (velocity == 127.0 ? 128.0 : velocity) / 128.0;
    return (1.0 - v) * 0.25 * a + v * 0.75 * b;
}

class JazzVoice : public ::testing::Test {
protected:
    void SetUp() override { build(); }
    void TearDown() override { destroy(); }

    void build(int v = 0)
    {
        voice = v;
        previous = pherin_get_current_context();
        own = pherin_make_context();
        ctx = pherin_make_context();
        ASSERT_NE(ctx, nullptr);
        pherin_clear(ctx);
        pherin_set_precision(ctx, "float");
        pherin_set_sample_rate(ctx, kRate);
        pherin_set_current_context(own); // the kit's own, current while it builds
        block = std::make_unique<VoicePatchHandles>();
        VoicePatchHandles* handles = block.get();
        StepRun exciter, resonator;
        ASSERT_EQ(buildVoicePatchExciterWith(enginePherinCalls(), ctx, &handles, voice, &exciter), 0);
        ASSERT_EQ(buildVoicePatchResonatorWith(enginePherinCalls(), ctx, &handles, voice, &resonator), 0);
        ASSERT_EQ(exciter.firstFailedStep, 0) << "error " << exciter.firstFailedCode;
        ASSERT_EQ(resonator.firstFailedStep, 0) << "error " << resonator.firstFailedCode;
        ASSERT_EQ(pherin_get_current_context(), own);
        pherin_set_current_context(ctx); // the tests read the patch's values
    }
    void destroy()
    {
        if (ctx) pherin_destroy_context(ctx);
        if (own) pherin_destroy_context(own);
        ctx = own = nullptr;
        pherin_set_current_context(previous);
    }
    void rebuild(int v)
    {
        destroy();
        build(v);
    }

    std::string name(const std::string& stem) const { return stem + "_t0" + std::to_string(voice + 1); }
    void send(const std::string& stem, const std::vector<double>& values)
    {
        pherin_message(ctx, name(stem).c_str(), int(values.size()), values.data());
    }
    void send(const std::string& stem, std::initializer_list<double> values) { send(stem, std::vector<double>(values)); }
    void press(int note, double velocity) { send("midi-note-on", {0.0, double(note), velocity}); }
    void release(int note) { send("midi-note-off", {0.0, double(note), 0.0}); }

    Pherin_Root* controller(const std::string& stem) const
    {
        return pherin_get_controller_for_message(ctx, name(stem).c_str());
    }
    double named(const std::string& stem, int component = 0) const
    {
        return pherin_get_value(controller(stem), component);
    }
    Pherin_Root* entry(int e) const { return static_cast<Pherin_Root*>(block->handles[std::size_t(e)]); }
    // The handle the resonator half's step `n` made.
    Pherin_Root* step(int n) const { return entry(jazzResonatorEntry(n)); }
    double value(int n, int component = 0) const { return pherin_get_value(step(n), component); }
    double exciterValue(int e, int component = 0) const { return pherin_get_value(entry(e), component); }

    // `frames` samples of the voice's channel; `clean`: the engine reports no error.
    std::vector<float> render(unsigned frames, bool clean = true)
    {
        std::vector<float> out(std::size_t(frames) * 4, 0.0f);
        std::vector<float> mine(frames);
        for (unsigned done = 0; done < frames;) {
            const unsigned n = std::min(64u, frames - done);
            float* channels[4];
            for (int k = 0; k < 4; ++k) channels[k] = out.data() + std::size_t(k) * frames + done;
            const int result = pherin_max_synthesis(ctx, n, 0, 4, nullptr, channels);
            if (clean) {
                EXPECT_EQ(result, 0);
            }
            done += n;
        }
        std::copy(out.begin() + std::ptrdiff_t(voice) * frames, out.begin() + std::ptrdiff_t(voice + 1) * frames,
                  mine.begin());
        return mine;
    }
    // One sample at a time: the value `read` gives after each of the next `frames` samples.
    template <class Read>
    std::vector<double> trace(unsigned frames, Read read)
    {
        std::vector<double> values;
        for (unsigned i = 0; i < frames; ++i) {
            render(1);
            values.push_back(read());
        }
        return values;
    }
    std::vector<double> traceStep(int n, unsigned frames, int component = 0)
    {
        return trace(frames, [&] { return value(n, component); });
    }
    std::vector<double> traceNamed(const std::string& stem, unsigned frames, int component = 0)
    {
        return trace(frames, [&] { return named(stem, component); });
    }

    int voice = 0;
    Pherin_Context* previous = nullptr;
    Pherin_Context* own = nullptr;
    Pherin_Context* ctx = nullptr;
    std::unique_ptr<VoicePatchHandles> block;
};

// Resonator steps the tests read (Part numbering of the build).
enum Step : int {
    kTube = 231,
    kBreakpointTable = 232,
    kBreakpoint = 234,
    kLocation = 236,
    kMouthpieceAccess = 238,
    kMouthpieceAdmittance = 239,
    kPosition2 = 240,
    kPosition3 = 242,
    kPosition1 = 244,
    kPosition4 = 246,
    kWeight2 = 250,
    kWeight3 = 252,
    kWeight1 = 254,
    kWeight4 = 256,
    kGain2 = 270,
    kGain3 = 277,
    kNoteActivity = 300,
    kHeldNotes = 333,
    kPitchControl = 313,
    kQuantised = 322,
    kZetaControl = 342,
    kZetaProduct = 352,
    kPressure = 365,
    kAttackPlayer = 390,
    kReleasePlayer = 398,
    kPressureUserControl = 402,
    kFingering = 423,
    kVibratoFreqControl = 427,
    kVibratoControl = 438,
    kVibratoOscillator = 442,
    kVibratoAmplControl = 445,
    kVibratoSignal = 455,
    kNoiseControl = 458,
    kNoiseOscillator = 462,
    kSmoothedNoise = 463,
    kNoiseLaneControl = 466,
    kNoiseNoteScale = 475,
    kNoiseSignal = 476,
    kGrowlControl = 478,
    kGrowlOscillator = 485,
    kGrowlSignal = 488,
    kReedForceGain = 490,
    kReedForceSignal = 491,
    kValveArea = 496,
    kClosingPressure = 497,
    kValvePressure = 498,
};

// Samples from the first one that leaves `from` to the first one that equals
// `to`, both counted: a ramp over n samples gives n.
inline int rampLength(const std::vector<double>& v, double from, double to)
{
    int first = -1;
    for (int i = 0; i < int(v.size()); ++i) {
        if (first < 0 && !near(v[std::size_t(i)], from)) first = i;
        if (first >= 0 && near(v[std::size_t(i)], to)) return i - first + 1;
    }
    return -1;
}

} // namespace jazztest
