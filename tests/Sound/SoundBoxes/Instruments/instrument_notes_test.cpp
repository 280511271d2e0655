// Note lifecycle of the instrument base: legato glide of the pressure
// corners, out-of-range notes, and table access while no note sounds.

#include <gtest/gtest.h>

#include "instrument_test_env.h"
#include "instrument_test_model.h"

namespace OMVELA::test {
namespace {

class InstrumentNotes : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.prepare(&listener, 1, 44100.0f, 64, 1);
        // Distinct corners for two model notes (trumpet MIDI 60 -> 48, 62 -> 50).
        for (int r = 0; r < 4; ++r) {
            model.pressureCorner(r >> 1, r & 1, 48) = 1000.0f * static_cast<float>(r + 1);
            model.pressureCorner(r >> 1, r & 1, 50) = 1000.0f * static_cast<float>(r + 1) + 500.0f;
        }
    }
    RecordingListener listener;
    TestModel model{InstrumentClass::kTrumpet};
};

TEST_F(InstrumentNotes, FirstNoteTakesCornersAtOnceAndRunsUpdatesInOrder)
{
    model.log.clear();
    model.noteOn(60, 100);
    EXPECT_EQ(model.getCurrentNote(), 48);
    EXPECT_TRUE(model.isNoteSounding());
    for (int r = 0; r < 4; ++r) {
        EXPECT_FLOAT_EQ(model.getGlideCorner(r), 1000.0f * static_cast<float>(r + 1));
        EXPECT_EQ(model.getGlideStep(r), 0.0f);
    }
    const std::vector<std::string> expected = {"attack", "pitch", "pressure", "noise", "timbre", "vibrato",
                                               "vibratoFrequency", "mute", "tone", "volume"};
    EXPECT_EQ(model.log, expected);
}

TEST_F(InstrumentNotes, LegatoGlidesOverHundredSamplesWithoutOvershoot)
{
    model.noteOn(60, 100);
    model.noteOn(62, 100); // legato: the first note still sounds
    for (int r = 0; r < 4; ++r) {
        EXPECT_FLOAT_EQ(model.getGlideCorner(r), 1000.0f * static_cast<float>(r + 1));
        EXPECT_FLOAT_EQ(model.getGlideStep(r), 5.0f);
    }
    model.log.clear();
    model.stepNoteTransition(64);
    EXPECT_FLOAT_EQ(model.getGlideCorner(0), 1000.0f + 64.0f * 5.0f);
    EXPECT_EQ(model.countOf("pressure"), 1);
    model.stepNoteTransition(64); // would pass the target: stops on it
    for (int r = 0; r < 4; ++r) {
        EXPECT_FLOAT_EQ(model.getGlideCorner(r), 1000.0f * static_cast<float>(r + 1) + 500.0f);
        EXPECT_EQ(model.getGlideStep(r), 0.0f);
    }
    model.log.clear();
    model.stepNoteTransition(64); // nothing moves any more
    EXPECT_EQ(model.countOf("pressure"), 0);
}

TEST_F(InstrumentNotes, NoteAfterNoteOffJumps)
{
    model.noteOn(60, 100);
    model.noteOff(60);
    EXPECT_FALSE(model.isNoteSounding());
    EXPECT_EQ(model.getCurrentNote(), 48); // kept after the note-off
    model.noteOn(62, 100);
    EXPECT_FLOAT_EQ(model.getGlideCorner(0), 1500.0f);
    EXPECT_EQ(model.getGlideStep(0), 0.0f);
}

TEST_F(InstrumentNotes, CornerWithZeroStepNeverMoves)
{
    model.noteOn(60, 100);
    model.pressureCorner(0, 0, 48) = 9999.0f; // table edited while the note sounds
    model.log.clear();
    model.stepNoteTransition(64);
    EXPECT_FLOAT_EQ(model.getGlideCorner(0), 1000.0f);
    EXPECT_EQ(model.countOf("pressure"), 0);
}

TEST_F(InstrumentNotes, OutOfRangeNotesPlayNothing)
{
    struct Case {
        int kind;
        int note;
    };
    const Case cases[] = {{InstrumentClass::kTrumpet, 51},   {InstrumentClass::kTrumpet, 92},
                          {InstrumentClass::kTrombone, 47},  {InstrumentClass::kTrombone, 85},
                          {InstrumentClass::kSaxophone, 43}, {InstrumentClass::kSaxophone, 85}};
    for (const Case& c : cases) {
        TestModel m(c.kind);
        m.prepare(nullptr, 0, 44100.0f, 64, 1);
        m.noteOn(c.note, 100);
        EXPECT_TRUE(m.isNoteOutOfRange()) << c.kind << " " << c.note;
        EXPECT_FALSE(m.isNoteSounding()) << c.kind << " " << c.note;
        EXPECT_EQ(m.getExpertParameter(560), -1.0f);
    }
}

// After all-notes-off the current note is -1. Expert edits and reads, and
// the glide, keep to the last valid note's column instead of column -1
// (which would be the previous row's last entry).
TEST_F(InstrumentNotes, AllNotesOffKeepsTableAccessOnLastValidNote)
{
    model.noteOn(60, 100);
    model.allNotesOff();
    ASSERT_EQ(model.getCurrentNote(), -1);
    EXPECT_EQ(model.tableNote(), 48);

    InstrumentNoteTables before = model.tables();
    // Pressure corner [A=0][B=1] column -1 would be [0][0][127].
    model.setExpertParameter(594, 1.0f); // row B = 1
    model.setExpertParameter(561, 0.25f);
    EXPECT_FLOAT_EQ(model.tables().m_tab_pressure[0][1][48], 30000.0f);
    EXPECT_EQ(model.tables().m_tab_pressure[0][0][127], before.m_tab_pressure[0][0][127]);
    EXPECT_FLOAT_EQ(model.getExpertParameter(561), 0.25f);

    // Every per-note expert id stays on column 48 while no note sounds.
    for (int id : {562, 563, 564, 566, 569, 578, 580, 582, 583, 586, 589, 610, 676, 678, 683}) {
        model.setExpertParameter(id, 0.5f);
        EXPECT_NEAR(model.getExpertParameter(id), 0.5f, 1e-3f) << id;
    }
    EXPECT_EQ(model.tables().m_tab_click_sample[47], before.m_tab_click_sample[47]);
    EXPECT_EQ(model.tables().m_tab_high_bend_max[0][47], before.m_tab_high_bend_max[0][47]);

    // Controller-driven updates and the glide run without a note too.
    model.setParameter(124 + 4 + 1, 0.3f);
    model.setParameter(136 + 1, 0.3f);
    model.stepNoteTransition(64);
    EXPECT_EQ(model.getResampleStep(), 1.0f); // no note: the step stays
}

} // namespace
} // namespace OMVELA::test
