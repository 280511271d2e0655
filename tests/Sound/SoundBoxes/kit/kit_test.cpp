#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "FakeKitEngine.h"
#include "FakeLibrary.h"
#include "FakeModel.h"
#include "Sound/GuiListener.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "TestChunk.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/TempDataFolder.h"

using namespace OMVELA;
using namespace OMVELA::test;
using Calls = std::vector<std::string>;

namespace {

class KitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoundBoxInstrument::setModelFactory(&makeFakeModel);
        engine.lock = &lock;
        kit = std::make_unique<SoundBoxKit>();
        kit->setEngine(&engine);
    }
    void TearDown() override
    {
        kit.reset();
        SoundBoxInstrument::setModelFactory(nullptr);
        EXPECT_EQ(FakeModel::alive().load(), 0);
    }

    // Without effect sections the slots render silence, and the kit goes idle
    // as soon as no note sounds (a room that is switched off keeps it active).
    void start(int block = 64, bool withSections = true)
    {
        kit->startEngine(&listener, fakeContext(), nullptr, nullptr, nullptr, nullptr, 44100.0f, block, &lock, false);
        if (!withSections) {
            engine.calls.clear();
            return;
        }
        SoundBoxEffects* lent[4];
        for (int s = 0; s < 4; ++s) {
            sections[s].prepare(64, 44100.0f);
            lent[s] = &sections[s];
        }
        kit->attachEffectSections(lent);
        engine.calls.clear();
    }

    FakeModel* model(int slot) { return static_cast<FakeModel*>(kit->slot(slot).activeModel()); }

    // Renders `blocks` calls of 64 samples; returns the peak of the left channel.
    float render(int blocks, int hostBlock = 64)
    {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            float* out[2] = {left, right};
            kit->synthesizeBlock(out, 64, 120.0f, hostBlock);
            for (int i = 0; i < 64; ++i) {
                EXPECT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
                peak = std::max(peak, std::fabs(left[i]));
            }
        }
        return peak;
    }

    int engineBlocks() const
    {
        int n = 0;
        for (auto& c : engine.calls)
            if (c.rfind("synth", 0) == 0)
                ++n;
        return n;
    }

    std::mutex lock;
    FakeKitEngine engine;
    CapturingReporter reporter;
    RecordingListener listener;
    SoundBoxEffects sections[4];
    std::unique_ptr<SoundBoxKit> kit;
    float left[64] = {};
    float right[64] = {};
};

const Calls kSettings = {"clear+", "precision+", "bits16+", "getRate-", "setRate44100+", "printer+"};

Calls settingsThen(std::initializer_list<std::string> rest)
{
    Calls c = kSettings;
    c.insert(c.end(), rest);
    return c;
}

} // namespace

// ---------------------------------------------------------------- engine set-up

TEST_F(KitTest, InstrumentChangesRebuildTheEngineScriptWhileAnEngineSlotIsActive)
{
    start();
    kit->setSlotInstrument(0, 1, true);
    EXPECT_EQ(engine.calls, settingsThen({"patch0+", "multi+"}));

    engine.calls.clear();
    kit->setParameter(111, 1.0f); // the saxophone's other mouthpiece: two-part patch
    EXPECT_EQ(engine.calls, settingsThen({"exciter0+", "resonator0+", "errorCode+", "multi+"}));

    engine.calls.clear();
    kit->setSlotInstrument(2, 0, true);
    EXPECT_EQ(engine.calls, settingsThen({"exciter0+", "resonator0+", "errorCode+", "multi+"}));

    engine.calls.clear();
    kit->setSlotInstrument(0, -1, true); // emptying a slot builds nothing
    kit->setSlotInstrument(1, 2, true);  // and no engine slot is left
    EXPECT_TRUE(engine.calls.empty());

    kit->setSlotInstrument(3, 6, true);
    kit->setSlotMuted(true, 3);
    engine.calls.clear();
    kit->setSlotInstrument(1, 0, true); // the only engine slot is muted
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_TRUE(reporter.messages.empty());
}

TEST_F(KitTest, AFailedEngineStartStillSetsTheSlotsUp)
{
    engine.failing = {"initialize"};
    start();
    EXPECT_EQ(reporter.messages, (Calls{"Pherin Error: initialisation of Pherin failed"}));
    kit->setSlotInstrument(0, 0, true);
    kit->setSlotInstrument(1, 1, true);
    render(1);
    kit->noteOn(60, 100, 1);
    const float peak = render(4, 100);
    EXPECT_GT(peak, 0.0f);  // the trumpet plays
    EXPECT_EQ(engineBlocks(), 0); // nothing asks a missing engine
    EXPECT_EQ(kit->engineLink().context(), nullptr);
}

// ---------------------------------------------------------------- block synthesis

