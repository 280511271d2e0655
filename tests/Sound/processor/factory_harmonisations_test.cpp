// Each factory harmonisation played through the processor as a player uses
// it: chords held on channel 16, a melody above the split on channel 1, in
// the four-slot "Brass Section" kit. What each slot then sounds is checked
// against what the harmonisation's name promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestEnvironment.h"

namespace OMVELA {
namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 64;
constexpr int kChordChannel = 16;
constexpr int kMelodyChannel = 1;

// Scale modes as semitones above their root.
const std::vector<int> kIonian = {0, 2, 4, 5, 7, 9, 11};
const std::vector<int> kMixolydian = {0, 2, 4, 5, 7, 9, 10};
const std::vector<int> kDorian = {0, 2, 3, 5, 7, 9, 10};

// One chord of the progression, held on the chord channel, and two melody
// notes over it: a chord tone, then a note of the chord's scale beside it.
struct Step {
    const char* name;
    std::vector<int> chord; // root position, under the split
    int root;               // pitch class
    const std::vector<int>* mode;
    int chordTone, scaleTone;
};

// C, G7, Am, F, Dm, Em with a melody in C; their scales as the chord-scale
// map gives them (major: Ionian, dominant seventh: Mixolydian, minor: Dorian).
const Step kSteps[] = {
    {"C", {48, 52, 55}, 0, &kIonian, 76, 77},          {"G7", {43, 47, 50, 53}, 7, &kMixolydian, 74, 76},
    {"Am", {45, 48, 52}, 9, &kDorian, 72, 71},         {"F", {41, 45, 48}, 5, &kIonian, 69, 67},
    {"Dm", {50, 53, 57}, 2, &kDorian, 69, 71},         {"Em", {40, 43, 47}, 4, &kDorian, 67, 69},
};

int pitchClass(int note)
{
    return (note % 12 + 12) % 12;
}

bool inScale(int note, int root, const std::vector<int>& mode)
{
    return std::find(mode.begin(), mode.end(), pitchClass(note - root)) != mode.end();
}

class Session {
public:
    explicit Session(OmvelaAudioFilter& p) : m_p(p) {}

    // Renders until `seconds` from the start, with `midi` in the first block.
    void until(double seconds, const std::vector<juce::MidiMessage>& midi = {})
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer events;
        for (const auto& m : midi)
            events.addEvent(m, 0);
        do {
            buffer.clear();
            {
                const juce::ScopedLock lock(m_p.getCallbackLock());
                m_p.processBlock(buffer, events);
            }
            events.clear();
            m_samples += kBlock;
        } while (m_samples < seconds * kRate);
    }
    double now() const { return m_samples / kRate; }

private:
    OmvelaAudioFilter& m_p;
    long m_samples = 0;
};

juce::MidiMessage on(int channel, int key) { return juce::MidiMessage::noteOn(channel, key, static_cast<juce::uint8>(90)); }
juce::MidiMessage off(int channel, int key) { return juce::MidiMessage::noteOff(channel, key); }

// What the four slots sound now (-1: silent), and the note each is given
// for `melody` (the kit's own preview; -1: none).
struct Heard {
    int playing[4];
    int given[4];
};

// The note a slot sounds now, -1 when none (released, or out of its range).
int playing(SoundBoxKit& kit, int slot)
{
    SoundBoxInstrument& s = kit.slot(slot);
    return s.isNoteHeld() ? s.getPlayingNote() : -1;
}

Heard hear(SoundBoxKit& kit, int melody)
{
    Heard h{};
    for (int s = 0; s < 4; ++s) {
        h.playing[s] = playing(kit, s);
        const int given = kit.previewSlotNote(s, melody, kMelodyChannel);
        h.given[s] = given >= kit.getSlotLowestNote(s) && given <= kit.getSlotHighestNote(s) ? given : -1;
    }
    return h;
}

std::string describe(const Heard& h)
{
    std::ostringstream s;
    for (int i = 0; i < 4; ++i)
        s << " slot " << i << " " << h.playing[i] << " (given " << h.given[i] << ")";
    return s.str();
}

