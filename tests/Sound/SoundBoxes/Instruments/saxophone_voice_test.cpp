// The saxophone voice's engine messages: names per slot, the preparation
// messages, the message each update, option and note sends (formulas and
// send-on-change), automation envelopes, engine tables and expert texts, and
// what it does with hostile input.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Sound/ParameterIds.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"
#include "voice_patches/generated/SaxophoneData.h"
#include "instrument_test_env.h"
#include "utils/PresetManager.h"
#include "tests/support/EngineMessageRecorder.h"
#include "tests/support/RecordingListener.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// Gives a non-null context without an engine: only the address matters here, since the messages
// end in the recorder's sink. Nothing in this file reads or writes the bytes behind it.
Pherin::Context* someContext()
{
    // Static, so that each call returns the same address; the preparation test compares the
    // context recorded with a message against a second call of this function.
    static char storage[16];
    return reinterpret_cast<Pherin::Context*>(storage);
}

// One wanted message. The name is written without the slot suffix, so one table of cases serves
// any slot; expectMessages appends the suffix.
struct Expected {
    std::string name; // base name
    std::vector<double> values;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares recorded messages with expected ones (names with the suffix of
// `slot`); formulas to single precision, constants exactly where given so.
void expectMessages(const std::vector<EngineMessage>& got, const std::vector<Expected>& want, int slot,
                    const std::string& what)
{
    // Slots count from 0 but the engine's names count from 1 with two digits: slot 1 gives "_t02",
    // slot 3 gives "_t04".
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_t%02i", slot + 1);
    // The counts must match before anything is indexed. A failed ASSERT leaves only this helper,
    // so the calling test carries on with its next line.
    ASSERT_EQ(got.size(), want.size()) << what;
    // Order is part of the check: message i is held against entry i, so the same messages in
    // another order fail.
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name + suffix) << what << " #" << i;
        ASSERT_EQ(got[i].values.size(), want[i].values.size()) << what << " " << want[i].name;
        // The tolerance absorbs float arithmetic widened to double: 0.4f arrives as about
        // 0.400000006. A NaN fails here too, as no difference from NaN lies within a tolerance.
        for (std::size_t k = 0; k < want[i].values.size(); ++k)
            EXPECT_NEAR(got[i].values[k], want[i].values[k], 1e-6) << what << " " << want[i].name << "[" << k << "]";
    }
}

// Fixture around one voice whose messages land in the recorder instead of an engine. GoogleTest
// builds a new fixture for each test, so every test starts with an empty record. The voice is
// declared after the recorder and the listener and is therefore destroyed before them, while the
// sink and the listener pointer it was given are still valid.
class SaxophoneVoiceTest : public ::testing::Test {
protected:
    EngineMessageRecorder recorder;
    RecordingListener listener;
    std::unique_ptr<ZaviVuzClass> sax;
    // The slot of the voice made last. Both id() and the expected name suffixes depend on it, so a
    // test should change it through make() and not directly.
    int slot = 1;

    // Replaces the voice with a freshly prepared one. The record is not cleared, so the
    // preparation messages stay in it; a test that counts later messages has to call settle() or
    // clear the recorder first.
    void make(int slotIndex = 1)
    {
        slot = slotIndex;
        sax = std::make_unique<ZaviVuzClass>(someContext(), recorder.sink());
        sax->prepare(&listener, slot, 44100.0f, 64, 1);
    }
    // Every value sent once (a note on and off), then a clean record.
    void settle()
    {
        // Values are sent only when they change, so a first send would mix unrelated messages into
        // the one under test. The choice of note 60 matters as well: the vibrato case computes its
        // depth from the voicing of that note.
        sax->noteOn(60, 100);
        sax->noteOff(60);
        recorder.clear();
    }
    // Builds the id for the slot that make() used last, so it has to be called after make().
    int id(int kind) const { return ParamId::instrument(kind, slot); }
};

TEST_F(SaxophoneVoiceTest, PrepareSendsTheTenPreparationMessagesToTheSlotsNames)
{
    for (int s : {0, 1, 3}) {
        // Cleared before make(), not after it, because the messages under test are the ones that
        // make() itself causes through prepare().
        recorder.clear();
        make(s);
        const std::vector<Expected> want = {
            {"pressure-scaler-automation-attack-info-time-scale", {0.05000000074505806}},
            {"pressure-scaler-automation-release-info-time-scale", {0.05000000074505806}},
            {"zeta-automation-gate", {0.0}},
            {"pressure-automation-gate", {0.0}},
            {"noise-automation-gate", {0.0}},
            {"pitch-automation-gate", {0.0}},
            {"vibrato-automation-gate", {1.0}},
            {"vibrato-ampl-automation-gate", {0.0}},
            {"vibrato-freq-automation-gate", {0.0}},
            {"vibrato-noisiness", {0.699999988079071}},
        };
        expectMessages(recorder.messages, want, s, "prepare of slot " + std::to_string(s));
        // The constants are the single-precision values, exactly.
        EXPECT_EQ(recorder.messages[0].values[0], 0.05000000074505806);
        // The comparison above allows 1e-6 and would also accept the double 0.7, which is only
        // about 1.2e-8 away. The exact check proves that the value went through single precision.
        EXPECT_EQ(recorder.messages[9].values[0], 0.699999988079071);
        for (const auto& m : recorder.messages)
            EXPECT_EQ(m.context, someContext());
    }
    // The loop ends with slot 3, hence the suffix "_t04".
    EXPECT_STREQ(sax->messageName(ZaviVuzClass::kNoteOnMessage), "midi-note-on_t04");
}

