// The factory sounds and kits as a new user meets them: a fresh data folder,
// the first kit playing in a new instance, every kit and sound sounding in
// tune, and the host's state and programs replacing the start-up kit.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

#include <gtest/gtest.h>

#include "TestEnvironment.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "tests/support/PagesMoved.h"
#include "tests/support/SoundMeasure.h"
#include "tests/support/SourceDir.h"
#include "tests/support/TempDataFolder.h"
#include "tools/factory/FactoryBuilder.h"
#include "tools/render/RenderSession.h"
#include "tools/render/Soak.h"
#include "utils/Serializable.h"
#include "utils/FileIO.h"

namespace OMVELA {
namespace {

using Testing::FreshDataFolder;
using Testing::makeProcessor;

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

struct Heard {
    std::vector<float> mono; // the held part, from 0.4 s on
    double hz = 0.0;
    double rmsDb = -300.0;
    bool finite = true;
};

// Normalised autocorrelation between 45 Hz and 1600 Hz; the shortest lag
// within 10 % of the best peak (no octave below), refined by a parabola.
double autocorrelationPitch(const std::vector<float>& x)
{
    const int minLag = static_cast<int>(kRate / 1600.0), maxLag = static_cast<int>(kRate / 45.0);
    const int n = static_cast<int>(x.size()) - maxLag - 1;
    if (n < 4096)
        return 0.0;
    std::vector<double> r(static_cast<size_t>(maxLag) + 2, 0.0);
    double e0 = 0.0;
    for (int i = 0; i < n; ++i)
        e0 += double(x[i]) * x[i];
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0.0, e1 = 0.0;
        for (int i = 0; i < n; ++i) {
            s += double(x[i]) * x[i + lag];
            e1 += double(x[i + lag]) * x[i + lag];
        }
        r[static_cast<size_t>(lag)] = s / std::sqrt(e0 * e1 + 1e-30);
    }
    const double best = *std::max_element(r.begin() + minLag, r.begin() + maxLag + 1);
    if (best < 0.5)
        return 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double a = r[static_cast<size_t>(lag) - 1], c = r[static_cast<size_t>(lag)], b = r[static_cast<size_t>(lag) + 1];
        if (c >= 0.9 * best && c >= a && c >= b) {
            const double d = a - 2.0 * c + b;
            return kRate / (lag + (d != 0.0 ? 0.5 * (a - b) / d : 0.0));
        }
    }
    return 0.0;
}

// Holds `key` at velocity 100 for 0.9 s; measures the mono mix from 0.4 s on.
Heard play(OmvelaAudioFilter& p, int key)
{
    Heard h;
    const int blocks = static_cast<int>(0.9 * kRate) / kBlock;
    const int skip = static_cast<int>(0.4 * kRate);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks + 16; ++b) {
        buffer.clear();
        midi.clear();
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(100)), 0);
        if (b == blocks)
            midi.addEvent(juce::MidiMessage::noteOff(1, key), 0);
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            p.processBlock(buffer, midi);
        }
        for (int i = 0; i < kBlock; ++i) {
            const float l = buffer.getSample(0, i), r = buffer.getSample(1, i);
            h.finite = h.finite && std::isfinite(l) && std::isfinite(r);
            if (b < blocks && b * kBlock + i >= skip)
                h.mono.push_back(0.5f * (l + r));
        }
    }
    double e = 0.0;
    for (float v : h.mono)
        e += double(v) * v;
    h.rmsDb = 10.0 * std::log10(e / std::max<size_t>(1, h.mono.size()) + 1e-30);
    h.hz = autocorrelationPitch(h.mono);
    return h;
}

double centsFrom(double hz, int note)
{
    return hz > 0.0 ? 1200.0 * std::log2(hz / (440.0 * std::pow(2.0, (note - 69) / 12.0))) : 1.0e9;
}

