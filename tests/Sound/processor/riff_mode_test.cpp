// The riff play mode through the processor: riffs on keys, the state chunk,
// timing across host block sizes, riff presets and MIDI files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Riffs/Riff.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"
#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"
#include "tests/support/TempDataFolder.h"
#include "tools/render/RenderSession.h"

namespace OMVELA {
namespace {

using Testing::FreshDataFolder;
using Testing::makeProcessor;

// Sample rate of the renders here. Times in seconds are multiplied by it to get sample positions,
// and at 120 bpm a beat lasts 0.5 s, which is 22050 samples.
constexpr double kRate = 44100.0;

// A processor whose riff MIDI configuration (kept in its library between
// instances) has its defaults: split key 30, chord zone on the right,
// trigger on riff keys, riff hold on, chord hold off.
std::unique_ptr<OmvelaAudioFilter> makeRiffProcessor(int block)
{
    auto p = makeProcessor(kRate, block);
    RiffManager& riffs = p->soundManager().riffMode();
    // The values are written out because a test may leave others behind:
    // ParametersReachTheDisplayedRiffAndItsKit ends with 718 at 1, which swaps the zones. With the
    // split at 30, the tests' keys 3, 12, 20, 21 and 25 lie in the riff zone, and 60, 69, 72 and
    // 100 in the chord zone.
    for (const auto& [id, value] : {std::pair{714, -1.0f}, {717, 30.0f}, {718, 0.0f}, {719, 0.0f}, {720, 1.0f}, {721, 0.0f}})
        riffs.setParameter(id, value);
    return p;
}

using TimedMessage = std::pair<int, juce::MidiMessage>;

// The int of each message is its sample position counted from the start of this render, not of the
// test, so a second render on the same processor begins at 0 again while keys held from the first
// stay held.
std::vector<float> renderServiced(OmvelaAudioFilter& p, int block, int samples,
                                  const std::vector<TimedMessage>& midi = {})
{
    return Testing::renderServingRiffs(p, block, samples, midi);
}

// A riff of one trumpet track holding `notes` (number, start and length in beats).
std::string makeTrumpetRiff(RiffManager& riffs, const std::string& name,
                            const std::vector<std::array<float, 3>>& notes)
{
    // newRiff puts the new riff on display, and the two calls that follow act on the displayed
    // riff, so the order matters. A caller is left with this riff on display; a test that wants to
    // see a key change the display has to show another riff first.
    const std::string id = riffs.newRiff(name.c_str(), "test");
    riffs.setSlotInstrumentType(0, 0, true);
    Sequence* sequence = riffs.displayedRiff()->getTrackSequence(0);
    for (const auto& n : notes)
        sequence->addNote(static_cast<int>(n[0]), 100, n[1], n[2]);
    // The notes went into the open riff only; saving under the id also writes them to the riff
    // library.
    riffs.saveRiff(id);
    return id;
}

// Returns the index of the first sample whose magnitude is above the threshold, or -1 when none
// is. With a threshold of 0.001, the samples 0, 0.0005, -0.002 give 2: the magnitude counts,
// because a wave may begin with its negative half.
int firstSoundingSample(const std::vector<float>& x, float threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return static_cast<int>(i);
    return -1;
}

// Plays a riff from its key and judges the result by measured pitch and level, then holds a chord
// and checks how the keys are classed. The phrase is one long note so that a steady stretch of it
// can be measured.
TEST(RiffMode, ARiffKeyPlaysItsRiffInTuneAndTheDisplayFollows)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeRiffProcessor(256);
    SoundManager& sm = p->soundManager();
    RiffManager& riffs = sm.riffMode();
    const std::string phrase = makeTrumpetRiff(riffs, "phrase", {{{67.0f, 0.0f, 3.0f}}});
    EXPECT_EQ(riffs.getSlotSoundPresetName(0), "Trumpet") << "a new trumpet track takes the factory trumpet";
    // A second riff takes the display, so that finding the phrase on display after the render can
    // only come from key 20.
    const std::string other = riffs.newRiff("other", "test");
    ASSERT_EQ(riffs.getDisplayedRiffId(), other);
    ASSERT_TRUE(riffs.assignRiffToKey(phrase, 20));
    EXPECT_FALSE(riffs.assignRiffToKey(phrase, 60)) << "a chord key carries no riff";
    EXPECT_EQ(riffs.getRiffOnKey(20), phrase);

    // Mode 0 is the riff mode. Before this call the riff could be edited and put on a key, but its
    // key is played only in this mode.
    sm.switchPlayMode(0);
    p->setNonRealtime(true);
    const auto out = renderServiced(*p, 256, static_cast<int>(kRate * 1.2),
                                    {{0, juce::MidiMessage::noteOn(1, 20, static_cast<juce::uint8>(100))}});
    EXPECT_EQ(riffs.getDisplayedRiffId(), phrase) << "the key's riff is put on display";
    EXPECT_EQ(riffs.getParameter(692), 1.0f) << "and plays";
    // The window runs from 0.6 s to 1.0 s. The note lasts 3 beats, 1.5 s at 120 bpm, so the window
    // lies after the attack and the switch gap and well before the note's end.
    const double hz = Measure::autocorrelationPitch(out, static_cast<size_t>(kRate * 0.6),
                                                    static_cast<size_t>(kRate * 0.4), kRate, 100.0, 1000.0);
    // The measured pitch is compared in cents, hundredths of a semitone, so 25 allows a quarter of
    // a semitone and a neighbouring note would fail.
    EXPECT_NEAR(Measure::cents(hz, Measure::noteFrequency(67)), 0.0, 25.0) << hz;
    EXPECT_GT(Measure::toDb(Measure::rms(out.data() + static_cast<size_t>(kRate * 0.6),
                                         static_cast<size_t>(kRate * 0.4))), -40.0);

