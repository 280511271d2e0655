#pragma once
#include <cstdint>

#include "Sound/ParameterIds.h"

namespace OMVELA::ParamId {

// Who keeps the value of a parameter id.
enum class Owner : std::uint8_t {
    Unused,     // no value: reads give 0, writes do nothing
    Refresh,    // no value: a report of it makes the editor read everything again
    Processor,  // the processor itself
    Mode,       // the play mode's live MIDI front end, slot mutes and switches
    Kit,        // the kit as a whole: master section, material tables, kit-wide settings
    Slot,       // one kit slot: its instrument code, humanisation, automation values
    Instrument, // one slot's instrument model: the nine kinds and settings per slot
    Effects,    // one slot's effect section: room, positions, chorus instances
    Automation, // one automation field of one kind in one slot
    Expert,     // the current slot's instrument model, expert values
    Riff,       // the riff player and the riff page
    Harmoniser, // the harmoniser: global settings and one voice per slot
};

// Every named range of the id space, in id order.
enum class Range : std::uint8_t {
    InstrumentKind,      // 0..35: kind k of slot s at 4k + s (the host's parameters)
    MasterVolume,        // 36
    Room,                // 38..40: the current slot's room
    Position,            // 41..72: pan and depth of every chorus instance of every slot
    TransitionTime,      // 73..76
    ReleaseTime,         // 77..80
    Humanization,        // 81..84
    PitchBendQuality,    // 85..88
    Squeals,             // 89..92
    LowExpressivity,     // 93..96
    HighExpressivity,    // 97..100
    AutoSlide,           // 101..104
    EffectInstances,     // 106..109
    MuteKind,            // 111..114 (the saxophone's mouthpiece)
    Material,            // 115..118
    MasterEqType,        // 119
    AttackEnvelope,      // 120..123
    ControllerValue,     // 124..159: 124 + 4k + s
    ControllerSetting,   // 160..170: the current slot's controller set-up
    ControllerKind,      // 171
    AutomationValue,     // 172..207: 172 + 4k + s
    AutomationField,     // 208..423: 208 + 36f + 4k + s, field f of kind k
    SlotPlayingTime,     // 424..427
    MidiLow,             // 428..463: 428 + 4k + s
    MidiHigh,            // 464..499: 464 + 4k + s
    SlotType,            // 500..503
    MidiMapper,          // 504..510: the current mapper of the live MIDI front end
    ProgramCache,        // 512
    ChordChannel,        // 513
    LiveMidiSetting,     // 514..518
    HarmonySpacing,      // 519
    PropagateAccidentals,// 520
    SplitNote,           // 521
    ExpertMode,          // 522
    VoiceAlgorithm,      // 523..526
    VoiceZone,           // 527..530
    VoiceChannel,        // 531..534
    VoiceOctave,         // 535..538
    VoiceParameter,      // 539..542
    VoiceHighest,        // 543..546
    VoiceLowest,         // 547..550
    NoteActivity,        // 552..556: the current slot's note activity
    BreathValue,         // 557
    FurtherValue,        // 558
    ExpertTable,         // 559..598: the current slot's expert tables
    ExpertValue,         // 599..616: the current slot's expert values
    WriteMaterial,       // 617
    SlotMaterialSetting, // 618..621: the current slot's material
    HumanizationCutoff,  // 622
    HumanizationRate,    // 623
    HumanizationAmplitude, // 624
    SlotEqualizerSetting,// 625: the current slot's equaliser
    SlotEqualizer,       // 626..647: the current slot's equaliser
    SlotMaterialGain,    // 648
    MasterMaterial,      // 649
    MasterEqualizer,     // 650..671
    MasterEqualizerRefresh, // 672: the master bands computed again
    ExpertBend,          // 673..683: the current slot's mute and bend values
    CurrentSlot,         // 685
    RiffLoopLength,      // 686
    RiffTempo,           // 687
    RiffTune,            // 688
    FirstWheel,          // 690
    SecondWheel,         // 691
    RiffPlaying,         // 692
    PlayerLoop,          // 693
    SlotMute,            // 694..697
    RefreshOnly,         // 700..703: only the editor's refresh
    PlayerTempoMode,     // 715
    RiffSetting,         // 717
    RiffSwitch,          // 718..721
    Other,               // every id no range names (unused or refresh-only)
};

constexpr int kNoSlot = -1;
constexpr int kCurrentSlotOf = -2; // the value belongs to the kit's current slot

struct Descriptor {
    Range range = Range::Other;
    Owner owner = Owner::Unused;
    std::int8_t slot = kNoSlot;  // 0..3, kCurrentSlotOf or kNoSlot
    std::int16_t index = 0;      // inside the owner: kind, field, offset in the range
    std::int16_t first = 0;      // first id of the range
    bool refreshesEditor = false; // a report of it makes the editor read everything again
    const char* name = "";       // as the editor shows it ("" when none)
    // Limits of the value (equal when not fixed). Expert values are set as
    // 0..1; for them these are the limits of the table entry that 0..1 spans
    // (the lip-valve voices'; a model may answer others).
    float minimum = 0.0f;
    float maximum = 0.0f;
};

// The descriptor of id (an Other/Unused one outside 0..721).
const Descriptor& describe(int id);

// First and last id of a range (Other has none: -1).
int firstId(Range range);
int lastId(Range range);

// The id of a per-slot range's entry (kind or field k of slot s), or -1.
int slotId(Range range, int slot, int k = 0);

// Text name of a range, for messages and tests.
const char* rangeName(Range range);

} // namespace OMVELA::ParamId