TEST_F(SaxophoneVoiceTest, IdentityAndTheInterfaceAnswers)
{
    make();
    char text[InstrumentClass::kTextSize];
    EXPECT_STREQ(sax->getDisplayName(text), "Saxophone");
    EXPECT_EQ(sax->getInstrumentName(), "saxophone eco");
    EXPECT_EQ(sax->getModelKind(), InstrumentClass::kSaxophone);
    EXPECT_EQ(sax->getLowestNote(), 44);
    EXPECT_EQ(sax->getHighestNote(), 84);
    EXPECT_EQ(sax->getTypeConstant(), 3);
    EXPECT_EQ(sax->getPitchCorrectionSetCount(), 3);
    EXPECT_TRUE(sax->getPitchBendQuality());
    // The text counts slots from 1 like the message names do: the fixture's default slot 1 reads
    // as "Saxophone 2".
    sax->getParameterName(id(InstrumentClass::kMutePosition), text);
    EXPECT_STREQ(text, "Saxophone 2 Growl");
    // The mouthpiece: integer part, at least 0.
    for (auto [in, out] : std::vector<std::pair<float, float>>{{2.7f, 2.0f}, {-3.0f, 0.0f}, {NAN, 0.0f}, {1.0f, 1.0f}}) {
        sax->setMuteParameter(ParamId::slotId(ParamId::Range::MuteKind, slot), in);
        EXPECT_EQ(sax->getMuteParameter(0), out) << in;
    }
}

// One parameter change after every value was sent once: the message it
// sends, and nothing when the same change comes again.
TEST_F(SaxophoneVoiceTest, EachUpdateSendsItsFormulaOnceWhenItsValueChanges)
{
    using K = InstrumentClass::ParameterKind;
    // A change is a function and not a value, because the loop below applies it twice to the same
    // voice: once to see its message, once to see whether the repeat stays silent.
    struct Case {
        const char* what;
        std::function<void(ZaviVuzClass&, int)> change;
        std::vector<Expected> want;
    };
    // Builds a change for an id that belongs to a slot. With isKind the id comes from
    // ParamId::instrument; without it the first argument is the id of slot 0 and the slot is
    // added. The controller and automation ranges hold four ids per kind, so their first id is
    // moved by 4 * kind before the slot is added.
    auto set = [](int kindOrId, float v, bool isKind = true) {
        return [=](ZaviVuzClass& s, int slot) {
            s.setParameter(isKind ? ParamId::instrument(kindOrId, slot) : kindOrId + slot, v);
        };
    };
    // For ids shared by all slots, such as the modulations: the id is used as it is, without
    // adding the slot.
    auto setGlobal = [](int pid, float v) { return [=](ZaviVuzClass& s, int) { s.setParameter(pid, v); }; };
    // Some entries worked out: attack 0.8 gives (0.8 - 0.5) * 2 = 0.6, and pitch 0.75 gives 0.75 *
    // 2 - 1 = 0.5. A modulation of 0.2 scales the resting pitch 0.5 by 1.2, giving 0.6 * 2 - 1 =
    // 0.2. A vibrato frequency of 1.5 would come to 0.9 * 1.5 * 10 = 13.5 and is sent as 10.
    // Pressure 0.5 lands on the whole step 63 of 127. The envelope choice is sent one higher than
    // the parameter, 2 as 3.
    const std::vector<Case> cases = {
        {"attack", set(K::kAttack, 0.8f), {{"pressure-scaler-automation-attack-info-time-scale", {(0.8f - 0.5f) * 2.0f}}}},
        {"release time", set(ParamId::kReleaseTimeFirst, 0.3f, false),
         {{"pressure-scaler-automation-release-info-time-scale", {0.3f}}}},
        {"transition time", set(ParamId::kTransitionTimeFirst, 0.25f, false), {{"transition-time-scaler", {6.0}}}},
        {"pressure", set(K::kPressure, 0.5f), {{"midi-expression-coarse", {0.0, 63.0}}}},
        {"pitch", set(K::kPitch, 0.75f), {{"reed-force-weight", {0.5}}}},
        {"timbre", set(K::kTimbre, 0.25f), {{"zeta", {0.25f * 0.4f + 0.5f}}}},
        {"noise", set(K::kNoise, 0.5f), {{"noise-level", {0.5f * 0.7f}}}},
        // The depth carries the factor of the note played last (settle's 60).
        {"vibrato", set(K::kVibrato, 0.5f),
         {{"vibrato-ampl", {0.5f * 0.9f * saxophoneVoicingAt(saxophoneNoteVoicing(0), 60).vibratoDepth *
                            ZaviVuzClass::kVibratoDepth}}}},
        {"vibrato frequency", set(K::kVibratoFrequency, 0.3f), {{"vibrato-freq", {0.9f * 0.3f * 10.0f}}}},
        {"vibrato frequency clamped", set(K::kVibratoFrequency, 1.5f), {{"vibrato-freq", {10.0}}}},
        {"growl", set(K::kMutePosition, 0.4f),
         {{"growl-gate", {1.0}}, {"growl-noisiness", {0.5}}, {"growl-ampl", {0.4f}}}},
        {"attack envelope choice", set(ParamId::kAttackEnvelopeFirst, 2.0f, false),
         {{"pressure-automation-attack-envelope-choice", {3.0}}}},
        {"pitch modulation", setGlobal(ParamId::kModulation1, 0.2f), {{"reed-force-weight", {0.5f * 1.2f * 2.0f - 1.0f}}}},
        {"timbre modulation", setGlobal(ParamId::kModulation2, 0.5f), {{"zeta", {0.5f * 1.5f * 0.4f + 0.5f}}}},
        {"pressure controller", set(ParamId::kControllerValueFirst + 4 * K::kPressure, -0.5f, false),
         {{"midi-expression-coarse", {0.0, 63.0}}}},
        {"timbre automation only reports", set(ParamId::kAutomationValueFirst + 4 * K::kTimbre, 0.3f, false), {}},
        {"transition mode", [](ZaviVuzClass& s, int) { s.setTransitionTimeMode(true); },
         {{"transition-time-scaler-mode", {0.0}}}},
        {"squeals", [](ZaviVuzClass& s, int) { s.setSqueals(true); }, {{"reed-loss-scaler", {1.0}}}},
        {"breath controller", [](ZaviVuzClass& s, int) { s.setBreathController(true); },
         {{"gamma-auto-gate", {0.0}}, {"continuous-pitch-update", {1.0}}}},
    };
    for (const auto& c : cases) {
        // Each case gets its own settled voice. Changes left over from an earlier case, such as a
        // modulation, would otherwise alter the formulas of the later ones.
        make();
        settle();
        c.change(*sax, slot);
        expectMessages(recorder.messages, c.want, slot, c.what);
        // The value updates send again only when their value changed; the
        // options send on every call.
        const bool option = !c.want.empty() &&
            (c.want[0].name.find("choice") != std::string::npos || c.want[0].name.find("mode") != std::string::npos ||
             c.want[0].name.find("reed-loss") != std::string::npos || c.want[0].name.find("gamma") != std::string::npos);
        // Whether a case counts as an option is read from the name of its first wanted message,
        // and an empty list counts as a value update. A new option whose message name holds none
        // of those words would be expected to stay silent here, so extend the condition together
        // with the table.
        recorder.clear();
        c.change(*sax, slot);
        EXPECT_EQ(recorder.messages.size(), option ? c.want.size() : 0u) << c.what << " again";
    }
}

