#pragma once
// The factory sounds and kits: what each one is made of, as the settings a
// user would choose in the editor.
#include <string>
#include <utility>
#include <vector>

namespace OMVELA::Factory {

// Instrument codes of the slots.
constexpr int kTrumpet = 0;
constexpr int kSaxophone = 1;
constexpr int kTrombone = 2;

// Performance parameter kinds (parameter id = 4 x kind + slot).
enum Kind { kAttack = 0, kPressure, kPitch, kTimbre, kNoise, kVibrato, kVibratoFrequency, kMutePosition, kVolume };

// Mute kinds (the mute names of the editor).
enum MuteKind { kNoMute = 0, kDryMute, kBowlMute, kHarmonyMute, kPlunger, kWahWah };
// A saxophone reads the same field as its mouthpiece.
constexpr MuteKind kClassicMouthpiece = kNoMute;
constexpr MuteKind kJazzMouthpiece = kDryMute;

// The effect section of a slot: ensemble instances and the room.
struct Placement {
    int instances = 1;      // ensemble instances, 1..4
    bool room = true;       // spatialisation room on
    float roomSize = 0.3f;  // 0..1
    float roomColour = 0.5f;
    float pan = 0.0f;       // first instance, -0.9 (left) .. 0.9 (right)
    float nearness = 0.6f;  // first instance, 0 far .. 1 near
    float spread = -1.0f;   // the ensemble's pitch and timing spread 0..1 (negative: as prepared)
};

struct SoundSpec {
    std::string id;        // "presetuid"; the list order of a library is the order of its ids
    std::string fileName;  // file in sounds/Factory
    std::string name;      // what the user sees
    int instrument = kTrumpet;
    std::vector<std::pair<Kind, float>> values; // performance parameter base values
    MuteKind mute = kNoMute;
    Placement placement;
    // The pitch wheel's way of bending a saxophone: true through the note's
    // frequency (two semitones each way), false through the reed alone.
    bool fullBend = false;
};

struct KitSlotSpec {
    std::string soundId;   // empty: slot left empty
    int octave = 0;        // octave of the slot's harmony voice (a harmonisation of the kit sets its own)
    Placement placement;
    float volume = -1.0f;  // the slot's volume in this kit (negative: the sound's own)
};

struct KitSpec {
    std::string id;
    std::string fileName;
    std::string name;
    std::vector<KitSlotSpec> slots; // slot 0 first, at most four
};

const std::vector<SoundSpec>& factorySounds();
// The first kit of this list is the first of the kit library: what a new
// instance of the program plays.
const std::vector<KitSpec>& factoryKits();

} // namespace OMVELA::Factory
