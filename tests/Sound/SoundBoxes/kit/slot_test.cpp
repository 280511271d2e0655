/*
 * Drives single instrument slots without a kit or an engine, using fake voices that log the notes
 * they get and a listener that records parameter changes. A test sets notes, breath or parameters
 * on a slot, then reads the fake's log, the slot's getters or the recorded changes. The saving
 * tests pass a slot's bytes to a second slot, or hand-built bytes to a slot that must refuse them
 * and stay as it was. The voice factory is one shared setting, so it is installed before any slot
 * is made and taken out after the last one is gone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "FakeModel.h"
#include "Sound/GuiListener.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/SoundBoxInstrument.h"
#include "TestChunk.h"

using namespace OMVELA;
using namespace OMVELA::test;
using Calls = std::vector<std::string>;

namespace {

// Only parameter changes are kept, in order of arrival, so a test can ask which id was reported
// last. The other notifications are dropped.
class SlotListener : public GuiListener {
public:
    void playPositionChanged(double) override {}
    void soundChanged() override {}
    void updateKeyboardRange() override {}
    void stateReloaded() override {}
    void presetListChanged() override {}
    void setParameter(std::int32_t, float) override {}
    // The test flips this flag to make the slot wait for breath. It has to be set before the note
    // is played.
    bool usesBreathController() override { return breath; }
    void parameterChanged(std::int32_t id, float value) override { changes.emplace_back(id, value); }
    bool breath = false;
    std::vector<std::pair<int, float>> changes;
};

// Owns the slots together with the listener and settings they point to. The slots are declared
// last and cleared in TearDown, so neither goes away while a slot still uses it.
class SlotTest : public ::testing::Test {
protected:
    void SetUp() override { SoundBoxInstrument::setModelFactory(&makeFakeModel); }
    void TearDown() override
    {
        // The slots go first because they own their voices: only then does a living fake mean a
        // leaked one.
        slots.clear();
        SoundBoxInstrument::setModelFactory(nullptr);
        EXPECT_EQ(FakeModel::alive().load(), 0);
    }

    // The steps depend on each other: the slot needs its index, rate and listener first, then the
    // code that createModel builds from, and last the model itself. Without the harmoniser the
    // slot gets no settings, which turns off zones and mapper loading. The returned reference
    // stays valid when more slots are added, since the vector holds pointers.
    SoundBoxInstrument& makeSlot(int index, int code, bool withHarmoniser = true)
    {
        slots.push_back(std::make_unique<SoundBoxInstrument>());
        SoundBoxInstrument& s = *slots.back();
        s.init(&listener, index, 44100.0f, 64, withHarmoniser ? &settings : nullptr, nullptr, nullptr);
        s.setInstrumentId(code);
        s.installModel(s.createModel(true));
        return s;
    }
    // The cast holds only while the fake factory is installed, and the slot must have a model: the
    // pointer is dereferenced unchecked.
    static FakeModel& model(SoundBoxInstrument& s) { return *static_cast<FakeModel*>(s.activeModel()); }

    SlotListener listener;
    CHarmoSettings settings;
    std::vector<std::unique_ptr<SoundBoxInstrument>> slots;
};

} // namespace

TEST_F(SlotTest, ZoneZeroPlaysFourOctavesUp)
{
    // Key 40 sounds as 40 + 48 = 88. The playable keys move down by the same 48, from 52..91 to
    // 4..43, so that the sounding range stays the same. The zone is changed after init and still
    // takes effect, as the slot reads the shared settings on each call.
    SoundBoxInstrument& s = makeSlot(0, 0);
    settings.m_voice_settings[0].m_zone = 0;
    s.noteOn(40, 100);
    EXPECT_EQ(model(s).sounding, 88);
    EXPECT_EQ(s.getLowestNote(), 52 - 48);
    EXPECT_EQ(s.getHighestNote(), 91 - 48);
    settings.m_voice_settings[0].m_zone = 1;
    EXPECT_EQ(s.getLowestNote(), 52);
}

TEST_F(SlotTest, ReleasingTheNewerOfTwoKeys)
{
    // Code 0 gets the older key struck again, with that key's own velocity of 100 and not the 90
    // of the released one. Code 1 below is told of the release and gets no new note-on from the
    // slot.
    SoundBoxInstrument& trumpet = makeSlot(0, 0, false);
    trumpet.noteOn(60, 100);
    trumpet.noteOn(64, 90);
    trumpet.noteOff(64);
    EXPECT_EQ(model(trumpet).sounding, 60); // back to the older note
    EXPECT_EQ(model(trumpet).log.back(), "on 60 100");

    SoundBoxInstrument& sax = makeSlot(1, 1, false);
    sax.noteOn(60, 100);
    sax.noteOn(64, 90);
    model(sax).log.clear();
    sax.noteOff(64);
    EXPECT_EQ(model(sax).log, (Calls{"off 64"})); // only the release
}

TEST_F(SlotTest, BreathControllerHoldsTheNoteBackUntilBreath)
{
    // The held-back note keeps its key and velocity: breath of 40 and of 10 both start it as "on
    // 62 100". Breath falling to 0 releases the voice but not the key, so the next breath plays it
    // again without a new noteOn.
    listener.breath = true;
    SoundBoxInstrument& s = makeSlot(0, 0, false);
    s.setBreathGate(0);
    s.noteOn(62, 100);
    EXPECT_TRUE(model(s).log.empty());
    EXPECT_TRUE(s.isWaitingForBreath());
    s.setBreathGate(40);
    EXPECT_EQ(model(s).log, (Calls{"on 62 100"}));
    EXPECT_TRUE(s.isNoteHeld());
    s.setBreathGate(0);
    EXPECT_EQ(model(s).log.back(), "off 62");
    EXPECT_TRUE(s.isWaitingForBreath()); // armed again
    s.setBreathGate(10);
    EXPECT_EQ(model(s).log.back(), "on 62 100");
}

TEST_F(SlotTest, AutomationFieldsByIdAndTheirNotifications)
{
    SoundBoxInstrument& s = makeSlot(2, 0);
    struct Case { int field; int k; float value; float readBack; };
    const Case cases[] = {
        {0, 0, 1.0f, 1.0f}, {1, 3, 0.25f, 0.25f}, {2, 8, 0.4f, 0.4f},
        {3, 5, 0.9f, 0.9f}, {4, 1, 0.7f, 1.0f}, {5, 7, 0.2f, 0.0f},
    };
    for (const auto& c : cases) {
        // Nine kinds times four slots make 36 ids per field. Field 4 of kind 1 in slot 2 is 208 +
        // 144 + 4 + 2 = 358. Fields 4 and 5 are switches: 0.7 reads back as 1 and 0.2 as 0, while
        // fields 1 to 3 keep the value as given.
        const int id = 208 + 36 * c.field + 4 * c.k + 2;
        // Emptied for each case, so that the last entry can only come from this call.
        listener.changes.clear();
        s.setParameter(id, c.value);
        EXPECT_FLOAT_EQ(s.getParameter(id), c.readBack) << id;
        // An assertion that ends the test, because back() on an empty vector is undefined.
        ASSERT_FALSE(listener.changes.empty()) << id;
        EXPECT_EQ(listener.changes.back().first, id);
    }
}

TEST_F(SlotTest, AutomationOffAtExactlyHalfLeavesTheModelInput)
{
    SoundBoxInstrument& s = makeSlot(0, 0);
    // The switch is id 216 and the voice's input id 180. At exactly 0.5 the automation reads as
    // off but the input keeps its 0.3. Switching off with 0.2 also sets the input to 0, so the two
    // ways of turning it off must not be merged.
    const int onId = 208 + 4 * 2; // automation of kind 2 (pitch), slot 0
    const int input = 172 + 4 * 2;
    s.setParameter(onId, 1.0f);
    model(s).setParameter(input, 0.3f);
    s.setParameter(onId, 0.5f);
    EXPECT_FLOAT_EQ(s.getParameter(onId), 0.0f);
    EXPECT_FLOAT_EQ(model(s).getAutomationValue(2), 0.3f);
    s.setParameter(onId, 1.0f);
    s.setParameter(onId, 0.2f);
    EXPECT_FLOAT_EQ(model(s).getAutomationValue(2), 0.0f);
}

TEST_F(SlotTest, OverrideSavesAndRestoresAPerformanceParameter)
{
    SoundBoxInstrument& s = makeSlot(3, 0);
    // Id 11 is 4 * 2 + 3, parameter 2 of slot 3. Turning the override on saves the value and
    // turning it off brings it back, so the 0.1 set in between is lost.
    s.setParameter(11, 0.8f);
    const float saved = s.getParameter(11);
    s.overrideParameter(2, true);
    s.setParameter(11, 0.1f);
    s.overrideParameter(2, false);
    EXPECT_FLOAT_EQ(s.getParameter(11), saved);
    EXPECT_TRUE(s.takeChanged());
}

TEST_F(SlotTest, AnEmptySlotWritesOnlyItsNameAndCode)
{
    SoundBoxInstrument s;
    s.init(&listener, 0, 44100.0f, 64, nullptr, nullptr, nullptr);
    std::vector<char> bytes = s.toBytes();
    SoundBoxInstrument full;
    full.init(&listener, 0, 44100.0f, 64, nullptr, nullptr, nullptr);
    full.setInstrumentId(2);
    full.installModel(full.createModel(true));
    EXPECT_GT(full.toBytes().size(), bytes.size() + 100);
    // Compared byte for byte, so a field added to an empty slot's chunk fails here. The code -1
    // marks a slot without an instrument.
    const std::vector<char> expected = TestChunk().text("m_instrument_name", "").integer("m_current_instrument_id", -1).toBytes();
    EXPECT_EQ(bytes, expected);
}

TEST_F(SlotTest, ChunkRoundTripKeepsAutomationsHumanisationAndSection)
{
    SoundBoxEffects sectionA, sectionB;
    sectionA.prepare(64, 44100.0f);
    sectionB.prepare(64, 44100.0f);
    SoundBoxInstrument& a = makeSlot(1, 2);
    a.attachEffectSection(&sectionA);
    // Ids 261 and 233 by the formula above, for slot 1. The same ids read the values back from the
    // second slot, which therefore has the same index.
    a.setParameter(208 + 36 * 1 + 4 * 4 + 1, 0.35f); // amplitude of automation 4
    a.setParameter(208 + 4 * 6 + 1, 1.0f);           // automation 6 on
    a.setHumanizationAmount(0.8f);
    sectionA.setChorusCount(3);
    std::vector<char> bytes = a.toBytes();

    // Starts without an instrument, so loading must create and install the voice before the
    // automations can be checked.
    SoundBoxInstrument& b = makeSlot(1, -1);
    b.attachEffectSection(&sectionB);
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(b.getInstrumentId(), 2);
    EXPECT_NE(b.activeModel(), nullptr);
    EXPECT_FLOAT_EQ(b.getParameter(208 + 36 * 1 + 4 * 4 + 1), 0.35f);
    EXPECT_FLOAT_EQ(b.getParameter(208 + 4 * 6 + 1), 1.0f);
    EXPECT_NEAR(b.getParameter(82), 0.8f, 1e-6f);
    EXPECT_EQ(sectionB.instanceCount, 3);
}

TEST_F(SlotTest, OutOfRangeInstrumentCodesAreRefusedBeforeAnythingChanges)
{
    SoundBoxInstrument& s = makeSlot(0, 0);
    InstrumentClass* before = s.activeModel();
    // The name stands ahead of the code in these bytes, yet "bad" must not reach the slot.
    // Comparing the model pointer shows that the old voice is kept, not replaced by an equal one.
    for (int code : {7, -2, 99, -100000}) {
        std::vector<char> bytes = TestChunk().text("m_instrument_name", "bad").integer("m_current_instrument_id", code).toBytes();
        EXPECT_THROW(s.readChunk(bytes.data(), static_cast<int32_t>(bytes.size())), ChunkException) << code;
        EXPECT_EQ(s.getInstrumentId(), 0);
        EXPECT_EQ(s.activeModel(), before);
        EXPECT_EQ(s.copyInstrumentName(), "");
        EXPECT_TRUE(s.isIdle());
    }
}

namespace {

// Starts at 0, which the last part of the mapper test uses as the sign that nothing was read into
// it.
struct ValueMapper : Serializable {
    int value = 0;
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeInt("value", value);
        return scope.finish();
    }
    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        value = readInt("value", -1);
    }
};

// Hands out references to its own mappers, so a load writes straight into the array the test then
// inspects.
struct Mappers : SlotMapperStore {
    ValueMapper mappers[4][3];
    std::string comments[4][3];
    Serializable& slotMapper(int slot, int kind) override { return mappers[slot][kind]; }
    std::string slotMapperComment(int slot, int kind) override { return comments[slot][kind]; }
    void setSlotMapperComment(int slot, int kind, const std::string& text) override { comments[slot][kind] = text; }
};

} // namespace

TEST_F(SlotTest, MidiMappersTravelWithTheSound)
{
    Mappers source, target;
    SoundBoxInstrument& a = makeSlot(2, 0);
    a.setMapperStore(&source);
    for (int kind = 0; kind < 3; ++kind) {
        source.mappers[2][kind].value = 10 + kind;
        source.comments[2][kind] = "kind " + std::to_string(kind);
    }
    std::vector<char> bytes = a.toBytes();

    SoundBoxInstrument& b = makeSlot(2, 0);
    b.setMapperStore(&target);
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    for (int kind = 0; kind < 3; ++kind) {
        EXPECT_EQ(target.mappers[2][kind].value, 10 + kind);
        EXPECT_EQ(target.comments[2][kind], "kind " + std::to_string(kind));
    }

    Mappers untouched;
    // The bytes do contain mappers, as slot a had settings when it saved them.
    SoundBoxInstrument& c = makeSlot(2, 0, false); // no note processor: mappers are not read
    c.setMapperStore(&untouched);
    c.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(untouched.mappers[2][1].value, 0);
    EXPECT_EQ(untouched.comments[2][1], "");
}

TEST_F(SlotTest, ABadEffectSectionInASoundRefusesTheWholeSound)
{
    SoundBoxEffects section;
    section.prepare(64, 44100.0f);
    SoundBoxInstrument& s = makeSlot(0, 0);
    s.attachEffectSection(&section);
    InstrumentClass* before = s.activeModel();
    for (int count : {0, 5, -1, 1000}) {
        // The bad section follows a valid name and code. Code 2 differs from the slot's 0, so a
        // loader that applied fields as it read them would show up in the checks below.
        std::vector<char> effects = TestChunk().integer("m_nb_ins_goal", count).toBytes();
        std::vector<char> sound = TestChunk()
                                      .text("m_instrument_name", "odd")
                                      .integer("m_current_instrument_id", 2)
                                      .bytes(effects)
                                      .toBytes();
        EXPECT_THROW(s.readChunk(sound.data(), static_cast<int32_t>(sound.size())), ChunkException) << count;
        EXPECT_EQ(s.getInstrumentId(), 0);
        EXPECT_EQ(s.activeModel(), before);
        EXPECT_EQ(section.instanceCount, 1);
    }
    // More than the slot keeps for its section is refused too.
    std::vector<char> sound = TestChunk()
                                  .text("m_instrument_name", "big")
                                  .integer("m_current_instrument_id", 2)
                                  .bytes(std::vector<char>(1001, 'x'))
                                  .toBytes();
    EXPECT_THROW(s.readChunk(sound.data(), static_cast<int32_t>(sound.size())), ChunkException);
    EXPECT_TRUE(s.isIdle());
}

// A note held for longer than a 32-bit sample count holds (13.5 hours at
// 44.1 kHz, 93 minutes at 384 kHz) keeps a positive playing time: the count
// stops at its largest value instead of wrapping round.
TEST_F(SlotTest, ANoteHeldForHoursKeepsAPositivePlayingTime)
{
    SoundBoxEffects section;
    section.prepare(64, 44100.0f);
    SoundBoxInstrument& s = makeSlot(0, 1); // an engine slot: its model leaves the buffer as it is
    s.attachEffectSection(&section);
    s.detachEffectSection(); // the section passes the sound through: only the count is measured
    s.noteOn(60, 100);
    constexpr int kBlock = 1 << 16;
    std::vector<float> storage(4 * static_cast<size_t>(kBlock));
    float* buffers[4] = {&storage[0], &storage[kBlock], &storage[2 * static_cast<size_t>(kBlock)],
                         &storage[3 * static_cast<size_t>(kBlock)]};
    // 2147483647 / 65536 is 32767, which leaves the count 65535 short of the limit. The 32768th
    // block crosses it and the 32769th starts from the stopped count, so both cases run.
    const int blocks = std::numeric_limits<int>::max() / kBlock + 2;
    for (int b = 0; b < blocks; ++b)
        s.render(buffers, kBlock, 120.0f, false);
    EXPECT_EQ(s.getNoteSampleCount(), std::numeric_limits<int>::max());
    const int playingTime = ParamId::slotId(ParamId::Range::SlotPlayingTime, 0);
    ASSERT_FALSE(listener.changes.empty());
    EXPECT_EQ(listener.changes.back().first, playingTime);
    // About 48696 seconds, reported in seconds and not samples. A wrapped count would give a
    // negative time.
    EXPECT_NEAR(listener.changes.back().second, std::numeric_limits<int>::max() / 44100.0f, 1.0f);
}