TEST_F(SaxophoneVoiceTest, GrowlGateOpensAndClosesOnlyAcrossZero)
{
    make();
    settle();
    const int growl = id(InstrumentClass::kMutePosition);
    // From 0 to 0.4 the gate opens, from 0.4 to 0.6 it stays open and no gate message is sent, and
    // at 0 it closes. The noisiness goes along with each amplitude although it stays at 0.5.
    sax->setParameter(growl, 0.4f);
    sax->setParameter(growl, 0.6f);
    sax->setParameter(growl, 0.0f);
    expectMessages(recorder.messages,
                   {{"growl-gate", {1.0}}, {"growl-noisiness", {0.5}}, {"growl-ampl", {0.4f}},
                    {"growl-noisiness", {0.5}}, {"growl-ampl", {0.6f}},
                    {"growl-gate", {0.0}}, {"growl-noisiness", {0.5}}, {"growl-ampl", {0.0}}},
                   slot, "growl");
}

TEST_F(SaxophoneVoiceTest, PitchGoesAsPitchBendWithQualityZero)
{
    make();
    // Set before settle(), so that whatever this option sends is cleared away and only the pitch
    // change is left in the record.
    sax->setPitchBendQuality(false);
    settle();
    // The same 0.75 that goes out as reed-force-weight 0.5 with quality on; the scaled value is
    // unchanged and only the message differs.
    sax->setParameter(id(InstrumentClass::kPitch), 0.75f);
    expectMessages(recorder.messages, {{"midi-pitch-bend", {0.0, 0.5}}}, slot, "quality 0");
}

