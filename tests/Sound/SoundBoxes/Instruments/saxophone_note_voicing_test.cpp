// The saxophone's per-note voicing: the table's lookup between notes, the
// held notes as the engine patch keeps them, and the voice using both: the
// output stage's level trim and the vibrato's depth follow the note that
// sounds, across legato steps and wheel bends.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/Instruments/SaxophoneNoteVoicing.h"
#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"
#include "instrument_test_env.h"
#include "tests/support/EngineMessageRecorder.h"
#include "tests/support/RecordingListener.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// A table with the given voicing at notes 60, 61 and 62, neutral elsewhere,
// in use while it lives.
struct OwnTable {
    SaxophoneNoteVoicing notes[kSaxophoneVoicingNotes];
    OwnTable(SaxophoneNoteVoicing at60, SaxophoneNoteVoicing at61, SaxophoneNoteVoicing at62)
    {
        notes[60 - kSaxophoneVoicingLowest] = at60;
        notes[61 - kSaxophoneVoicingLowest] = at61;
        notes[62 - kSaxophoneVoicingLowest] = at62;
        overrideSaxophoneNoteVoicing(0, notes);
    }
    ~OwnTable() { overrideSaxophoneNoteVoicing(0, nullptr); }
    OwnTable(const OwnTable&) = delete;
    OwnTable& operator=(const OwnTable&) = delete;
};

TEST(SaxophoneNoteVoicing, LooksUpBetweenNotesAndHoldsTheEnds)
{
    SaxophoneNoteVoicing t[kSaxophoneVoicingNotes];
    t[0] = {-4.0f, 0.5f};
    t[6] = {2.0f, 1.5f};  // MIDI 50
    t[7] = {6.0f, 0.5f};  // MIDI 51
    t[40] = {3.0f, 2.0f}; // MIDI 84
    struct Case {
        double pitch;
        float trim, depth;
    } const cases[] = {
        {50.0, 2.0f, 1.5f},  {51.0, 6.0f, 0.5f}, {50.25, 3.0f, 1.25f}, {50.75, 5.0f, 0.75f}, {49.5, 1.0f, 1.25f},
        {44.0, -4.0f, 0.5f}, {30.0, -4.0f, 0.5f}, {84.0, 3.0f, 2.0f},  {100.0, 3.0f, 2.0f},
    };
    for (const Case& c : cases) {
        const SaxophoneNoteVoicing v = saxophoneVoicingAt(t, c.pitch);
        EXPECT_FLOAT_EQ(v.trimDb, c.trim) << c.pitch;
        EXPECT_FLOAT_EQ(v.vibratoDepth, c.depth) << c.pitch;
    }
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(saxophoneVoicingAt(t, bad).trimDb, 0.0f);
        EXPECT_EQ(saxophoneVoicingAt(t, bad).vibratoDepth, 1.0f);
    }
    EXPECT_EQ(saxophoneVoicingAt(nullptr, 60.0).vibratoDepth, 1.0f);
    // The classic mouthpiece's table, which a mouthpiece without voicing
    // data of its own plays too; the tool's table in its place while set.
    EXPECT_EQ(saxophoneNoteVoicing(0), kClassicSaxophoneNoteVoicing);
    EXPECT_EQ(saxophoneNoteVoicing(1), kClassicSaxophoneNoteVoicing);
    EXPECT_EQ(saxophoneNoteVoicing(-3), kClassicSaxophoneNoteVoicing);
    overrideSaxophoneNoteVoicing(0, t);
    EXPECT_EQ(saxophoneNoteVoicing(0), t);
    overrideSaxophoneNoteVoicing(0, nullptr);
    EXPECT_EQ(saxophoneNoteVoicing(0), kClassicSaxophoneNoteVoicing);
}

// As the patch's held-note list: a release of the newest of several notes
// returns to the one pressed before it; any other release keeps the note;
// the last release leaves the note sounding its tail; fourteen at most.
TEST(SaxophoneHeldNotes, FollowTheNoteThePatchPlays)
{
    struct Step {
        bool press;
        int note;
        int sounding;
    };
    const std::vector<Step> steps = {
        {true, 60, 60},  {true, 62, 62},  {false, 62, 60}, {true, 62, 62}, {false, 60, 62},
        {true, 62, 62},  {true, 64, 64},  {true, 65, 65},  {false, 64, 65}, {false, 65, 62},
        {false, 70, 62}, {false, 62, 62}, {true, 50, 50},
    };
    SaxophoneHeldNotes held;
    EXPECT_EQ(held.sounding(), -1);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        s.press ? held.press(s.note) : held.release(s.note);
        EXPECT_EQ(held.sounding(), s.sounding) << "step " << i;
    }
    held.clear();
    for (int n = 0; n < 20; ++n)
        held.press(44 + n);
    EXPECT_EQ(held.count(), SaxophoneHeldNotes::kMaxHeld);
    EXPECT_EQ(held.sounding(), 44 + SaxophoneHeldNotes::kMaxHeld - 1);
}