TEST_F(KitTest, EngineBlocksFollowTheHostBlockForAnyLength)
{
    struct Case { int host; int calls; int frames; };
    // 20 requests of 64 samples = 1280 samples.
    const Case cases[] = {{1, 20, 64}, {17, 20, 64}, {64, 20, 64}, {100, 13, 100}, {256, 5, 256}, {1000, 2, 1000}};
    for (const auto& c : cases) {
        kit = std::make_unique<SoundBoxKit>();
        kit->setEngine(&engine);
        start(c.host, false);
        kit->setSlotInstrument(0, 1, true);
        render(1, c.host);
        engine.calls.clear();
        engine.synthesisValue = 0.25f;
        kit->noteOn(60, 100, 1);
        render(20, c.host);
        EXPECT_EQ(engineBlocks(), c.calls) << c.host;
        for (auto& call : engine.calls)
            EXPECT_EQ(call, "synth" + std::to_string(c.frames) + "+") << c.host;
    }
}

// A block computed in steps (begun, its engine samples in parts as host
// blocks shorter than it come, finished) is the block made at once: the
// same samples out, engine calls of exactly the parts and of the rest at the
// finish (nothing of the next block computed ahead of its start), and none
// for a kit at rest.
TEST_F(KitTest, ABlockInStepsIsTheBlockMadeAtOnce)
{
    struct Case {
        std::vector<int> parts; // advanceBlock's frames before the finish
        Calls engineCalls;      // of one block after the first
    };
    const Case cases[] = {{{}, {"synth64+"}},
                          {{32, 32}, {"synth32+", "synth32+"}},
                          {{48, 48}, {"synth48+", "synth16+"}},
                          {{16, 16}, {"synth16+", "synth16+", "synth32+"}},
                          {{1, 62, 5}, {"synth1+", "synth62+", "synth1+"}},
                          {{100}, {"synth64+"}}};
    for (const auto& c : cases) {
        std::vector<float> whole, stepped;
        for (const bool steps : {false, true}) {
            kit = std::make_unique<SoundBoxKit>();
            kit->setEngine(&engine);
            engine.synthesisRamp = true;
            engine.synthesized = 0;
            start(32);
            kit->setSlotInstrument(0, 1, true);
            kit->setSlotInstrument(2, 1, true);
            std::vector<float>& out = steps ? stepped : whole;
            for (int block = 0; block < 6; ++block) {
                if (block == 1) {
                    kit->noteOn(60, 100, 1);
                    engine.calls.clear();
                }
                float* channels[2] = {left, right};
                if (steps) {
                    kit->beginBlock(64, 120.0f, 32);
                    for (int f : c.parts)
                        kit->advanceBlock(f);
                    kit->finishBlock(channels);
                } else {
                    kit->synthesizeBlock(channels, 64, 120.0f, 32);
                }
                if (block == 1 && steps) {
                    Calls synths;
                    for (const auto& call : engine.calls)
                        if (call.rfind("synth", 0) == 0)
                            synths.push_back(call);
                    EXPECT_EQ(synths, c.engineCalls) << c.parts.size();
                }
                out.insert(out.end(), left, left + 64);
                out.insert(out.end(), right, right + 64);
            }
        }
        EXPECT_EQ(stepped, whole) << c.parts.size();
        float loudest = 0.0f;
        for (float x : whole)
            loudest = std::max(loudest, std::fabs(x));
        EXPECT_GT(loudest, 0.0f); // the engine slots sounded
    }
    // Idle (no note, no effect section that rings): no engine call, and
    // advancing a block computes nothing.
    kit = std::make_unique<SoundBoxKit>();
    kit->setEngine(&engine);
    start(32, false);
    kit->setSlotInstrument(0, 1, true);
    engine.calls.clear();
    float* channels[2] = {left, right};
    kit->beginBlock(64, 120.0f, 32);
    EXPECT_EQ(kit->advanceBlock(32), 0);
    kit->finishBlock(channels);
    EXPECT_EQ(engineBlocks(), 0);
    EXPECT_FALSE(kit->isBlockOpen());
}