TEST_F(SaxophoneVoiceTest, NoteOnCarriesTheVelocityValueOfTheModeAndBreath)
{
    struct Case { bool expert; bool breath; float breathValue; int velocity; double sent; };
    // In the normal mode velocity 0 still sends 32 and 100 sends 107, whereas expert mode passes
    // the velocity through unchanged. With a breath controller the velocity plays no part: the
    // value is 1 plus the breath value, so 0.4 gives 1.4 and 0 gives 1.0, in either mode.
    const Case cases[] = {
        {false, false, 0.0f, 100, 107.0},
        {false, false, 0.0f, 0, 32.0},
        {true, false, 0.0f, 100, 100.0},
        {false, true, 0.4f, 100, 1.4f},
        {true, true, 0.0f, 100, 1.0},
    };
    for (const auto& c : cases) {
        make();
        // Mode, breath controller and breath value all shape the note-on, so they are set first;
        // what they send themselves is cleared before the note.
        sax->setExpertMode(c.expert);
        sax->setBreathController(c.breath);
        sax->setBreathValue(c.breathValue);
        recorder.clear();
        sax->noteOn(60, c.velocity);
        ASSERT_FALSE(recorder.messages.empty());
        // Taking only the first message also fixes the order: the note-on goes out ahead of the
        // other values that the note sends.
        expectMessages({recorder.messages[0]}, {{"midi-note-on", {0.0, 60.0, c.sent}}}, slot, "note-on");
        EXPECT_EQ(sax->getCurrentNote(), 60);
        EXPECT_TRUE(sax->isNoteSounding());
        // A breath controller at rest sends no expression.
        const auto expression = recorder.to("midi-expression-coarse");
        ASSERT_EQ(expression.size(), 1u);
        EXPECT_EQ(expression[0].values[1], c.breath && c.breathValue == 0.0f ? 0.0 : 127.0);
    }
}

TEST_F(SaxophoneVoiceTest, NotesOutsideTheRangeAreNotSentAndStopTheSoundingNote)
{
    make();
    sax->noteOn(60, 100);
    recorder.clear();
    // 43 and 85 lie directly outside the range 44 to 84. The first of these notes stops note 60;
    // the later ones find nothing sounding, and their own note-offs send nothing either.
    for (int note : {43, 85, -1, 200}) {
        sax->noteOn(note, 100);
        EXPECT_TRUE(sax->isNoteOutOfRange()) << note;
        sax->noteOff(note);
    }
    // Only the sounding note's note-off, once.
    expectMessages(recorder.messages, {{"midi-note-off", {0.0, 60.0, 0.0}}}, slot, "out of range");
    // -1 stands for no note.
    EXPECT_EQ(sax->getCurrentNote(), -1);
    recorder.clear();
    // Both ends of the range are playable, and a valid note clears the out-of-range state that the
    // loop left behind.
    sax->noteOn(44, 90);
    sax->noteOn(84, 90);
    EXPECT_FALSE(sax->isNoteOutOfRange());
    EXPECT_EQ(recorder.to("midi-note-on").size(), 2u);
}

TEST_F(SaxophoneVoiceTest, ExpressivitySendsItsExtensionByModeAndIsKeptInsideZeroToOne)
{
    struct Case { bool expert; bool breath; float low; float high; double first; double second; };
    // Expert mode sends 1 - low and 1 + 0.4 * high: 0.3 and 0.5 give 0.7 and 1.2. With a breath
    // controller the first value is 0 whatever low is, and without either mode both are 1.
    // Clamping comes before the formula: low 1.7 counts as 1 and gives 0, high 9 counts as 1 and
    // gives 1.4, while NaN counts as 0.
    const Case cases[] = {
        {false, false, 0.3f, 0.5f, 1.0, 1.0},
        {true, false, 0.3f, 0.5f, 0.7f, 1.2f},
        {false, true, 0.3f, 0.5f, 0.0, 1.2f},
        {true, true, 0.3f, 0.5f, 0.0, 1.2f},
        // Saved values outside 0..1 are clamped.
        {true, false, 1.7f, -2.0f, 0.0, 1.0},
        {true, false, -0.5f, 9.0f, 1.0, 1.4f},
        {true, false, NAN, INFINITY, 1.0, 1.4f},
    };
    for (const auto& c : cases) {
        make();
        sax->setExpertMode(c.expert);
        sax->setBreathController(c.breath);
        // The message carries both factors, so low is set before the record is cleared; the one
        // message left is the one sent for high, and it must already include low.
        sax->setLowExpressivity(c.low);
        recorder.clear();
        sax->setHighExpressivity(c.high);
        expectMessages(recorder.messages, {{"gamma-mapping-extension-factor", {c.first, c.second}}}, slot,
                       "expressivity " + std::to_string(c.low) + " " + std::to_string(c.high));
        EXPECT_GE(sax->getLowExpressivity(), 0.0f);
        EXPECT_LE(sax->getLowExpressivity(), 1.0f);
        EXPECT_GE(sax->getHighExpressivity(), 0.0f);
        EXPECT_LE(sax->getHighExpressivity(), 1.0f);
    }
}