// Amplitude of the mix at `hz` (Goertzel over the held part), in dB.
double levelAt(const std::vector<float>& x, double hz)
{
    const double w = 2.0 * M_PI * hz / kRate, c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 10.0 * std::log10(power / (double(x.size()) * x.size()) + 1e-30);
}

// A held note that sounds: in tune within 10 cents (unless `tuned` is
// false), well above silence, finite.
void expectSounds(const Heard& h, int sounding, const std::string& what, bool tuned = true)
{
    EXPECT_TRUE(h.finite) << what;
    EXPECT_GT(h.rmsDb, -75.0) << what << ": silent";
    if (tuned) {
        EXPECT_LT(std::fabs(centsFrom(h.hz, sounding)), 10.0) << what << ": " << h.hz << " Hz for note " << sounding;
    }
}

// A key whose melody lies in the middle of the slot's range (its voice's
// octave undone), and the note the slot's harmony voice gives for it with no
// chord held (C major).
std::pair<int, int> middleOf(LiveManager& live, int slot)
{
    SoundBoxKit& kit = live.kit();
    const int octave = static_cast<int>(kit.getSlotParameter(slot, 535 + slot));
    const int key = (kit.getSlotLowestNote(slot) + kit.getSlotHighestNote(slot)) / 2 - 12 * octave;
    return {key, kit.previewSlotNote(slot, key, 1)};
}

void soloSlot(OmvelaAudioFilter& p, int slot)
{
    for (int s = 0; s < 4; ++s)
        p.setParameter(694 + s, s == slot ? 0.0f : 1.0f);
}

TEST(FactoryContent, ANewInstancePlaysTheFirstKitOfTheLibrary)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    LiveManager& live = p->soundManager().liveMode();
    const std::vector<std::string> ids = live.getKitPresetIds();
    ASSERT_FALSE(ids.empty()) << "the factory kits reach a new data folder";
    EXPECT_GE(p->getNumPrograms(), static_cast<int>(ids.size()));
    EXPECT_EQ(live.getCurrentKitPresetId(), ids.front());
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_EQ(p->getProgramName(0).toStdString(), live.getKitPresetName(ids.front()));
    EXPECT_EQ(live.kit().getKitName(), live.getKitPresetName(ids.front()));
    EXPECT_FALSE(p->soundManager().kitLibrary().isUserPreset(ids.front()));
    for (const std::string& id : ids) {
        const std::string name = live.getKitPresetName(id);
        EXPECT_FALSE(name.empty() || name == "untitled" || name == "unknown") << id;
    }

    ASSERT_NE(live.getInstrumentType(0), -1);
    const auto [key, sounding] = middleOf(live, 0);
    expectSounds(play(*p, key), sounding, "the start-up kit");
    EXPECT_TRUE(Testing::reporter().take().empty());
}

TEST(FactoryContent, EveryKitLoadsAndEveryFilledSlotSounds)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    LiveManager& live = p->soundManager().liveMode();
    const std::vector<std::string> ids = live.getKitPresetIds();
    ASSERT_GE(ids.size(), 3u) << "solo trumpet, solo trombone and a section at least";
    bool sawSection = false;
    for (size_t k = 0; k < ids.size(); ++k) {
        p->setCurrentProgram(static_cast<int>(k));
        ASSERT_EQ(live.getCurrentKitPresetId(), ids[k]);
        const std::string name = live.getKitPresetName(ids[k]);
        int filled = 0;
        for (int s = 0; s < 4; ++s) {
            if (live.getInstrumentType(s) == -1)
                continue;
            ++filled;
            EXPECT_FALSE(live.getSlotSoundName(s).empty()) << name << " slot " << s;
            EXPECT_EQ(live.kit().slot(s).copyInstrumentName(), live.getSlotSoundName(s)) << name << " slot " << s;
            soloSlot(*p, s);
            const auto [key, sounding] = middleOf(live, s);
            // The saxophone's pitch is held by its own tuning tests across
            // its range; here its slots must speak.
            const bool tuned = live.getInstrumentType(s) != 1;
            expectSounds(play(*p, key), sounding, name + " slot " + std::to_string(s + 1), tuned);
        }
        EXPECT_GE(filled, 1) << name;
        sawSection = sawSection || filled == 4;
        soloSlot(*p, -1);
    }
    EXPECT_TRUE(sawSection) << "a kit fills all four slots";
    EXPECT_TRUE(Testing::reporter().take().empty());
}