Pherin::Context* someContext()
{
    static char storage[16];
    return reinterpret_cast<Pherin::Context*>(storage);
}

class SaxophoneVoicingInTheVoice : public ::testing::Test {
protected:
    EngineMessageRecorder recorder;
    RecordingListener listener;
    std::unique_ptr<ZaviVuzClass> sax;

    void SetUp() override
    {
        sax = std::make_unique<ZaviVuzClass>(someContext(), recorder.sink());
        sax->prepare(&listener, 0, 44100.0f, 64, 1);
        // The reference pressure: the output stage applies its gain and the
        // note's trim alone.
        sax->setParameter(ParamId::instrument(InstrumentClass::kPressure, 0), ZaviVuzClass::kReferencePressure);
        sax->setPitchBendQuality(false); // the wheel bends the note, as in the factory sounds
    }
    void wheel(float position) { sax->setParameter(ParamId::instrument(InstrumentClass::kPitch, 0), position); }

    // The output stage's gain (dB) on a steady tone at the sounding note,
    // after its level follower has settled.
    double stageGainDb()
    {
        constexpr int kBlock = 64;
        double in = 0.0, out = 0.0;
        for (int b = 0; b < 400; ++b) {
            float x[kBlock];
            for (int i = 0; i < kBlock; ++i) {
                x[i] = 0.01f * std::sin(0.0373f * static_cast<float>(m_phase++));
            }
            float copy[kBlock];
            std::copy(x, x + kBlock, copy);
            sax->shapeOutput(x, kBlock);
            if (b >= 300)
                for (int i = 0; i < kBlock; ++i) {
                    in += static_cast<double>(copy[i]) * copy[i];
                    out += static_cast<double>(x[i]) * x[i];
                }
        }
        return 10.0 * std::log10(out / in);
    }
    std::vector<double> vibratoSent() const
    {
        std::vector<double> v;
        for (const auto& m : recorder.to("vibrato-ampl"))
            v.push_back(m.values[0]);
        return v;
    }
    long m_phase = 0;
};

// The trim lifts or lowers the note on top of the stage's own gain; a legato
// step takes the new note's trim, the release back to the held note that
// note's; a bend halfway to the next note takes half of each.
TEST_F(SaxophoneVoicingInTheVoice, OutputStageTrimsTheNoteThatSounds)
{
    const OwnTable table({0.0f, 1.0f}, {6.0f, 1.0f}, {-6.0f, 1.0f});
    const double base = ZaviVuzClass::kOutputGainDb;
    struct Step {
        const char* what;
        std::function<void(ZaviVuzClass&)> act;
        double trimDb;
    };
    const Step steps[] = {
        {"note 60", [](ZaviVuzClass& s) { s.noteOn(60, 100); }, 0.0},
        {"legato to 61", [](ZaviVuzClass& s) { s.noteOn(61, 100); }, 6.0},
        {"legato to 62", [](ZaviVuzClass& s) { s.noteOn(62, 100); }, -6.0},
        {"62 released: back to 61", [](ZaviVuzClass& s) { s.noteOff(62); }, 6.0},
        {"61 released: back to 60", [](ZaviVuzClass& s) { s.noteOff(61); }, 0.0},
        {"a quarter of the wheel up: half a semitone", [this](ZaviVuzClass&) { wheel(0.625f); }, 3.0},
        {"the wheel full up: 62", [this](ZaviVuzClass&) { wheel(1.0f); }, -6.0},
        {"60 released: its tail keeps its trim", [](ZaviVuzClass& s) { s.noteOff(60); }, -6.0},
    };
    for (const Step& s : steps) {
        s.act(*sax);
        EXPECT_NEAR(stageGainDb(), base + s.trimDb, 0.05) << s.what;
    }
}

// The vibrato's depth is the setting's times the factor of the note that
// sounds, sent again when the note or the bend changes it.
TEST_F(SaxophoneVoicingInTheVoice, VibratoDepthTakesTheFactorOfTheNoteThatSounds)
{
    const OwnTable table({0.0f, 1.0f}, {0.0f, 0.75f}, {0.0f, 0.5f});
    const double full = 0.5 * 0.9 * ZaviVuzClass::kVibratoDepth;
    recorder.clear();
    sax->setParameter(ParamId::instrument(InstrumentClass::kVibrato, 0), 0.5f);
    sax->noteOn(60, 100); // the note of the setting: nothing new
    sax->noteOn(62, 100);
    sax->noteOff(62);
    wheel(0.625f); // half a semitone up
    wheel(0.625f); // nothing new
    wheel(0.75f);  // to 61
    const std::vector<double> want = {full, full * 0.5, full, full * 0.875, full * 0.75};
    const std::vector<double> got = vibratoSent();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6) << i;
    // No vibrato: the note's factor changes nothing that is sent.
    sax->setParameter(ParamId::instrument(InstrumentClass::kVibrato, 0), 0.0f);
    recorder.clear();
    sax->noteOn(62, 100);
    wheel(0.5f);
    EXPECT_TRUE(vibratoSent().empty());
}

} // namespace