    // A chord of A minor in the chord zone transposes the riff from C to A minor.
    const auto moved = renderServiced(*p, 256, static_cast<int>(kRate * 0.8),
                                      {{0, juce::MidiMessage::noteOn(1, 69, static_cast<juce::uint8>(100))},
                                       {0, juce::MidiMessage::noteOn(1, 72, static_cast<juce::uint8>(100))},
                                       {1, juce::MidiMessage::noteOn(1, 20, static_cast<juce::uint8>(100))}});
    // No note-off was sent, so key 69 must still count as held once the render is over.
    EXPECT_TRUE(riffs.isNoteActive(69));
    // Kind 32 marks a chord key and 16 a riff key; 69 lies above the split at 30 and 20 below it.
    EXPECT_EQ(riffs.getKeyKind(69), 32);
    EXPECT_EQ(riffs.getKeyKind(20), 16);
    sm.switchPlayMode(SoundManager::kLiveMode);
    EXPECT_TRUE(Testing::allFinite(moved));
}

// A key struck again in a riff while an earlier note of it lasts sounds on
// until the last of its notes ends, as the same notes played from MIDI do:
// a short note inside a long one does not end the long one.
TEST(RiffMode, AKeyStruckAgainSoundsWhileAnyOfItsNotesLasts)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeRiffProcessor(256);
    SoundManager& sm = p->soundManager();
    RiffManager& riffs = sm.riffMode();
    // Both notes are on key 67: the long one covers beats 0 to 3, the short one beats 1 to 1.5,
    // wholly inside it.
    makeTrumpetRiff(riffs, "struck again", {{{67.0f, 0.0f, 3.0f}}, {{67.0f, 1.0f, 0.5f}}});
    // At 120 bpm 8 beats take 4 s, longer than the 2.4 s rendered, so the loop does not come round
    // and strike the note again in the window that has to be silent.
    riffs.setParameter(686, 8.0f); // loop length (beats)
    riffs.setParameter(687, 120.0f);
    sm.switchPlayMode(0);
    p->setNonRealtime(true);
    // Parameter 692 starts the displayed riff directly, without a riff key.
    riffs.setParameter(692, 1.0f);
    const auto out = renderServiced(*p, 256, static_cast<int>(kRate * 2.4));
    // Gives the level in dB of the stretch between two times in seconds. It reads straight from
    // the render, so `to` must stay within the 2.4 s rendered.
    const auto level = [&](double from, double to) {
        return Measure::toDb(Measure::rms(out.data() + static_cast<size_t>(kRate * from),
                                          static_cast<size_t>(kRate * (to - from))));
    };
    // Beats of 0.5 s: the short note from 0.5 s to 0.75 s, the long one to 1.5 s.
    const double first = level(0.2, 0.45), inside = level(0.55, 0.7), after = level(0.9, 1.4), end = level(1.9, 2.3);
    std::printf("RIFF struck again: %.1f dB, inside the short note %.1f dB, after it %.1f dB, after the long one %.1f dB\n",
                first, inside, after, end);
    EXPECT_GT(first, -40.0);
    EXPECT_NEAR(inside, first, 4.0);
    // This is the deciding window: 0.9 s to 1.4 s lies after the short note's end at 0.75 s and
    // before the long one's at 1.5 s. If the first note-off silenced the key, the level would
    // collapse here.
    EXPECT_NEAR(after, first, 4.0) << "the short note's end ends the long one";
    // Without this check a note that never ends would pass the others. The limit is relative to
    // the first window, so it does not depend on how loud the trumpet is.
    EXPECT_LT(end, first - 30.0);
    sm.switchPlayMode(SoundManager::kLiveMode);
}

// The mode is left and another riff displayed while the audio thread still
// runs a block of the riff mode: that block takes the riff, which the player
// cannot prepare then (its sections are gone). Back in the riff mode, the
// riff's key plays it in tune.
TEST(RiffMode, ARiffDisplayedAsTheModeIsLeftPlaysWhenTheModeIsEnteredAgain)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeRiffProcessor(256);
    SoundManager& sm = p->soundManager();
    RiffManager& riffs = sm.riffMode();
    // The two riffs hold different notes, 67 and 72, so the pitch measured at the end tells which
    // of them is playing.
    const std::string first = makeTrumpetRiff(riffs, "first", {{{67.0f, 0.0f, 3.5f}}});
    const std::string second = makeTrumpetRiff(riffs, "second", {{{72.0f, 0.0f, 3.5f}}});
    ASSERT_TRUE(riffs.assignRiffToKey(first, 20));
    ASSERT_TRUE(riffs.assignRiffToKey(second, 21));
    sm.switchPlayMode(0);
    p->setNonRealtime(true);
    // Gets the first riff playing from key 20, so that the player holds it when the mode is left.
    // The key is not released here.
    renderServiced(*p, 256, 8192, {{0, juce::MidiMessage::noteOn(1, 20, static_cast<juce::uint8>(100))}});
    ASSERT_EQ(riffs.getDisplayedRiffId(), first);

    sm.switchPlayMode(SoundManager::kLiveMode);
    // The display changes after the switch to live mode, so the late block below finds a new riff
    // waiting while the mode is already off.
    riffs.displayRiff(second, false);
    p->setNonRealtime(false);
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    // Called on the riff manager directly, since the processor has left the mode and the test
    // needs a riff block at exactly this point.
    riffs.processBlock(outputs, 256, 0.0f, 120.0f); // begun in the riff mode
    // Serving the manager straight after the block completes the sequence: leave the mode, display
    // a riff, run the late block, serve. Only then is the mode entered again.
    riffs.service();

    sm.switchPlayMode(0);
    p->setNonRealtime(true);
    // The all-notes-off at sample 0 releases key 20, still held from the first render; key 21
    // follows one sample later as a fresh strike.
    const auto out = renderServiced(*p, 256, static_cast<int>(kRate),
                                    {{0, juce::MidiMessage::allNotesOff(1)},
                                     {1, juce::MidiMessage::noteOn(1, 21, static_cast<juce::uint8>(100))}});
    EXPECT_EQ(riffs.getDisplayedRiffId(), second);
    const size_t from = static_cast<size_t>(kRate * 0.5);
    const size_t length = static_cast<size_t>(kRate * 0.4);
    // The level is checked as well as the pitch, because a pitch measured on silence would mean
    // nothing.
    EXPECT_GT(Measure::toDb(Measure::rms(out.data() + from, length)), -40.0);
    const double hz = Measure::autocorrelationPitch(out, from, length, kRate, 100.0, 1000.0);
    // The first riff's note 67 lies five semitones, 500 cents, below 72, far outside the
    // tolerance, so the old riff playing on would fail.
    EXPECT_NEAR(Measure::cents(hz, Measure::noteFrequency(72)), 0.0, 25.0) << hz;
    sm.switchPlayMode(SoundManager::kLiveMode);
}

// Repeats one render on a new processor per host block size and compares the sample at which the
// note is first heard. The sizes include 1 and values such as 7, 100 and 333 that do not line up
// with the 64-sample blocks the riff mode works in, and others that hold many of them.
TEST(RiffMode, TheRiffStartsOnTheSameSampleForEveryHostBlockSize)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    // Stays -1 until the first size, 1, has been rendered; its onset is what the later sizes have
    // to match.
    int reference = -1;
    for (int block : {1, 7, 64, 100, 333, 4096, 8192}) {
        auto p = makeRiffProcessor(block);
        SoundManager& sm = p->soundManager();
        RiffManager& riffs = sm.riffMode();
        const std::string id = makeTrumpetRiff(riffs, "onset", {{{62.0f, 0.5f, 1.0f}}});
        // Puts a silent riff on display, so that the key has to switch riffs and the switch gap is
        // part of what is timed.
        riffs.newRiff("silent", "test");
        ASSERT_TRUE(riffs.assignRiffToKey(id, 12));
        sm.switchPlayMode(0);
        p->setNonRealtime(true);
        // Sample 3000 lies off the 64-sample grid on purpose: the next block starts at 3008, as 47
        // times 64. The expected onset is near 14245 plus the latency, which the 20000 samples are
        // meant to cover.
        const auto out = renderServiced(*p, block, 20000,
                                        {{3000, juce::MidiMessage::noteOn(1, 12, static_cast<juce::uint8>(100))}});
        // The threshold of 0.001 is -60 dB, low enough to catch the start of the attack. If
        // nothing sounds the result is -1, which the range check that follows rejects.
        const int onset = firstSoundingSample(out, 1.0e-3f);
        // Key at 3000, the 5 ms switch gap, then half a beat at 120 bpm, out
        // of the processor its fixed latency later.
        ASSERT_NEAR(onset, 3000 + 220 + 11025 + OmvelaAudioFilter::latencySamplesAt(kRate), 400) << block;
        if (reference < 0)
            reference = onset;
        // The key's MIDI lands on the next 64-sample block, the switch takes
        // its gap, the note starts half a beat later: the same sample always.
        EXPECT_EQ(onset, reference) << "host block " << block;
        EXPECT_TRUE(Testing::allFinite(out));
        // Whatever the host's block size, no more than one 64-sample block may be left waiting in
        // the riff mode's buffer.
        EXPECT_LE(riffs.bufferedSamples(), 64);
    }
}