// Harmonisation presets reach a new data folder, and the brass section
// voices the melody in four parts.
TEST(FactoryContent, HarmonisationPresetsAndTheSectionsVoicing)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    LiveManager& live = p->soundManager().liveMode();
    const std::vector<std::string> harmonizations = live.getHarmonizationPresetIds();
    EXPECT_GE(harmonizations.size(), 3u);
    bool algorithms[6] = {};
    for (const std::string& id : harmonizations) {
        live.loadHarmonizationPreset(id);
        const CHarmoSettings& h = live.kit().harmoniser();
        EXPECT_EQ(h.getName(), live.getHarmonizationPresetName(id));
        EXPECT_NE(h.m_comments.find("channel"), std::string::npos) << h.getName() << ": where chords come from";
        for (const CHarmoVoiceSettings& v : h.m_voice_settings)
            if (v.m_algorithm >= 0 && v.m_algorithm <= 5)
                algorithms[v.m_algorithm] = true;
    }
    // Every algorithm but the held-note one, which gives each voice one of
    // the keys held (a melody line holds one): the factory harmonisations
    // are made for a melody over chords.
    for (const int a : {0, 1, 2, 3, 5})
        EXPECT_TRUE(algorithms[a]) << "algorithm " << a << " in no factory harmonisation";

    const std::vector<std::string> kits = live.getKitPresetIds();
    int section = -1;
    for (size_t k = 0; k < kits.size(); ++k)
        if (live.getKitPresetName(kits[k]) == "Brass Section")
            section = static_cast<int>(k);
    ASSERT_NE(section, -1);
    p->setCurrentProgram(section);
    const CHarmoSettings& h = live.kit().harmoniser();
    EXPECT_EQ(h.getName(), "Section Close");
    EXPECT_EQ(live.getHarmonizationPresetName(live.kit().getHarmonisationPresetId()), "Section Close");
    EXPECT_EQ(h.m_global_settings.m_split_note, 59);
    EXPECT_TRUE(h.m_global_settings.m_propagate_accidentals);
    const int algorithm[4] = {0, 3, 3, 3}, parameter[4] = {0, 0, 1, 2};
    for (int s = 0; s < 4; ++s) {
        const CHarmoVoiceSettings& v = h.m_voice_settings[s];
        EXPECT_EQ(v.m_algorithm, algorithm[s]) << s;
        EXPECT_EQ(v.m_parameter, parameter[s]) << s;
        EXPECT_EQ(v.m_zone, 1) << s;
        EXPECT_EQ(v.m_channel, 1) << s; // the melody's; chords on 16 are recognised, not played
        EXPECT_EQ(v.m_octave, 0) << s;
    }
}

TEST(FactoryContent, EverySoundLoadsIntoASlotAndSounds)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    LiveManager& live = p->soundManager().liveMode();
    for (const int code : {0, 2, 1}) {
        const std::vector<std::string> sounds = live.getSoundPresetIds(code);
        EXPECT_GE(sounds.size(), 3u) << "instrument " << code;
        for (const std::string& id : sounds) {
            const std::string name = live.getSoundPresetName(id);
            EXPECT_FALSE(p->soundManager().soundLibrary().isUserPreset(id)) << name;
            for (int s = 0; s < 4; ++s)
                p->setParameter(500 + s, -1.0f);
            p->setParameter(500, static_cast<float>(code));
            live.loadSoundPreset(0, id);
            ASSERT_EQ(live.getSlotSoundPresetId(0), id);
            ASSERT_EQ(live.getInstrumentType(0), code) << name;
            EXPECT_EQ(live.kit().slot(0).copyInstrumentName(), name);
            const auto [key, sounding] = middleOf(live, 0);
            expectSounds(play(*p, key), sounding, name, code != 1);
        }
    }
    EXPECT_TRUE(Testing::reporter().take().empty());
}

