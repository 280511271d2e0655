// A rebuild of the kit's engine patches makes every saxophone patch anew with
// its build values: each saxophone slot then sends its whole state again,
// under the engine lock and after the last build call, so the next block
// plays the slot as it was set.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeKitEngine.h"
#include "FakeModel.h"
#include "Sound/ParameterIds.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "tests/support/EngineMessageRecorder.h"
#include "tests/support/RecordingListener.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// The recorder the saxophones of the test kit send to, with the number of
// engine calls made before each message.
EngineMessageRecorder* g_recorder = nullptr;
FakeKitEngine* g_engine = nullptr;
std::vector<std::size_t> g_stamps;

int recordWithStamp(void* user, Pherin::Context* context, const char* name, int count, const double* values)
{
    g_stamps.push_back(g_engine->calls.size());
    EngineMessageSink inner = static_cast<EngineMessageRecorder*>(user)->sink();
    return inner.send(inner.user, context, name, count, values);
}

InstrumentClass* saxophonesAndFakes(int code, Pherin::Context* context)
{
    if (code == 1)
        return new ZaviVuzClass(context, {&recordWithStamp, g_recorder});
    return makeFakeModel(code, context);
}

class SaxophoneRebuildTest : public ::testing::Test {
protected:
    std::mutex lock;
    FakeKitEngine engine;
    EngineMessageRecorder recorder;
    RecordingListener listener;
    std::unique_ptr<SoundBoxKit> kit;
    static constexpr int kSaxophones[2] = {0, 2};

    void SetUp() override
    {
        g_recorder = &recorder;
        g_engine = &engine;
        g_stamps.clear();
        recorder.lock = &lock;
        engine.lock = &lock;
        SoundBoxInstrument::setModelFactory(&saxophonesAndFakes);
        kit = std::make_unique<SoundBoxKit>();
        kit->setEngine(&engine);
        kit->startEngine(&listener, fakeContext(), nullptr, nullptr, nullptr, nullptr, 44100.0f, 64, &lock, false);
        kit->setSlotInstrument(0, 1, true);
        kit->setSlotInstrument(1, 2, true);
        kit->setSlotInstrument(2, 1, true);
    }
    void TearDown() override
    {
        kit.reset();
        SoundBoxInstrument::setModelFactory(nullptr);
        g_recorder = nullptr;
        g_engine = nullptr;
    }

    // Everything a player sets on a saxophone slot, different per slot.
    void playWith(int s)
    {
        const float d = 0.05f * static_cast<float>(s);
        auto set = [&](int pid, float v) { kit->setParameter(pid, v); };
        using K = InstrumentClass::ParameterKind;
        set(ParamId::kPitchBendQualityFirst + s, 0.0f); // pitch goes as pitch bend
        set(ParamId::kControllerKind, 1.0f); // breath controller, every slot
        set(ParamId::instrument(K::kAttack, s), 0.9f - d);
        set(ParamId::instrument(K::kPressure, s), 0.6f + d);
        set(ParamId::instrument(K::kPitch, s), 0.55f + d);
        set(ParamId::instrument(K::kTimbre, s), 0.3f + d);
        set(ParamId::instrument(K::kNoise, s), 0.2f + d);
        set(ParamId::instrument(K::kVibrato, s), 0.6f + d);
        set(ParamId::instrument(K::kVibratoFrequency, s), 0.7f - d);
        set(ParamId::instrument(K::kMutePosition, s), 0.3f + d);
        set(ParamId::kTransitionTimeFirst + s, 0.4f + d);
        set(ParamId::kReleaseTimeFirst + s, 0.2f + d);
        set(ParamId::kAttackEnvelopeFirst + s, s == 0 ? 2.0f : 3.0f);
        set(ParamId::kSquealsFirst + s, 1.0f);
        set(ParamId::kLowExpressivityFirst + s, 0.4f + d);
        set(ParamId::kHighExpressivityFirst + s, 0.7f - d);
        set(ParamId::kAutoSlideFirst + s, 1.0f);
        kit->selectSlot(s); // automations are edited on the current slot's page
        for (int k : {K::kPressure, K::kTimbre}) {
            Automatization& a = kit->slot(s).automation(k);
            a.m_enveloppe.addPoint(0.0f, 0.2f + d);
            a.m_enveloppe.addPoint(0.5f, 0.8f);
            a.m_enveloppe.addPoint(1.25f, 0.4f - d);
            const auto field = [&](int f) { return ParamId::kAutomationFirst + 36 * f + 4 * k + s; };
            set(field(1), 0.6f);      // amplitude
            set(field(2), 0.3f);      // delay
            set(field(3), 0.5f);      // speed
            set(field(4), 1.0f);      // loop
            set(field(0), 1.0f);      // on
        }
    }