// Writes a riff mode chunk of its own: a size that claims more riffs than the list holds.
class WildRiffState : public Serializable {
public:
    // Borrowed, not owned. It must be set before a chunk is written, because writeChunk
    // dereferences it without a check.
    Riff* riff = nullptr;
    int32_t claimed = 0;
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        // The claimed count goes out as it is, while the list that follows holds one riff: its id,
        // then its object. A reader that believed the count would look for elements that are not
        // there.
        writeInt("mv_opened_riffs_size", claimed);
        beginList("mv_opened_riffs");
        writeStringElement("wild_riff");
        writeObjectElement(*riff);
        endList();
        // This entry comes after the list, so its value arrives only if the reader gets past the
        // list in good order.
        writeInt("m_tempo_mode", 99);
        return scope.finish();
    }
    // Only the writing side is needed; the bytes are read by a RiffManager.
    void readChunk(const char*, int32_t) override {}
};

// Saves one processor's state and loads it into a second, then gives that second one an old state
// and several malformed chunks in turn. Reusing the loaded processor matters: its values are no
// longer the defaults, so a load that left them alone would show.
TEST(RiffMode, StateRoundTripsAndOldOrWildStatesAreSafe)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto first = makeRiffProcessor(512);
    RiffManager& riffs = first->soundManager().riffMode();
    const std::string keyed = makeTrumpetRiff(riffs, "keyed", {{{60.0f, 0.0f, 1.0f}, {64.0f, 1.0f, 1.0f}}});
    // Two riffs are open, and the one on the key is not the one on display, so the state has to
    // carry both relations separately.
    riffs.newRiff("second", "other");
    riffs.setParameter(687, 93.0f);
    riffs.setParameter(686, 8.0f);
    riffs.setParameter(715, 2.0f);
    riffs.setParameter(716, 140.0f);
    ASSERT_TRUE(riffs.assignRiffToKey(keyed, 25));
    const std::vector<char> state = Testing::saveState(*first);
    // Kept apart from the whole state, so that a mismatch in the riff mode's part is told from one
    // elsewhere in the plugin.
    const std::vector<char> riffChunk = riffs.toBytes();

    auto second = makeRiffProcessor(512);
    Testing::loadState(*second, state);
    RiffManager& restored = second->soundManager().riffMode();
    EXPECT_EQ(restored.toBytes(), riffChunk) << "the riff mode's chunk round-trips byte for byte";
    EXPECT_EQ(Testing::saveState(*second), state);
    EXPECT_EQ(restored.getRiffOnKey(25), keyed);
    EXPECT_EQ(restored.getParameter(687), 93.0f);
    EXPECT_EQ(restored.getParameter(715), 2.0f);

    // A session saved before the riff mode existed holds an empty
    // "riff_manager" chunk (written by strelo-render --state-out then):
    // the riff mode keeps its defaults.
    std::ifstream in(test::sourceDir() / "tests/Sound/processor/data/state_with_empty_riff_chunk.bin",
                     std::ios::binary);
    const std::vector<char> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A data file that cannot be opened reads as an empty vector; this stops the test before it
    // would pass for the wrong reason.
    ASSERT_GT(old.size(), 100u);
    // Empties the reporter, so that what is taken after the load comes from the old state alone.
    Testing::reporter().take();
    Testing::loadState(*second, old);
    EXPECT_TRUE(Testing::reporter().take().empty()) << "the old state is accepted";
    // Key 25 held a riff and 715 stood at 2 from the load above. Both must be back at their
    // defaults, so an empty chunk resets the riff mode and does not just leave it as it was.
    EXPECT_EQ(restored.getRiffOnKey(25), "") << "its key table is empty";
    EXPECT_EQ(restored.getParameter(715), 0.0f);
    // Even with nothing to restore there is still a riff on display, which the loop below also
    // uses as the riff to write.
    EXPECT_NE(restored.displayedRiff(), nullptr);

    // A size that claims a thousand riffs builds the one riff present; a
    // wild tempo mode is held to 0..2.
    WildRiffState wild;
    wild.riff = restored.displayedRiff();
    // The order counts. 1000 comes first, while "wild_riff" is not open, and adds one riff; the
    // largest int32, -5, 0 and 1 then find it open and must add none.
    for (int32_t claimed : {1000, 2147483647, -5, 0, 1}) {
        const int before = restored.openedRiffCount();
        const int added = claimed > 0 && !restored.isOpen("wild_riff") ? 1 : 0;
        wild.claimed = claimed;
        const std::vector<char> bytes = wild.toBytes();
        restored.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(restored.openedRiffCount() - before, added) << claimed;
        // The chunk says 99, and 2 is the upper limit. It is checked for the counts -5 and 0 too,
        // so the entries after a refused list are still read.
        EXPECT_EQ(restored.getParameter(715), 2.0f);
    }
    EXPECT_TRUE(restored.isOpen("wild_riff"));
}

// Drives the parameter ids directly: first the musical key, then a table of values in and out of
// range, then the mute and the key zones. The steps share one processor, so each starts from what
// the one before has left.
TEST(RiffMode, ParametersReachTheDisplayedRiffAndItsKit)
{
    auto p = makeRiffProcessor(512);
    RiffManager& riffs = p->soundManager().riffMode();
    riffs.newRiff("params", "test");
    Riff& riff = *riffs.displayedRiff();
    riff.getTrackSequence(0)->addNote(60, 100, 0.0f, 1.0f);

    // Both ids act on the same key value: 689 only states which key the notes are in, while 688
    // moves the notes along. That is why a value set through 689 is read back through 688.
    riffs.setParameter(689, 4.0f); // the key the notes are in: they stay
    EXPECT_EQ(riffs.getParameter(688), 4.0f);
    EXPECT_EQ(riff.track(0).sequence().getNotes().front().number, 60);
    riffs.setParameter(688, 6.0f); // a new key transposes them
    EXPECT_NE(riff.track(0).sequence().getNotes().front().number, 60);

    // One write and the value that must be read back; the two differ where the parameter limits
    // its range.
    struct Case {
        int id;
        float value;
        float read;
    };
    const Case cases[] = {
        {686, 8.0f, 8.0f},     {686, -3.0f, 4.0f},    {687, 100.0f, 100.0f}, {687, 5000.0f, 999.0f},
        {685, 9.0f, 3.0f},     {685, -2.0f, 0.0f},    {693, 1.0f, 1.0f},     {715, 7.0f, 2.0f},
        {716, 90.0f, 90.0f},   {717, 60.0f, 47.0f},   {717, 5.0f, 11.0f},    {720, 0.0f, 0.0f},
    };
    // The rows run in order and pin the limits: 686 turns -3 into 4, 687 stops at 999, 685 stays
    // within 0 to 3, and 717 within 11 to 47. The last row for 717 leaves the split at 11.
    for (const Case& c : cases) {
        riffs.setParameter(c.id, c.value);
        EXPECT_EQ(riffs.getParameter(c.id), c.read) << c.id << " = " << c.value;
    }
    // 0.3 leaves the riff track playing but mutes the kit slot (any non-zero value does).
    riffs.setParameter(695, 0.3f);
    EXPECT_EQ(riffs.getParameter(695), 0.0f);
    // 695 belongs to the second track, index 1: the value it reads back comes from the riff's
    // track, and the mute is a separate state in the kit.
    EXPECT_TRUE(riff.kit().isSlotMuted(1));
    // The table left the split at 11, so it is set again before the zones are checked.
    riffs.setParameter(717, 30.0f);
    riffs.setParameter(718, 0.0f);
    // The split key itself belongs to the lower zone. With 718 at 0 the chords are on the right
    // and key 30 is a riff key; with 718 at 1 the zones swap and the same key becomes a chord key.
    EXPECT_EQ(riffs.getKeyKind(30), 16);
    riffs.setParameter(718, 1.0f);
    EXPECT_EQ(riffs.getKeyKind(30), 32);
    // An id without a parameter gives the name "undefined", and a negative id an empty text.
    EXPECT_EQ(riffs.getParameterName(690), "undefined");
    EXPECT_EQ(riffs.getParameterText(-4), "");
}

