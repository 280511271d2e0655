#pragma once
#include <cstdint>

namespace OMVELA {

// One id space 0..721 addresses every value the user can see or change.
// Ids 0..36 are also the host's automatable parameters.
namespace ParamId {

constexpr int kInstrumentKinds = 9;      // Attack .. Volume
constexpr int kSlots = 4;
constexpr int kHostParameterCount = 37;  // 9 kinds x 4 slots, then the master volume
constexpr int kCount = 722;              // ids 0..721

// Instrument parameter kinds, in id order (id = 4 * kind + slot).
enum Kind : int {
    kAttack = 0,
    kPressure = 1,
    kPitch = 2,
    kTimbre = 3,
    kNoise = 4,
    kVibrato = 5,
    kVibratoFrequency = 6,
    kMutePositionOrGrowl = 7,
    kVolume = 8,
};

constexpr int instrument(int kind, int slot) { return 4 * kind + slot; }

constexpr int kMasterVolume = 36;
constexpr int kFirstAfterHost = 37;
constexpr int kRoomFirst = 38;              // 38, 39, 40: current slot's room
constexpr int kPositionsFirst = 41;         // 41..72
constexpr int kTransitionTimeFirst = 73;
constexpr int kReleaseTimeFirst = 77;
constexpr int kHumanizationFirst = 81;
constexpr int kPitchBendQualityFirst = 85;
constexpr int kSquealsFirst = 89;
constexpr int kLowExpressivityFirst = 93;
constexpr int kHighExpressivityFirst = 97;
constexpr int kAutoSlideFirst = 101;
constexpr int kEffectInstancesFirst = 106;
constexpr int kMuteKindFirst = 111;         // saxophone: mouthpiece
constexpr int kMaterialFirst = 115;
constexpr int kMasterEqType = 119;
constexpr int kAttackEnvelopeFirst = 120;
constexpr int kControllerValueFirst = 124;  // 124 + 4k + slot
constexpr int kControllerKind = 171;
constexpr int kAutomationValueFirst = 172;  // 172 + 4k + slot
constexpr int kAutomationFirst = 208;       // 208 + 36a + 4k + slot
constexpr int kAutomationLast = 423;
constexpr int kSlotPlayingTimeFirst = 424;  // 424..427
constexpr int kMidiLowFirst = 428;          // 428 + 4k + slot
constexpr int kMidiHighFirst = 464;         // 464 + 4k + slot
constexpr int kSlotTypeFirst = 500;         // 500..503
constexpr int kProgramCache = 512;          // also cached by the processor
constexpr int kChordChannel = 513;
constexpr int kHarmonySpacing = 519;
constexpr int kPropagateAccidentals = 520;
constexpr int kSplitNote = 521;
constexpr int kExpertMode = 522;
constexpr int kVoiceAlgorithmFirst = 523;
constexpr int kVoiceZoneFirst = 527;
constexpr int kVoiceChannelFirst = 531;
constexpr int kVoiceOctaveFirst = 535;
constexpr int kVoiceParameterFirst = 539;
constexpr int kVoiceHighestFirst = 543;
constexpr int kVoiceLowestFirst = 547;
constexpr int kNoteActivityFirst = 552;
constexpr int kBreathValue = 557;
constexpr int kFurtherValue558 = 558;
constexpr int kCurrentSlot = 685;
constexpr int kRiffLoopLength = 686;
constexpr int kRiffTempo = 687;
constexpr int kRiffTune = 688;
constexpr int kFirstWheel = 690;
constexpr int kSecondWheel = 691;
constexpr int kRiffPlaying = 692;
constexpr int kPlayerLoop = 693;
constexpr int kSlotMuteFirst = 694;         // 694..697
constexpr int kReloadNotice = 710;
constexpr int kLiveModeSelect = 1000;       // play-mode switch value for the live mode

constexpr bool isHostParameter(int id) { return id >= 0 && id < kHostParameterCount; }
constexpr bool isValid(int id) { return id >= 0 && id < kCount; }

// The host's name of parameter index 0..36, or "Out of Range".
const char* hostParameterName(int index);
// Stable identifier of host parameter index 0..36 (never changes between versions),
// or an empty text outside that range.
const char* hostParameterStableId(int index);

} // namespace ParamId
} // namespace OMVELA