    // The last value sent to each of a slot's controllers from message `from`
    // on, notes left out; only messages sent after every engine call so far
    // when `afterLastCall` is set.
    std::map<std::string, std::vector<double>> settingsOf(int s, std::size_t from, bool afterLastCall) const
    {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_t%02i", s + 1);
        std::map<std::string, std::vector<double>> out;
        for (std::size_t i = from; i < recorder.messages.size(); ++i) {
            const auto& m = recorder.messages[i];
            if (m.name.size() < 4 || m.name.compare(m.name.size() - 4, 4, suffix) != 0)
                continue;
            if (m.name.rfind("midi-note-", 0) == 0)
                continue;
            if (afterLastCall && g_stamps[i] != engine.calls.size())
                continue;
            out[m.name] = m.values;
        }
        return out;
    }
};

TEST_F(SaxophoneRebuildTest, EverySaxophoneSlotKeepsItsSettingsThroughEveryRebuild)
{
    const std::size_t start = recorder.messages.size();
    for (int s : kSaxophones)
        playWith(s);
    std::map<std::string, std::vector<double>> before[2];
    for (int i = 0; i < 2; ++i) {
        before[i] = settingsOf(kSaxophones[i], start, false);
        // What the state holds: breath mode, timbre, vibrato, time scales,
        // attack choice and both automations.
        for (const char* base : {"gamma-auto-gate", "continuous-pitch-update", "zeta", "vibrato-ampl", "vibrato-freq",
                                 "pressure-scaler-automation-attack-info-time-scale",
                                 "pressure-scaler-automation-release-info-time-scale", "transition-time-scaler",
                                 "transition-time-scaler-mode", "pressure-automation-attack-envelope-choice",
                                 "pressure-user-automation-envelope", "zeta-automation-envelope",
                                 "pressure-user-automation-info", "zeta-automation-gate", "gamma-mapping-extension-factor",
                                 "midi-pitch-bend", "growl-ampl", "reed-loss-scaler", "midi-expression-coarse"}) {
            char name[96];
            std::snprintf(name, sizeof name, "%s_t%02i", base, kSaxophones[i] + 1);
            EXPECT_EQ(before[i].count(name), 1u) << name;
        }
    }

    struct Event {
        const char* what;
        std::function<void()> run;
    };
    const Event events[] = {
        {"mouthpiece switch", [&] { kit->setParameter(ParamId::kMuteKindFirst + 0, 1.0f); }},
        {"mouthpiece back", [&] { kit->setParameter(ParamId::kMuteKindFirst + 0, 0.0f); }},
        {"mouthpiece of the other saxophone", [&] { kit->setParameter(ParamId::kMuteKindFirst + 2, 1.0f); }},
        {"rate change", [&] { kit->setSampleRate(48000.0f); }},
        {"instrument change in another slot", [&] { kit->setSlotInstrument(1, 0, true); }},
        {"another slot emptied and refilled", [&] { kit->setSlotInstrument(3, 5, true); }},
    };
    for (const auto& e : events) {
        const std::size_t from = recorder.messages.size();
        const std::size_t callsBefore = engine.calls.size();
        e.run();
        ASSERT_GT(engine.calls.size(), callsBefore) << e.what << ": no rebuild";
        for (int i = 0; i < 2; ++i) {
            const auto after = settingsOf(kSaxophones[i], from, true);
            for (const auto& [name, values] : before[i]) {
                const auto it = after.find(name);
                ASSERT_TRUE(it != after.end()) << e.what << ": " << name << " not sent again";
                EXPECT_EQ(it->second, values) << e.what << ": " << name;
            }
        }
        // Sent under the engine lock, so no block runs between the build
        // and the settings.
        for (std::size_t i = from; i < recorder.messages.size(); ++i) {
            if (g_stamps[i] == engine.calls.size()) {
                EXPECT_TRUE(recorder.messages[i].lockHeld) << e.what << ": " << recorder.messages[i].name;
            }
        }
    }
}