// Opens four riffs, gives two of them a use (one on a key, one on display) and lets
// releaseReplacedInstruments close the rest.
TEST(RiffMode, ClosingRiffsKeepsTheOnesInUse)
{
    auto p = makeRiffProcessor(512);
    RiffManager& riffs = p->soundManager().riffMode();
    const std::string keyed = riffs.newRiff("keyed", "test");
    const std::string spare1 = riffs.newRiff("spare 1", "test");
    const std::string spare2 = riffs.newRiff("spare 2", "test");
    const std::string shown = riffs.newRiff("shown", "test");
    ASSERT_TRUE(riffs.assignRiffToKey(keyed, 3));
    // The player takes the riff on display: it holds none of the others.
    p->soundManager().switchPlayMode(0);
    p->setNonRealtime(true);
    // Rendering in riff mode is what makes the player take the displayed riff. Without it the
    // player might still hold an earlier one, and the count of closed riffs below would not be
    // certain.
    renderServiced(*p, 512, 4096);
    p->soundManager().switchPlayMode(SoundManager::kLiveMode);
    const int before = riffs.openedRiffCount();
    riffs.releaseReplacedInstruments();
    // The difference is checked and not the total, because riffs other than the four made here may
    // be open too.
    EXPECT_EQ(riffs.openedRiffCount(), before - 1) << "one riff per call";
    // More calls than there are spare riffs, so the later ones find nothing left to close and must
    // leave the riffs in use alone.
    for (int i = 0; i < 10; ++i)
        riffs.releaseReplacedInstruments();
    EXPECT_TRUE(riffs.isOpen(shown));
    EXPECT_TRUE(riffs.isOpen(keyed));
    EXPECT_FALSE(riffs.isOpen(spare1));
    EXPECT_FALSE(riffs.isOpen(spare2));
    EXPECT_EQ(riffs.getDisplayedRiffId(), shown);
}

TEST(RiffMode, PresetsStylesAndDeletion)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeRiffProcessor(512);
    RiffManager& riffs = p->soundManager().riffMode();
    // Null is allowed for both the name and the style, and each falls back to "untitled".
    const std::string untitled = riffs.newRiff(nullptr, nullptr);
    EXPECT_EQ(riffs.getDisplayedRiffName(), "untitled");
    EXPECT_EQ(riffs.getDisplayedRiffStyle(), "untitled");
    const std::string a = riffs.newRiff("a", "swing");
    const std::string b = riffs.newRiff("b", "swing");
    const std::string lone = riffs.newRiff("lone", "ballad");
    auto styles = riffs.getRiffStyles();
    EXPECT_NE(std::find(styles.begin(), styles.end(), "swing"), styles.end());
    // The exact count relies on the fresh data folder: the style "swing" holds a and b and nothing
    // else.
    EXPECT_EQ(riffs.getRiffsOfStyle("swing").size(), 2u);

    // Save as: the copy is displayed and edited; the source keeps its data.
    riffs.displayRiff(a, false);
    // Changes the tempo of the open riff without saving it, so the 77 read after the save-as shows
    // that the copy takes the riff as edited, not as last stored.
    riffs.setParameter(687, 77.0f);
    const std::string copy = riffs.saveRiffAs("a copy", "swing");
    EXPECT_EQ(riffs.getDisplayedRiffId(), copy);
    EXPECT_EQ(riffs.getParameter(687), 77.0f);
    EXPECT_EQ(riffs.getDisplayedRiffName(), "a copy");

    // The save-as left the copy on display. Riff a is shown again because the choice of a
    // successor is only seen when the deleted riff is the one on display.
    riffs.displayRiff(a, false);
    riffs.deleteRiff(a); // the first of its style: the next one of the style
    EXPECT_NE(riffs.getDisplayedRiffId(), a);
    EXPECT_EQ(riffs.getDisplayedRiffStyle(), "swing");
    riffs.displayRiff(lone, false);
    riffs.deleteRiff(lone); // the only one of its style: the default riff
    EXPECT_NE(riffs.getDisplayedRiffId(), lone);
    EXPECT_NE(riffs.displayedRiff(), nullptr);
    (void)untitled;
    (void)b;
}

// Takes one riff from a MIDI file into the library, through the player, out to a file and back,
// and ends with the dragged-out file. The note count of the first import is the yardstick for the
// second.
TEST(RiffMode, MidiFilesImportExportAndDragOut)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeRiffProcessor(512);
    SoundManager& sm = p->soundManager();
    RiffManager& riffs = sm.riffMode();
    const auto dataDir = test::sourceDir() / "tests/Riffs/data";
    // The number of presets and the displayed riff are noted first, so that each refused import
    // can be shown to have changed neither.
    const int before = sm.riffLibrary().getPresetCount();
    const std::string shown = riffs.getDisplayedRiffId();

    // Files that are no MIDI files create nothing and say so.
    for (const auto& bad : {dataDir / "duet.abc", dataDir / "missing.mid", dataDir}) {
        // The three paths are a file of another format, one that does not exist and a folder. Each
        // must give a negative code.
        EXPECT_LT(riffs.importRiff(bad.string()), 0) << bad;
        EXPECT_EQ(sm.riffLibrary().getPresetCount(), before) << bad;
        EXPECT_EQ(riffs.getDisplayedRiffId(), shown) << bad;
    }

    ASSERT_EQ(riffs.importRiff((dataDir / "duet.mid").string()), 0);
    EXPECT_EQ(sm.riffLibrary().getPresetCount(), before + 1);
    EXPECT_EQ(riffs.getDisplayedRiffName(), "duet");
    // rfind with position 0 tests whether the id starts with the prefix: the imported track uses a
    // factory sound.
    EXPECT_EQ(riffs.getSlotSoundPresetId(0).rfind("0_factory_", 0), 0u) << riffs.getSlotSoundPresetId(0);
    EXPECT_EQ(riffs.getRiffSlotInstrumentCode(riffs.getDisplayedRiffId(), 0), "TP");
    const size_t notes = riffs.displayedRiff()->track(0).sequence().getNotes().size();
    EXPECT_EQ(notes, 5u) << "D E F A d";

    // It sounds: played from the start through the processor.
    sm.switchPlayMode(0);
    p->setNonRealtime(true);
    riffs.setParameter(692, 1.0f);
    const auto out = renderServiced(*p, 512, static_cast<int>(kRate));
    // Measured over the whole second, including the stretch before the first note is heard, so the
    // limit is lower than the -40 dB used for steady windows.
    EXPECT_GT(Measure::toDb(Measure::rms(out.data(), out.size())), -45.0);
    sm.switchPlayMode(SoundManager::kLiveMode);

    // Export and import again: the same notes.
    std::string pattern = (std::filesystem::temp_directory_path() / "strelo-riff-export-XXXXXX").string();
    // mkdtemp creates the folder and writes its name over the X characters in place, so the path
    // may only be taken from the pattern after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path scratch(pattern);
    const std::string exported = (scratch / "out.mid").string();
    ASSERT_EQ(riffs.exportRiff(exported), 0);
    ASSERT_EQ(riffs.importRiff(exported), 0);
    // The riff is named after the file, without its extension, and not after the riff it was
    // exported from.
    EXPECT_EQ(riffs.getDisplayedRiffName(), "out");
    EXPECT_EQ(riffs.displayedRiff()->track(0).sequence().getNotes().size(), notes);
    EXPECT_LT(riffs.exportRiff((scratch / "no/such/folder/x.mid").string()), 0);

    // Drag-out: one safe file name in the data folder's drag-out folder.
    riffs.setRiffAttribute(riffs.getDisplayedRiffId(), "name", "../up/and\x01" "away");
    const std::string dragged = riffs.dragOut();
    ASSERT_FALSE(dragged.empty());
    const std::filesystem::path path(dragged);
    EXPECT_TRUE(path.is_absolute());
    // The two slashes and the control byte each become an underscore and the dots stay, giving
    // ".._up_and_away", and then "_riff.mid" is added. The name's literal is written in two parts
    // because the "a" of "away" would otherwise be read as a digit of the hex escape.
    EXPECT_EQ(path.filename().string(), ".._up_and_away_riff.mid");
    EXPECT_EQ(path.parent_path().filename().string(), "drag-out");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::filesystem::remove_all(scratch);
}