// The jazz factory sounds and the kits that hold them play the jazz
// mouthpiece in that slot, every other saxophone the classic one, whatever
// mouthpiece the slot played before.
TEST(FactoryContent, TheJazzSoundsAndKitsPlayTheJazzMouthpiece)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    LiveManager& live = p->soundManager().liveMode();
    const auto mouthpiece = [&](int slot) { return p->getParameter(ParamId::kMuteKindFirst + slot); };
    struct Case {
        const char* name;
        bool kit;
        float mouthpieces[2]; // slots 1 and 2
    } const cases[] = {{"Saxophone Jazz", false, {1.0f}},      {"Saxophone", false, {0.0f}},
                       {"Saxophone Jazz Growl", false, {1.0f}}, {"Saxophone Growl", false, {0.0f}},
                       {"Solo Jazz Saxophone", true, {1.0f}},   {"Solo Saxophone", true, {0.0f}},
                       {"Saxophone Duo", true, {1.0f, 0.0f}},   {"Saxophone Quartet", true, {0.0f, 0.0f}}};
    for (const Case& c : cases) {
        bool found = false;
        if (c.kit) {
            for (int k = 0; k < p->getNumPrograms() && !found; ++k)
                if (p->getProgramName(k).toStdString() == c.name) {
                    p->setCurrentProgram(k);
                    found = true;
                }
        } else {
            for (int s = 0; s < 4; ++s)
                p->setParameter(500 + s, -1.0f);
            p->setParameter(500, 1.0f);
            for (const std::string& id : live.getSoundPresetIds(1))
                if (!found && live.getSoundPresetName(id) == c.name) {
                    live.loadSoundPreset(0, id);
                    found = true;
                }
        }
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(mouthpiece(0), c.mouthpieces[0]) << c.name;
        if (c.kit && live.getInstrumentType(1) == 1) {
            EXPECT_EQ(mouthpiece(1), c.mouthpieces[1]) << c.name << " slot 2";
        }
        soloSlot(*p, 0);
        const auto [key, sounding] = middleOf(live, 0);
        expectSounds(play(*p, key), sounding, c.name, false);
        soloSlot(*p, -1);
    }
    EXPECT_TRUE(Testing::reporter().take().empty());
}

TEST(FactoryContent, AStateRoundTripKeepsTheLoadedKit)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    LiveManager& live = p->soundManager().liveMode();
    const std::vector<std::string> ids = live.getKitPresetIds();
    ASSERT_GE(ids.size(), 2u);
    const int last = static_cast<int>(ids.size()) - 1;
    p->setCurrentProgram(last);
    const std::vector<char> state = Testing::saveState(*p);
    int codes[4];
    for (int s = 0; s < 4; ++s)
        codes[s] = live.getInstrumentType(s);

    auto q = makeProcessor(kRate, kBlock);
    LiveManager& restored = q->soundManager().liveMode();
    ASSERT_EQ(restored.getCurrentKitPresetId(), ids.front()) << "a new instance starts with the first kit";
    Testing::loadState(*q, state);
    EXPECT_EQ(restored.getCurrentKitPresetId(), ids[static_cast<size_t>(last)]);
    EXPECT_EQ(q->getCurrentProgram(), last);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(restored.getInstrumentType(s), codes[s]) << "slot " << s;
}

// A host state whose live part names a controller kind that does not exist.
class RefusedState : public Serializable {
public:
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeObject("live_manager", m_live);
        return scope.finish();
    }
    void readChunk(const char*, int32_t) override {}

private:
    class Live : public Serializable {
    public:
        int32_t writeChunk(char* buffer, int32_t capacity) override
        {
            WriteScope scope(*this, buffer, capacity);
            writeInt("midi_controller", 7);
            return scope.finish();
        }
        void readChunk(const char*, int32_t) override {}
    };
    Live m_live;
};

