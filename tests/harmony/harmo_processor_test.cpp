#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "harmony/HarmoProcessor.h"

using namespace OMVELA;

namespace {

using Notes = std::vector<std::pair<int, int>>;

struct Recorder : CNoteHandler {
    Notes notes;
    void handleNote(int note, int velocity) override { notes.emplace_back(note, velocity); }
    Notes take() { return std::exchange(notes, {}); }
};

// One voice with its processor feeding a recorder.
struct Voice {
    CHarmoGlobalSettings global;
    CHarmoVoiceSettings voice;
    std::unique_ptr<CHarmoProcessor> p;
    Recorder out;

    explicit Voice(int algorithm, int parameter = 0, int octave = 0, int zone = 1, int split = 0)
    {
        global.m_split_note = split;
        voice.m_algorithm = static_cast<int16_t>(algorithm);
        voice.m_parameter = static_cast<int16_t>(parameter);
        voice.m_octave = static_cast<int16_t>(octave);
        voice.m_zone = zone;
        p.reset(createHarmoProcessor(voice, global));
        p->setNextHandler(&out);
    }
    // As the kit routes a note: the context first, then the note.
    void play(int note, int velocity, Chord chord = Chord{}, ScaleKey key = ScaleKey{})
    {
        p->setHarmonicContext(chord, key);
        p->processNote(note, velocity);
    }
};

constexpr Chord kCMajor{0, 0, CHORD_MAJOR};
constexpr Chord kNoChord{0, 0, CHORD_NONE};

} // namespace

TEST(HarmoProcessor, AnyAlgorithmGetsAProcessorAndStoredValuesStay)
{
    CHarmoGlobalSettings g;
    for (int a : {-1, 0, 1, 2, 3, 4, 5, 6, 99, -32768}) {
        CHarmoVoiceSettings v;
        v.m_algorithm = static_cast<int16_t>(a);
        std::unique_ptr<CHarmoProcessor> p(createHarmoProcessor(v, g));
        ASSERT_NE(p, nullptr) << a;
        EXPECT_EQ(p->getAlgorithm(), a >= 0 && a <= 5 ? a : 0) << a; // others play the melody
        EXPECT_EQ(v.m_algorithm, a);
        EXPECT_EQ(p->chord(), kCMajor);
        EXPECT_EQ(p->key(), (ScaleKey{0, 0}));
    }
}