// An engine slot that holds no note and whose engine output has stayed
// under -90 dBFS for half a second rests in the engine (while the kit plays
// on: here another slot holds a note); its next note wakes it in the engine
// call that computes the note, and a new set-up leaves every voice awake.
// A note held, or output above the rest level, starts the half second
// again; a voice the engine cannot rest stays awake, and one of a model
// without voices of their own is not asked to rest.
TEST_F(KitTest, AQuietEngineSlotRestsUntilItsNextNote)
{
    start();
    kit->setSlotInstrument(0, 1, true);
    kit->setSlotInstrument(1, 1, true);
    kit->setParameter(531, 1.0f); // slot 0 plays MIDI channel 1
    kit->setParameter(532, 2.0f); // slot 1 channel 2
    render(1);
    auto count = [&](const std::string& name) {
        int n = 0;
        for (const auto& c : engine.calls)
            n += c == name;
        return n;
    };
    const int halfSecond = static_cast<int>(std::ceil(0.5 * 44100.0 / 64.0));
    engine.synthesisValue = 0.01f; // sounding
    kit->noteOn(50, 100, 2);       // slot 1 plays throughout
    kit->noteOn(60, 100, 1);
    engine.calls.clear();
    render(halfSecond + 10);
    EXPECT_EQ(count("rest0+"), 0); // a note held
    kit->noteOff(60, 1);
    render(halfSecond + 10);
    EXPECT_EQ(count("rest0+"), 0); // still sounding (a tail above the rest level)
    engine.synthesisValue = 3e-5f; // under -90 dBFS
    render(halfSecond - 2);
    EXPECT_EQ(count("rest0+"), 0);
    render(4);
    EXPECT_EQ(count("rest0+"), 1);
    EXPECT_EQ(count("rest1+"), 0); // slot 1 holds its note
    EXPECT_TRUE(kit->engineLink().resting(0));
    render(20);
    EXPECT_EQ(count("rest0+"), 1); // asked once
    // A note wakes the slot it plays on, before the engine computes it.
    engine.calls.clear();
    kit->noteOn(62, 100, 1);
    render(1);
    ASSERT_GE(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[0], "wake0+");
    EXPECT_EQ(engine.calls[1].rfind("synth", 0), 0u);
    EXPECT_FALSE(kit->engineLink().resting(0));
    kit->noteOff(62, 1);
    engine.restResult = -1;
    render(halfSecond + 10);
    EXPECT_FALSE(kit->engineLink().resting(0));
    engine.restResult = 0;
    render(halfSecond + 10);
    EXPECT_TRUE(kit->engineLink().resting(0));
    // A set-up: every voice awake.
    kit->setSlotInstrument(2, 1, true);
    EXPECT_FALSE(kit->engineLink().resting(0));
    render(1);
    EXPECT_FALSE(kit->engineLink().resting(0));
    // A model whose voices cannot rest (unsplit) is never asked to.
    engine.voicesCanRest = false;
    kit->setSlotInstrument(3, 1, true);
    engine.calls.clear();
    render(2 * halfSecond + 10);
    EXPECT_EQ(count("rest0+"), 0);
    EXPECT_FALSE(kit->engineLink().resting(0));
}

// A slot set to none rests its voice at the next engine call, without a
// new set-up (the other voices play on); a code again builds the patches
// anew, every voice awake.
TEST_F(KitTest, ASlotSetToNoneRestsItsVoiceWithoutASetUp)
{
    start();
    kit->setSlotInstrument(0, 1, true);
    kit->setSlotInstrument(1, 1, true);
    engine.synthesisValue = 0.01f;
    kit->noteOn(60, 100, 1);
    render(2);
    engine.calls.clear();
    kit->setSlotInstrument(1, -1, true);
    EXPECT_TRUE(engine.calls.empty()); // no set-up
    kit->noteOn(62, 100, 1);
    render(1);
    ASSERT_GE(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[0], "rest1+");
    EXPECT_EQ(engine.calls[1].rfind("synth", 0), 0u);
    EXPECT_TRUE(kit->engineLink().resting(1));
    kit->setSlotInstrument(1, 1, true);
    EXPECT_FALSE(kit->engineLink().resting(1));
}

TEST_F(KitTest, AnIdleKitWithACarryLeftMakesNoEngineCallAndStaysInBounds)
{
    start(100, false);
    kit->setSlotInstrument(0, 1, true);
    engine.calls.clear();
    kit->noteOn(60, 100, 1);
    render(1, 100); // carry 36
    kit->noteOff(60, 1);
    EXPECT_EQ(render(5, 100), 0.0f);
    EXPECT_EQ(engineBlocks(), 1);
    kit->noteOn(62, 100, 1);
    render(3, 100);
    EXPECT_EQ(engineBlocks(), 3);
}

TEST_F(KitTest, AFailedEngineBlockIsSilentAndReportedOnceOnTheMessageThread)
{
    start();
    kit->setSlotInstrument(0, 1, true);
    render(1);
    engine.synthesisValue = 0.25f;
    engine.synthesisResult = -1;
    kit->noteOn(60, 100, 1);
    render(3);
    EXPECT_TRUE(reporter.messages.empty());
    kit->releaseReplacedInstruments();
    kit->releaseReplacedInstruments();
    EXPECT_EQ(reporter.messages.size(), 1u);
    EXPECT_EQ(engine.clearedContexts.size(), 3u);
    engine.synthesisResult = 0;
    EXPECT_GT(render(3), 0.0f); // the next blocks sound again
}

TEST_F(KitTest, FullScaleEngineSamplesAreDropped)
{
    start();
    kit->setSlotInstrument(0, 1, true);
    render(1);
    kit->noteOn(60, 100, 1);
    struct Case { float value; bool passes; };
    for (const Case c : {Case{1.0f, false}, Case{-1.0f, false}, Case{3.0f, false}, Case{0.999f, true}, Case{-0.5f, true}}) {
        engine.synthesisValue = c.value;
        render(6);
        EXPECT_EQ(render(2) > 1e-3f, c.passes) << c.value;
    }
}