TEST(FactoryContent, TheHostsStateOrProgramReplacesTheStartupKit)
{
    // A state saved by an instance that never had a kit preset (the test
    // environment's own data folder holds no kits).
    auto empty = makeProcessor(kRate, kBlock);
    EXPECT_EQ(empty->soundManager().kitLibrary().getPresetCount(), 0) << "starting creates no kit";
    EXPECT_TRUE(empty->soundManager().liveMode().getCurrentKitPresetId().empty());
    const std::vector<char> emptyState = Testing::saveState(*empty);
    empty.reset();

    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    LiveManager& live = p->soundManager().liveMode();
    const std::string startup = live.getCurrentKitPresetId();
    ASSERT_FALSE(startup.empty());
    const std::vector<char> before = Testing::saveState(*p);
    Testing::reporter().take();
    Testing::loadState(*p, RefusedState().toBytes());
    EXPECT_EQ(Testing::reporter().take().size(), 1u) << "a damaged state is refused";
    EXPECT_EQ(live.getCurrentKitPresetId(), startup) << "and the start-up kit stays";
    EXPECT_EQ(Testing::saveState(*p), before);
    Testing::loadState(*p, emptyState);
    EXPECT_TRUE(live.getCurrentKitPresetId().empty()) << "the state names no kit preset";
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(live.getInstrumentType(s), -1);
    p->setCurrentProgram(0);
    EXPECT_EQ(live.getCurrentKitPresetId(), live.getKitPresetIds().front()) << "program 0 loads again";
    EXPECT_NE(live.getInstrumentType(0), -1);

    auto q = makeProcessor(kRate, kBlock);
    LiveManager& second = q->soundManager().liveMode();
    const std::vector<std::string> ids = second.getKitPresetIds();
    ASSERT_GE(ids.size(), 2u);
    q->setCurrentProgram(1);
    EXPECT_EQ(second.getCurrentKitPresetId(), ids[1]);
    EXPECT_EQ(q->getCurrentProgram(), 1);
}

TEST(FactoryContent, TheFirstInstanceInANewDataFolderSoundsLikeTheNext)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    std::vector<Heard> heard;
    int sounding = 0;
    for (int instance = 0; instance < 2; ++instance) {
        auto p = makeProcessor(kRate, kBlock);
        const auto [key, note] = middleOf(p->soundManager().liveMode(), 0);
        sounding = note;
        heard.push_back(play(*p, key));
    }
    expectSounds(heard[0], sounding, "first instance");
    expectSounds(heard[1], sounding, "second instance");
    EXPECT_NEAR(centsFrom(heard[0].hz, sounding), centsFrom(heard[1].hz, sounding), 1.0);
    EXPECT_NEAR(heard[0].rmsDb, heard[1].rmsDb, 0.5);
    for (int harmonic = 1; harmonic <= 6; ++harmonic) {
        const double hz = harmonic * heard[0].hz;
        EXPECT_NEAR(levelAt(heard[0].mono, hz), levelAt(heard[1].mono, hz), 1.0) << "harmonic " << harmonic;
    }
}

// strelo-factory makes the shipped sounds and kits again byte for byte, run
// after run: the content is reproducible, and what ships is what the tool
// makes from its description.
TEST(FactoryContent, TheFactoryToolRemakesWhatShips)
{
    // The builder names its own data folders; the test's come back after.
    std::string saved[2];
    const char* names[2] = {"STRELO_DATA_DIR", "STRELO_FACTORY_DIR"};
    for (int i = 0; i < 2; ++i)
        if (const char* v = std::getenv(names[i]))
            saved[i] = v;
    const std::filesystem::path data = test::sourceDir() / "data";
    std::vector<Factory::BuiltFile> first, second;
    const std::string error1 = Factory::buildFactoryContent(data, first);
    const std::string error2 = Factory::buildFactoryContent(data, second);
    for (int i = 0; i < 2; ++i) {
        if (saved[i].empty())
            ::unsetenv(names[i]);
        else
            ::setenv(names[i], saved[i].c_str(), 1);
    }
    ASSERT_EQ(error1, "");
    ASSERT_EQ(error2, "");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        const Factory::BuiltFile& f = first[i];
        EXPECT_EQ(f.bytes, second[i].bytes) << f.fileName << ": two runs differ";
        std::ifstream in(data / "save" / f.folder / f.fileName, std::ios::binary);
        const std::vector<char> shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(f.bytes, shipped) << f.fileName << ": the shipped file is not what strelo-factory makes";
    }
}

