#pragma once
#include <cstdint>
#include <string>

#include "Sound/ParameterIds.h"

namespace OMVELA {

// Equaliser block as the editor shows it: topology, gain and four bands.
struct GuiEqualizerBlock {
    struct Band {
        bool keyFollow = false;
        float type = 0.0f;
        float gain = 0.0f;
        float frequency = 0.0f;
        float q = 0.0f;
    };
    bool parallel = false;
    float generalGain = 0.0f;
    Band bands[4];

    // The value of one offset of the block's 22 ids (0 general gain, 1
    // parallel, 2..5 key follow, 6..21 type, gain, frequency and Q of the
    // bands), flags as 1 or 0; 0 for an offset outside the block.
    float value(int offset) const;
};

// One automation of one instrument parameter kind.
struct GuiAutomation {
    bool on = false;
    bool loop = false;
    bool sync = false;
    float speedTime = 0.0f;
    float delayTime = 0.0f;
    float amplitude = 0.0f;
};

struct GuiMidiLimits {
    float lowest = 0.0f;  // 428 + 4k + slot
    float highest = 0.0f; // 464 + 4k + slot
};

struct GuiSlotRecord {
    std::string soundPresetId;
    std::string instrumentName;
    std::int32_t instrumentType = -1;          // 500..503
    float humanization = 0.0f;                 // 81..84
    bool mute = false;                         // 694..697
    bool furtherFlags[4] = {};                 // filled by the kit (breath-controller flag among them)
    bool roomSwitch = false;                   // 40
    float roomColour = 0.0f;                   // 39
    float roomSize = 0.0f;                     // 38
    std::int32_t effectInstances = 0;          // 106..109
    bool pitchBendQuality = false;             // 85..88
    bool squeals = false;                      // 89..92
    float releaseTime = 0.0f;                  // 77..80
    float lowExpressivity = 0.0f;              // 93..96
    float highExpressivity = 0.0f;             // 97..100
    bool autoSlide = false;                    // 101..104
    std::int32_t attackEnvelope = 0;           // 120..123
    std::int32_t material = 0;                 // 115..118
    std::int32_t muteKind = 0;                 // 111..114
    double horizontal[4] = {};                 // 41 + 8j
    double depth[4] = {};                      // 45 + 8j
    // The per-kind values are kept in the record's own order; reach them by
    // kind (ParamId::Kind) through the accessors below.
    // Pressure, Timbre, Noise, Pitch, Attack, Vibrato, Vibrato frequency, Mute position or growl, Volume.
    float parameters[ParamId::kInstrumentKinds] = {};
    float transitionTime = 0.0f;               // 73..76
    // Kinds 1..8 (kind 0 has none), in id order 176, 184, 188, 180, 192, 196, 200, 204.
    float automationValues[ParamId::kInstrumentKinds - 1] = {};
    // As the parameters: ids 128, 136, 140, 132, 124, 144, 148, 152, 156.
    float controllerValues[ParamId::kInstrumentKinds] = {};
    GuiAutomation automation[ParamId::kInstrumentKinds]; // by kind
    // Attack, Pressure, Timbre, Noise, Pitch, Vibrato, Vibrato frequency, Mute position or growl, Volume.
    GuiMidiLimits midiLimits[ParamId::kInstrumentKinds];

    float& parameter(int kind) { return parameters[parameterPlace(kind)]; }
    float parameter(int kind) const { return parameters[parameterPlace(kind)]; }
    float& controllerValue(int kind) { return controllerValues[parameterPlace(kind)]; }
    float controllerValue(int kind) const { return controllerValues[parameterPlace(kind)]; }
    // Kind 0 has no automation value: it reads 0 and a write to it is dropped.
    void setAutomationValue(int kind, float value);
    float automationValue(int kind) const;
    GuiMidiLimits& midiLimit(int kind) { return midiLimits[limitPlace(kind)]; }
    const GuiMidiLimits& midiLimit(int kind) const { return midiLimits[limitPlace(kind)]; }

    // Where kind k (0 Attack .. 8 Volume; others as 0) sits in each list.
    static int parameterPlace(int kind);
    static int limitPlace(int kind);
    static int automationPlace(int kind); // -1 for kind 0
};

// One connection of a live MIDI mapper: curve is the value form of its
// editor id (the curve, plus 5 when the connection is inverted).
struct GuiMapperConnection {
    std::int32_t source = -1;
    std::int32_t parameter = -1;
    std::int32_t curve = 0;
    float amount = 0.0f;
};

struct GuiMapperTable {
    static constexpr int kMaxConnections = 64;
    std::int32_t count = 0;
    std::int32_t selected = -1;
    GuiMapperConnection connections[kMaxConnections];
};

struct GuiChord {
    std::int8_t root = 0;
    std::int8_t bass = 0;
    std::uint16_t mask = 0;
};

struct GuiScaleKey {
    std::int8_t root = 0;
    std::int8_t mode = 0;
};

struct GuiVoiceSettings {
    std::int16_t algorithm = 0;     // 523..526
    std::int32_t zone = 0;          // 527..530
    std::int32_t channel = 0;       // 531..534
    std::int16_t octave = 0;        // 535..538
    std::int16_t parameter = 0;     // 539..542
    std::uint8_t highestNote = 0;   // 543..546
    std::uint8_t lowestNote = 0;    // 547..550