// Takes a kit with two filled and two empty slots through three routes: the preset's attributes, a
// chunk held in memory, and loading the preset into a riff.
TEST(RiffMode, KitPresetsAndKitChunksOfTheDisplayedKit)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeRiffProcessor(512);
    RiffManager& riffs = p->soundManager().riffMode();
    riffs.newRiff("kit source", "test");
    riffs.setSlotInstrumentType(0, 0, true);
    // The arguments are the slot and the instrument type; type 0 is the trumpet and type 2 the
    // trombone. Slots 1 and 3 stay empty.
    riffs.setSlotInstrumentType(2, 2, true);
    const std::string kitId = riffs.saveKitPresetAs("Riff Kit");
    ASSERT_FALSE(kitId.empty());
    EXPECT_EQ(riffs.getCurrentKitPresetId(), kitId);
    struct Case {
        int slot;
        const char* type;
        const char* name;
    };
    // An empty slot shows the code "--" and an empty name.
    for (const Case& c : {Case{0, "TP", "Trumpet"}, Case{1, "--", ""}, Case{2, "TB", "Trombone"}, Case{3, "--", ""}}) {
        EXPECT_EQ(riffs.getKitSlotInstrumentType(kitId, c.slot), c.type) << c.slot;
        EXPECT_EQ(riffs.getKitSlotInstrumentName(kitId, c.slot), c.name) << c.slot;
    }
    EXPECT_EQ(riffs.getKitPresetName(kitId), "Riff Kit");

    // A kit chunk read into another riff gives it the kit and names the preset.
    const int32_t size = riffs.writeKitChunk(nullptr, 0);
    // A null buffer with capacity 0 only measures. The same call with a buffer of that size must
    // then report the same size.
    ASSERT_GT(size, 0);
    std::vector<char> chunk(static_cast<size_t>(size));
    ASSERT_EQ(riffs.writeKitChunk(chunk.data(), size), size);
    riffs.newRiff("kit target", "test");
    // Shows that the new riff starts with slot 2 empty (-1), so the trombone found after the read
    // can only come from the chunk.
    EXPECT_EQ(riffs.getInstrumentType(2), -1);
    riffs.readKitChunk(chunk.data(), size);
    EXPECT_EQ(riffs.getInstrumentType(0), 0);
    EXPECT_EQ(riffs.getInstrumentType(2), 2);
    EXPECT_EQ(riffs.getCurrentKitPresetId(), kitId);

    // The kit preset loads into a third riff, and names the riff's kit.
    const std::string third = riffs.newRiff("third", "test");
    riffs.loadKitPreset(kitId);
    EXPECT_EQ(riffs.getInstrumentType(2), 2);
    std::string instrument;
    // A riff names its kit through the library attribute "instrument", which is read here from the
    // library and not from the open riff.
    p->soundManager().riffLibrary().getAttribute(third, "instrument", &instrument);
    EXPECT_EQ(instrument, kitId);
}