// Note-on outputs of every algorithm: one row per case.
TEST(HarmoProcessor, OutputsOfTheSixAlgorithms)
{
    const Chord g7{7, 0, CHORD_SEVENTH};
    const Chord c9{0, 0, CHORD_NINTH};
    const Chord cFirstInversion{0, 4, CHORD_MAJOR};
    struct Case {
        int algorithm, parameter, octave;
        bool propagate;
        Chord chord;
        ScaleKey key;
        int note;
        int out; // -1: nothing sent
    };
    const Case cases[] = {
        {0, 0, -1, false, kCMajor, {0, 0}, 64, 52},
        {0, 0, 3, false, kCMajor, {0, 0}, 120, 156}, // passed on unchanged; the instrument drops it
        {1, -5, 0, false, kCMajor, {0, 0}, 64, 59},
        {1, 12, -1, false, kCMajor, {0, 0}, 60, 60},
        {2, 2, 0, false, g7, {7, 4}, 60, 64},  // G Mixolydian, parent C major: a third above
        {2, 2, 0, false, g7, {7, 4}, 62, 65},
        {2, 2, 0, false, g7, {7, 4}, 71, 74},  // into the next octave
        {2, -7, 0, false, g7, {7, 4}, 67, 55}, // an octave below
        {2, 2, 0, true, kCMajor, {0, 0}, 61, 64},  // accidental kept below the next degree
        {2, 2, 0, false, kCMajor, {0, 0}, 61, 65}, // always a scale tone
        {2, 9, 0, false, kCMajor, {0, 0}, 60, 76},   // beyond an octave: floor division
        {2, -9, 0, false, kCMajor, {0, 0}, 60, 45},
        {2, 14, 1, false, kCMajor, {0, 0}, 62, 98},
        {3, 0, 0, false, kCMajor, {0, 0}, 64, 60},
        {3, 1, 0, false, kCMajor, {0, 0}, 64, 55},
        {3, 2, 0, false, kCMajor, {0, 0}, 64, 52},
        {3, 3, 0, false, kCMajor, {0, 0}, 64, 52}, // only three tones
        {3, 0, 0, false, kCMajor, {0, 0}, 67, 64},
        {3, 1, 0, false, kCMajor, {0, 0}, 67, 60},
        {3, 2, 0, false, kCMajor, {0, 0}, 67, 55},
        {3, 0, 0, false, kCMajor, {0, 0}, 5, 7},   // the window cannot start below 0
        {3, 0, 0, false, c9, {0, 4}, 72, 70},      // the ninth replaces the root
        {3, 0, -1, false, g7, {7, 4}, 72, 59},     // B below C, an octave down
        {3, 0, 0, false, kNoChord, {0, 0}, 64, -1},
        {3, 32767, 0, false, kCMajor, {0, 0}, 64, 52},
        {3, -32768, 0, false, kCMajor, {0, 0}, 64, 60},
        {4, 0, 1, false, kCMajor, {0, 0}, 60, 72},
        {5, 0, 0, false, cFirstInversion, {0, 0}, 72, 40}, // the bass E2, velocity 64
        {5, 0, -1, false, g7, {7, 4}, 72, 31},
        {5, 0, 0, false, kNoChord, {0, 0}, 72, -1},
    };
    for (const Case& c : cases) {
        Voice v(c.algorithm, c.parameter, c.octave);
        v.global.m_propagate_accidentals = c.propagate;
        v.play(c.note, 100, c.chord, c.key);
        const Notes sent = v.out.take();
        if (c.out == -1) {
            EXPECT_TRUE(sent.empty()) << c.algorithm << " " << c.note;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.algorithm << " " << c.parameter << " " << c.note;
        EXPECT_EQ(sent[0].first, c.out) << c.algorithm << " " << c.parameter << " " << c.note;
        EXPECT_EQ(sent[0].second, c.algorithm == 5 ? 64 : 100);
    }
}

TEST(HarmoProcessor, ZoneTestAtTheSplit)
{
    struct Case { int zone; int note; bool passes; };
    const Case cases[] = {
        {0, 59, true}, {0, 60, true}, {0, 61, false},
        {1, 59, false}, {1, 60, true}, {1, 61, true},
        {2, 59, false}, {2, 60, false}, {2, 61, false},
    };
    for (int algorithm : {0, 1, 2, 3, 4})
        for (const Case& c : cases) {
            Voice v(algorithm, 0, 0, c.zone, 60);
            v.play(c.note, 90);
            EXPECT_EQ(!v.out.notes.empty(), c.passes) << algorithm << " " << c.zone << " " << c.note;
        }
}

TEST(HarmoProcessor, InverseMaps)
{
    struct Case { int algorithm, parameter, octave, zone; int note; int key; };
    const Case cases[] = {
        {0, 0, -1, 1, 52, 64},
        {0, 0, 0, 0, 70, 70},  // the melody has no zone test here
        {1, -5, 0, 1, 59, -1}, // below the split in the high zone
        {1, -5, 0, 0, 59, 64},
        {1, -5, 0, 0, 61, -1}, // above the split of 60 in the low zone
        {2, 2, 0, 1, 64, 60},
        {2, 2, 1, 1, 76, 60}, // 76 a third down is 72, less the octave
        {3, 0, 0, 1, 64, 60},
        {3, 0, 0, 2, 64, -1},
        {4, 2, 1, 1, 72, 60},
        {5, 0, 2, 1, 33, 33},
    };
    for (const Case& c : cases) {
        Voice v(c.algorithm, c.parameter, c.octave, c.zone, 60);
        EXPECT_EQ(v.p->inverseMap(c.note), c.key) << c.algorithm << " " << c.note;
    }
    Voice none(3);
    none.play(64, 0, kNoChord);
    EXPECT_EQ(none.p->inverseMap(64), -1);
}

// Whatever changes between a note-on and its note-off, the voice releases
// exactly the note it sounded.
TEST(HarmoProcessor, NoteOffReleasesWhatTheNoteSounded)
{
    const Chord f{5, 0, CHORD_MAJOR};
    for (int algorithm : {0, 1, 2, 3, 4}) {
        Voice v(algorithm, 1);
        v.play(72, 100, kCMajor, {0, 0});
        const Notes on = v.out.take();
        ASSERT_EQ(on.size(), 1u) << algorithm;
        // Chord, key, parameter, octave and zone all change under the held note.
        v.voice.m_parameter = 3;
        v.voice.m_octave = 2;
        v.voice.m_zone = 0;
        v.play(72, 0, f, {5, 0});
        EXPECT_EQ(v.out.take(), (Notes{{on[0].first, 0}})) << algorithm;
        v.play(72, 0, f, {5, 0}); // a second note-off sends nothing
        EXPECT_TRUE(v.out.take().empty()) << algorithm;
    }
    // The chord released under a held melody note: the chord-note voice still ends its note.
    Voice chordNote(3);
    chordNote.play(67, 100, kCMajor);
    chordNote.play(67, 0, kNoChord);
    EXPECT_EQ(chordNote.out.take(), (Notes{{64, 100}, {64, 0}}));
}

// The kit replays a still-held note after a note-off: the same output is
// sent again, another one replaces it.
TEST(HarmoProcessor, ReplayedNoteReplacesItsOwnOutput)
{
    Voice v(3);
    v.play(67, 100, kCMajor);
    v.play(67, 90, kCMajor);                 // same output: sent again, nothing released
    v.play(67, 80, Chord{2, 0, CHORD_MINOR}); // D minor: F below G
    v.play(67, 0, Chord{2, 0, CHORD_MINOR});
    EXPECT_EQ(v.out.take(), (Notes{{64, 100}, {64, 90}, {64, 0}, {65, 80}, {65, 0}}));
    // Two inputs sounding one output: it ends with the last of them.
    v.play(64, 100, kCMajor); // C below E
    v.play(63, 100, kCMajor); // C below Eb too
    v.play(64, 0, kCMajor);
    v.play(63, 0, kCMajor);
    EXPECT_EQ(v.out.take(), (Notes{{60, 100}, {60, 100}, {60, 0}}));
}

TEST(HarmoProcessor, HeldNotesVoice)
{
    Voice v(4, 1);
    v.play(60, 100);
    v.play(64, 100);
    v.play(67, 100);
    EXPECT_EQ(v.out.take(), (Notes{{60, 100}, {60, 100}, {60, 0}, {64, 100}}));
    v.play(64, 0);
    EXPECT_EQ(v.out.take(), (Notes{{64, 0}})); // silent although 67 and 60 are held
    v.play(60, 0);
    v.play(67, 0);
    EXPECT_TRUE(v.out.take().empty());

    // Note 0 is a note like any other.
    Voice low(4, 0);
    low.play(0, 100);
    low.play(0, 0);
    EXPECT_EQ(low.out.take(), (Notes{{0, 100}, {0, 0}}));

    // A ninth note is ignored, and so is its note-off; an octave change under the note still ends it.
    Voice full(4, 0);
    for (int n = 60; n < 68; ++n)
        full.play(n, 100);
    full.out.take();
    full.play(90, 100);
    full.play(90, 0);
    EXPECT_TRUE(full.out.take().empty());
    full.voice.m_octave = -1;
    full.play(67, 0);
    EXPECT_EQ(full.out.take(), (Notes{{67, 0}}));
}

TEST(HarmoProcessor, ChordBassFollowsTheChordAndEnds)
{
    Voice v(5);
    v.play(72, 100, kCMajor);
    v.play(72, 0, kCMajor); // the same bass: not struck again
    v.play(74, 100, Chord{7, 0, CHORD_SEVENTH});
    v.voice.m_octave = 1;
    v.play(74, 0, kNoChord); // the chord ended: the bass sounded an octave lower ends
    EXPECT_EQ(v.out.take(), (Notes{{36, 64}, {36, 0}, {43, 64}, {43, 0}}));
    v.play(60, 100, kNoChord);
    EXPECT_TRUE(v.out.take().empty());
    v.play(60, 100, kCMajor);
    v.p->reset();
    EXPECT_EQ(v.out.take(), (Notes{{48, 64}, {48, 0}}));
}

TEST(HarmoProcessor, ResetReleasesAndForgetForgets)
{
    Voice v(1, 7);
    v.play(60, 100);
    v.play(62, 100);
    v.p->reset();
    EXPECT_EQ(v.out.take(), (Notes{{67, 100}, {69, 100}, {67, 0}, {69, 0}}));
    v.play(60, 100);
    v.p->forget();
    v.play(60, 0);
    EXPECT_EQ(v.out.take(), (Notes{{67, 100}}));
}