TEST(FactoryContent, TheRenderHostChoosesAKitByPositionOrName)
{
    Render::Options o;
    EXPECT_EQ(Render::parseArguments({"--program", "2", "--out", "x.wav"}, o), "");
    EXPECT_EQ(o.program, 2);
    Render::Options named;
    EXPECT_EQ(Render::parseArguments({"--kit", "Brass Section", "--out", "x.wav"}, named), "");
    EXPECT_EQ(named.kit, "Brass Section");
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--program", "-1"},
                                                 std::vector<std::string>{"--program", "two"},
                                                 std::vector<std::string>{"--kit", ""},
                                                 std::vector<std::string>{"--kit", "A", "--program", "0"}}) {
        Render::Options x;
        EXPECT_NE(Render::parseArguments(bad, x), "") << bad[0];
    }

    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto p = makeProcessor(kRate, kBlock);
    LiveManager& live = p->soundManager().liveMode();
    const std::vector<std::string> ids = live.getKitPresetIds();
    ASSERT_GE(ids.size(), 2u);
    const std::string lastName = live.getKitPresetName(ids.back());

    Render::Options byName;
    byName.kit = lastName;
    EXPECT_EQ(Render::selectKit(*p, byName), "");
    EXPECT_EQ(live.getCurrentKitPresetId(), ids.back());
    Render::Options anyCase;
    anyCase.kit = juce::String(live.getKitPresetName(ids[1])).toUpperCase().toStdString();
    EXPECT_EQ(Render::selectKit(*p, anyCase), "");
    EXPECT_EQ(live.getCurrentKitPresetId(), ids[1]);
    Render::Options byPosition;
    byPosition.program = 0;
    EXPECT_EQ(Render::selectKit(*p, byPosition), "");
    EXPECT_EQ(live.getCurrentKitPresetId(), ids.front());

    Render::Options unknown;
    unknown.kit = "No Such Kit";
    const std::string error = Render::selectKit(*p, unknown);
    EXPECT_NE(error.find(lastName), std::string::npos) << "the error lists the kits: " << error;
    Render::Options beyond;
    beyond.program = static_cast<int>(ids.size());
    EXPECT_NE(Render::selectKit(*p, beyond), "");
    EXPECT_EQ(live.getCurrentKitPresetId(), ids.front()) << "a failed choice changes nothing";
    EXPECT_NE(Render::listPrograms(*p).find("0: " + live.getKitPresetName(ids.front())), std::string::npos);
}