// A new saxophone slot meets a patch with its build values (the kit builds
// it before the voice is made): the patch then holds every setting the same
// rebuilt patch gets, the release and transition times and the transition-time
// mode among them, not only the preparation's time scales.
TEST_F(SaxophoneRebuildTest, ANewSaxophoneSlotSendsItsWholeStateAsARebuildDoes)
{
    const std::size_t made = recorder.messages.size();
    kit->setSlotInstrument(3, 1, true);
    const auto fresh = settingsOf(3, made, false);
    for (const char* name : {"pressure-scaler-automation-release-info-time-scale_t04", "transition-time-scaler_t04",
                             "transition-time-scaler-mode_t04"})
        EXPECT_EQ(fresh.count(name), 1u) << name;
    const std::size_t from = recorder.messages.size();
    kit->setSlotInstrument(1, 0, true); // a rebuild
    // Every setting the new slot sent, a rebuild sends the same.
    const auto rebuilt = settingsOf(3, from, true);
    for (const auto& [name, values] : fresh) {
        const auto it = rebuilt.find(name);
        ASSERT_TRUE(it != rebuilt.end()) << name;
        EXPECT_EQ(it->second, values) << name;
    }
    const auto release = fresh.find("pressure-scaler-automation-release-info-time-scale_t04");
    ASSERT_TRUE(release != fresh.end());
    EXPECT_EQ(release->second, std::vector<double>{static_cast<double>(0.35f)});
    const auto transition = fresh.find("transition-time-scaler_t04");
    ASSERT_TRUE(transition != fresh.end());
    EXPECT_EQ(transition->second, std::vector<double>{static_cast<double>(0.1f * 20.0f + 1.0f)});
}

TEST_F(SaxophoneRebuildTest, TheResendStartsWithThePreparationMessages)
{
    playWith(0);
    const std::size_t from = recorder.messages.size();
    kit->setSlotInstrument(1, 0, true);
    std::vector<std::string> first;
    for (std::size_t i = from; i < recorder.messages.size() && first.size() < 10; ++i)
        if (recorder.messages[i].name.find("_t01") != std::string::npos)
            first.push_back(recorder.messages[i].name);
    const std::vector<std::string> want = {
        "pressure-scaler-automation-attack-info-time-scale_t01", "pressure-scaler-automation-release-info-time-scale_t01",
        "zeta-automation-gate_t01", "pressure-automation-gate_t01", "noise-automation-gate_t01",
        "pitch-automation-gate_t01", "vibrato-automation-gate_t01", "vibrato-ampl-automation-gate_t01",
        "vibrato-freq-automation-gate_t01", "vibrato-noisiness_t01"};
    EXPECT_EQ(first, want);
}

} // namespace

// A sound saved on the other mouthpiece plays that mouthpiece's patch as soon
// as it is loaded into a saxophone slot (the kit rebuilds, and the slot sends
// its settings to the new patch); a sound on the mouthpiece the slot already
// plays rebuilds nothing.
TEST_F(SaxophoneRebuildTest, ASoundOnTheOtherMouthpieceRebuildsThePatch)
{
    playWith(0);
    const auto soundOf = [&](float mouthpiece) {
        kit->setParameter(ParamId::kMuteKindFirst + 0, mouthpiece);
        std::vector<char> bytes(1 << 16);
        const int32_t size = kit->slot(0).writeChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_GT(size, 0);
        bytes.resize(static_cast<std::size_t>(std::max(size, 0)));
        return bytes;
    };
    const std::vector<char> jazz = soundOf(1.0f), classic = soundOf(0.0f);
    const auto built = [&](const std::string& call) {
        return std::find(engine.calls.begin(), engine.calls.end(), call) != engine.calls.end();
    };
    struct Load {
        const char* what;
        const std::vector<char>* sound;
        const char* patch; // the slot's build call, none for no rebuild
    };
    const Load loads[] = {{"jazz sound on the classic mouthpiece", &jazz, "exciter0+"},
                          {"jazz sound again", &jazz, nullptr},
                          {"classic sound on the jazz mouthpiece", &classic, "patch0+"},
                          {"classic sound again", &classic, nullptr}};
    for (const Load& l : loads) {
        engine.calls.clear();
        const std::size_t from = recorder.messages.size();
        kit->loadSoundPreset(l.what, 0, l.sound->data(), static_cast<int32_t>(l.sound->size()));
        if (l.patch == nullptr) {
            EXPECT_FALSE(built("patch0+") || built("exciter0+")) << l.what;
            continue;
        }
        EXPECT_TRUE(built(l.patch)) << l.what;
        EXPECT_FALSE(settingsOf(0, from, true).empty()) << l.what << ": the settings reach the new patch";
    }
}
