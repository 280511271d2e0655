#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "FakeKitEngine.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "tests/support/SoundMeasure.h"
#include "tests/support/TempDataFolder.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

namespace fs = std::filesystem;

// The shipped instrument configurations, read through a private data folder
// for the time of a test (the configuration store is made anew over it).
class FactoryConfiguration {
public:
    FactoryConfiguration() { InstrumentConfigurationStore::reset(); }
    ~FactoryConfiguration() { InstrumentConfigurationStore::reset(); }
    bool ready() const { return m_folder.ok(); }

private:
    test::TempDataFolder m_folder{"strelo-kit-sound", test::TempDataFolder::Factory::Shipped};
};

} // namespace

// A kit with one trumpet slot, voiced by the shipped configuration and
// played through its effect section and the master section, sounds at the
// pitch of the note it is given.
TEST(KitSound, ATrumpetNoteSoundsAtItsPitch)
{
    FactoryConfiguration factory;
    ASSERT_TRUE(factory.ready());
    CapturingReporter reporter;
    std::mutex lock;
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
    const auto start = signal.size() - static_cast<std::size_t>(0.5 * rate);
    const auto n = static_cast<std::size_t>(0.5 * rate);
    const double rms = Measure::rms(signal.data() + start, n);
    EXPECT_GT(rms, 1e-3);
    const double hz = Measure::autocorrelationPitch(signal, start, n, rate, 150.0, 1500.0);
    ASSERT_GT(hz, 0.0);
    const double cents = Measure::cents(hz, 440.0);
    EXPECT_LT(std::fabs(cents), 5.0) << "measured " << hz << " Hz";
    std::printf("kit trumpet A4: %.2f Hz (%+.1f cents), rms %.4f\n", hz, cents, rms);
    EXPECT_TRUE(reporter.messages.empty());
}
