#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "FakeKitEngine.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// Period of the strongest autocorrelation peak between 2 and 20 ms, in samples.
double autocorrelationPeriod(const std::vector<float>& x, double rate)
{
    const int minLag = static_cast<int>(rate / 1000.0);
    const int maxLag = static_cast<int>(rate / 50.0);
    double best = -1.0;
    int bestLag = 0;
    std::vector<double> r(static_cast<size_t>(maxLag + 2), 0.0);
    for (int lag = minLag; lag <= maxLag + 1; ++lag) {
        double sum = 0.0;
        for (size_t i = 0; i + static_cast<size_t>(lag) < x.size(); ++i)
            sum += static_cast<double>(x[i]) * x[i + static_cast<size_t>(lag)];
        r[static_cast<size_t>(lag)] = sum;
    }
    for (int lag = minLag + 1; lag <= maxLag; ++lag) {
        const double v = r[static_cast<size_t>(lag)];
        if (v > best && v >= r[static_cast<size_t>(lag - 1)] && v >= r[static_cast<size_t>(lag + 1)]) {
            best = v;
            bestLag = lag;
        }
    }
    if (bestLag == 0)
        return 0.0;
    // Parabolic refinement.
    const double a = r[static_cast<size_t>(bestLag - 1)], b = r[static_cast<size_t>(bestLag)],
                 c = r[static_cast<size_t>(bestLag + 1)];
    const double d = a - 2.0 * b + c;
    return bestLag + (d != 0.0 ? 0.5 * (a - c) / d : 0.0);
}

// A trumpet whose per-note tables make every note speak (the factory
// configuration files are not part of the test environment).
struct VoicedTrumpet : TrumpetClass {
    void prepare(GuiListener* listener, int slotIndex, float rate, int blockSize, int flag) override
    {
        TrumpetClass::prepare(listener, slotIndex, rate, blockSize, flag);
        for (int n = 0; n < kNoteCount; ++n) {
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b) {
                    m_tab_pressure[a][b][n] = 18000.0f;
                    m_tab_noise[a][b][n] = 2.0f;
                }
            m_tab_timbre[0][n] = m_tab_timbre[1][n] = 0.1f;
            for (int k = 0; k < kAttackKinds; ++k)
                for (int q = 0; q < 2; ++q) {
                    m_tab_attack_pressure_time[k][q][n] = 1000;
                    m_tab_attack_damping_time[k][q][n] = 1000;
                    m_tab_attack_noise_time[k][q][n] = 1000;
                }
            for (int q = 0; q < 2; ++q)
                m_tab_interpolation[0][q][n] = m_tab_interpolation[1][q][n] = 2000;
        }
    }
};

InstrumentClass* voicedModels(int code, Pherin::Context*)
{
    return code == 0 ? new VoicedTrumpet() : nullptr;
}

} // namespace

// A kit with one trumpet slot, played through its effect section and the
// master section, sounds at the pitch of the note it is given.
TEST(KitSound, ATrumpetNoteSoundsAtItsPitch)
{
    CapturingReporter reporter;
    std::mutex lock;
    SoundBoxInstrument::setModelFactory(&voicedModels);
    SoundBoxKit kit;
    kit.setEngine(&silentKitEngine());
    const float rate = 44100.0f;
    kit.startEngine(nullptr, fakeContext(), nullptr, nullptr, nullptr, nullptr, rate, 256, &lock, false);
    SoundBoxEffects sections[4];
    SoundBoxEffects* lent[4];
    for (int s = 0; s < 4; ++s) {
        sections[s].prepare(64, rate);
        lent[s] = &sections[s];
    }
    kit.attachEffectSections(lent);
    kit.setSlotInstrument(0, 0, true);
    ASSERT_NE(kit.slot(0).activeModel(), nullptr);

    float left[64], right[64];
    float* out[2] = {left, right};
    kit.synthesizeBlock(out, 64, 120.0f, 256);
    kit.noteOn(69, 100, 1);
    std::vector<float> signal;
    const int blocks = static_cast<int>(1.0 * rate / 64);
    for (int b = 0; b < blocks; ++b) {
        kit.synthesizeBlock(out, 64, 120.0f, 256);
        for (int i = 0; i < 64; ++i) {
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
            signal.push_back(left[i] + right[i]);
        }
    }
    // The last 0.5 s: steady tone.
    std::vector<float> tail(signal.end() - static_cast<long>(0.5 * rate), signal.end());
    double energy = 0.0;
    for (float v : tail)
        energy += static_cast<double>(v) * v;
    const double rms = std::sqrt(energy / static_cast<double>(tail.size()));
    EXPECT_GT(rms, 1e-3);
    const double period = autocorrelationPeriod(tail, rate);
    ASSERT_GT(period, 0.0);
    const double cents = 1200.0 * std::log2((rate / period) / 440.0);
    EXPECT_LT(std::fabs(cents), 100.0) << "measured " << rate / period << " Hz";
    std::printf("kit trumpet A4: %.2f Hz (%+.1f cents), rms %.4f\n", rate / period, cents, rms);
    EXPECT_TRUE(reporter.messages.empty());
    SoundBoxInstrument::setModelFactory(nullptr);
}