// Every factory kit plays a phrase (legato, repeated notes, a chord, pauses)
// for 4 s in 32-sample blocks, past the first turn of the brass model's
// history ring, without a single page fault inside processBlock after
// prepareToPlay: every buffer the audio thread writes is touched when it is
// made. A first processor plays the kit beforehand, so that code and shared
// tables are resident as in a host that has played before. (Not under
// AddressSanitizer, whose shadow memory faults in lazily.)
TEST(FactoryContent, NoPageFaultOnTheAudioThreadAfterPrepare)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory takes page faults of its own";
#else
    // Large blocks always come fresh from the system (untouched zero pages),
    // as in a new process, instead of from memory freed by earlier tests.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    const int kits = makeProcessor(kRate, kBlock)->getNumPrograms();
    ASSERT_GE(kits, 3);
    for (int k = 0; k < kits; ++k) {
        // The warm-up plays the whole phrase once, so every code path the
        // measured run takes has run before (its code pages are mapped).
        Render::SoakOptions options;
        options.blockSize = 32;
        options.seconds = 4.0;
        auto warm = makeProcessor(kRate, options.blockSize);
        warm->setCurrentProgram(k);
        Render::soak(*warm, options);

        // A take in which the system moved pages of memory may fault on
        // them: such a take is played again, three times at most.
        for (int take = 0; take < 3; ++take) {
            auto p = makeProcessor(kRate, options.blockSize);
            p->setCurrentProgram(k);
            p->prepareToPlay(kRate, options.blockSize);
            options.seconds = 4.0;
            const long moved = ::test::pagesMoved();
            const Render::SoakReport report = Render::soak(*p, options);
            if (report.faults != 0 && moved >= 0 && ::test::pagesMoved() != moved && take < 2)
                continue;
            EXPECT_EQ(report.faults, 0) << p->getProgramName(k) << ": first in block " << report.firstFaultBlock
                                        << ", take " << take << "\n" << Render::describe(report);
            break;
        }
    }
#endif
}

// Every factory kit of trumpets and trombones plays the soak's phrase; by the
// time the soak counts its blocks as silent (1.1 s after the last note
// ended), every slot, occupied or empty, has gone idle, and the output of the
// silent blocks is exactly zero. An empty slot used to count as ringing for
// ever, and the trombone's output kept a slow offset under the audio band
// (left by its filter network, about -105 dB half a second after a loud note)
// that held its slot busy for a second more.
TEST(FactoryContent, EveryBrassKitGoesIdleSoonAfterItsLastNote)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    const int kits = makeProcessor(kRate, kBlock)->getNumPrograms();
    int brass = 0;
    for (int k = 0; k < kits; ++k) {
        Render::SoakOptions options;
        options.blockSize = 32;
        auto p = makeProcessor(kRate, options.blockSize);
        p->setCurrentProgram(k);
        p->prepareToPlay(kRate, options.blockSize);
        SoundBoxKit& kit = p->soundManager().liveMode().kit();
        bool lipValveOnly = true, occupied = false;
        for (int s = 0; s < 4; ++s) {
            const int code = kit.getSlotCode(s);
            lipValveOnly = lipValveOnly && (code == -1 || code == 0 || code == 2);
            occupied = occupied || code != -1;
        }
        if (!lipValveOnly || !occupied)
            continue;
        ++brass;
        const std::string name = p->getProgramName(k).toStdString();
        options.seconds = Render::kSoakSilentFrom;
        Render::soak(*p, options);
        for (int s = 0; s < 4; ++s)
            EXPECT_FALSE(kit.slot(s).isEffectRinging())
                << name << " slot " << s << " (code " << kit.getSlotCode(s)
                << ") still busy when the soak counts its blocks as silent";
        auto q = makeProcessor(kRate, options.blockSize);
        q->setCurrentProgram(k);
        q->prepareToPlay(kRate, options.blockSize);
        options.seconds = Render::kSoakPhraseSeconds;
        const Render::SoakReport report = Render::soak(*q, options);
        EXPECT_GT(report.playingPeak, 0.01f) << name;
        EXPECT_EQ(report.silentPeak, 0.0f) << name;
    }
    EXPECT_GE(brass, 3) << "solo trumpet, solo trombone and a section at least";
}