TEST(FactoryHarmonisations, EachPlaysWhatItsNamePromises)
{
    Testing::FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    auto probe = Testing::makeProcessor(kRate, kBlock);
    LiveManager& probeLive = probe->soundManager().liveMode();
    int section = -1;
    const std::vector<std::string> kits = probeLive.getKitPresetIds();
    for (std::size_t k = 0; k < kits.size(); ++k)
        if (probeLive.getKitPresetName(kits[k]) == "Brass Section")
            section = static_cast<int>(k);
    ASSERT_NE(section, -1);

    const std::vector<std::string> harmonisations = probeLive.getHarmonizationPresetIds();
    ASSERT_GE(harmonisations.size(), 3u);
    std::set<std::string> seen;
    for (const std::string& id : harmonisations) {
        const std::string name = probeLive.getHarmonizationPresetName(id);
        seen.insert(name);
        const bool block = name == "Block Chords and Bass";
        const bool thirds = name == "Scale Thirds and Fifths";
        for (const int shift : {0, 7, 12}) {
            SCOPED_TRACE(name + ", a shift of " + std::to_string(shift));
            auto p = Testing::makeProcessor(kRate, kBlock);
            p->setCurrentProgram(section);
            p->prepareToPlay(kRate, kBlock);
            LiveManager& live = p->soundManager().liveMode();
            live.loadHarmonizationPreset(id);
            SoundBoxKit& kit = live.kit();
            ASSERT_EQ(kit.countOccupiedSlots(), 4);
            Session play(*p);
            play.until(0.3);
            std::vector<int> held;
            for (const Step& step : kSteps) {
                SCOPED_TRACE(step.name);
                std::vector<juce::MidiMessage> change;
                for (const int n : held)
                    change.push_back(off(kChordChannel, n));
                held.clear();
                for (const int n : step.chord) {
                    change.push_back(on(kChordChannel, n + shift));
                    held.push_back(n + shift);
                }
                play.until(play.now() + 0.05, change);
                const int root = pitchClass(step.root + shift);
                // The chord is recognised, not played: before the melody
                // only a voice that sounds the chord's bass sounds.
                for (int s = 0; s < (block ? 3 : 4); ++s)
                    EXPECT_EQ(playing(kit, s), -1) << "slot " << s << " sounds the chord";
                if (block) {
                    // The bass follows the chord before any melody note.
                    const int bass = playing(kit, 3);
                    EXPECT_NE(bass, -1) << "no bass on the chord";
                    EXPECT_EQ(pitchClass(bass), root) << "bass " << bass;
                }
                for (const int melody : {step.chordTone + shift, step.scaleTone + shift}) {
                    play.until(play.now() + 0.15, {on(kMelodyChannel, melody)});
                    const Heard h = hear(kit, melody);
                    SCOPED_TRACE("melody " + std::to_string(melody) + ":" + describe(h));
                    EXPECT_EQ(h.playing[0], melody);
                    std::vector<int> sounding;
                    for (int s = 0; s < 4; ++s) {
                        EXPECT_EQ(h.playing[s], h.given[s]) << "slot " << s;
                        if (h.playing[s] != -1)
                            sounding.push_back(h.playing[s]);
                    }
                    const std::set<int> distinct(sounding.begin(), sounding.end());
                    EXPECT_EQ(distinct.size(), sounding.size()) << "two voices on one pitch";
                    if (melody == step.chordTone + shift) {
                        EXPECT_EQ(distinct.count(melody - 1), 0u) << "a minor second under a chord tone";
                    }
                    if (thirds) {
                        for (const int n : sounding)
                            EXPECT_TRUE(inScale(n, root, *step.mode)) << n << " is not in the chord's scale";
                    }
                    if (block) {
                        ASSERT_NE(h.playing[3], -1) << "no bass";
                        EXPECT_EQ(pitchClass(h.playing[3]), root);
                        EXPECT_LE(h.playing[3], melody - 12) << "the bass an octave or more under the melody";
                        EXPECT_EQ(*distinct.begin(), h.playing[3]) << "the bass is the lowest voice";
                        int inRange = 0;
                        for (const int g : h.given)
                            inRange += g != -1;
                        EXPECT_EQ(distinct.size(), static_cast<std::size_t>(inRange));
                        if (inRange == 4) {
                            EXPECT_EQ(distinct.size(), 4u) << "block chords in four pitches";
                        }
                    }
                    play.until(play.now() + 0.1, {off(kMelodyChannel, melody)});
                }
            }
            // Everything let go: nothing sounds on, the bass included.
            std::vector<juce::MidiMessage> release;
            for (const int n : held)
                release.push_back(off(kChordChannel, n));
            play.until(play.now() + 0.1, release);
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ(playing(kit, s), -1) << "slot " << s << " still sounds";
        }
    }
    for (const char* name : {"Section Close", "Scale Thirds and Fifths", "Block Chords and Bass"})
        EXPECT_EQ(seen.count(name), 1u) << name;
}

} // namespace
} // namespace OMVELA
