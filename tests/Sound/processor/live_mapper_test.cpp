// The connection table's edits (mapper ids) and the MIDI limits, through the
// processor as the editor and a host reach them: what the model receives, what
// a note sounds like, and what the saved state and a saved live MIDI
// configuration keep.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"

namespace OMVELA {
namespace {

using ParamId::Range;

constexpr int kSlot = 0;
constexpr int kKeyboard = 0;
// General-purpose controller 1: no factory configuration maps it.
constexpr int kController = 16;

int mapperId(int offset) { return ParamId::firstId(Range::MidiMapper) + offset; }
const int kAdd = mapperId(0);
const int kDelete = mapperId(1);
const int kSelect = mapperId(2);
const int kSource = mapperId(3);
const int kParameter = mapperId(4);
const int kCurve = mapperId(5);
const int kAmount = mapperId(6);

const int kVolume = ParamId::instrument(ParamId::kVolume, kSlot);     // base id of the volume: slot 0's own id
const int kPressure = ParamId::instrument(ParamId::kPressure, kSlot);

LiveMidiMapper& keyboardMapper(OmvelaAudioFilter& p)
{
    return p.soundManager().liveMode().liveMidiManager().getMapper(kSlot, kKeyboard);
}

// A trumpet in slot 0, played from the keyboard column of the mapper table.
std::unique_ptr<OmvelaAudioFilter> trumpetProcessor()
{
    auto p = Testing::makeProcessor(44100.0, 512);
    p->setParameter(ParamId::slotId(Range::SlotType, kSlot), 0.0f);
    p->setParameter(ParamId::kControllerKind, static_cast<float>(kKeyboard));
    p->setParameter(ParamId::kCurrentSlot, static_cast<float>(kSlot));
    return p;
}

void sendController(OmvelaAudioFilter& p, int controller, int value)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, controller, value), 0);
    Testing::renderBlocks(p, 512, 1, &midi);
}

// The value the slot's model holds for a performance id.
float modelValue(OmvelaAudioFilter& p, int id)
{
    InstrumentClass* model = p.soundManager().liveMode().kit().slot(kSlot).activeModel();
    return model != nullptr ? model->getParameter(id) : NAN;
}

// RMS in dB of the last `seconds` of `blocks` rendered host blocks (left channel).
double levelDb(OmvelaAudioFilter& p, int blocks, double seconds, juce::MidiBuffer* midi = nullptr)
{
    const auto out = Testing::renderBlocks(p, 512, blocks, midi);
    std::vector<float> left;
    for (int b = 0; b < blocks; ++b)
        left.insert(left.end(), out.begin() + b * 1024, out.begin() + b * 1024 + 512);
    const size_t n = static_cast<size_t>(seconds * 44100.0);
    return Measure::toDb(Measure::rms(left.data() + left.size() - n, n));
}