TEST_F(KitTest, MixGainsByInstrumentAndMutedSlotsAreLeftOut)
{
    auto steadyPeak = [&](int code, bool muted) {
        kit = std::make_unique<SoundBoxKit>();
        kit->setEngine(&engine);
        start();
        kit->setSlotInstrument(0, code, true);
        kit->setSlotMuted(muted, 0);
        model(0)->level = 0.001f; // the trumpet's mix stays under the output's peak limiter
        render(1);
        kit->noteOn(60, 100, 1);
        render(20);
        const float peak = render(1);
        EXPECT_TRUE(kit->slot(0).isNoteHeld());
        return peak;
    };
    const float trumpet = steadyPeak(0, false);
    const float trombone = steadyPeak(2, false);
    ASSERT_GT(trombone, 0.0f);
    EXPECT_NEAR(trumpet / trombone, 16.0f, 0.01f);
    EXPECT_EQ(steadyPeak(0, true), 0.0f);
}

// ---------------------------------------------------------------- notes

TEST_F(KitTest, NoteRouting)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    kit->noteOn(60, 100, 1);
    EXPECT_EQ(model(0)->log, (Calls{"on 60 100"})); // one slot: straight through
    kit->noteOff(60, 1);

    kit->setSlotInstrument(1, 2, true);
    kit->setParameter(521, 60); // split note
    model(0)->log.clear();
    model(1)->log.clear();
    kit->noteOn(60, 100, 1);   // the split note itself belongs to no zone
    EXPECT_TRUE(model(0)->log.empty());
    EXPECT_TRUE(model(1)->log.empty());

    kit->noteOn(64, 90, 1);    // C then E, release E: C sounds again
    kit->noteOn(67, 90, 1);
    kit->noteOff(67, 1);
    EXPECT_EQ(model(1)->sounding, 64);
    kit->noteOff(64, 1);
    EXPECT_EQ(model(1)->sounding, -1);
}

TEST_F(KitTest, NotesArrivingWhileBusyAreDropped)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    struct HoldBusy : GuiListener {
        SoundBoxKit* kit = nullptr;
        bool sawBusy = false;
        void playPositionChanged(double) override {}
        void soundChanged() override {}
        void updateKeyboardRange() override {}
        void stateReloaded() override
        {
            sawBusy = kit->isBusy();
            kit->noteOn(61, 100, 1);
        }
        void presetListChanged() override {}
        void setParameter(std::int32_t, float) override {}
        bool usesBreathController() override { return false; }
        void parameterChanged(std::int32_t, float) override {}
    } busyListener;
    busyListener.kit = kit.get();
    kit->startEngine(&busyListener, fakeContext(), nullptr, nullptr, nullptr, nullptr, 44100.0f, 64, &lock, false);
    std::vector<char> state = kit->toBytes();
    kit->loadKitPreset("id", "name", state.data(), static_cast<int32_t>(state.size()), nullptr, nullptr);
    EXPECT_TRUE(busyListener.sawBusy);
    EXPECT_TRUE(model(0)->log.empty() || model(0)->log.back() != "on 61 100");
    EXPECT_FALSE(kit->isBusy());
}

// ---------------------------------------------------------------- state

TEST_F(KitTest, StateRoundTrip)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    kit->setSlotInstrument(1, 1, true);
    kit->setSlotInstrument(3, 2, true);
    kit->setKitName("Brass");
    kit->setParameter(36, 0.2f);
    kit->setParameter(119, 3.0f);
    kit->setParameter(535, 1.0f);
    std::vector<char> state = kit->toBytes();

    SoundBoxKit other;
    other.setEngine(&engine);
    other.startEngine(&listener, fakeContext(), nullptr, nullptr, nullptr, nullptr, 44100.0f, 64, &lock, false);
    other.readChunk(state.data(), static_cast<int32_t>(state.size()));
    EXPECT_EQ(other.getKitName(), "Brass");
    EXPECT_EQ(other.getSlotCode(0), 0);
    EXPECT_EQ(other.getSlotCode(1), 1);
    EXPECT_EQ(other.getSlotCode(2), -1);
    EXPECT_EQ(other.getSlotCode(3), 2);
    EXPECT_FLOAT_EQ(other.getMasterVolumeTarget(), 0.66f);
    EXPECT_EQ(other.getMasterEqType(), 3);
    EXPECT_EQ(other.harmoniser().m_voice_settings[0].m_octave, 1);
    EXPECT_TRUE(other.isIdle());
}

