// The factory riffs as a new user gets them: shown by a fresh instance,
// playable, in the horns' ranges and in tune, with their Pressure swell and
// pitch fall; and never added to a data folder that has a riff library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Riffs/Riff.h"
#include "Sound/SoundManager.h"
#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"
#include "tests/support/TempDataFolder.h"

namespace OMVELA {
namespace {

using Testing::FreshDataFolder;
using Testing::makeProcessor;

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

// Plays the riff on display from its start (riff mode, offline) for `seconds`; the left channel.
std::vector<float> playDisplayed(OmvelaAudioFilter& p, double seconds)
{
    // The instance is left in live mode on return, but the offline flag and parameter 692 stay as
    // set here. A caller that needs other values must set them after this call.
    SoundManager& sm = p.soundManager();
    RiffManager& riffs = sm.riffMode();
    sm.switchPlayMode(0);
    p.setNonRealtime(true);
    riffs.setParameter(692, 1.0f);
    const std::vector<float> left = Testing::renderServingRiffs(p, kBlock, static_cast<int>(seconds * kRate));
    sm.switchPlayMode(SoundManager::kLiveMode);
    return left;
}

// Seconds from the riff's first sample to a beat of it (the switch gap and
// its block come first).
double secondsAt(double beat, float tempo) { return 0.0075 + beat * 60.0 / tempo; }

TEST(FactoryRiffs, AFreshInstanceShowsOneAndTheirNotesLieInTheHornsRanges)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    RiffManager& riffs = p->soundManager().riffMode();
    // Calling rfind with position 0 only tries a match at the very start, so a result of 0 means
    // the id begins with the prefix. An empty or different id gives npos and fails.
    EXPECT_EQ(riffs.getDisplayedRiffId().rfind("0_factory_riff_", 0), 0u) << riffs.getDisplayedRiffId();
    const std::vector<std::string> ids = riffs.getRiffPresetIds();
    ASSERT_GE(ids.size(), 4u);
    ASSERT_LE(ids.size(), 6u);
    EXPECT_GE(riffs.getRiffStyles().size(), 2u);
    for (const std::string& id : ids) {
        EXPECT_FALSE(p->soundManager().riffLibrary().isUserPreset(id)) << id;
        riffs.displayRiff(id, false);
        Riff& riff = *riffs.displayedRiff();
        EXPECT_EQ(riffs.getRiffSlotInstrumentCode(id, 0), "TP") << id;
        for (int t = 0; t < 2; ++t) {
            // A negative type marks a track with no instrument. Such a track is skipped before the
            // sound and range checks, so a riff for a single horn passes.
            const int type = riff.getTrackInstrumentType(t);
            const auto notes = riff.track(t).sequence().getNotes();
            if (type < 0)
                continue;
            EXPECT_FALSE(riffs.getSlotSoundPresetId(t).empty()) << id << " track " << t << " has a sound";
            // Type 0 must stay within notes 55 to 84 and other types within 40 to 65, both ends
            // included.
            const int low = type == 0 ? 55 : 40;
            const int high = type == 0 ? 84 : 65;
            for (const auto& n : notes) {
                EXPECT_GE(n.number, low) << id;
                EXPECT_LE(n.number, high) << id;
                // Start, length and loop length are floats in beats, so the thousandth of a beat
                // absorbs rounding when a note ends exactly on the loop point.
                EXPECT_LE(n.start + n.length, riff.getLoopLength() + 1e-3f) << id;
            }
        }
    }
}

TEST(FactoryRiffs, EveryTrackPlaysInTuneAndTheCurvesShapeTheSound)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    RiffManager& riffs = p->soundManager().riffMode();
    for (const std::string& id : riffs.getRiffPresetIds()) {
        // Tracks are rendered one at a time because the pitch measurement expects a single voice;
        // a second horn in the mix could be measured instead.
        for (int solo = 0; solo < 2; ++solo) {
            riffs.displayRiff(id, false);
            Riff& riff = *riffs.displayedRiff();
            if (riff.getTrackInstrumentType(solo) < 0)
                continue;
            // The track's longest note, heard alone.
            const auto notes = riff.track(solo).sequence().getNotes();
            ASSERT_FALSE(notes.empty()) << id;
            const auto longest = *std::max_element(notes.begin(), notes.end(),
                                                   [](const auto& a, const auto& b) { return a.length < b.length; });
            // Parameters 694 to 697 belong to tracks 0 to 3, where 1 silences a track. With solo
            // at 1, 695 gets 0 and the other three get 1.
            for (int t = 0; t < 4; ++t)
                riffs.setParameter(694 + t, t == solo ? 0.0f : 1.0f);
            const float tempo = riff.getTempo();
            const auto out = playDisplayed(*p, secondsAt(riff.getLoopLength(), tempo) + 0.2);
            // Measuring starts 0.08 s into the note to pass its attack, and ends by 60% of its
            // length, before any release or fall. A one-beat note at 120 lasts 0.5 s, so the span
            // is 0.5 * 0.6 - 0.08 = 0.22 s. The span is positive only if the longest note lasts
            // over about 0.133 s.
            const double from = secondsAt(longest.start, tempo) + 0.08;
            const double span = std::min(0.25, longest.length * 60.0 / tempo * 0.6 - 0.08);
            // The search limits enclose the notes the horns may play: note 40 is about 82 Hz and
            // note 84 about 1047 Hz.
            const double hz = Measure::autocorrelationPitch(out, static_cast<size_t>(from * kRate),
                                                            static_cast<size_t>(span * kRate), kRate, 60.0, 1200.0);
            EXPECT_NEAR(Measure::cents(hz, Measure::noteFrequency(longest.number)), 0.0, 30.0)
                << id << " track " << solo << " note " << longest.number << " heard " << hz << " Hz";
            EXPECT_TRUE(Testing::allFinite(out));
            EXPECT_LT(Testing::peak(out), 0.99f) << id;
            // All four are cleared again, since the next riff and the swell check below expect
            // every track to sound.
            for (int t = 0; t < 4; ++t)
                riffs.setParameter(694 + t, 0.0f);
        }
    }

