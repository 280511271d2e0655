/*
 * Drives the whole plug-in processor as a host would and checks what comes back: host parameters,
 * latency, programs, rendered audio, notices to the editor and saved states. A test typically
 * builds its own processor with makeProcessor, changes it through the host, GUI or sound-side
 * calls, then reads the sound manager, the GUI mirror or a fresh save. Changes made on the sound
 * side wait as pending notices, so a test that reads the editor calls deliverPendingNotices first.
 * Error messages go to one recorder shared by the tests, and take() both reads and empties it,
 * which is why it is drained before a step whose reports are counted. Some tests add threads that
 * stand in for the audio thread or the host, and these must be joined before the processor goes.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Juce/Strelo2EditorComponent.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"

// JUCE's plug-in factory, declared at global scope because that is where it is defined. The caller
// owns the returned object, so the latency test hands it straight to a unique_ptr.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace OMVELA {
namespace {

using Testing::loadState;
using Testing::makeProcessor;
using Testing::saveState;

// Host indices are grouped by kind first and by instrument second: index = 4 * kind + slot. Kind 2
// (Pitch) with slot 1 gives index 9, "Instrument 2 Pitch". Nine kinds times four slots fill 0 to
// 35, and the master volume takes 36. Hosts that address parameters by index depend on this order,
// so a new parameter cannot be slipped in between.
TEST(Processor, RegistersThirtySevenHostParametersInOrder)
{
    auto p = makeProcessor();
    ASSERT_NE(p, nullptr);
    const auto& params = p->getParameters();
    ASSERT_EQ(params.size(), 37);
    const char* kinds[] = {"Attack", "Pressure", "Pitch", "Timbre", "Noise",
                           "Vibrato", "Vibr. freq.", "Mute Position/Growl", "Volume"};
    std::set<juce::String> ids;
    for (int k = 0; k < 9; ++k) {
        for (int s = 0; s < 4; ++s) {
            const juce::String expected = "Instrument " + juce::String(s + 1) + " " + kinds[k];
            EXPECT_EQ(params[4 * k + s]->getName(100), expected);
        }
    }
    EXPECT_EQ(params[36]->getName(100), "Master Volume");
    // The string id lives in HostedAudioProcessorParameter, not in the base parameter type, hence
    // the cast. The set swallows duplicates, so a size of 37 proves that no two parameters share
    // an id.
    for (auto* param : params) {
        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(param);
        ASSERT_NE(withId, nullptr);
        ids.insert(withId->getParameterID());
        EXPECT_TRUE(param->isAutomatable());
    }
    EXPECT_EQ(ids.size(), 37u) << "stable ids must be unique";
    // 37 is the first index past the end and -1 the last one before the start, so both edges of
    // the range check are covered.
    EXPECT_EQ(OmvelaAudioFilter::hostParameterName(37), "Out of Range");
    EXPECT_EQ(OmvelaAudioFilter::hostParameterName(-1), "Out of Range");
    EXPECT_EQ(p->getName(), "Strelo 2");
    EXPECT_TRUE(p->acceptsMidi());
}

TEST(Processor, RegistrationValues)
{
    EXPECT_EQ(JucePlugin_ManufacturerCode, 0x4f6d7665) << "'Omve'";
    EXPECT_EQ(JucePlugin_PluginCode, 0x53747232) << "'Str2'";
    // One byte each for major, minor and patch: 0x00020100 reads 2, 1, 0 and has to agree with the
    // version string on the next line.
    EXPECT_EQ(JucePlugin_VersionCode, 0x00020100);
    EXPECT_STREQ(JucePlugin_VersionString, "2.1.0");
    EXPECT_STREQ(JucePlugin_Name, "Strelo 2");
    EXPECT_STREQ(JucePlugin_Manufacturer, "Omvela");
    EXPECT_EQ(JucePlugin_IsSynth, 1);
    EXPECT_EQ(JucePlugin_WantsMidiInput, 1);
    EXPECT_EQ(JucePlugin_ProducesMidiOutput, 0);
    // rfind with start position 0 can match nowhere but at the very beginning, which makes it a
    // "starts with" test.
    EXPECT_EQ(std::string(JucePlugin_LV2URI).rfind("http://", 0), 0u) << "hosts need an absolute URI";
}

// Sets the value through the host's parameter object and reads it back three ways: from that
// object, from the processor by id 36, and from the mirror the editor draws from. Host index and
// internal id are the same number here.
TEST(Processor, MasterVolumeRoundTripsThroughTheHostParameter)
{
    auto p = makeProcessor();
    auto* master = p->getParameters()[36];
    master->setValue(0.4f);
    EXPECT_NEAR(master->getValue(), 0.4f, 1e-6f);
    EXPECT_NEAR(p->getParameter(36), 0.4f, 1e-6f);
    EXPECT_NEAR(p->guiState().masterVolume, 0.4f, 1e-6f) << "the sound side reports it to the mirror";
}

// The latency hosts hear of is a function of the sample rate alone, the same
// from instantiation on: preparing again at a rate never moves it (some hosts
// rebuild their graph from the audio thread when it moves). Nothing in the
// processor buffers the sound, and an instrument's own acoustics (a horn's
// bore transit, a note's build-up) are no latency.
TEST(Processor, TheReportedLatencyIsTheRatesAloneFromTheStart)
{
    struct LatencyNotices : juce::AudioProcessorListener {
        int count = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // latencyChanged is a bool, so a notice about something else adds 0 and the count
            // holds latency changes alone.
            count += details.latencyChanged;
        }
    } notices;
    std::unique_ptr<OmvelaAudioFilter> p(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
    ASSERT_NE(p, nullptr);
    p->addListener(&notices);
    // Read before the first prepareToPlay: a new processor already reports the latency of 44100
    // Hz.
    EXPECT_EQ(p->getLatencySamples(), OmvelaAudioFilter::latencySamplesAt(44100.0));
    // The host hears of a change only when the rate changes it.
    int changes = 0, last = p->getLatencySamples();
    for (const double rate : {44100.0, 48000.0, 96000.0, 22050.0}) {
        // The comparison must come before last is overwritten. The first rate, 44100, equals the
        // starting latency and adds nothing, so the four rates can account for at most three
        // changes, although prepareToPlay runs sixteen times.
        changes += OmvelaAudioFilter::latencySamplesAt(rate) != last;
        last = OmvelaAudioFilter::latencySamplesAt(rate);
        for (const int block : {64, 512, 1, 4096}) {
            p->setRateAndBufferSizeDetails(rate, block);
            p->prepareToPlay(rate, block);
            EXPECT_EQ(p->getLatencySamples(), OmvelaAudioFilter::latencySamplesAt(rate)) << rate << " " << block;
            p->releaseResources();
        }
        // The kit block the output runs behind and the output stage's delay
        // (the bore's transit belongs to the note).
        EXPECT_EQ(OmvelaAudioFilter::latencySamplesAt(rate), 64 + SoundBoxKit::outputDelaySamples(rate)) << rate;
        EXPECT_EQ(OmvelaAudioFilter::hostBlockDelaySamples(rate), 64) << rate;
    }
    EXPECT_EQ(notices.count, changes);
    p->removeListener(&notices);
}

// 3.7 has to come back as 3, where rounding would give 4. The -1 read beforehand stands for no
// program chosen yet.
TEST(Processor, ProgramCacheTruncatesAndStartsAtMinusOne)
{
    auto p = makeProcessor();
    EXPECT_FLOAT_EQ(p->getParameter(512), -1.0f);
    p->setParameter(512, 3.7f);
    EXPECT_FLOAT_EQ(p->getParameter(512), 3.0f);
}

// Covers three kinds of bad input: values that are not finite or out of range, ids outside the
// known space, and device set-ups that cannot be. NaN is dropped and the old value stays, while an
// infinity is clamped like any other number that is too large or too small.
TEST(Processor, BadIdsAndValuesAreIgnoredOrClamped)
{
    auto p = makeProcessor();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A known middle value first: had NaN been stored or turned into 0 or 1, the next check would
    // see it.
    p->getParameters()[36]->setValue(0.5f);
    p->setParameter(36, nan);
    EXPECT_NEAR(p->getParameter(36), 0.5f, 1e-6f) << "NaN is no value";
    p->setParameter(36, 7.0f);
    EXPECT_NEAR(p->getParameter(36), 1.0f, 1e-6f);
    p->setParameter(36, -inf);
    EXPECT_NEAR(p->getParameter(36), 0.0f, 1e-6f);

    const std::pair<int, float> odd[] = {{-5, 1.0f}, {722, 1.0f}, {100000, 1.0f}, {500, 99.0f},
                                         {500, nan}, {685, -7.0f}, {171, inf}, {513, -inf}, {521, nan}};
    // The loop has no expectation of its own; it passes if none of the set and get calls crashes.
    // Ids from 500 up choose the instrument of a slot (500 for slot 0, 503 for slot 3), so the two
    // writes to 500 with 99 and NaN must leave slot 0 at -1, empty.
    for (const auto& [id, value] : odd) {
        p->setParameter(id, value);
        (void)p->getParameter(id);
    }
    EXPECT_EQ(p->soundManager().liveMode().getInstrumentType(0), -1) << "99 is no instrument code";

    // Rates and block sizes no device has keep the previous set-up.
    p->prepareToPlay(0.0, 0);
    // NaN fails every ordinary comparison, so a range test written as "reject if below or above"
    // would let it through. This call pins that case down.
    p->prepareToPlay(std::numeric_limits<double>::quiet_NaN(), -5);
    // Here just the rate is impossible. The checks below expect the old 44100 together with the
    // block size of 1 from this very call, so rate and block size are judged separately.
    p->prepareToPlay(1.0e7, 1);
    EXPECT_FLOAT_EQ(p->soundManager().liveMode().sampleRate(), 44100.0f);
    EXPECT_EQ(p->soundManager().liveMode().blockSize(), 1);

    // Hosts that send longer blocks than they announced still get sound.
    p->setParameter(501, 1.0f);
    juce::MidiBuffer note;
    note.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 0);
    // The announced block size is 1 at this point, and 8192 samples arrive per block.
    EXPECT_TRUE(Testing::allFinite(Testing::renderBlocks(*p, 8192, 3, &note)));
    // However long the host's block was, no more than one kit block of 64 samples may stay behind
    // in the buffer. A larger remainder would add delay beyond the reported latency.
    EXPECT_LE(p->soundManager().liveMode().bufferedSamples(), 64);
    const auto out = Testing::renderBlocks(*p, 256, 4);
    EXPECT_TRUE(Testing::allFinite(out));
}

// Records what a host would hear of parameter changes. Entry i of both vectors belongs to the same
// notice, so they are to be cleared together if both are read afterwards.
class ListenerCounter : public juce::AudioProcessorListener {
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        indices.push_back(index);
        values.push_back(value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    std::vector<int> indices;
    std::vector<float> values;
};

// 36 is the last id a host knows, 37 the first internal one and 500 an instrument choice. Exactly
// one notice out of the four calls shows that the filter sits right behind 36 and that
// setParameter does not report to the host.
TEST(Processor, OnlyHostIdsSetFromTheGuiReachTheHost)
{
    auto p = makeProcessor();
    ListenerCounter host;
    p->addListener(&host);
    p->setParameterFromGui(36, 0.3f);
    p->setParameterFromGui(37, 1.0f);
    p->setParameterFromGui(500, 0.0f);
    p->setParameter(35, 0.2f); // the sound side's own changes are not reported
    p->removeListener(&host);
    ASSERT_EQ(host.indices.size(), 1u);
    EXPECT_EQ(host.indices[0], 36);
}

// A program loads a kit, whose values the sound side reports, then the
// whole state counts as reloaded: the reports pending at that moment still
// reach the mirror with their values, never as "no value".
TEST(Processor, AProgramChangeLeavesTheMirrorWithTheKitsValues)
{
    auto p = makeProcessor();
    ListenerCounter host;
    p->addListener(&host);
    for (int program = 0; program < p->getNumPrograms(); ++program) {
        p->setCurrentProgram(program);
        // The mirror is filled from the pending notices, so reading it without this step would
        // show the values from before the program change.
        p->deliverPendingNotices();
        for (int id = 0; id < ParamId::kHostParameterCount; ++id) {
            const float mirrored = readGuiParameter(p->guiState(), id);
            // A mirrored value that was lost in the reload would show up as a number that is not
            // finite.
            ASSERT_TRUE(std::isfinite(mirrored)) << "program " << program << " id " << id;
        }
    }
    // What the editor sets is what the host hears, clamped to 0..1.
    host.values.clear();
    p->setParameterFromGui(33, 0.61f);
    p->setParameterFromGui(34, 7.0f);
    p->removeListener(&host);
    ASSERT_EQ(host.values.size(), 2u);
    EXPECT_FLOAT_EQ(host.values[0], 0.61f);
    EXPECT_FLOAT_EQ(host.values[1], 1.0f);
}

// takeDirtyFlags fills one flag per id and returns whether everything has to be refreshed; taking
// also clears both. In this test a reload, a change of id 37 and an id outside the space ask for
// the full refresh, while a change of id 5 marks just its own flag.
TEST(Processor, DirtyFlagsAndRefreshAll)
{
    auto p = makeProcessor();
    bool flags[ParamId::kCount];
    // Drains what building the processor left behind; otherwise the first expectation could pass
    // without stateReloaded doing anything.
    p->takeDirtyFlags(flags);

    p->stateReloaded();
    EXPECT_TRUE(p->takeDirtyFlags(flags));
    EXPECT_FALSE(p->takeDirtyFlags(flags)) << "refresh-all is taken once";

    p->parameterChanged(37, 5.0f);
    EXPECT_TRUE(p->takeDirtyFlags(flags));
    EXPECT_TRUE(flags[37]);
    p->parameterChanged(5, 0.5f);
    EXPECT_FALSE(p->takeDirtyFlags(flags));
    EXPECT_TRUE(flags[5]);
    // The flag of 37 was set by the take before this one. Reading false here shows that a take
    // starts from cleared flags.
    EXPECT_FALSE(flags[37]);

    p->parameterChanged(5000, 1.0f); // beyond the id space: refresh all, nothing stored
    p->parameterChanged(-3, 1.0f);
    EXPECT_TRUE(p->takeDirtyFlags(flags));

    // Id 426 carries the playing time of slot 2. Slot 0 keeps its -1, so the id is mapped to one
    // slot only, and the report also raises the position flag.
    p->parameterChanged(426, 2.5f);
    EXPECT_FLOAT_EQ(p->slotPlayingTime(2), 2.5f);
    EXPECT_FLOAT_EQ(p->slotPlayingTime(0), -1.0f);
    EXPECT_TRUE(p->takePositionFlag());
}

// A play position counts only if an editor is open and the riff mode is on. The test opens these
// two gates one after the other and repeats the same call with 12.5: without an editor, with an
// editor in live mode, and with both.
TEST(Processor, PlayPositionNeedsAnEditorAndTheRiffMode)
{
    auto p = makeProcessor();
    p->playPositionChanged(12.5);
    EXPECT_DOUBLE_EQ(p->guiState().playPosition, 0.0);
    EXPECT_FALSE(p->takePositionFlag());

    std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
    EXPECT_EQ(editor->getWidth(), 900);
    EXPECT_EQ(editor->getHeight(), 640);
    p->playPositionChanged(12.5); // live mode: still nothing
    EXPECT_FALSE(p->takePositionFlag());
    p->soundManager().switchPlayMode(0);
    p->playPositionChanged(12.5);
    // The audio thread's report waits beside the mirror until the editor takes the flag.
    EXPECT_DOUBLE_EQ(p->riffPlayPosition(), 12.5);
    EXPECT_DOUBLE_EQ(p->guiState().playPosition, 0.0);
    EXPECT_TRUE(p->takePositionFlag());
    // Back to live mode first, then the editor goes while its processor still exists; JUCE
    // requires an editor to be deleted before the processor it belongs to.
    p->soundManager().switchPlayMode(SoundManager::kLiveMode);
    editor.reset();
}

// A play head the test can steer: getPosition builds its answer from the public fields at each
// call, so changing bpm or ppq between two blocks is seen by the next one.
class FixedPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature{3, 4});
        info.setIsPlaying(true);
        info.setPpqPosition(ppq);
        return info;
    }
    double bpm = 90.0;
    double ppq = 0.0;
};

TEST(Processor, PlayHeadChangesNotifyOnlyWhenSomethingChanged)
{
    auto p = makeProcessor(44100.0, 128);
    Testing::renderBlocks(*p, 128, 2);
    EXPECT_DOUBLE_EQ(p->lastPosition().bpm, 120.0) << "no play head: 120 bpm";
    EXPECT_EQ(p->lastPosition().timeSigNumerator, 4);
    EXPECT_EQ(p->lastPosition().timeSigDenominator, 4);
    EXPECT_EQ(p->positionNotices(), 0) << "no play head sends no position notice";

    FixedPlayHead head;
    p->setPlayHead(&head);
    // Clears what is pending, so that changePending further down can be true only because of the
    // single block rendered in between.
    p->deliverPendingNotices();
    Testing::renderBlocks(*p, 128, 1);
    EXPECT_EQ(p->positionNotices(), 1);
    EXPECT_TRUE(p->changePending());
    EXPECT_DOUBLE_EQ(p->lastPosition().bpm, 90.0);
    EXPECT_EQ(p->lastPosition().timeSigNumerator, 3);
    Testing::renderBlocks(*p, 128, 1);
    EXPECT_EQ(p->positionNotices(), 1) << "the same position twice";
    // Tempo and metre stay the same and only the song position moves, which alone must be enough
    // for a second notice.
    head.ppq = 1.0;
    Testing::renderBlocks(*p, 128, 1);
    EXPECT_EQ(p->positionNotices(), 2);

    // Tempi no music has still render.
    for (double bpm : {0.0, -60.0, 1.0e9, std::numeric_limits<double>::quiet_NaN()}) {
        // Zero, negative, huge and NaN tempi: a beat length computed as 60 / bpm would become
        // infinite, negative, almost nothing or NaN, and none of that may reach the samples.
        head.bpm = bpm;
        EXPECT_TRUE(Testing::allFinite(Testing::renderBlocks(*p, 128, 2)));
    }
    p->setPlayHead(nullptr);
}

TEST(Processor, ProgramsAreTheKitPresets)
{
    auto p = makeProcessor();
    const int count = p->soundManager().liveMode().getKitPresetCount();
    // JUCE expects a plug-in to have at least one program, so an empty preset library still counts
    // as 1.
    EXPECT_EQ(p->getNumPrograms(), std::max(1, count));
    EXPECT_EQ(p->getProgramName(count), "Empty");
    EXPECT_EQ(p->getProgramName(-1), "Empty");
    const std::string before = p->soundManager().liveMode().getCurrentKitPresetId();
    // count is the first index past the end and -4 lies below the range. Both selections must
    // leave the current kit alone instead of being clamped to a neighbour.
    p->setCurrentProgram(count);
    p->setCurrentProgram(-4);
    EXPECT_EQ(p->soundManager().liveMode().getCurrentKitPresetId(), before);
    EXPECT_GE(p->getCurrentProgram(), 0);
}

TEST(Processor, AKitPresetIsAProgramTheHostCanSelect)
{
    auto p = makeProcessor();
    SoundManager& sm = p->soundManager();
    LiveManager& live = sm.liveMode();
    // A kit with a trombone in slot 3, saved as a kit preset.
    live.setParameter(503, 2.0f);
    // The bytes are taken while slot 3 holds instrument 2. The slot is emptied again after the
    // preset is written, so finding 2 there at the end proves that it came from the preset and was
    // not simply left over.
    const std::vector<char> kitChunk = live.kit().toBytes();
    const std::string id = sm.kitLibrary().newPreset("host program test");
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(sm.kitLibrary().setAttribute(id, "name", "Host Program Test"), 0);
    ASSERT_EQ(sm.kitLibrary().writePresetData(id, kitChunk.data(), static_cast<int32_t>(kitChunk.size())), 0);
    live.setParameter(503, -1.0f);

    const std::vector<std::string> ids = live.getKitPresetIds();
    const auto it = std::find(ids.begin(), ids.end(), id);
    ASSERT_NE(it, ids.end());
    // A program number is the position in the list of preset ids, so adding or deleting a preset
    // can shift the numbers after it. The index is therefore looked up after the new preset
    // exists.
    const int index = static_cast<int>(it - ids.begin());
    EXPECT_EQ(p->getNumPrograms(), static_cast<int>(ids.size()));
    EXPECT_EQ(p->getProgramName(index), "Host Program Test");
    p->setCurrentProgram(index);
    EXPECT_EQ(p->getCurrentProgram(), index);
    EXPECT_EQ(live.getCurrentKitPresetId(), id);
    EXPECT_EQ(live.getInstrumentType(3), 2);
    // The library outlives this processor's kit, so the preset is removed again to keep it out of
    // later program lists.
    sm.kitLibrary().deletePreset(id);
}

// Sets the processing flag by hand to act as a block still running on another thread. The second
// block must not wait or render: it writes silence and leaves the count of kit blocks as it was.
// Once the flag is down, rendering resumes.
TEST(Processor, ABlockEnteredWhileAnotherRunsGetsSilence)
{
    auto p = makeProcessor(44100.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    buffer.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample(c, i, 1.0f);
    // The buffer holds ones at this point, so a magnitude of 0 shows that processBlock wrote
    // silence and did not merely return.
    p->soundManager().processingFlag().store(true);
    const int64_t rendered = p->soundManager().liveMode().renderedKitBlocks();
    p->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
    EXPECT_EQ(p->soundManager().liveMode().renderedKitBlocks(), rendered);
    p->soundManager().processingFlag().store(false);
    Testing::renderBlocks(*p, 64, 1);
    EXPECT_GT(p->soundManager().liveMode().renderedKitBlocks(), rendered);
}

TEST(Processor, ABrokenOrForeignKitPresetIsRefusedWithoutHarm)
{
    auto p = makeProcessor();
    SoundManager& sm = p->soundManager();
    LiveManager& live = sm.liveMode();
    live.setParameter(500, 0.0f);
    // These bytes are a complete session, not a kit. They serve below as a well-formed chunk of
    // the wrong kind, next to half a kit and a hundred equal bytes.
    const std::vector<char> before = sm.toBytes();
    Testing::reporter().take();

    // A preset of another kind (a whole session chunk) and a damaged one.
    std::vector<char> damaged = live.kit().toBytes();
    damaged.resize(damaged.size() / 2);
    for (const std::vector<char>& data : {before, damaged, std::vector<char>(100, '\x7f')}) {
        const std::string id = sm.kitLibrary().newPreset("broken kit");
        ASSERT_FALSE(id.empty());
        sm.kitLibrary().setAttribute(id, "name", "Broken");
        ASSERT_EQ(sm.kitLibrary().writePresetData(id, data.data(), static_cast<int32_t>(data.size())), 0);
        const std::vector<std::string> ids = live.getKitPresetIds();
        const int index = static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
        p->setCurrentProgram(index);
        // Slot 0 was given instrument 0 before the loop. It must still hold it after each refused
        // preset, and rendering and saving must go on working.
        EXPECT_EQ(live.getInstrumentType(0), 0);
        Testing::renderBlocks(*p, 256, 2);
        EXPECT_FALSE(saveState(*p).empty());
        sm.kitLibrary().deletePreset(id);
    }
    // Empties the recorder without looking at it: how many messages the bad presets cause is not
    // part of this test.
    Testing::reporter().take();
}

// Both locks are held by this thread for the whole test, so the parameter calls have to run on
// another one: a juce::CriticalSection can be entered again by the thread that owns it, and the
// test would prove nothing from here.
TEST(Processor, HostParametersTakeNoneOfTheSoundSideLocks)
{
    auto p = makeProcessor();
    p->setParameter(500, 0.0f);
    p->setParameter(501, 1.0f);
    // The engine lock and the callback lock are held elsewhere; automation on
    // the audio thread must still go through at once.
    const std::lock_guard<EngineLock> engine(p->soundManager().engineLock());
    const juce::ScopedLock callback(p->getCallbackLock());
    std::atomic<bool> done{false};
    std::thread automation([&] {
        for (int round = 0; round < 50; ++round)
            for (auto* param : p->getParameters())
                param->setValue(static_cast<float>(round % 11) / 10.0f);
        done = true;
    });
    // Waits at most about one second (200 times 5 ms) and leaves early when the thread is done, so
    // a blocked thread makes the test fail and not hang.
    for (int i = 0; i < 200 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool finished = done.load();
    if (!finished) {
        // Let it finish before the locks go, then fail.
        automation.detach();
        FAIL() << "host automation waited for a lock";
    }
    automation.join();
}

// Sends four kinds of change from a thread that is not the message thread. The refresh count of
// the editor must stand still until deliverPendingNotices runs on the message thread, and only
// then may it rise.
TEST(Processor, NoticesReachTheEditorOnlyOnTheMessageThread)
{
    auto p = makeProcessor();
    for (int s = 0; s < ParamId::kSlots; ++s)
        p->setParameter(ParamId::kVoiceZoneFirst + s, 0.0f); // every slot in the low zone
    std::unique_ptr<juce::AudioProcessorEditor> base(p->createEditor());
    auto* editor = dynamic_cast<Strelo2EditorComponent*>(base.get());
    ASSERT_NE(editor, nullptr);
    // Lets the work posted while the editor opened run first, so that the count taken next is a
    // settled baseline.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    const int before = editor->refreshCount();

    std::thread audio([&] {
        p->getParameters()[36]->setValue(0.5f); // host automation
        p->soundChanged();
        p->stateReloaded();
        p->updateKeyboardRange();
    });
    // Joining before the count is read rules out that a late call from the thread slips in between
    // the two readings.
    audio.join();
    EXPECT_EQ(editor->refreshCount(), before) << "nothing touched the editor from that thread";
    EXPECT_TRUE(p->changePending());

    p->deliverPendingNotices(); // what the timer does on the message thread
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_GT(editor->refreshCount(), before);
    EXPECT_FLOAT_EQ(p->guiState().masterVolume, 0.5f);
    EXPECT_EQ(editor->lowestVisibleKey(), 0) << "a low-zone slot shows the bottom of the keyboard";
    base.reset();
}

TEST(Processor, ErrorReportsGoToTheOpenEditorElseToTheLog)
{
    // The processor's own reporter, as in a host.
    MessageReporter* recording = setMessageReporter(nullptr);
    auto p = makeProcessor();
    // A live mode whose MIDI controller entry is a number, not an object.
    const std::string inner("midi_controller\0\x04\0\0\0\x07\0\0\0", 24);
    const std::string entry = std::string("live_manager\0\x18\0\0\0", 17) + inner;
    const std::vector<char> damaged(entry.begin(), entry.end());

    testing::internal::CaptureStderr();
    loadState(*p, damaged);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("The saved state could not be read"), std::string::npos) << logged;

    std::unique_ptr<juce::AudioProcessorEditor> base(p->createEditor());
    auto* editor = dynamic_cast<Strelo2EditorComponent*>(base.get());
    ASSERT_NE(editor, nullptr);
    // The same damaged state again, now with an editor open: nothing may appear on stderr, and the
    // message shows in the editor once the notices are delivered.
    testing::internal::CaptureStderr();
    loadState(*p, damaged);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    p->deliverPendingNotices();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_TRUE(editor->shownMessage().contains("The saved state could not be read")) << editor->shownMessage();
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0) << "no window was opened";
    base.reset();
    p.reset();
    // The recorder goes back last, after the processor is gone, so that the tests that follow
    // record their messages again.
    setMessageReporter(recording);
}

// ------------------------------------------------------------------- state

TEST(ProcessorState, SecondRoundTripIsByteIdentical)
{
    auto a = makeProcessor();
    a->setParameter(500, 0.0f);
    a->setParameter(502, 2.0f);
    a->setParameter(36, 0.2f);
    a->setParameter(171, 1.0f);
    const auto first = saveState(*a);
    ASSERT_FALSE(first.empty());

    auto b = makeProcessor();
    loadState(*b, first);
    EXPECT_EQ(b->soundManager().liveMode().getInstrumentType(0), 0);
    EXPECT_EQ(b->soundManager().liveMode().getInstrumentType(2), 2);
    EXPECT_EQ(b->soundManager().liveMode().controllerKind(), 1);
    // Reading a kit resets its master volume; the host's session keeps the
    // value the host set.
    EXPECT_NEAR(b->getParameter(36), 0.2f, 1e-6f);
    const auto second = saveState(*b);
    EXPECT_EQ(first, second);

    auto c = makeProcessor();
    loadState(*c, second);
    const auto third = saveState(*c);
    EXPECT_EQ(second, third);
    EXPECT_TRUE(Testing::reporter().take().empty());
}

TEST(ProcessorState, GarbageNeverChangesTheStateOrBlocksALaterSave)
{
    auto p = makeProcessor();
    p->setParameter(501, 2.0f);
    const auto good = saveState(*p);
    Testing::reporter().take();

    // A fixed seed, so that an input that fails once fails on every run.
    std::mt19937 rng(1234);
    std::vector<std::vector<char>> inputs;
    for (int n : {0, 1, 3, 7, 64, 1000, 65536}) {
        std::vector<char> bytes(static_cast<size_t>(n));
        for (char& c : bytes)
            c = static_cast<char>(rng());
        inputs.push_back(bytes);
    }
    // Truncations of a real state and a real state with flipped bytes.
    for (size_t cut : {good.size() / 2, good.size() - 1, size_t{5}})
        inputs.emplace_back(good.begin(), good.begin() + static_cast<long>(cut));
    for (int i = 0; i < 20; ++i) {
        std::vector<char> bytes = good;
        // XOR with a value from 1 to 255 always changes the byte; a 0 would leave a good state
        // among the damaged ones.
        bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
        inputs.push_back(bytes);
    }
    for (const auto& bytes : inputs) {
        // A state with one flipped byte can still be readable, so the loop does not compare
        // settings. It asks that the processor stays in live mode, that it can still save, and
        // that a fresh processor can load that save and render.
        loadState(*p, bytes);
        EXPECT_FALSE(p->soundManager().currentMode()->isRiffMode());
        const auto after = saveState(*p);
        EXPECT_FALSE(after.empty()) << "a save after a bad load still works";
        auto fresh = makeProcessor();
        loadState(*fresh, after);
        Testing::renderBlocks(*fresh, 64, 2);
    }
    // No data with a positive size, then good data with a negative size: either one has to be
    // turned away before a byte is read.
    p->setStateInformation(nullptr, 100);
    p->setStateInformation(good.data(), -1);
    Testing::reporter().take();
}

// A state cut short (a half-written session) is refused whole and reported,
// wherever it is cut: the processor keeps the sound it had, and the kit it
// started with is kept because nothing was read, never taken for the state.
TEST(ProcessorState, AStateCutShortIsReportedAndTheSoundKept)
{
    Testing::FreshDataFolder folder; // the factory kits
    ASSERT_TRUE(folder.ok());
    auto saved = makeProcessor();
    // Program 1 differs from the kit a new processor starts with, which the ASSERT_NE below
    // confirms. Were the two kits the same, a cut state that got loaded by mistake would go
    // unnoticed.
    saved->setCurrentProgram(1);
    saved->setParameter(32, 0.3f);
    const auto whole = saveState(*saved);
    // The first cut below is at 8192 bytes, which is a cut only if the state is longer than that.
    ASSERT_GT(whole.size(), 8192u);

    auto p = makeProcessor();
    LiveManager& live = p->soundManager().liveMode();
    const std::string kit = live.getCurrentKitPresetId();
    ASSERT_NE(kit, saved->soundManager().liveMode().getCurrentKitPresetId());
    const float volume = p->getParameter(32);
    const auto before = saveState(*p);
    Testing::reporter().take();
    for (size_t cut : {size_t{8192}, whole.size() / 2, whole.size() - 1, size_t{20}}) {
        loadState(*p, std::vector<char>(whole.begin(), whole.begin() + static_cast<long>(cut)));
        const auto messages = Testing::reporter().take();
        ASSERT_EQ(messages.size(), 1u) << cut;
        EXPECT_NE(messages[0].find("The saved state could not be read"), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find("cut short"), std::string::npos) << messages[0];
        EXPECT_EQ(live.getCurrentKitPresetId(), kit) << cut;
        EXPECT_EQ(p->getParameter(32), volume) << cut;
    }
    // What it holds reads back as what it held before the cut states came.
    auto q = makeProcessor();
    loadState(*q, before);
    auto r = makeProcessor();
    loadState(*r, saveState(*p));
    EXPECT_EQ(saveState(*q), saveState(*r));
    // The whole state is taken.
    loadState(*p, whole);
    EXPECT_TRUE(Testing::reporter().take().empty());
    EXPECT_EQ(live.getCurrentKitPresetId(), saved->soundManager().liveMode().getCurrentKitPresetId());
    EXPECT_FLOAT_EQ(p->getParameter(32), 0.3f);
}

// Builds the entry "name\0" + length + payload of the chunk format.
void putEntry(std::vector<char>& out, const std::string& name, const std::vector<char>& payload)
{
    out.insert(out.end(), name.begin(), name.end());
    out.push_back('\0');
    // The length is written as four bytes, lowest first: 300 is 0x12C and becomes 2C 01 00 00. It
    // counts the payload alone, without the name and its terminator.
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Copies the value in the byte order of the machine; on a little-endian one 5 becomes 05 00 00 00,
// the same order putEntry uses for lengths.
std::vector<char> intPayload(int32_t v)
{
    std::vector<char> p(4);
    std::memcpy(p.data(), &v, 4);
    return p;
}

TEST(ProcessorState, OutOfRangeIndexIsRefusedAndReportedAndTheStateKept)
{
    auto p = makeProcessor();
    p->setParameter(500, 0.0f);
    p->setParameter(171, 2.0f);
    const auto before = saveState(*p);
    Testing::reporter().take();

    // Kinds 0, 1 and 2 are in use, so 3 is the first beyond the end, -1 lies below, and a million
    // would reach far outside any table. Kind 2 was set beforehand, so falling back to the default
    // 0 would be noticed.
    for (int32_t bad : {3, -1, 1000000}) {
        std::vector<char> live;
        putEntry(live, "midi_controller", intPayload(bad));
        std::vector<char> state;
        putEntry(state, "live_manager", live);
        loadState(*p, state);
        const auto messages = Testing::reporter().take();
        ASSERT_EQ(messages.size(), 1u) << bad;
        EXPECT_NE(messages[0].find("controller kind"), std::string::npos) << messages[0];
        EXPECT_EQ(p->soundManager().liveMode().controllerKind(), 2);
        EXPECT_EQ(p->soundManager().liveMode().getInstrumentType(0), 0);
    }
    // The previous state stands: a save now reads back like the one before.
    auto q = makeProcessor();
    loadState(*q, before);
    auto r = makeProcessor();
    loadState(*r, saveState(*p));
    EXPECT_EQ(saveState(*q), saveState(*r));
}

// A state the processor cannot read (another plug-in's, a cut one) is
// refused and reported, and the sound stays as it was, the values the host
// set included (reading the sound side's own copy back would reset a kit's
// master volume).
TEST(ProcessorState, ARefusedStateKeepsTheSoundAndTheHostsValues)
{
    auto p = makeProcessor();
    p->setParameter(500, 0.0f);
    p->setParameter(36, 0.3f);
    p->setParameter(4, 0.8f);
    const auto before = saveState(*p);
    Testing::reporter().take();
    juce::XmlElement xml("PARAMETERS");
    // copyXmlToBinary produces the form in which many JUCE plug-ins save their parameters, so this
    // is a realistic chunk from elsewhere: intact in itself, but not in this format.
    xml.setAttribute("gain", 0.5);
    juce::MemoryBlock other;
    juce::AudioProcessor::copyXmlToBinary(xml, other);
    const std::vector<std::vector<char>> refused = {
        std::vector<char>(static_cast<const char*>(other.getData()),
                          static_cast<const char*>(other.getData()) + other.getSize()),
        std::vector<char>(before.begin(), before.begin() + static_cast<long>(before.size() / 2)),
        std::vector<char>(before.begin(), before.end() - 1),
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        loadState(*p, refused[i]);
        EXPECT_FALSE(OMVELA::Testing::reporter().take().empty()) << "input " << i << " is refused and reported";
        EXPECT_NEAR(p->getParameter(36), 0.3f, 1e-6f) << i;
        EXPECT_NEAR(p->getParameter(4), 0.8f, 1e-6f) << i;
        // Stricter than reading single values: the save after the refusal must match the earlier
        // one byte for byte.
        EXPECT_EQ(saveState(*p), before) << i;
    }
}

// A state saved at one rate and block size gives the same kit, values and
// tuning at others.
TEST(ProcessorState, AStateSavedAtAnotherRateAndBlockSizePlaysInTune)
{
    Testing::FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto a = makeProcessor(44100.0, 128);
    a->setCurrentProgram(0);
    a->setParameter(36, 0.3f);
    const std::string kit = a->soundManager().liveMode().getCurrentKitPresetId();
    ASSERT_FALSE(kit.empty());
    const auto saved = saveState(*a);
    // A higher and a lower rate than 44100 and one near it. The last block size, 333, is not a
    // multiple of the 64-sample kit block, so kit blocks straddle the borders between host blocks.
    for (const auto& [rate, block] : {std::pair{96000.0, 1024}, {22050.0, 16}, {48000.0, 333}}) {
        auto b = makeProcessor(rate, block);
        loadState(*b, saved);
        EXPECT_EQ(b->soundManager().liveMode().getCurrentKitPresetId(), kit) << rate;
        EXPECT_NEAR(b->getParameter(36), 0.3f, 1e-6f) << rate;
        const auto left = Testing::renderServingRiffs(
            *b, block, static_cast<int>(0.8 * rate), {{0, juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(100))}});
        // Measures from 0.4 s to 0.7 s of the 0.8 s rendered, after the onset of the note. At
        // 96000 Hz that is 28800 samples starting at 38400.
        const auto from = static_cast<size_t>(0.4 * rate), count = static_cast<size_t>(0.3 * rate);
        // A note must be sounding before its pitch means anything, so the level is checked first.
        EXPECT_GT(Measure::toDb(Measure::rms(left.data() + from, count)), -40.0) << rate;
        // Key 67 lies near 392 Hz. The search range of 250 to 600 Hz shuts out the octaves at
        // about 196 and 784 Hz, which autocorrelation could otherwise mistake for the pitch.
        const double f = Measure::autocorrelationPitch(left, from, count, rate, 250.0, 600.0);
        EXPECT_NEAR(Measure::cents(f, Measure::noteFrequency(67)), 0.0, 10.0) << rate << " Hz, block " << block;
    }
}

// A plug-in without an editor serves its timer on a thread of its own while
// the host calls from its own and the audio thread plays MIDI program
// changes: programs, states and the timer's kit loads take turns. (Not a
// thread-sanitizer test: a kit load stops the notes of the models the audio
// thread renders from the message thread, a race of the kit's own.)
TEST(ProcessorState, HostCallsTakeTurnsWithThePlugInsOwnMessageThread)
{
    Testing::FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(44100.0, 256);
    const auto state = Testing::saveState(*p);
    // Read once before the threads start and used as a divisor in two of them; getNumPrograms
    // never falls below 1.
    const int programs = p->getNumPrograms();
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < 12; ++i) {
            p->setStateInformation(state.data(), static_cast<int>(state.size()));
            juce::MemoryBlock m;
            p->getStateInformation(m);
            EXPECT_GT(m.getSize(), 0u);
            p->setCurrentProgram(i % programs);
            EXPECT_GE(p->getCurrentProgram(), 0);
            EXPECT_FALSE(p->getProgramName(i % programs).isEmpty());
        }
        done = true;
    });
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        for (int b = 0; !done.load(); ++b) {
            midi.clear();
            // A program change arrives with every eighth block: block 0 asks for program 0, block
            // 8 for program 1, wrapping around at the number of programs.
            if (b % 8 == 0)
                midi.addEvent(juce::MidiMessage::programChange(1, (b / 8) % programs), 0);
            // Hosts' wrappers hold the callback lock around processBlock, and this thread does the
            // same, so that code taking that lock to keep audio out works here too.
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
    });
    while (!done.load()) {
        // Called directly, so that this thread plays the part of the plug-in's message thread. The
        // loop ends when the host thread has finished its twelve rounds.
        p->timerCallback();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    host.join();
    audio.join();
    EXPECT_FALSE(Testing::saveState(*p).empty());
    Testing::reporter().take();
}

TEST(ProcessorState, ChunkWithoutControllerKindMeansKeyboard)
{
    auto p = makeProcessor();
    // Moves the controller kind away from 0 first; reading 0 afterwards then shows that the
    // missing entry was taken as the keyboard, not that the old value was kept. It is no error
    // either, so nothing is reported.
    p->setParameter(171, 2.0f);
    std::vector<char> live;
    putEntry(live, "chord_port", intPayload(5));
    std::vector<char> state;
    putEntry(state, "live_manager", live);
    loadState(*p, state);
    EXPECT_EQ(p->soundManager().liveMode().controllerKind(), 0);
    EXPECT_EQ(p->soundManager().liveMode().chordChannel(), 5);
    EXPECT_TRUE(Testing::reporter().take().empty());
}

} // namespace
} // namespace OMVELA

namespace OMVELA {
namespace {

// Alternates two states while another thread keeps rendering notes, and changes the master volume
// and the instrument in slot 3 in between. Each load replaces instruments that may be sounding at
// that moment; the samples must stay finite throughout.
TEST(ProcessorState, RestoringWhileTheAudioThreadRendersIsSafe)
{
    auto p = makeProcessor(48000.0, 128);
    p->setParameter(500, 0.0f);
    p->setParameter(502, 2.0f);
    const auto withBrass = saveState(*p);
    p->setParameter(500, -1.0f);
    p->setParameter(501, 1.0f);
    const auto withSax = saveState(*p);

    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        int n = 0;
        while (!stop.load()) {
            buffer.clear();
            midi.clear();
            // A cycle of 16 blocks: a note starts at block 0 and all notes stop at block 8. The
            // key moves as well, since 16 % 7 is 2: blocks 0, 16 and 32 play 60, 62 and 64.
            if (n % 16 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60 + n % 7, static_cast<juce::uint8>(90)), 0);
            if (n % 16 == 8)
                midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            {
                // The lock covers processBlock alone. The buffer belongs to this thread, so
                // checking it outside the lock leaves the loading thread more room to get in.
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    if (!std::isfinite(buffer.getSample(c, i)))
                        finite = false;
            ++n;
        }
    });
    for (int round = 0; round < 12; ++round) {
        loadState(*p, round % 2 == 0 ? withBrass : withSax);
        p->setParameter(36, static_cast<float>(round % 5) / 5.0f);
        // Cycles slot 3 through -1, 0 and 1, that is, empty and two instruments.
        p->setParameter(503, static_cast<float>(round % 3) - 1.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(finite.load());
    // Called after the audio thread has been joined, so no block can still be rendering an
    // instrument that is let go here.
    p->soundManager().liveMode().releaseReplacedInstruments();
}

} // namespace
} // namespace OMVELA

// The recording reporter starts each test empty: a message an earlier test
// provoked and left unread does not reach the next test's check that
// nothing was reported. (The two run in this order in one process.)
TEST(ReporterBetweenTests, AMessageLeftUnreadByOneTest)
{
    // Reports one message and takes it, which proves that the recorder is listening; without that,
    // the next test would pass for the wrong reason. The second message is left on purpose.
    OMVELA::reportMessage("Error", "left for the next test");
    EXPECT_FALSE(OMVELA::Testing::reporter().take().empty());
    OMVELA::reportMessage("Error", "left unread");
}

// Means something only if it runs after the test above, which is GoogleTest's order within a suite
// unless shuffling is turned on. It passes if the recorder is emptied between the two.
TEST(ReporterBetweenTests, DoesNotReachTheNextOne)
{
    EXPECT_TRUE(OMVELA::Testing::reporter().take().empty());
}