TEST_F(KitTest, OutOfRangeValuesInAStateAreRefusedOrIgnored)
{
    start();
    kit->setSlotInstrument(0, 2, true);
    kit->setParameter(119, 2.0f);

    auto stateWithCodes = [](std::vector<int> codes, int eqType) {
        std::vector<TestChunk> slots(codes.size());
        std::vector<Serializable*> elements;
        for (size_t i = 0; i < codes.size(); ++i) {
            slots[i].text("m_instrument_name", "x").integer("m_current_instrument_id", codes[i]);
            elements.push_back(&slots[i]);
        }
        TestChunk top;
        top.text("m_sound_box_kit_name", "loaded").objects("m_sound_box_instrument", elements)
            .integer("m_master_eq_type", eqType);
        return top.toBytes();
    };

    struct Case { std::vector<int> codes; bool refused; };
    const Case cases[] = {
        {{0, 1, 2, -1}, false}, {{3, 4, 5, 6}, false},
        {{0, 7, 2, -1}, true}, {{-2, 0, 0, 0}, true}, {{0, 0, 0, 1000000}, true},
        {{0, 1, 2}, true}, {{0, 1, 2, -1, 0}, true},
    };
    for (const auto& c : cases) {
        std::vector<char> state = stateWithCodes(c.codes, 2);
        if (c.refused) {
            EXPECT_THROW(kit->loadKitPreset("k", "n", state.data(), static_cast<int32_t>(state.size()), nullptr, nullptr),
                         ChunkException);
        } else {
            kit->loadKitPreset("k", "n", state.data(), static_cast<int32_t>(state.size()), nullptr, nullptr);
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ(kit->getSlotCode(s), c.codes[static_cast<size_t>(s)]);
        }
        // Never left busy or mid-read: notes play and the state saves.
        EXPECT_FALSE(kit->isBusy());
        EXPECT_TRUE(kit->isIdle());
        EXPECT_NO_THROW(kit->toBytes());
    }
    for (int eq : {-1, 15, 99}) {
        std::vector<char> state = stateWithCodes({0, -1, -1, -1}, eq);
        kit->loadKitPreset("k", "n", state.data(), static_cast<int32_t>(state.size()), nullptr, nullptr);
        EXPECT_EQ(kit->getMasterEqType(), 2) << eq;
    }
}

TEST_F(KitTest, AFailingPresetLoadLeavesTheKitUsable)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    // Texts stored as numbers: the reader refuses them.
    std::vector<char> kitState = TestChunk().integer("m_sound_box_kit_name", 0x41414141).toBytes();
    std::vector<char> sound = TestChunk().integer("m_instrument_name", 0x41414141).toBytes();
    std::vector<char> harmony = TestChunk().integer("m_harmony_name", 0x41414141).toBytes();
    auto size = [](const std::vector<char>& v) { return static_cast<int32_t>(v.size()); };
    kit->setKitPresetId("before");
    kit->harmoniser().m_harmony_name = "Before";
    EXPECT_THROW(kit->loadKitPreset("k", "n", kitState.data(), size(kitState), nullptr, nullptr), ChunkException);
    EXPECT_THROW(kit->loadSoundPreset("s", 0, sound.data(), size(sound)), ChunkException);
    EXPECT_THROW(kit->loadHarmonizationPreset("h", harmony.data(), size(harmony)), ChunkException);
    // Nothing of the failed presets was taken: the ids and the harmonisation stay.
    EXPECT_EQ(kit->getKitPresetId(), "before");
    EXPECT_EQ(kit->getSoundPresetId(0), "");
    EXPECT_EQ(kit->getHarmonisationPresetId(), "");
    EXPECT_EQ(kit->harmoniser().getName(), "Before");
    EXPECT_FALSE(kit->isBusy());
    EXPECT_TRUE(kit->isIdle());
    EXPECT_TRUE(kit->slot(0).isIdle());
    EXPECT_TRUE(kit->harmoniser().isIdle());
    EXPECT_NO_THROW(kit->toBytes());
    kit->noteOn(60, 100, 1);
    ASSERT_NE(model(0), nullptr);
    EXPECT_EQ(model(0)->sounding, 60);
}

// The message thread changes the instrument of a slot over and over while the
// audio thread plays and renders it: no model is freed under the renderer
// (checked under the address sanitizer) and none is leaked.
TEST_F(KitTest, InstrumentChangesWhileRenderingAreSafe)
{
    start(100);
    kit->setSlotInstrument(0, 0, true);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float l[64], r[64];
        float* out[2] = {l, r};
        int i = 0;
        while (!stop.load()) {
            if (i % 3 == 0)
                kit->noteOn(60 + i % 5, 100, 1);
            kit->synthesizeBlock(out, 64, 120.0f, 100);
            if (i % 3 == 2)
                kit->noteOff(60 + (i - 2) % 5, 1);
            ++i;
        }
    });
    const int codes[] = {0, 2, -1, 1, 2, 0};
    for (int i = 0; i < 300; ++i) {
        kit->setSlotInstrument(0, codes[i % 6], true);
        if (i % 4 == 0)
            kit->releaseReplacedInstruments();
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    kit->releaseReplacedInstruments();
}

