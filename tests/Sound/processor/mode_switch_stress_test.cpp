// The play modes switched, riffs selected and the sample rate changed on the
// message thread while the audio thread renders and handles MIDI on both
// sides of the split: clean under ThreadSanitizer, no allocation on the audio
// thread, and afterwards the last riff plays in tune at the last rate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "Riffs/Riff.h"
#include "Sound/SoundManager.h"
#include "TestEnvironment.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SoundMeasure.h"

namespace OMVELA {
namespace {

using Testing::FreshDataFolder;

constexpr int kBlock = 256;

std::string trumpetRiff(RiffManager& riffs, const char* name, int note)
{
    const std::string id = riffs.newRiff(name, "stress");
    riffs.setSlotInstrumentType(0, 0, true);
    riffs.displayedRiff()->getTrackSequence(0)->addNote(note, 100, 0.0f, 3.5f);
    riffs.saveRiff(id);
    return id;
}

TEST(ModeSwitchStress, ModesRiffsAndRatesChangeWhileTheAudioThreadPlays)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = Testing::makeProcessor(44100.0, kBlock);
    SoundManager& sm = p->soundManager();
    RiffManager& riffs = sm.riffMode();
    for (const auto& [id, value] : {std::pair{714, -1.0f}, {717, 30.0f}, {718, 0.0f}, {719, 0.0f}, {720, 1.0f}, {721, 0.0f}})
        riffs.setParameter(id, value);
    const std::string a = trumpetRiff(riffs, "A", 67);
    const std::string b = trumpetRiff(riffs, "B", 72);
    ASSERT_TRUE(riffs.assignRiffToKey(a, 20));
    ASSERT_TRUE(riffs.assignRiffToKey(b, 21));
    riffs.setParameter(693, 1.0f); // loop

    // The host's contract: the rate changes while no block runs.
    std::atomic<bool> pauseWanted{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::atomic<long> allocations{-1};
    std::thread audio([&] {
        std::mt19937 random(5);
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        test::AllocationCounter counter;
        while (running.load()) {
            if (pauseWanted.load()) {
                paused = true;
                while (pauseWanted.load())
                    std::this_thread::yield();
                paused = false;
            }
            midi.clear();
            const int events = static_cast<int>(random() % 3);
            for (int e = 0; e < events; ++e) {
                static constexpr int kNotes[] = {20, 21, 57, 60, 64, 67};
                const int note = kNotes[random() % 6];
                const int at = static_cast<int>(random() % kBlock);
                if (random() % 40 == 0)
                    midi.addEvent(juce::MidiMessage::allNotesOff(1), at);
                else if (random() % 2)
                    midi.addEvent(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(90)), at);
                else
                    midi.addEvent(juce::MidiMessage::noteOff(1, note), at);
            }
            buffer.clear();
            p->processBlock(buffer, midi);
            ++blocks;
        }
        allocations = counter.stop();
    });

    std::mt19937 random(9);
    double rate = 44100.0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        switch (random() % 6) {
        case 0: sm.switchPlayMode(random() % 2 ? 0 : SoundManager::kLiveMode); break;
        case 1: riffs.displayRiff(random() % 2 ? a : b, random() % 2); break;
        case 2: riffs.setParameter(692, random() % 2 ? 1.0f : 0.0f); break;
        case 3:
            if (random() % 4 == 0) {
                pauseWanted = true;
                while (!paused.load())
                    std::this_thread::yield();
                rate = rate == 44100.0 ? 48000.0 : 44100.0;
                p->prepareToPlay(rate, kBlock);
                pauseWanted = false;
            }
            break;
        default: break;
        }
        riffs.service();
        sm.drainEngineTexts();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    }
    running = false;
    audio.join();
    EXPECT_GT(blocks.load(), 100);
    EXPECT_EQ(allocations.load(), 0);

    // Afterwards: riff mode at 48 kHz plays riff B, from its key, in tune.
    if (rate != 48000.0)
        p->prepareToPlay(48000.0, kBlock);
    sm.switchPlayMode(0);
    riffs.clearTransposition(); // the chord keys above may have left one
    p->setNonRealtime(true);
    // Keys the stress left held are let go first (a held riff key pressed again stops its riff).
    const auto out = Testing::renderServingRiffs(*p, kBlock, 48000,
                                                 {{0, juce::MidiMessage::allNotesOff(1)},
                                                  {1, juce::MidiMessage::noteOn(1, 21, static_cast<juce::uint8>(100))}});
    EXPECT_EQ(riffs.getDisplayedRiffId(), b);
    const double hz = Measure::autocorrelationPitch(out, 24000, 19200, 48000.0, 100.0, 1000.0);
    EXPECT_NEAR(Measure::cents(hz, Measure::noteFrequency(72)), 0.0, 30.0) << hz;
    sm.switchPlayMode(SoundManager::kLiveMode);
}

} // namespace
} // namespace OMVELA