// A scratch folder outside the data folder, removed at the end.
struct ScratchFolder {
    ScratchFolder()
    {
        // If the folder cannot be made, path stays empty. A test has to check that first, because
        // file() would then give a name relative to the working directory.
        std::string pattern = (std::filesystem::temp_directory_path() / "strelo-riff-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~ScratchFolder()
    {
        // Removes the folder with all it holds. The check keeps a failed construction from asking
        // for an empty path to be removed.
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    // Only joins the names: the file need not exist, and the name may itself contain folders.
    std::string file(const char* name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// A file that cannot be opened gives an empty vector and no error, so callers check the size where
// it matters.
std::vector<char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening this way empties an existing file, so one name can serve several cases in turn. The
// stream is a temporary that closes at the end of the statement, and the bytes are in the file
// before the caller goes on.
void writeBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes the entries its function gives (files of other programs).
class ChunkWriter : public Serializable {
public:
    using Fill = std::function<void(ChunkWriter&)>;
    explicit ChunkWriter(Fill fill) : m_fill(std::move(fill)) {}
    // The fill runs between the opening of the scope and finish, so its entries form the body of
    // the chunk. It runs on each call and should write the same entries each time, as a chunk may
    // be measured before it is written. The write methods are made public below so that a fill can
    // call them.
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        m_fill(*this);
        return scope.finish();
    }
    void readChunk(const char*, int32_t) override {}
    using Serializable::beginList;
    using Serializable::endList;
    using Serializable::writeInt;
    using Serializable::writeString;
    using Serializable::writeStringElement;

private:
    Fill m_fill;
};

constexpr int kPressureId = 4; // base pressure of slot 0; + slot for the others

// Exports a sound and a whole kit from one riff to files, imports them into two others and
// compares them with the source. The library counts show that an import fills the displayed kit
// and creates no presets.
TEST(RiffMode, SoundAndKitFilesCarryTheDisplayedKitBetweenRiffs)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    auto p = makeRiffProcessor(512);
    SoundManager& sm = p->soundManager();
    RiffManager& riffs = sm.riffMode();
    const std::string sourceId = riffs.newRiff("source", "test");
    riffs.setSlotInstrumentType(0, 0, true);
    riffs.setSlotInstrumentType(2, 2, true);
    // The two pressures differ, so that a slot which arrives in the wrong place is noticed.
    riffs.setParameter(kPressureId + 0, 0.8f);
    riffs.setParameter(kPressureId + 2, 0.3f);
    const std::string kitId = riffs.saveKitPresetAs("Riff Brass");
    ASSERT_FALSE(kitId.empty());
    const std::string soundName = riffs.getSlotSoundPresetName(0);
    ASSERT_FALSE(soundName.empty());
    ASSERT_EQ(riffs.exportToPath(LiveExportKind::kSound, scratch.file("lead.zls"), 0), 0);
    ASSERT_EQ(riffs.exportToPath(LiveExportKind::kKit, scratch.file("brass.zlsk")), 0);
    // Counted after the kit was saved as a preset, so that any later change could only come from
    // the imports.
    const int sounds = sm.soundLibrary().getPresetCount();
    const int kits = sm.kitLibrary().getPresetCount();

    // A sound file fills another slot of another riff, under the file's name,
    // as no preset of the library.
    riffs.newRiff("sound target", "test");
    ASSERT_EQ(riffs.importFromPath(LiveExportKind::kSound, scratch.file("lead.zls"), 1), 0);
    // The trumpet was exported from slot 0 and lands in slot 1. Its pressure moves with it, from
    // id 4 to id 5.
    EXPECT_EQ(riffs.getInstrumentType(1), 0);
    EXPECT_FLOAT_EQ(riffs.getParameter(kPressureId + 1), 0.8f);
    EXPECT_EQ(riffs.displayedKit()->slot(1).copyInstrumentName(), soundName);
    EXPECT_EQ(riffs.getSlotSoundPresetId(1), "");
    EXPECT_TRUE(riffs.displayedRiff()->isUnsaved());

    // A kit file gives a third riff the whole kit; it names no kit preset here.
    riffs.newRiff("kit target", "test");
    ASSERT_EQ(riffs.importFromPath(LiveExportKind::kKit, scratch.file("brass.zlsk")), 0);
    EXPECT_EQ(riffs.getInstrumentType(0), 0);
    EXPECT_EQ(riffs.getInstrumentType(2), 2);
    EXPECT_FLOAT_EQ(riffs.getParameter(kPressureId + 2), 0.3f);
    EXPECT_EQ(riffs.getCurrentKitPresetId(), "");
    EXPECT_EQ(riffs.displayedKit()->getKitName(), "Riff Brass");
    EXPECT_EQ(sm.soundLibrary().getPresetCount(), sounds);
    EXPECT_EQ(sm.kitLibrary().getPresetCount(), kits);

    // Every slot arrived as it was saved.
    Riff* source = riffs.getOrOpenRiff(sourceId);
    ASSERT_NE(source, nullptr);
    // Compares the chunks of all four slots byte by byte, so the empty slots 1 and 3 have to match
    // as well.
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(riffs.displayedKit()->slot(s).toBytes(), source->kit().slot(s).toBytes()) << "slot " << s;
}

// Builds damaged files from two good ones and imports each into the same riff. Every case is
// compared with a state taken once before the loop, so a leftover from one case would also fail
// the ones after it.
TEST(RiffMode, BadSoundAndKitFilesChangeNothing)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    auto p = makeRiffProcessor(512);
    SoundManager& sm = p->soundManager();
    RiffManager& riffs = sm.riffMode();
    riffs.newRiff("files", "test");
    riffs.setSlotInstrumentType(0, 0, true);
    ASSERT_EQ(riffs.exportToPath(LiveExportKind::kSound, scratch.file("good.zls"), 0), 0);
    ASSERT_EQ(riffs.exportToPath(LiveExportKind::kKit, scratch.file("good.zlk")), 0);
    const std::vector<char> sound = fileBytes(scratch.file("good.zls"));
    const std::vector<char> kit = fileBytes(scratch.file("good.zlk"));
    // withName overwrites bytes 8 to 11, so the file must be longer than 12 bytes.
    ASSERT_GT(sound.size(), 12u);

    // Puts another name length into a file, at byte 8 with the highest byte first: 256 becomes 00
    // 00 01 00. The bytes are passed by value, so the good file stays as it was for the other
    // cases.
    auto withName = [](std::vector<char> bytes, uint32_t nameLength) {
        for (int i = 0; i < 4; ++i)
            bytes[8 + static_cast<size_t>(i)] = static_cast<char>((nameLength >> (24 - 8 * i)) & 0xff);
        return bytes;
    };
    // Files whose chunks the readers refuse part-way: a sound of an unknown
    // instrument; a kit that names its sounds and then holds three slots.
    auto fileOf = [](const std::vector<char>& like, ChunkWriter chunk) {
        // Builds a file around the chunk: the four leading bytes of a good file of the same kind,
        // the chunk's size, a name length of 0, then the chunk from byte 12 on. A chunk of 300
        // bytes gets the size 00 00 01 2C. The header is consistent, so what is refused is the
        // content.
        const std::vector<char> bytes = chunk.toBytes();
        std::vector<char> file(like.begin(), like.begin() + 4);
        for (uint32_t v : {static_cast<uint32_t>(bytes.size()), 0u})
            for (int i = 0; i < 4; ++i)
                file.push_back(static_cast<char>((v >> (24 - 8 * i)) & 0xff));
        file.insert(file.end(), bytes.begin(), bytes.end());
        return file;
    };
    const std::vector<char> unknownInstrument = fileOf(sound, ChunkWriter([](ChunkWriter& w) {
        w.writeString("m_instrument_name", "odd");
        w.writeInt("m_current_instrument_id", 99);
    }));
    // The kit id, the kit name and four sound ids come before the fault, so a reader that stored
    // entries as it went would have changed the kit by the time it reaches the short list.
    const std::vector<char> threeSlots = fileOf(kit, ChunkWriter([](ChunkWriter& w) {
        w.writeString("m_current_kit_preset_unic_id", "elsewhere");
        w.writeString("m_sound_box_kit_name", "broken");
        w.beginList("m_current_instrument_preset_unic_id");
        for (int i = 0; i < 4; ++i)
            w.writeStringElement("x");
        w.endList();
        w.beginList("m_sound_box_instrument");
        for (int i = 0; i < 3; ++i)
            w.writeStringElement("x");
        w.endList();
    }));
    struct Case {
        const char* what;
        LiveExportKind kind;
        std::vector<char> bytes;
        int32_t result; // 0: any negative code
    };
    // The cuts fall at byte 6, inside the 12-byte header, and 9 bytes before the end, where the
    // chunk is shorter than its stated size. 0x7fffffff is the largest signed 32-bit number, so
    // adding an offset to it would overflow.
    const std::vector<Case> cases = {
        {"kit file as a sound", LiveExportKind::kSound, kit, -1},
        {"sound file as a kit", LiveExportKind::kKit, sound, -1},
        {"empty file", LiveExportKind::kSound, {}, 0},
        {"cut in the header", LiveExportKind::kSound, std::vector<char>(sound.begin(), sound.begin() + 6), 0},
        {"cut in the chunk", LiveExportKind::kKit, std::vector<char>(kit.begin(), kit.end() - 9), 0},
        {"name of 256 bytes", LiveExportKind::kSound, withName(sound, 256), -16},
        {"name past the end", LiveExportKind::kKit, withName(kit, 0x7fffffff), 0},
        {"sound of an unknown instrument", LiveExportKind::kSound, unknownInstrument, -105},
        {"kit of three slots", LiveExportKind::kKit, threeSlots, -105},
    };
    const std::vector<char> kitBefore = riffs.displayedKit()->toBytes();
    const std::string kitIdBefore = riffs.getCurrentKitPresetId();
    const int sounds = sm.soundLibrary().getPresetCount();
    const int kits = sm.kitLibrary().getPresetCount();
    for (const Case& c : cases) {
        writeBytes(scratch.file("bad"), c.bytes);
        const int32_t r = riffs.importFromPath(c.kind, scratch.file("bad"), 0);
        // Where the case gives a code, exactly that code must come back; otherwise a negative one
        // is enough.
        if (c.result != 0)
            EXPECT_EQ(r, c.result) << c.what;
        else
            EXPECT_LT(r, 0) << c.what;
        // Compares the whole kit, not just the slot asked for, so a chunk refused part-way has to
        // leave no trace.
        EXPECT_EQ(riffs.displayedKit()->toBytes(), kitBefore) << c.what;
        EXPECT_EQ(riffs.getCurrentKitPresetId(), kitIdBefore) << c.what;
        EXPECT_EQ(sm.soundLibrary().getPresetCount(), sounds) << c.what;
        EXPECT_EQ(sm.kitLibrary().getPresetCount(), kits) << c.what;
    }
    EXPECT_LT(riffs.importFromPath(LiveExportKind::kKit, scratch.file("missing.zlk")), 0);
    EXPECT_LT(riffs.exportToPath(LiveExportKind::kKit, scratch.file("no/such/folder/k.zlk")), 0);
    // The file is a good one, so the refusal is due to the slot: 4 is one past the last, 3. In the
    // same way the next line is refused for its kind.
    EXPECT_LT(riffs.importFromPath(LiveExportKind::kSound, scratch.file("good.zls"), 4), 0);
    EXPECT_LT(riffs.importFromPath(LiveExportKind::kControl, scratch.file("good.zls"), 0), 0);
}

TEST(RiffMode, ASlotTakesItsSoundFromAKitPresetAndSlotsAreNamed)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeRiffProcessor(512);
    SoundManager& sm = p->soundManager();
    RiffManager& riffs = sm.riffMode();
    riffs.newRiff("kit maker", "test");
    riffs.setSlotInstrumentType(2, 2, true);
    riffs.setParameter(kPressureId + 2, 0.3f);
    const std::string kitId = riffs.saveKitPresetAs("Low Kit");
    ASSERT_FALSE(kitId.empty());
    // Naming the slot has two effects, checked on the next two lines: the kit preset's attribute
    // changes, and so does the instrument's name in the displayed kit.
    riffs.setSlotInstrumentName(kitId, 2, "Low Brass");
    EXPECT_EQ(riffs.getKitSlotInstrumentName(kitId, 2), "Low Brass");
    EXPECT_EQ(riffs.displayedKit()->slot(2).copyInstrumentName(), "Low Brass");
    riffs.saveKitPreset(); // the slot's sound keeps its own name; the kit's attribute stays
    // The id is read while the kit's own riff is on display; after the load, the second riff's
    // slot must name the same sound preset.
    const std::string soundId = riffs.getSlotSoundPresetId(2);

    riffs.newRiff("taker", "test");
    // Slot 2 gets a trumpet first, so that the trombone loaded later is a real change and the
    // refused calls have something they could spoil.
    riffs.setSlotInstrumentType(2, 0, true);
    const std::vector<char> before = riffs.displayedKit()->toBytes();
    // Unknown kits, and slots out of range, change nothing.
    riffs.loadSlotSoundFromKit("no such kit", 2);
    // Valid slots are 0 to 3, so 4 and -1 are the nearest values outside on either side.
    riffs.loadSlotSoundFromKit(kitId, 4);
    riffs.loadSlotSoundFromKit(kitId, -1);
    EXPECT_EQ(riffs.displayedKit()->toBytes(), before);

    riffs.loadSlotSoundFromKit(kitId, 2);
    EXPECT_EQ(riffs.getInstrumentType(2), 2);
    EXPECT_FLOAT_EQ(riffs.getParameter(kPressureId + 2), 0.3f);
    EXPECT_EQ(riffs.displayedKit()->slot(2).copyInstrumentName(), riffs.getKitSlotInstrumentName(kitId, 2));
    EXPECT_EQ(riffs.getSlotSoundPresetId(2), soundId);
    // The preset's id is held by the riff's track as well as reported for the slot, and both must
    // agree.
    EXPECT_EQ(riffs.displayedRiff()->track(2).m_sound_preset_uid, soundId);
    EXPECT_TRUE(riffs.displayedRiff()->isUnsaved());
}

TEST(RiffMode, TheEditorsFillLeavesEmptyTracksEmptyAndSlotChangesAreSaved)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeRiffProcessor(512);
    RiffManager& riffs = p->soundManager().riffMode();
    const std::string id = riffs.newRiff("one track", "test");
    riffs.setSlotInstrumentType(0, 0, true);
    for (int i = 0; i < 3; ++i) { // the editor fills its state again and again
        auto state = std::make_unique<GuiState>();
        riffs.fillGuiState(*state);
    }
    // Filling the editor's state reads from the riff; after three rounds the unused tracks must
    // still report -1, no instrument.
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(riffs.getInstrumentType(t), -1) << t;