// A kit saved without its slots keeps its slot codes and fills each occupied
// slot from the sound library; then it reads its harmonisation preset.
TEST_F(KitTest, AKitWithoutSlotsLoadsItsSoundsFromTheLibrary)
{
    FakeLibrary sounds, harmonies;
    kit->startEngine(&listener, fakeContext(), &sounds, nullptr, &harmonies, nullptr, 44100.0f, 64, &lock, false);
    kit->setSlotInstrument(0, 0, true);
    kit->setSlotInstrument(1, 2, true);

    TestChunk bright;
    bright.text("m_instrument_name", "Bright").integer("m_current_instrument_id", 0);
    std::vector<char> sound = bright.toBytes();
    sounds.writePresetData("s0", sound.data(), static_cast<int32_t>(sound.size()));
    CHarmoSettings close;
    close.m_harmony_name = "Close";
    close.m_global_settings.m_split_note = 50;
    std::vector<char> harmony = close.toBytes();
    harmonies.writePresetData("h1", harmony.data(), static_cast<int32_t>(harmony.size()));

    std::vector<char> state = TestChunk()
                                  .text("m_sound_box_kit_name", "from sounds")
                                  .texts("m_current_instrument_preset_unic_id", {"s0", "gone", "", ""})
                                  .text("m_current_harmonization_preset_unic_id", "h1")
                                  .toBytes();
    kit->readChunk(state.data(), static_cast<int32_t>(state.size()));
    EXPECT_EQ(kit->getSlotCode(0), 0);
    EXPECT_EQ(kit->getSlotCode(1), 2);
    EXPECT_EQ(kit->slot(0).copyInstrumentName(), "Bright");
    EXPECT_EQ(kit->getSoundPresetId(1), "gone");
    EXPECT_EQ(kit->harmoniser().getName(), "Close");
    EXPECT_EQ(kit->harmoniser().m_global_settings.m_split_note, 50);
    EXPECT_FALSE(kit->isBusy());
}

// The presets such a kit reads may be damaged: a harmonisation of fewer than
// four voices, a harmonisation or sound cut short. The reading goes on, the
// slot or the harmoniser keeps what it had, and each failure is reported.
TEST_F(KitTest, DamagedPresetsOfAKitWithoutSlotsAreReportedAndKept)
{
    CHarmoVoiceSettings voice;
    CHarmoSettings open;
    open.m_harmony_name = "Open";
    const std::vector<char> whole = open.toBytes();
    const std::vector<char> threeVoices =
        TestChunk().text("m_harmony_name", "Three").objects("voice_settings", {&voice, &voice, &voice}).toBytes();
    TestChunk bright;
    bright.text("m_instrument_name", "Bright").integer("m_current_instrument_id", 0);
    const std::vector<char> sound = bright.toBytes();
    const struct {
        const char* what;
        std::vector<char> harmony, sound;
        const char* message;
    } cases[] = {
        {"three voices", threeVoices, sound, "harmonisation holds fewer than four voices"},
        {"harmonisation cut short", std::vector<char>(whole.begin(), whole.end() - 3), sound, "cut short"},
        {"sound cut short", whole, std::vector<char>(sound.begin(), sound.end() - 1), "cut short"},
    };
    for (const auto& c : cases) {
        FakeLibrary sounds, harmonies;
        kit = std::make_unique<SoundBoxKit>();
        kit->setEngine(&engine);
        kit->startEngine(&listener, fakeContext(), &sounds, nullptr, &harmonies, nullptr, 44100.0f, 64, &lock, false);
        kit->setSlotInstrument(0, 0, true);
        kit->harmoniser().m_harmony_name = "Before";
        kit->slot(0).setInstrumentName("Before");
        sounds.writePresetData("s0", c.sound.data(), static_cast<int32_t>(c.sound.size()));
        harmonies.writePresetData("h1", c.harmony.data(), static_cast<int32_t>(c.harmony.size()));
        const std::vector<char> state = TestChunk()
                                            .texts("m_current_instrument_preset_unic_id", {"s0", "", "", ""})
                                            .text("m_current_harmonization_preset_unic_id", "h1")
                                            .toBytes();
        reporter.messages.clear();
        ASSERT_NO_THROW(kit->readChunk(state.data(), static_cast<int32_t>(state.size()))) << c.what;
        ASSERT_EQ(reporter.messages.size(), 1u) << c.what;
        EXPECT_NE(reporter.messages[0].find(c.message), std::string::npos) << c.what << ": " << reporter.messages[0];
        const bool soundDamaged = c.sound.size() != sound.size();
        EXPECT_EQ(kit->harmoniser().getName(), soundDamaged ? "Open" : "Before") << c.what;
        EXPECT_EQ(kit->slot(0).copyInstrumentName(), soundDamaged ? "Before" : "Bright") << c.what;
        EXPECT_TRUE(kit->isIdle() && kit->harmoniser().isIdle() && !kit->isBusy()) << c.what;
    }
}