// Renders `gap` seconds of silence after a 0.45 s note 60 at velocity 100,
// then the same note again for 0.45 s, in 32-sample blocks; returns the
// second note's mono mix (from its note-on) and whether every slot was idle
// when it began.
struct Retake {
    std::vector<float> mono;
    bool idleBefore = false;
};
Retake noteAfterGap(OmvelaAudioFilter& p, double gap)
{
    constexpr int block = 32;
    const int noteBlocks = static_cast<int>(0.45 * kRate) / block;
    const int gapBlocks = static_cast<int>(gap * kRate) / block;
    SoundBoxKit& kit = p.soundManager().liveMode().kit();
    Retake take;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < 2 * noteBlocks + gapBlocks; ++b) {
        buffer.clear();
        midi.clear();
        if (b == 0 || b == noteBlocks + gapBlocks)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
        if (b == noteBlocks || b == 2 * noteBlocks + gapBlocks - 1)
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
        if (b == noteBlocks + gapBlocks) {
            take.idleBefore = true;
            for (int s = 0; s < 4; ++s)
                take.idleBefore = take.idleBefore && !kit.slot(s).isEffectRinging();
        }
        p.processBlock(buffer, midi);
        if (b >= noteBlocks + gapBlocks)
            for (int i = 0; i < block; ++i)
                take.mono.push_back(0.5f * (buffer.getSample(0, i) + buffer.getSample(1, i)));
    }
    return take;
}

// After idling, every factory brass kit's next note starts as one played
// while the kit was still awake (0.25 s after the note before): the same
// onset within a millisecond, the same level within 0.2 dB, and no larger
// step between two samples in its first 20 ms (a click would show there).
TEST(FactoryContent, EveryBrassKitWakesOnTimeAfterIdling)
{
    FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    const int kits = makeProcessor(kRate, kBlock)->getNumPrograms();
    int brass = 0;
    for (int k = 0; k < kits; ++k) {
        auto woken = makeProcessor(kRate, 32);
        woken->setCurrentProgram(k);
        woken->prepareToPlay(kRate, 32);
        bool lipValveOnly = true;
        for (int s = 0; s < 4; ++s) {
            const int code = woken->soundManager().liveMode().kit().getSlotCode(s);
            lipValveOnly = lipValveOnly && (code == -1 || code == 0 || code == 2);
        }
        if (!lipValveOnly)
            continue;
        ++brass;
        const std::string name = woken->getProgramName(k).toStdString();
        auto awake = makeProcessor(kRate, 32);
        awake->setCurrentProgram(k);
        awake->prepareToPlay(kRate, 32);
        const Retake a = noteAfterGap(*woken, 2.0);
        const Retake b = noteAfterGap(*awake, 0.25);
        EXPECT_TRUE(a.idleBefore) << name;
        EXPECT_FALSE(b.idleBefore) << name;
        const auto held = static_cast<std::size_t>(0.2 * kRate);
        const double levelA = Measure::rms(a.mono.data() + held, a.mono.size() - held);
        const double levelB = Measure::rms(b.mono.data() + held, b.mono.size() - held);
        const long onsetA = Measure::riseSamples(a.mono, 0, levelA, 0.1, 256, held);
        const long onsetB = Measure::riseSamples(b.mono, 0, levelB, 0.1, 256, held);
        float stepA = 0.0f, stepB = 0.0f;
        for (std::size_t i = 1; i < static_cast<std::size_t>(0.02 * kRate); ++i) {
            stepA = std::max(stepA, std::fabs(a.mono[i] - a.mono[i - 1]));
            stepB = std::max(stepB, std::fabs(b.mono[i] - b.mono[i - 1]));
        }
        ASSERT_GE(onsetA, 0) << name;
        ASSERT_GE(onsetB, 0) << name;
        EXPECT_LT(std::abs(onsetA - onsetB), static_cast<long>(0.001 * kRate)) << name << ": onset moved";
        EXPECT_LT(std::fabs(Measure::toDb(levelA) - Measure::toDb(levelB)), 0.2) << name;
        EXPECT_LT(stepA, 1.5f * stepB + 1e-4f) << name << ": click at the wake";
        std::printf("WAKE %s: onset %.2f ms (awake %.2f), level %.2f dB (awake %.2f), first steps %.4f (%.4f)\n",
                    name.c_str(), 1000.0 * onsetA / kRate, 1000.0 * onsetB / kRate, Measure::toDb(levelA),
                    Measure::toDb(levelB), stepA, stepB);
    }
    EXPECT_GE(brass, 3);
}

} // namespace
} // namespace OMVELA