// The saxophone's own settings read back through their parameter ids as set
// (a host or editor writing back what it read must not reset them).
TEST_F(SaxophoneVoiceTest, OwnSettingsReadBackThroughTheirParameterIds)
{
    // A slot other than 0 is used so that the slot offset in the ids is tested too; with slot 0 a
    // missing offset would go unnoticed.
    make(2);
    sax->setExpertMode(true);
    sax->setPitchBendQuality(false);
    sax->setSqueals(true);
    sax->setLowExpressivity(1.0f);
    sax->setHighExpressivity(5.0f / 6.0f);
    struct Case { int firstId; float value; };
    // These are the ids of slot 0; the slot is added when they are read. Switches read back as 0
    // or 1.
    const Case cases[] = {
        {ParamId::slotId(ParamId::Range::PitchBendQuality, 0), 0.0f},
        {ParamId::slotId(ParamId::Range::Squeals, 0), 1.0f},
        {ParamId::kLowExpressivityFirst, 1.0f},
        {ParamId::kHighExpressivityFirst, 5.0f / 6.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(sax->getParameter(c.firstId + slot), c.value) << "id " << c.firstId + slot;
    // Other values are written and read again, so that an answer that merely happened to match the
    // first round cannot pass.
    sax->setPitchBendQuality(true);
    sax->setSqueals(false);
    sax->setLowExpressivity(0.25f);
    EXPECT_FLOAT_EQ(sax->getParameter(cases[0].firstId + slot), 1.0f);
    EXPECT_FLOAT_EQ(sax->getParameter(cases[1].firstId + slot), 0.0f);
    EXPECT_FLOAT_EQ(sax->getParameter(cases[2].firstId + slot), 0.25f);
}

TEST_F(SaxophoneVoiceTest, AutomationEnvelopesOfPressureAndTimbreGoAsGateInfoAndSteps)
{
    make();
    // The envelope message holds pairs of step and value: the distance from the previous point and
    // the value plus 1. The points (0, 0.5) and (1.5, 0.2) become 0, 1.5 and 1.5, 1.2, followed by
    // the closing pair 0.01, 1. The info message begins with the number of points and has r3 and
    // r1 in its third and fourth places.
    AutomationEnvelope e;
    e.points = {{0.0, 0.5}, {1.5, 0.2}};
    e.r1 = 0.3;
    e.r2 = 0.2;
    e.r3 = 0.4;
    e.g1 = true;
    e.g2 = true;
    recorder.clear();
    sax->setAutomationEnvelope(InstrumentClass::kPressure, e);
    expectMessages(recorder.messages,
                   {{"pressure-user-automation-gate", {1.0}},
                    {"pressure-user-automation-info", {2.0, 2.0, 0.4, 0.3, 1.0}},
                    {"pressure-user-automation-envelope", {0.0, 1.5, 1.5, 1.2, 0.01, 1.0}}},
                   slot, "pressure envelope");
    recorder.clear();
    // With both flags off, the gate and the last info value turn to 0, but the info and the curve
    // are still sent. Note that timbre uses the plain "zeta-automation" names, while pressure has
    // "user" in its names.
    e.g1 = e.g2 = false;
    sax->setAutomationEnvelope(InstrumentClass::kTimbre, e);
    expectMessages(recorder.messages,
                   {{"zeta-automation-gate", {0.0}},
                    {"zeta-automation-info", {2.0, 2.0, 0.4, 0.3, 0.0}},
                    {"zeta-automation-envelope", {0.0, 1.5, 1.5, 1.2, 0.01, 1.0}}},
                   slot, "timbre envelope");
    recorder.clear();
    // These kinds, including -1 and 9 as out-of-range values, have no envelope message, so the
    // call must leave the record empty.
    for (int k : {0, 2, 4, 5, 6, 7, 8, -1, 9})
        sax->setAutomationEnvelope(k, e);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(SaxophoneVoiceTest, LongOrBrokenCurvesSendAtMost299PointsOfTheirShape)
{
    make();
    struct Case { int points; bool withNaN; int sent; };
    // 299 points pass unchanged and one more already brings the limit into play. In the last case
    // three points lose the one with the NaN value, and the two appended points with non-finite
    // positions are dropped as well, which leaves 2.
    for (const Case& c : {Case{299, false, 299}, Case{300, false, 299}, Case{5000, true, 299}, Case{3, true, 2}}) {
        AutomationEnvelope e;
        // A smooth curve with a known formula lets the checks below compute the right value at any
        // position, whichever points were kept.
        for (int i = 0; i < c.points; ++i)
            e.points.emplace_back(0.01 * i, 0.5 + 0.4 * std::sin(0.01 * i));
        if (c.withNaN) {
            e.points[1].second = kNaN;
            e.points.emplace_back(kNaN, 0.3);
            e.points.emplace_back(INFINITY, 0.3);
        }
        // Counts only the finite points: 5000 of them end at 49.99, and the appended NaN and
        // infinite positions must not extend the curve.
        const double lastPosition = 0.01 * (c.points - 1);
        recorder.clear();
        sax->setAutomationEnvelope(InstrumentClass::kPressure, e);
        const auto info = recorder.to("pressure-user-automation-info");
        const auto envelope = recorder.to("pressure-user-automation-envelope");
        ASSERT_EQ(info.size(), 1u);
        ASSERT_EQ(envelope.size(), 1u);
        EXPECT_EQ(info[0].values[0], c.sent) << c.points;
        const auto& v = envelope[0].values;
        // Two values per point plus the closing pair: 299 points make 600 values.
        ASSERT_EQ(v.size(), static_cast<std::size_t>(2 * c.sent + 2));
        // The steps add up to the last point's position (the curve keeps its
        // length), every step moves forward, and the values stay those of the curve.
        double position = 0.0;
        for (int i = 0; i < c.sent; ++i) {
            EXPECT_GE(v[2 * i], 0.0);
            // Steps are relative, so their running sum is the position on the curve. Checking the
            // value at that sum catches a thinned curve whose steps no longer fit its values.
            position += v[2 * i];
            EXPECT_NEAR(v[2 * i + 1] - 1.0, 0.5 + 0.4 * std::sin(position), 1e-9) << i;
        }
        EXPECT_NEAR(position, lastPosition, 1e-9) << c.points;
        // The closing step is a single-precision 0.01 widened to double, which is not the double
        // 0.01; the exact comparison needs the same cast.
        EXPECT_EQ(v[2 * c.sent], static_cast<double>(0.01f));
        EXPECT_EQ(v[2 * c.sent + 1], 1.0);
    }
}

TEST_F(SaxophoneVoiceTest, EngineTablesHaveTheirNamesSizesAndIntegerChoice)
{
    make();
    const char* names[] = {"m_m", "m_k", "m_r_0", "m_r_1", "m_noise_cutoff", "m_noise_Q", "m_noise_gain", "m_fil",
                           "m_octave_pm_correct", "m_mp_length", "m_mp_diameter", "m_rl_filter",
                           "m_vibrato_mode_choice", "m_vibrato_asym"};
    ASSERT_EQ(sax->getEngineTableCount(), 14);
    // Tables 2 and 3 have 128 entries, 12 and 13 have one, the others two. Table 12 keeps whole
    // numbers only, so 2.75 is stored as 2. NaN is refused and leaves the earlier value in place.
    for (int t = 0; t < 14; ++t) {
        EXPECT_STREQ(sax->getEngineTableName(t), names[t]);
        EXPECT_EQ(sax->getEngineTableSize(t), t == 2 || t == 3 ? 128 : t >= 12 ? 1 : 2) << t;
        const int last = sax->getEngineTableSize(t) - 1;
        sax->setEngineTableValue(t, last, 2.75f);
        EXPECT_EQ(sax->getEngineTableValue(t, last), t == 12 ? 2.0f : 2.75f) << t;
        sax->setEngineTableValue(t, last, NAN);
        EXPECT_EQ(sax->getEngineTableValue(t, last), t == 12 ? 2.0f : 2.75f) << t;
        sax->setEngineTableValue(t, last + 1, 5.0f); // outside: ignored
        EXPECT_EQ(sax->getEngineTableValue(t, last + 1), 0.0f);
    }
    // An index outside the 14 tables still gets harmless answers: the name "unknown", size 2 and
    // value 0.
    for (int t : {-1, 14, 99}) {
        EXPECT_STREQ(sax->getEngineTableName(t), "unknown");
        EXPECT_EQ(sax->getEngineTableSize(t), 2);
        EXPECT_EQ(sax->getEngineTableValue(t, 0), 0.0f);
    }
}

TEST_F(SaxophoneVoiceTest, ExpertTextsAreRewrittenForItsOwnExpertIdsOnly)
{
    make();
    char text[InstrumentClass::kTextSize];
    const int expert = ParamId::kExpertPressure;
    sax->setParameter(expert, 0.25f);
    sax->getParameterText(expert, text);
    // The wanted text is formatted from the value read back, not from 0.25, so the test checks the
    // five decimals of the text and not how the parameter stores its value.
    char want[32];
    std::snprintf(want, sizeof want, "%.5f", static_cast<double>(sax->getParameter(expert)));
    EXPECT_STREQ(text, want);
    text[0] = '\0';
    sax->getExpertParameterName(expert, text);
    EXPECT_STREQ(text, "saxo");
    // Performance and slot ids keep the base's texts.
    sax->setParameter(id(InstrumentClass::kAttack), 0.1f);
    sax->getParameterText(id(InstrumentClass::kAttack), text);
    EXPECT_STREQ(text, "very soft");
    sax->getParameterText(id(InstrumentClass::kNoise), text);
    EXPECT_STREQ(text, "0 %");
    // Fine tune keeps six decimals, which tells the base's text apart from the five-decimal expert
    // text.
    sax->getParameterText(ParamId::kFineTune, text);
    EXPECT_STREQ(text, "0.000000");
    EXPECT_EQ(sax->getExpertMinimum(expert), 0.0f);
    EXPECT_EQ(sax->getExpertMaximum(expert), 1.0f);
}

// Hostile parameters, notes, breath values, options and curves: whatever
// comes, no message carries a value that is not finite, a choice outside
// 1..6, more than 299 curve points or a note outside 44..84.
TEST_F(SaxophoneVoiceTest, HostileInputNeverSendsABadValue)
{
    // A single voice takes all the input without being made anew, so each value also meets the
    // state that the earlier ones left behind.
    make();
    const float hostile[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, -1.0f, 2.0f, 0.5f};
    for (float v : hostile) {
        // Sweeps the ids 0 to 699. The one left out makes the voice write its configuration, as
        // the configuration store test below uses it to do.
        for (int pid = 0; pid < 700; ++pid)
            if (pid != ParamId::kWriteConfiguration)
                sax->setParameter(pid, v);
        sax->setBreathValue(v);
        sax->setBreathController(v > 0.5f);
        sax->setLowExpressivity(v);
        sax->setHighExpressivity(v);
        // Converting a float to int is undefined when the value is not finite or does not fit, so
        // the test limits it to plus or minus 1e9 and uses 7 for NaN and the infinities.
        sax->setAttackEnvelopeChoice(static_cast<int>(std::isfinite(v) ? std::fmax(std::fmin(v, 1e9f), -1e9f) : 7));
        // Runs from -5 to 139 with velocities from -15 to 417, so notes and velocities both pass
        // their valid ranges at either end.
        for (int note = -5; note < 140; note += 3) {
            sax->noteOn(note, note * 3);
            sax->noteOff(note);
        }
        AutomationEnvelope e;
        e.r1 = e.r2 = e.r3 = v;
        // 700 points exceed the limit of 299. A negative value makes the positions run backwards,
        // and an infinite one gives NaN at the first point, since infinity times 0 is NaN.
        for (int i = 0; i < 700; ++i)
            e.points.emplace_back(static_cast<double>(v) * i, static_cast<double>(v));
        sax->setAutomationEnvelope(InstrumentClass::kTimbre, e);
    }
    for (int c : {-100, -1, 0, 5, 6, 1000})
        sax->setAttackEnvelopeChoice(c);
    // Without this check an empty record would let the loop below pass without testing anything.
    ASSERT_FALSE(recorder.messages.empty());
    for (const auto& m : recorder.messages) {
        for (double x : m.values)
            ASSERT_TRUE(std::isfinite(x)) << m.name;
        if (m.name.rfind("pressure-automation-attack-envelope-choice", 0) == 0) {
            EXPECT_GE(m.values[0], 1.0);
            EXPECT_LE(m.values[0], 6.0);
            EXPECT_EQ(m.values[0], std::floor(m.values[0]));
        }
        // The slot suffix in the pattern keeps the envelope choice message out. The limit is 299
        // pairs plus the closing pair, 600 values.
        if (m.name.find("-envelope_t") != std::string::npos) {
            EXPECT_LE(m.values.size(), 600u);
        }
        // The shortened prefix matches note-on and note-off alike; both carry the note as their
        // second value.
        if (m.name.rfind("midi-note-o", 0) == 0) {
            EXPECT_GE(m.values[1], 44.0);
            EXPECT_LE(m.values[1], 84.0);
        }
    }
}

// The configuration store keeps the saxophone's engine tables by name and
// its three pitch-correction sets.
TEST_F(SaxophoneVoiceTest, EngineTablesAndPitchCorrectionSetsGoThroughTheConfigurationStore)
{
    // The overload with an error code does not throw, so a folder that does not exist yet cannot
    // end the test. Clearing it first keeps tables from an earlier run from being read back.
    std::error_code ignored;
    std::filesystem::remove_all(testDataFolder() + "/data/save/config", ignored);
    auto library = std::make_unique<PresetManager>(PresetLibraryKind::kConfigTables);
    InstrumentConfigurationStore::setLibrary(library.get());
    {
        make();
        // Gives every entry a value of its own: the index adds at most 0.127 and the tables lie
        // 0.25 apart, so a mixed-up table or index shows in the comparison.
        for (int t = 0; t < ZaviVuzClass::kEngineTables; ++t)
            for (int i = 0; i < sax->getEngineTableSize(t); ++i)
                sax->setEngineTableValue(t, i, 0.25f * static_cast<float>(t) + 0.001f * static_cast<float>(i));
        // Setting this parameter acts as a command: it stores the tables filled above.
        sax->setParameter(ParamId::kWriteConfiguration, 1.0f);
        for (int set = 0; set < 3; ++set) {
            sax->setTuneValue(60, set, 4, 5, 1.5f + 0.25f * static_cast<float>(set));
            ASSERT_TRUE(sax->writePitchCorrection(set));
        }
        // A new voice, not a copy in the C++ sense, and in another slot. It can know the values
        // only by loading them from the store, which has happened by the time prepare() returns.
        ZaviVuzClass copy(nullptr, recorder.sink());
        copy.prepare(nullptr, 2, 44100.0f, 64, 1);
        for (int t = 0; t < ZaviVuzClass::kEngineTables; ++t)
            for (int i = 0; i < copy.getEngineTableSize(t); ++i)
                EXPECT_EQ(copy.getEngineTableValue(t, i), sax->getEngineTableValue(t, i)) << t << " " << i;
        EXPECT_EQ(copy.getEngineTableValue(12, 0), 3.0f); // 3.001, kept whole
        for (int set = 0; set < 3; ++set)
            EXPECT_FLOAT_EQ(copy.getTuneValue(60, set, 4, 5), 1.5f + 0.25f * static_cast<float>(set)) << set;
    }
    // The store was given a plain pointer, so it is detached before the library is destroyed. The
    // folder is removed last, so that later tests do not load these tables.
    InstrumentConfigurationStore::setLibrary(nullptr);
    library.reset();
    std::filesystem::remove_all(testDataFolder() + "/data/save/config", ignored);
}

TEST_F(SaxophoneVoiceTest, WithoutEngineContextMessagesGoNowhere)
{
    // The engine's own message call, with a null context: nothing happens.
    ZaviVuzClass voice;
    // This voice is built without a context and without a sink, and prepared without a listener; a
    // complete note and a parameter change must still run through.
    voice.prepare(nullptr, 0, 44100.0f, 64, 1);
    voice.noteOn(60, 100);
    voice.setParameter(0, 0.5f);
    voice.noteOff(60);
    EXPECT_EQ(voice.engineContext(), nullptr);
}

} // namespace

// Rest after a release: once the output has stayed under -120 dBFS for half
// a second after the sounding note's release, the voice sets the dead and
// speaker holes (hole-weight-4, hole-weight-1) back to 0 over 4 ms, once;
// with the next note it first puts back the released note's weights from the
// voicing tables at once. Not before the half second, not while any block is
// louder (the count starts again), not after the release of a legato's
// earlier note (the later one still sounds), not for another mouthpiece.
TEST_F(SaxophoneVoiceTest, RestAfterAReleaseSetsTheTwoHolesBackAndTheNextNotePutsThemBack)
{
    // Slot 0, because the full names further down end in "_t01" and the mouthpiece is set through
    // id 0.
    make(0);
    std::vector<float> quiet(64, 0.0f), loud(64, 0.0f);
    // One sample of 0.01 is -40 dBFS, far above the -120 dBFS limit, and is enough to make the
    // whole block count as loud.
    loud[10] = 0.01f;
    // shapeOutput gets a writable buffer, so each block works on a copy and the next one starts
    // from the same samples.
    const auto blocks = [&](std::vector<float>& x, int n) {
        for (int b = 0; b < n; ++b) {
            std::vector<float> copy = x;
            sax->shapeOutput(copy.data(), 64);
        }
    };
    // Half a second at 44100 Hz is 22050 samples; rounded up to blocks of 64 that makes 345.
    const int halfSecond = (22050 + 63) / 64;
    // Counts since the recorder was last cleared. As nothing is cleared before the first checks,
    // they also show that preparation and note-on send no hole weights.
    const auto restMessages = [&] { return recorder.to("hole-weight-4").size() + recorder.to("hole-weight-1").size(); };

    sax->noteOn(62, 100);
    blocks(quiet, 2 * halfSecond); // held: no rest
    EXPECT_EQ(restMessages(), 0u);
    sax->noteOn(64, 100); // legato: the earlier note's release leaves 64 sounding
    sax->noteOff(62);
    blocks(quiet, 2 * halfSecond);
    EXPECT_EQ(restMessages(), 0u);
    EXPECT_FALSE(sax->restingFingering());

    sax->noteOff(64);
    // 343 blocks are 21952 samples, just short of 22050. After the loud block the same number
    // again must still send nothing, although the two runs together are nearly a second. Three
    // more blocks make 346, or 22144 samples, and pass the limit.
    blocks(quiet, halfSecond - 2);
    blocks(loud, 1); // the tail is still there: the half second starts again
    blocks(quiet, halfSecond - 2);
    EXPECT_EQ(restMessages(), 0u);
    blocks(quiet, 3);
    ASSERT_EQ(restMessages(), 2u);
    EXPECT_TRUE(sax->restingFingering());
    for (const char* hole : {"hole-weight-4", "hole-weight-1"}) {
        const auto m = recorder.to(hole);
        ASSERT_EQ(m.size(), 1u) << hole;
        // The weight to reach and the time in seconds: 0 within 4 ms.
        EXPECT_EQ(m[0].values, (std::vector<double>{0.0, 0.004})) << hole;
    }
    blocks(quiet, 4 * halfSecond); // once
    EXPECT_EQ(restMessages(), 2u);

    recorder.clear();
    sax->noteOn(60, 100);
    ASSERT_GE(recorder.messages.size(), 3u);
    EXPECT_FALSE(sax->restingFingering());
    // The released note 64's weights first, then the note.
    const struct {
        // Full names with the suffix, since these are compared with the record directly and not
        // through expectMessages.
        const char* name;
        const char* table;
    } put[] = {{"hole-weight-4_t01", "silent-hole-weights-table"}, {"hole-weight-1_t01", "speaker-hole-weights-table"}};
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(recorder.messages[std::size_t(k)].name, put[k].name);
        const SaxophoneVoicingTable* t = findVoicingTable(classicVoicingData(), put[k].table);
        ASSERT_NE(t, nullptr);
        // The tables are indexed by note, counted from the lowest one. The value passes through
        // float before the exact comparison, as the voice sends it in single precision; the time 0
        // puts the weight back at once.
        EXPECT_EQ(recorder.messages[std::size_t(k)].values,
                  (std::vector<double>{double(float(t->values[64 - ZaviVuzClass::kLowestNote])), 0.0}));
    }
    EXPECT_EQ(recorder.messages[2].name, "midi-note-on_t01");
    // A note while sounding sends no hole weights.
    recorder.clear();
    sax->noteOn(61, 100);
    EXPECT_EQ(restMessages(), 0u);

    // Another mouthpiece: no rest.
    sax->setMuteParameter(0, 1.0f);
    sax->noteOff(61);
    recorder.clear();
    // About two seconds of silence, four times what brought the rest before, so a rest that came
    // merely late would show as well.
    blocks(quiet, 4 * halfSecond);
    EXPECT_EQ(restMessages(), 0u);
}