TEST_F(KitTest, FillsTheEditorMirror)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    kit->setSlotInstrument(2, 2, true);
    kit->setSlotMuted(true, 2);
    kit->setKitName("Section");
    kit->setKitPresetId("kit-7");
    kit->setParameter(36, 0.4f);
    kit->setParameter(521, 58.0f);
    kit->setParameter(537, -1.0f);        // slot 2 octave
    kit->setParameter(8 + 2, 0.3f);       // slot 2 timbre (kind 2 is pitch: id 4k + s)
    kit->setParameter(685, 2.0f);                  // automation ids go to the current slot
    kit->setParameter(208 + 36 + 4 * 3 + 2, 0.6f); // amplitude of automation 3
    kit->harmoniser().setName("Low brass");
    kit->setParameter(107, 3.0f);         // slot 1 has a section but no instrument
    GuiState state;
    kit->fillGuiState(state);
    EXPECT_EQ(state.kitName, "Section");
    EXPECT_EQ(state.currentKitPresetId, "kit-7");
    EXPECT_EQ(state.harmonizationName, "Low brass");
    EXPECT_EQ(state.occupiedSlots, 2);
    EXPECT_FLOAT_EQ(state.masterVolume, 0.4f);
    EXPECT_EQ(state.harmony.splitNote, 58);
    EXPECT_EQ(state.harmony.voices[2].octave, -1);
    EXPECT_EQ(state.slots[0].instrumentType, 0);
    EXPECT_EQ(state.slots[1].instrumentType, -1);
    EXPECT_EQ(state.slots[1].effectInstances, 0);
    EXPECT_EQ(state.slots[2].effectInstances, 1);
    EXPECT_TRUE(state.slots[2].mute);
    EXPECT_FLOAT_EQ(state.slots[2].parameter(ParamId::kPitch), kit->getSlotParameter(2, 10));
    EXPECT_FLOAT_EQ(state.slots[2].automation[3].amplitude, 0.6f);
    EXPECT_EQ(state.slots[2].instrumentName, kit->slot(2).copyInstrumentName());
    EXPECT_EQ(state.currentSlot, 2);
}

TEST_F(KitTest, SlotSelectionAndParameterOwnership)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    kit->setSlotInstrument(2, 2, true);
    listener.changes.clear();
    kit->setParameter(685, 1.0f); // empty slot: nothing
    kit->setParameter(685, 0.0f); // already current: nothing
    kit->setParameter(685, 7.0f); // no such slot
    EXPECT_EQ(kit->getCurrentSlot(), 0);
    EXPECT_TRUE(listener.changes.empty());
    kit->setParameter(685, 2.0f);
    EXPECT_EQ(kit->getCurrentSlot(), 2);
    EXPECT_EQ(listener.changes, (std::vector<std::pair<int, float>>{{685, 2.0f}, {502, 2.0f}}));

    for (int id = 504; id <= 510; ++id)
        EXPECT_EQ(kit->getCurrentSlotParameter(id), 0.0f) << id;

    struct Case { int id; int slot; };
    const Case cases[] = {{0, 0}, {35, 3}, {36, -1}, {38, 2}, {41, 0}, {46, 1}, {81, -1}, {85, 0},
                          {107, 1}, {110, -1}, {114, 3}, {119, -1}, {121, 1}, {160, -1}, {300, 2},
                          {424, -1}, {430, 2}, {503, 3}, {504, -1}, {526, 3}, {550, 3}, {551, -1},
                          {552, 2}, {617, -1}, {620, 2}, {649, -1}, {672, -1}, {683, 2}, {684, -1}, {721, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(kit->slotOfParameter(c.id), c.slot) << c.id;
}

TEST_F(KitTest, HarmoniserNoteRanges)
{
    start();
    kit->setSlotInstrument(0, 0, true); // trumpet 52..91
    kit->setSlotInstrument(1, 2, true); // trombone 48..84
    kit->setParameter(521, 30.0f);
    kit->setParameter(527, 0.0f);       // slot 0 in the low zone: 4..43
    const auto& v0 = kit->harmoniser().m_voice_settings[0];
    EXPECT_EQ(v0.m_lowest_note, 4);
    EXPECT_EQ(v0.m_highest_note, 43);
    kit->setParameter(521, 2.0f);       // split below the shifted lowest note: (0, 0)
    EXPECT_EQ(v0.m_lowest_note, 0);
    EXPECT_EQ(v0.m_highest_note, 0);
    kit->setParameter(528, 2.0f);       // slot 1 above its range: capped at 127
    const auto& v1 = kit->harmoniser().m_voice_settings[1];
    EXPECT_EQ(v1.m_lowest_note, 96);
    EXPECT_EQ(v1.m_highest_note, 127);
}

TEST_F(KitTest, KitPresetsEndOnSlotZeroAndHarmonisationCanBeLeftOut)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    kit->setSlotInstrument(1, 2, true);
    kit->setParameter(685, 1.0f);
    kit->harmoniser().setName("kept");
    std::vector<char> withHarmony = kit->toBytes();

    SoundBoxKit riffKit; // a kit that leaves the harmonisation out
    riffKit.setEngine(&engine);
    riffKit.startEngine(&listener, fakeContext(), nullptr, nullptr, nullptr, nullptr, 44100.0f, 64, &lock, true);
    riffKit.harmoniser().setName("riff");
    std::vector<char> withoutHarmony = riffKit.toBytes();
    EXPECT_LT(withoutHarmony.size(), withHarmony.size());
    riffKit.readChunk(withHarmony.data(), static_cast<int32_t>(withHarmony.size()));
    EXPECT_EQ(riffKit.harmoniser().getName(), "riff");

    std::string harmonyId, soundIds[4];
    kit->loadKitPreset("kit-1", "Loaded", withoutHarmony.data(), static_cast<int32_t>(withoutHarmony.size()),
                       &harmonyId, soundIds);
    EXPECT_EQ(kit->getCurrentSlot(), 0);
    EXPECT_EQ(kit->getKitPresetId(), "kit-1");
    EXPECT_EQ(kit->harmoniser().getName(), "kept"); // the chunk carried none
}