    // The swell: louder at the end of the long note than at its start.
    riffs.displayRiff("0_factory_riff_02", false);
    float tempo = riffs.displayedRiff()->getTempo();
    auto out = playDisplayed(*p, secondsAt(4.0, tempo));
    // Each level covers 8820 samples, 0.2 s. The lambda reads out and tempo by reference, so it
    // describes whichever render is current when it is called. The later window, from beat 3.2,
    // fits in the four rendered beats at tempos up to 240.
    const auto level = [&](double beat) {
        return Measure::toDb(Measure::rms(out.data() + static_cast<size_t>(secondsAt(beat, tempo) * kRate), 8820));
    };
    EXPECT_GT(level(3.2) - level(0.6), 4.0) << "Pressure swell";

    // The fall: the trumpet's last note drops well below its pitch.
    riffs.displayRiff("0_factory_riff_03", false);
    // 695 silences track 1, leaving the trumpet on track 0 alone for the pitch reading.
    riffs.setParameter(695, 1.0f);
    tempo = riffs.displayedRiff()->getTempo();
    out = playDisplayed(*p, secondsAt(4.0, tempo));
    const auto pitchAt = [&](double beat) {
        return Measure::spectralPeakPitch(out, static_cast<size_t>(secondsAt(beat, tempo) * kRate), 2048, kRate,
                                          500.0, 1500.0);
    };
    // Beat 1.6 lies in the held part of the note and beat 2.85 in its fall. The fall is measured
    // against the held pitch rather than note 84, so a small tuning offset cannot pass for it.
    const double held = pitchAt(1.6);
    EXPECT_NEAR(Measure::cents(held, Measure::noteFrequency(84)), 0.0, 30.0) << held;
    EXPECT_LT(Measure::cents(pitchAt(2.85), held), -50.0) << "pitch fall";
}

TEST(FactoryRiffs, ADataFolderWithARiffLibraryReceivesNone)
{
    test::TempDataFolder folder("strelo-riff-library", test::TempDataFolder::Factory::Shipped);
    // The directory is created empty and before the processor starts: its presence alone must be
    // enough to keep the factory riffs out.
    std::filesystem::create_directories(folder.data() / "save" / "riffs" / "Factory");
    auto p = makeProcessor(kRate, kBlock);
    for (const std::string& id : p->soundManager().riffMode().getRiffPresetIds())
        EXPECT_NE(id.rfind("0_factory_riff_", 0), 0u) << id;
    // Without factory riffs there must still be a riff on display, because callers dereference
    // this pointer.
    EXPECT_NE(p->soundManager().riffMode().displayedRiff(), nullptr);
}

} // namespace
} // namespace OMVELA