    // Both limits at once: low byte the lowest note, high byte the highest;
    // a byte with its top bit set becomes 0.
    void setNoteRange(std::uint16_t packed);
};

struct GuiHarmonySettings {
    std::int16_t spacing = 0;          // 519
    bool propagateAccidentals = false; // 520
    std::int32_t splitNote = 0;        // 521
    GuiVoiceSettings voices[4];
};

// The editor's mirror of every parameter id. Written by the sound side through
// the processor's parameterChanged (single aligned stores), read by the editor
// under the processor's callback lock.
struct GuiState {
    bool flag = false;
    std::int32_t occupiedSlots = 0;
    std::string currentKitPresetId;
    std::string kitName;
    std::string harmonizationName;
    std::int32_t currentSlot = 0;      // 685
    std::int32_t pageIndex = 0;        // sub-page the live or riff page shows
    bool expertMode = false;           // 522
    GuiSlotRecord slots[4];

    GuiEqualizerBlock slotEqualizer;   // 626..647
    float materialPole = 0.0f;         // 618
    float materialCoefficient = 0.0f;  // 620
    float materialGain = 0.0f;         // 648
    GuiEqualizerBlock masterEqualizer; // 650..671
    std::int32_t monitorValue = 0;     // 558, shown beside the breath value

    std::string riffId;
    std::string riffName;
    std::string riffStyle;
    double playPosition = 0.0;

    bool riffPlaying = false;          // 692
    bool playerLoop = false;           // 693
    bool riffChanged = false;
    std::int32_t riffLoopLength = 0;   // 686
    std::int32_t riffTempo = 0;        // 687
    std::int32_t riffTune = 0;         // 688
    std::int32_t riffSetting = 0;      // 717
    std::int32_t riffOption = 0;       // 714 (refreshes the page, not stored)
    bool riffSwitches[4] = {};         // 718..721
    std::int32_t playerTempoMode = 0;  // 715
    float firstWheel = 0.0f;           // 690
    float secondWheel = 0.0f;          // 691

    std::string currentHarmonizationPresetId;
    std::string mapperPresetIds[12];
    std::string mapperNames[12];

    GuiChord chord;
    GuiScaleKey scale;
    std::string chordName;             // as the chord label shows it (UTF-8)
    std::string scaleName;
    GuiHarmonySettings harmony;

    // The live MIDI front end's settings (512..518).
    std::int32_t keyboardChannel = 0;  // 514
    std::int32_t chordChannel = 0;     // 513
    bool programFlag = false;          // 512
    bool liveMidiSwitch = false;       // 516
    float masterVolume = 1.0f;         // 36
    std::int32_t masterEqType = 0;     // 119
    std::int32_t liveMidiSetting3 = 0; // 515
    std::int32_t liveMidiSetting5 = 0; // 517
    std::int32_t liveMidiSetting6 = 0; // 518

    // The twelve live MIDI mappers (slot x 3 + controller kind), as the
    // connection table shows them; written by the live mode's fill.
    GuiMapperTable mappers[12];

    std::int32_t controllerKind = 0;   // 171
    std::int32_t breathValue = 0;      // 557

    // Everything zero, false or empty, except every slot type -1 and the master volume 1.0.
    void reset();
};

// What a store into the mirror asks of its owner besides the dirty flag.
enum class GuiStoreAction {
    None,            // value stored (or not mirrored): only the dirty flag
    RefreshAll,      // nothing stored: the editor must re-read everything
    StoredAndRefreshAll,
    ChangeMessage,   // value stored; notify the editor at once
    SlotPlayingTime, // value belongs to the processor's slot playing times
};

// Applies the storing rule of one id to the mirror, as the id's descriptor
// places it (ids outside 0..721 store nothing).
GuiStoreAction storeGuiParameter(GuiState& state, int id, float value);

// The mirror's value of one id as storeGuiParameter keeps it, as a float:
// integers converted, booleans 0 or 1, doubles narrowed. The room (38..40) is
// the current slot's. Ids the mirror does not keep read 0.
float readGuiParameter(const GuiState& state, int id);

} // namespace OMVELA