TEST(LiveMapperEditing, EachEditReachesTheMapperOfTheCurrentSlotAndKind)
{
    const Testing::FreshDataFolder folder; // sounds saved by one test are not another's defaults
    auto p = trumpetProcessor();
    LiveMidiMapper& mapper = keyboardMapper(*p);
    const int first = mapper.getConnectionCount(); // factory connections stay before ours
    const int fromController = mapper.getSourceConnectionCount(kController);
    LiveMidiManager& front = p->soundManager().liveMode().liveMidiManager();
    const int breathColumn = front.getMapper(kSlot, 1).getConnectionCount();
    const int otherSlot = front.getMapper(1, kKeyboard).getConnectionCount();

    struct Step {
        const char* what;
        int id;
        float value;
        int count;    // connections after the step, beyond the factory ones
        int source, parameter, curve;
        bool inverted;
        float amount;
    };
    const Step steps[] = {
        {"add", kAdd, 0.0f, 1, -1, -1, LiveMidiMapper::kLinear, false, 0.0f},
        {"source", kSource, kController, 1, kController, -1, LiveMidiMapper::kLinear, false, 0.0f},
        {"parameter", kParameter, kVolume, 1, kController, kVolume, LiveMidiMapper::kLinear, false, 0.0f},
        {"curve", kCurve, LiveMidiMapper::kSquare, 1, kController, kVolume, LiveMidiMapper::kSquare, false, 0.0f},
        {"direction", kCurve, LiveMidiMapper::kLinear + 5, 1, kController, kVolume, LiveMidiMapper::kLinear, true, 0.0f},
        {"amount", kAmount, 0.8f, 1, kController, kVolume, LiveMidiMapper::kLinear, true, 0.8f},
        // Refused or held values leave the connection as it was (or in range).
        {"source above 133", kSource, 134.0f, 1, kController, kVolume, LiveMidiMapper::kLinear, true, 0.8f},
        {"parameter below -1", kParameter, -2.0f, 1, kController, kVolume, LiveMidiMapper::kLinear, true, 0.8f},
        {"curve above 9", kCurve, 10.0f, 1, kController, kVolume, LiveMidiMapper::kLinear, true, 0.8f},
        {"amount not finite", kAmount, NAN, 1, kController, kVolume, LiveMidiMapper::kLinear, true, 0.8f},
        {"amount above 1", kAmount, 7.0f, 1, kController, kVolume, LiveMidiMapper::kLinear, true, 1.0f},
        {"not inverted", kCurve, LiveMidiMapper::kLinear, 1, kController, kVolume, LiveMidiMapper::kLinear, false, 1.0f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        p->setParameterFromGui(step.id, step.value);
        ASSERT_EQ(mapper.getConnectionCount(), first + step.count);
        EXPECT_EQ(mapper.getSelectedConnection(), first);
        const LiveMidiMapper::Connection& c = mapper.getConnection(first);
        EXPECT_EQ(c.source, step.source);
        EXPECT_EQ(c.parameter, step.parameter);
        EXPECT_EQ(c.curve, step.curve);
        EXPECT_EQ(c.inverted, step.inverted);
        EXPECT_FLOAT_EQ(c.amount, step.amount);
    }
    // Other slots' and kinds' mappers are left alone.
    EXPECT_EQ(front.getMapper(kSlot, 1).getConnectionCount(), breathColumn);
    EXPECT_EQ(front.getMapper(1, kKeyboard).getConnectionCount(), otherSlot);

    p->setParameterFromGui(kSelect, static_cast<float>(first));
    p->setParameterFromGui(kDelete, static_cast<float>(first));
    EXPECT_EQ(mapper.getConnectionCount(), first);
    EXPECT_EQ(mapper.getSourceConnectionCount(kController), fromController);

    // With another slot current and the breath controller chosen, edits go to that mapper.
    p->setParameterFromGui(ParamId::slotId(Range::SlotType, 1), 2.0f);
    p->setParameterFromGui(ParamId::kCurrentSlot, 1.0f);
    p->setParameterFromGui(ParamId::kControllerKind, 1.0f);
    const int before = front.getMapper(1, 1).getConnectionCount();
    p->setParameterFromGui(kAdd, 0.0f);
    EXPECT_EQ(front.getMapper(1, 1).getConnectionCount(), before + 1);
    EXPECT_EQ(mapper.getConnectionCount(), first);
}

TEST(LiveMapperEditing, AnEditedConnectionIsHeardOnANote)
{
    const Testing::FreshDataFolder folder; // sounds saved by one test are not another's defaults
    auto p = trumpetProcessor();
    ASSERT_EQ(keyboardMapper(*p).getSourceConnectionCount(kController), 0);
    for (auto [id, value] : {std::pair{kAdd, 0.0f}, {kSource, float(kController)}, {kParameter, float(kVolume)},
                             {kCurve, float(LiveMidiMapper::kLinear)}, {kAmount, 1.0f}})
        p->setParameterFromGui(id, value);

    // The model receives minimum + range x curve(value / 127) x amount.
    for (auto [cc, expected] : {std::pair{127, 1.0f}, {0, 0.0f}, {64, 64.0f / 127.0f}}) {
        sendController(*p, kController, cc);
        EXPECT_NEAR(modelValue(*p, kVolume), expected, 1e-5f) << cc;
    }

    sendController(*p, kController, 127);
    juce::MidiBuffer note;
    note.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
    // The slot's gain follows its volume smoothly, over most of a second.
    const int twoSeconds = 2 * 44100 / 512;
    const double loud = levelDb(*p, twoSeconds, 0.3, &note);
    sendController(*p, kController, 16);
    const double soft = levelDb(*p, twoSeconds, 0.3);
    ASSERT_GT(loud, -60.0) << "the note should sound";
    EXPECT_LT(soft, loud - 12.0) << "the controller at 16 turns the note down";

    // Inverted, the same controller value turns it up again.
    p->setParameterFromGui(kCurve, float(LiveMidiMapper::kLinear + 5));
    sendController(*p, kController, 16);
    const double inverted = levelDb(*p, twoSeconds, 0.3);
    EXPECT_GT(inverted, soft + 12.0);
}

TEST(LiveMapperEditing, EditsAreSavedWithTheStateAndInALiveMidiConfiguration)
{
    const Testing::FreshDataFolder folder; // sounds saved by one test are not another's defaults
    auto p = trumpetProcessor();
    const std::vector<char> before = Testing::saveState(*p);
    const int first = keyboardMapper(*p).getConnectionCount();
    const int fromController = keyboardMapper(*p).getSourceConnectionCount(kController);
    for (auto [id, value] : {std::pair{kAdd, 0.0f}, {kSource, float(kController)}, {kParameter, float(kPressure)},
                             {kCurve, float(LiveMidiMapper::kSquareRoot + 5)}, {kAmount, 0.8f}})
        p->setParameterFromGui(id, value);
    const std::vector<char> after = Testing::saveState(*p);
    EXPECT_NE(before, after);

    auto expectOurs = [first, fromController](LiveMidiMapper& m) {
        ASSERT_EQ(m.getConnectionCount(), first + 1);
        const LiveMidiMapper::Connection& c = m.getConnection(first);
        EXPECT_EQ(c.source, kController);
        EXPECT_EQ(c.parameter, kPressure);
        EXPECT_EQ(c.curve, LiveMidiMapper::kSquareRoot);
        EXPECT_TRUE(c.inverted);
        EXPECT_FLOAT_EQ(c.amount, 0.8f);
        EXPECT_EQ(m.getSourceConnectionCount(kController), fromController + 1);
    };
    {
        SCOPED_TRACE("saved state");
        auto q = Testing::makeProcessor(44100.0, 512);
        Testing::loadState(*q, after);
        expectOurs(keyboardMapper(*q));
    }
    {
        SCOPED_TRACE("live MIDI configuration");
        LiveManager& live = p->soundManager().liveMode();
        const std::string id = live.saveControlPresetAs("Edited volume pedal", kSlot, kKeyboard);
        ASSERT_FALSE(id.empty());
        auto q = Testing::makeProcessor(44100.0, 512);
        q->soundManager().liveMode().loadControlPreset(id, kSlot, kKeyboard);
        expectOurs(keyboardMapper(*q));
    }
}

TEST(MidiLimits, NarrowWhatAControllerSweepReachesAndAreTheParameterRange)
{
    const Testing::FreshDataFolder folder; // sounds saved by one test are not another's defaults
    const int low = ParamId::slotId(Range::MidiLow, kSlot, ParamId::kPressure);
    const int high = ParamId::slotId(Range::MidiHigh, kSlot, ParamId::kPressure);
    struct Case {
        const char* what;
        float setLow, setHigh; // in this order
        float minimum, maximum;
    };
    const Case cases[] = {
        {"full range", 0.0f, 1.0f, 0.0f, 1.0f},
        {"narrowed", 0.3f, 0.6f, 0.3f, 0.6f},
        {"maximum below the minimum lowers it", 0.7f, 0.2f, 0.2f, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = trumpetProcessor();
        for (auto [id, value] : {std::pair{kAdd, 0.0f}, {kSource, float(kController)}, {kParameter, float(kPressure)},
                                 {kCurve, float(LiveMidiMapper::kLinear)}, {kAmount, 1.0f}})
            p->setParameterFromGui(id, value);
        p->setParameterFromGui(low, c.setLow);
        p->setParameterFromGui(high, c.setHigh);
        EXPECT_FLOAT_EQ(p->getParameterMin(kPressure), c.minimum);
        EXPECT_FLOAT_EQ(p->getParameterMax(kPressure), c.maximum);

        float lowest = 2.0f;
        float highest = -1.0f;
        for (int cc = 0; cc <= 127; cc += 9) {
            sendController(*p, kController, cc == 126 ? 127 : cc);
            const float v = modelValue(*p, kPressure);
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        sendController(*p, kController, 127);
        highest = std::max(highest, modelValue(*p, kPressure));
        EXPECT_NEAR(lowest, c.minimum, 1e-5f);
        EXPECT_NEAR(highest, c.maximum, 1e-5f);
    }
}

TEST(MidiLimits, IdsWithoutLimitsSpanZeroToOne)
{
    const Testing::FreshDataFolder folder; // sounds saved by one test are not another's defaults
    auto p = trumpetProcessor();
    p->setParameterFromGui(ParamId::slotId(Range::MidiLow, kSlot, ParamId::kVolume), 0.25f);
    EXPECT_FLOAT_EQ(p->getParameterMin(kVolume), 0.25f);
    // Master volume, an empty slot's volume and ids outside the space.
    for (int id : {ParamId::kMasterVolume, ParamId::instrument(ParamId::kVolume, 1), -1, ParamId::kCount + 5}) {
        EXPECT_FLOAT_EQ(p->getParameterMin(id), 0.0f) << id;
        EXPECT_FLOAT_EQ(p->getParameterMax(id), 1.0f) << id;
    }
}

} // namespace
} // namespace OMVELA