    // Slots changed through the kit (not the track) are what the riff saves:
    // the trumpet emptied, a trombone added.
    riffs.displayedKit()->setSlotInstrument(0, -1, true);
    riffs.displayedKit()->setSlotInstrument(2, 2, true);
    ASSERT_EQ(riffs.getInstrumentType(2), 2);
    riffs.saveRiff(id);
    std::vector<char> saved;
    // The bytes are read back from the library and not from the open riff, so they show what
    // saving stored.
    ASSERT_GE(p->soundManager().riffLibrary().readPresetData(id, &saved), 0);
    riffs.newRiff("reader", "test");
    // Reading the chunk into another riff shows its content: slot 0 is empty although the track
    // was first given a trumpet, so the kit's later change has won.
    riffs.displayedRiff()->readChunk(saved.data(), static_cast<int32_t>(saved.size()));
    EXPECT_EQ(riffs.getInstrumentType(0), -1);
    EXPECT_EQ(riffs.getInstrumentType(1), -1);
    EXPECT_EQ(riffs.getInstrumentType(2), 2);
}

// Level of a riff of `tracks` trumpets in unison on one long note, played
// in riff mode (the riff is on the player, so its slots hold sections).
double unisonLevelDb(OmvelaAudioFilter& p, RiffManager& riffs, const char* name, int tracks)
{
    riffs.newRiff(name, "test");
    Testing::renderServingRiffs(p, 256, 4096); // the player prepares it
    // The instruments are set after the riff has reached the player, which covers changes to a
    // riff already in use. Each note lasts 3.5 beats, 1.75 s at 120 bpm, longer than the second
    // rendered below.
    for (int t = 0; t < tracks; ++t) {
        riffs.setSlotInstrumentType(t, 0, true);
        riffs.displayedRiff()->getTrackSequence(t)->addNote(67, 100, 0.0f, 3.5f);
    }
    riffs.setParameter(692, 1.0f);
    const auto out = Testing::renderServingRiffs(p, 256, static_cast<int>(kRate));
    // Stops the riff and renders about 0.19 s more, so that its tail does not run into the next
    // measurement on the same processor.
    riffs.setParameter(692, 0.0f);
    Testing::renderServingRiffs(p, 256, 8192);
    return Measure::toDb(Measure::rms(out.data() + static_cast<size_t>(kRate * 0.4), static_cast<size_t>(kRate * 0.5)));
}

TEST(RiffMode, FourTracksInUnisonAreNotFourTimesAsLoud)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeRiffProcessor(256);
    SoundManager& sm = p->soundManager();
    RiffManager& riffs = sm.riffMode();
    sm.switchPlayMode(0);
    p->setNonRealtime(true);
    const double one = unisonLevelDb(*p, riffs, "one", 1);
    const double four = unisonLevelDb(*p, riffs, "four", 4);
    sm.switchPlayMode(SoundManager::kLiveMode);
    // The difference below would mean nothing if both riffs were silent.
    EXPECT_GT(one, -40.0);
    // Four identical voices add up to +12 dB. Each slot's volume is bounded
    // by 1/sqrt(4) = 0.5 (from the sound's 0.7): (0.5 + 0.5) 0.5 / ((0.7 + 0.5) 0.7)
    // is -4.5 dB per slot, so +7.5 dB in all.
    EXPECT_NEAR(four - one, 7.5, 1.0) << "one " << one << " dB, four " << four << " dB";
}

