#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "RenderSession.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace OMVELA {
namespace {

namespace fs = std::filesystem;

double rms(const juce::AudioBuffer<float>& audio, double from, double to, double rate)
{
    const int a = static_cast<int>(from * rate);
    const int b = std::min(audio.getNumSamples(), static_cast<int>(to * rate));
    double sum = 0.0;
    for (int i = a; i < b; ++i)
        sum += double(audio.getSample(0, i)) * audio.getSample(0, i);
    return b > a ? std::sqrt(sum / (b - a)) : 0.0;
}

// A breath controller curve in a MIDI file drives a trumpet: its level
// follows the breath, through the processor as a host plays it.
TEST(LiveBreathRender, TrumpetLevelFollowsTheBreathCurve)
{
    test::TempDataFolder folder("strelo-breath", test::TempDataFolder::Factory::Shipped);
    ASSERT_TRUE(folder.ok());
    fs::create_directories(folder.data() / "save");
    // The trumpet reads the shipped configuration from this data folder.
    InstrumentConfigurationStore::reset();

    // Note 60 held for 3.2 s; breath 110, then 25, then 70, each for a second.
    const double rate = 44100.0;
    juce::MidiMessageSequence track;
    const int ticksPerQuarter = 960; // 120 bpm: 1920 ticks per second
    auto at = [&](double seconds) { return seconds * 2.0 * ticksPerQuarter; };
    track.addEvent(juce::MidiMessage::controllerEvent(1, 2, 110), at(0.0));
    track.addEvent(juce::MidiMessage::noteOn(1, 60, uint8_t(100)), at(0.02));
    const int breath[] = {110, 25, 70};
    for (int k = 0; k < 3; ++k)
        for (int step = 0; step < 10; ++step) // resent as a controller does
            track.addEvent(juce::MidiMessage::controllerEvent(1, 2, breath[k]), at(k + step * 0.1));
    track.addEvent(juce::MidiMessage::noteOff(1, 60), at(3.2));
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    file.addTrack(track);
    const fs::path midiPath = folder.root() / "breath.mid";
    {
        juce::FileOutputStream out(juce::File(midiPath.string()));
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(file.writeTo(out));
    }

    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    auto* filter = dynamic_cast<OmvelaAudioFilter*>(processor.get());
    ASSERT_NE(filter, nullptr);
    processor->setPlayConfigDetails(0, 2, rate, 256);
    processor->prepareToPlay(rate, 256);
    LiveManager& live = filter->soundManager().liveMode();
    live.setParameter(500, 0.0f);   // trumpet in slot 0, alone (whatever kit the processor started with)
    for (int slot = 1; slot < 4; ++slot)
        live.setParameter(500 + slot, -1.0f);
    live.setParameter(171, 1.0f);   // keyboard with breath controller
    // The shipped configuration of a trumpet with a breath controller.
    const std::vector<std::string> configs = live.getControlPresetIds(0, 1);
    ASSERT_EQ(configs.size(), 1u);
    live.loadControlPreset(configs.front(), 0, 1);
    ASSERT_GE(live.liveMidiManager().getMapper(0, 1).getSourceConnectionCount(2), 1);

    Render::Options options;
    options.sampleRate = rate;
    options.blockSize = 256;
    options.midiFile = midiPath.string();
    options.seconds = 4.0;
    juce::AudioBuffer<float> audio;
    ASSERT_EQ(Render::renderWithProcessor(*processor, options, audio), "");
    processor.reset();
    InstrumentConfigurationStore::reset();

    for (int i = 0; i < audio.getNumSamples(); ++i)
        ASSERT_TRUE(std::isfinite(audio.getSample(0, i))) << i;
    const double high = rms(audio, 0.5, 1.0, rate);
    const double low = rms(audio, 1.5, 2.0, rate);
    const double middle = rms(audio, 2.5, 3.0, rate);
    const double after = rms(audio, 3.7, 4.0, rate);
    std::printf("trumpet level at breath 110 / 70 / 25 / released: %.4f / %.4f / %.4f / %.6f\n", high, middle, low, after);
    EXPECT_GT(high, 1e-3);
    EXPECT_GT(high, middle * 1.1);
    EXPECT_GT(middle, low * 1.1);
    EXPECT_LT(after, high * 0.05);
}

} // namespace
} // namespace OMVELA