TEST_F(KitTest, CurrentSlotChangesAreTakenOnce)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    kit->takeCurrentSlotChanged();
    EXPECT_FALSE(kit->takeCurrentSlotChanged());
    kit->setParameter(208 + 36 + 4, 0.7f); // an automation field of the current slot
    EXPECT_TRUE(kit->takeCurrentSlotChanged());
    EXPECT_FALSE(kit->takeCurrentSlotChanged());
    kit->setParameter(82, 0.2f);            // humanisation of slot 1: not the current slot
    kit->setParameter(81, 0.9f);            // humanisation of slot 0
    EXPECT_TRUE(kit->takeCurrentSlotChanged());
    EXPECT_FALSE(kit->takeCurrentSlotChanged());
    kit->setParameter(106, 2.0f);           // chorus instances of slot 0
    EXPECT_TRUE(kit->takeCurrentSlotChanged());
    EXPECT_FALSE(kit->takeCurrentSlotChanged());
}

TEST_F(KitTest, ASampleRateChangeRebuildsOnceAndOncePerOccupiedSlot)
{
    start();
    kit->setSlotInstrument(0, 1, true);
    kit->setSlotInstrument(1, 0, true);
    engine.calls.clear();
    kit->setSampleRate(48000.0f);
    int rebuilds = 0;
    for (const auto& call : engine.calls)
        if (call == "setRate48000+")
            ++rebuilds;
    EXPECT_EQ(rebuilds, 3);
    EXPECT_EQ(kit->getSampleRate(), 48000.0f);
    EXPECT_EQ(kit->slot(1).getSampleRate(), 48000.0f);
}

TEST_F(KitTest, ADetachedSectionKeepsItsSettingsForTheNextOne)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    kit->setParameter(106, 3.0f);
    EXPECT_EQ(sections[0].instanceCount, 3);
    kit->slot(0).detachEffectSection();
    EXPECT_FALSE(kit->slot(0).isEffectAttached());
    EXPECT_EQ(kit->slot(0).getParameter(106), 0.0f); // a detached section answers 0

    SoundBoxEffects other;
    other.prepare(64, 44100.0f);
    kit->slot(0).attachEffectSection(&other);
    EXPECT_EQ(other.instanceCount, 3);
    EXPECT_TRUE(kit->slot(0).isEffectAttached());
}

TEST_F(KitTest, ExpertModeReachesTheRenderedAndTheWaitingModelAndLaterOnes)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    render(1); // the audio thread adopts the trumpet
    FakeModel* rendered = model(0);
    kit->setSlotInstrument(0, 2, true); // a trombone waits for the next block
    FakeModel* waiting = model(0);
    ASSERT_NE(rendered, waiting);
    for (bool expert : {true, false, true}) {
        kit->setParameter(ParamId::kExpertMode, expert ? 1.0f : 0.0f);
        EXPECT_EQ(rendered->getExpertMode(), expert);
        EXPECT_EQ(waiting->getExpertMode(), expert);
    }
    render(1);
    kit->releaseReplacedInstruments();
    kit->setSlotInstrument(1, 0, true); // made after the switch
    EXPECT_TRUE(model(1)->getExpertMode());
}

TEST_F(KitTest, HumanisationRateAndAmplitudeReachEverySlotSilently)
{
    start();
    kit->setSlotInstrument(0, 0, true);
    kit->setSlotInstrument(2, 2, true);
    listener.changes.clear();
    kit->setParameter(ParamId::firstId(ParamId::Range::HumanizationRate), 0.5f);
    kit->setParameter(ParamId::firstId(ParamId::Range::HumanizationAmplitude), 0.25f);
    EXPECT_TRUE(listener.changes.empty());
    for (int s = 0; s < 4; ++s) {
        EXPECT_FLOAT_EQ(kit->slot(s).humanization().rate, 5.0f) << s;
        EXPECT_FLOAT_EQ(kit->slot(s).humanization().amplitude, 0.25f) << s;
    }
}

TEST(KitInstallDir, IsTheDataFolder)
{
    const test::TempDataFolder folder("strelo-kit-install-dir", test::TempDataFolder::Factory::Unchanged);
    ASSERT_TRUE(folder.ok());
    char buffer[260];
    EXPECT_EQ(SoundBoxKit::readInstallDir(buffer), 0);
    EXPECT_EQ(std::string(buffer), folder.data().string());
    EXPECT_EQ(SoundBoxKit::readInstallDir(nullptr), -1);
}
