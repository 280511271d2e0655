// The factory brass section as a player meets it through the render host:
// chords held on channel 16 below the split, a melody on channel 1, and in
// every slot (soloed by muting the others) the part its harmony voice gives:
// the melody, or the first, second or third chord tone below it. The same
// phrase comes from the command-line notes and from a Standard MIDI File
// written by another program (data/make_files.sh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"
#include "tools/render/RenderSession.h"

namespace OMVELA {
namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 64;

struct Held {
    std::vector<int> notes;
    double start, end;
};

// G7, C7, F, then C7 turning into F under the last melody note.
const std::vector<Held> kChords = {
    {{43, 47, 50, 53}, 0.0, 1.5}, {{48, 52, 55, 58}, 1.5, 3.0}, {{41, 45, 48}, 3.0, 4.5},
    {{48, 52, 55, 58}, 4.5, 5.2}, {{41, 45, 48}, 5.2, 6.0},
};
struct MelodyNote {
    int note;
    double start, end;
    int part[4]; // what each slot plays: melody, 1st, 2nd and 3rd chord tone below it
};
const std::vector<MelodyNote> kMelody = {
    {74, 0.1, 1.3, {74, 71, 67, 65}}, // D over G7: B, G, F
    {76, 1.6, 2.8, {76, 72, 70, 67}}, // E over C7: C, Bb, G
    {77, 3.1, 4.3, {77, 72, 69, 65}}, // F over F: C, A, F
};
constexpr int kLastMelody = 79; // G, held from 4.6 s to 6.0 s while the chord changes
constexpr double kLastStart = 4.6, kLastEnd = 6.0;

std::vector<Render::NoteSpec> phraseNotes()
{
    std::vector<Render::NoteSpec> notes;
    for (const Held& chord : kChords)
        for (int n : chord.notes)
            notes.push_back({n, chord.start, chord.end - chord.start, 80, 16});
    for (const MelodyNote& m : kMelody)
        notes.push_back({m.note, m.start, m.end - m.start, 100, 1});
    notes.push_back({kLastMelody, kLastStart, kLastEnd - kLastStart, 100, 1});
    return notes;
}

// Renders the phrase with only `slot` sounding and every room off (so that a
// release is heard as it is, without reverberation); mono mix.
std::vector<float> renderSlot(int slot, bool fromFile)
{
    auto p = Testing::makeProcessor(kRate, kBlock);
    Render::Options o;
    o.sampleRate = kRate;
    o.blockSize = kBlock;
    o.seconds = 6.6;
    o.kit = "Brass Section";
    for (int s = 0; s < 4; ++s) {
        o.parameters.emplace_back(694 + s, s == slot ? 0.0f : 1.0f);
        o.parameters.emplace_back(685, static_cast<float>(s));
        o.parameters.emplace_back(40, 0.0f);
    }
    const char* source = std::getenv("STRELO_SOURCE_DIR"); // set by the test runner
    if (fromFile)
        o.midiFile = std::string(source ? source : ".") + "/tests/Sound/processor/data/brass_section_phrase.mid";
    else
        o.notes = phraseNotes();
    juce::AudioBuffer<float> audio;
    const std::string error = Render::renderWithProcessor(*p, o, audio);
    EXPECT_EQ(error, "");
    std::vector<float> mono(static_cast<size_t>(audio.getNumSamples()));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        mono[static_cast<size_t>(i)] = 0.5f * (audio.getSample(0, i) + audio.getSample(1, i));
    return mono;
}

size_t at(double seconds) { return static_cast<size_t>(seconds * kRate); }

void expectPhrase(bool fromFile)
{
    Testing::FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    for (int slot = 0; slot < 4; ++slot) {
        const std::vector<float> mono = renderSlot(slot, fromFile);
        ASSERT_GE(mono.size(), at(6.5));
        const std::string where = std::string(fromFile ? "MIDI file" : "notes") + ", slot " + std::to_string(slot + 1);
        double heldDb = 0.0;
        for (const MelodyNote& m : kMelody) {
            // The middle of the note: from 0.4 s after its start to 0.1 s before its end.
            const size_t start = at(m.start + 0.4), n = at(m.end - 0.1) - start;
            const double target = Measure::noteFrequency(m.part[slot]);
            const double acf = Measure::autocorrelationPitch(mono, start, n, kRate, target / 2.5, target * 2.5);
            const double peak = Measure::spectralPeakPitch(mono, start, n, kRate, target / 1.5, target * 1.5);
            EXPECT_LT(std::fabs(Measure::cents(acf, target)), 15.0) << where << ", note " << m.part[slot] << ": " << acf << " Hz";
            EXPECT_LT(std::fabs(Measure::cents(peak, target)), 15.0) << where << ", note " << m.part[slot] << ": " << peak << " Hz";
            heldDb = Measure::toDb(Measure::rms(mono.data() + start, n));
            EXPECT_GT(heldDb, -60.0) << where << ", note " << m.part[slot];
        }
        // The last melody note outlives a chord change; 150 ms after its
        // release the slot is silent (far below a held note).
        const double heldLast = Measure::toDb(Measure::rms(mono.data() + at(kLastStart + 0.4), at(0.5)));
        const double after = Measure::toDb(Measure::rms(mono.data() + at(kLastEnd + 0.15), at(0.3)));
        EXPECT_GT(heldLast, -60.0) << where;
        EXPECT_LT(after, heldLast - 40.0) << where << ": still sounding after the release";
    }
}

TEST(BrassSection, EverySlotPlaysItsPartOfTheChord)
{
    expectPhrase(false);
}

TEST(BrassSection, TheSamePhraseFromAMidiFile)
{
    expectPhrase(true);
}

} // namespace
} // namespace OMVELA