TEST(RiffMode, DragOutNamesAreSafe)
{
    struct Case {
        std::string name;
        std::string safe;
    };
    // Separators and control bytes, 0x7f among them, become underscores. Names that are empty or
    // only dots, as "." and ".." are, become "riff", while "/" turns into "_" and is kept.
    const Case cases[] = {
        {"Blues 1", "Blues 1"}, {"", "riff"},         {".", "riff"},      {"..", "riff"},
        {"a/b", "a_b"},         {"tab\there", "tab_here"}, {"x\\y", "x_y"}, {"\x7f", "_"},
        {"/", "_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RiffManager::safeFileName(c.name), c.safe) << c.name;
    const std::string longName(500, 'z');
    EXPECT_EQ(RiffManager::safeFileName(longName).size(), 200u);
    // A multi-byte character is never cut in half at the limit.
    std::string accents;
    // Each character is two bytes, 0xc3 then 0xa9.
    while (accents.size() < 300)
        accents += "\xc3\xa9";
    // The single "a" in front shifts the characters to odd offsets, so the last one within the
    // limit starts at byte 199 and ends past it. A plain cut at 200 bytes would leave its 0xc3
    // alone at the end.
    const std::string cut = RiffManager::safeFileName("a" + accents);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_NE(static_cast<unsigned char>(cut.back()), 0xc3);
}

// Checks which argument lists are accepted, judging by whether the error text is empty, and then
// looks at the options one accepted list produces.
TEST(RiffRenderHost, ParsesTheRiffOptions)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    // The refused rows sit next to accepted ones: MIDI keys end at 127, parameter ids at 721, a
    // mode number may not be negative, and a bank export needs at least one riff after the file
    // name.
    const Case cases[] = {
        {{"--mode", "riff"}, true},          {{"--mode", "live"}, true},       {{"--mode", "7"}, true},
        {{"--mode", "sideways"}, false},     {{"--mode", "-1"}, false},        {{"--mode"}, false},
        {{"--riff", "Blues"}, true},         {{"--riff", ""}, false},          {{"--riff-key", "20=Blues"}, true},
        {{"--riff-key", "128=Blues"}, false}, {{"--riff-key", "20="}, false},  {{"--riff-key", "x=a"}, false},
        {{"--bank-export", "b.bnk", "a", "b"}, true}, {{"--bank-export", "b.bnk"}, false},
        {{"--bank-import", "b.bnk"}, true},  {{"--riff-import", "a.mid"}, true}, {{"--riff-export", "a.mid"}, true},
        {{"--drag-out"}, true},              {{"--riff-info"}, true},          {{"--param", "721=1"}, true},
        {{"--param", "722=1"}, false},
    };
    for (const Case& c : cases) {
        Render::Options o;
        const std::string error = Render::parseArguments(c.args, o);
        EXPECT_EQ(error.empty(), c.ok) << c.args.front() << ": " << error;
    }
    Render::Options o;
    // The ids of a bank export have no count of their own; the list ends at the next option, here
    // "--mode".
    ASSERT_EQ(Render::parseArguments({"--bank-export", "b.bnk", "one", "two", "--mode", "riff", "--riff-key", "12=one"}, o), "");
    EXPECT_EQ(o.riffs.bankIds, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(o.riffs.mode, 0);
    ASSERT_EQ(o.riffs.keys.size(), 1u);
    EXPECT_EQ(o.riffs.keys[0].first, 12);
}

// Runs the render tool's steps as a user would: import and describe a MIDI file, play it from a
// key, export it, and import the results into a second, empty data folder. The later steps need
// the first, since "duet" is found by name in the library.
TEST(RiffRenderHost, ImportsDescribesPlaysAndExchangesRiffs)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string pattern = (std::filesystem::temp_directory_path() / "strelo-riff-render-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir(pattern);
    const auto duet = test::sourceDir() / "tests/Riffs/data/duet.mid";

    Render::Options info;
    info.riffs.imports = {duet.string()};
    info.riffs.info = true;
    std::string printed;
    ASSERT_EQ(Render::run(info, &printed), "");
    // The notes line lists the count for each of the four tracks, and 717=30 is the default split
    // key. These strings are what the second data folder is checked against later.
    for (const char* line : {"name=duet\n", "tracks=TP,TP,--,--\n", "notes=5,3,0,0\n", "717=30\n", "\tduet\t"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << " in\n" << printed;

    // The riff on a key, played by a note of the MIDI: it sounds from the
    // note's time on, at every block size alike.
    int reference = -1;
    for (int block : {1, 512, 8192}) {
        Render::Options play;
        // The note option gives key 20 at 0.2 s for 0.1 s, and the riff on that key starts with
        // it.
        ASSERT_EQ(Render::parseArguments({"--mode", "riff", "--riff-key", "20=duet", "--note", "20:0.2:0.1"}, play), "");
        play.blockSize = block;
        play.seconds = 1.0;
        juce::AudioBuffer<float> audio;
        auto p = makeProcessor(kRate, block);
        ASSERT_EQ(Render::renderWithProcessor(*p, play, audio), "");
        const std::vector<float> left(audio.getReadPointer(0), audio.getReadPointer(0) + audio.getNumSamples());
        const int onset = firstSoundingSample(left, 1.0e-3f);
        // At this rate the note arrives at sample 8820, and the onset must fall before 13230,
        // which leaves 0.1 s for the switch gap, the latency and the attack.
        EXPECT_GT(onset, static_cast<int>(0.2 * kRate)) << block;
        EXPECT_LT(onset, static_cast<int>(0.3 * kRate)) << block;
        if (reference < 0)
            reference = onset;
        EXPECT_EQ(onset, reference) << block;
    }

    // Bank and MIDI file out of this data folder ...
    Render::Options out;
    // The word "duet" after the bank's file name is the riff to export; the option that follows
    // ends that list.
    ASSERT_EQ(Render::parseArguments({"--riff", "duet", "--bank-export", (dir / "riffs.bnk").string(), "duet",
                                      "--riff-export", (dir / "duet_again.mid").string(), "--drag-out"}, out), "");
    // Emptied before each run, so that a match cannot come from what an earlier run printed.
    printed.clear();
    ASSERT_EQ(Render::run(out, &printed), "");
    EXPECT_NE(printed.find("/drag-out/duet_riff.mid\n"), std::string::npos) << printed;
    EXPECT_GT(std::filesystem::file_size(dir / "riffs.bnk"), 100u);

    // ... into a new one.
    FreshDataFolder other;
    Render::Options in;
    ASSERT_EQ(Render::parseArguments({"--bank-import", (dir / "riffs.bnk").string(), "--riff-import",
                                      (dir / "duet_again.mid").string(), "--riff-info"}, in), "");
    printed.clear();
    ASSERT_EQ(Render::run(in, &printed), "");
    EXPECT_NE(printed.find("\tduet\t"), std::string::npos) << printed;
    // Both riffs are now in the new folder: the bank's "duet" in the list, and the MIDI file's as
    // the riff described, named after its file. Its track counts match the first import.
    EXPECT_NE(printed.find("name=duet_again\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("notes=5,3,0,0\n"), std::string::npos) << printed;

    // Bad input: clear errors.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--riff", "no such riff", "--riff-info"},
             {"--riff-import", duet.parent_path().string() + "/duet.abc"},
             {"--bank-import", duet.string()},
             {"--mode", "riff", "--riff-key", "100=duet", "--riff-info"}}) {
        Render::Options bad;
        // The parser has to accept these arguments: it does not look at files, riffs or the split
        // key. The errors must come from the run, where key 100, for one, turns out to be a chord
        // key.
        ASSERT_EQ(Render::parseArguments(args, bad), "") << args.front();
        EXPECT_NE(Render::run(bad), "") << args.front();
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace OMVELA
