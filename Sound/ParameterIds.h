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
constexpr int kRoomSize = 38;
constexpr int kRoomColour = 39;
constexpr int kRoomSwitch = 40;
constexpr int kPositionsFirst = 41;         // 41..72
constexpr int kPositionsLast = 72;
constexpr int kInstancesPerSlot = 4;
// Pan and depth of effect instance j of a slot: 41 + 8j + slot and 45 + 8j + slot.
constexpr int panId(int instance, int slot) { return kPositionsFirst + 2 * kSlots * instance + slot; }
constexpr int depthId(int instance, int slot) { return panId(instance, slot) + kSlots; }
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
constexpr int kControllerBaseFirst = 160;   // 160 + k: base value of kind k, without the mute rule
constexpr int kModulation1 = 168;           // pitch modulation factor
constexpr int kModulation2 = 169;           // timbre modulation factor
constexpr int kModulation3 = 170;           // vibrato modulation factor
constexpr int kControllerKind = 171;
constexpr int kAutomationValueFirst = 172;  // 172 + 4k + slot
constexpr int kAutomationFirst = 208;       // 208 + 36a + 4k + slot
// Properties a of an automation field.
enum AutomationProperty : int {
    kAutomationOn = 0,
    kAutomationAmplitude = 1,
    kAutomationDelayTime = 2,
    kAutomationSpeedTime = 3,
    kAutomationLoop = 4,
    kAutomationSync = 5,
};
constexpr int kAutomationProperties = 6;
constexpr int kAutomationLast = 423;
constexpr int kSlotPlayingTimeFirst = 424;  // 424..427
constexpr int kMidiLowFirst = 428;          // 428 + 4k + slot
constexpr int kMidiHighFirst = 464;         // 464 + 4k + slot
constexpr int kSlotTypeFirst = 500;         // 500..503
// Editing the current slot's mapper for the current controller kind.
constexpr int kMapperAdd = 504;
constexpr int kMapperRemove = 505;
constexpr int kMapperSelect = 506;
constexpr int kMapperSource = 507;
constexpr int kMapperParameter = 508;
constexpr int kMapperCurve = 509;           // curve + 5 when inverted
constexpr int kMapperAmount = 510;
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
constexpr int kNoteActivityFirst = 552;      // 552..555: slot s heard a note
constexpr int kChordActivity = 556;         // the chord channel heard a note
constexpr int kBreathValue = 557;
constexpr int kFurtherValue558 = 558;

// Expert values of the current slot's instrument model: the current note's
// column of its per-note tables, the row selectors and the bend set-up.
constexpr int kExpertNote = 560;            // the model's current note (read only)
constexpr int kExpertPressure = 561;        // pressure corners [A][B]
constexpr int kExpertNoise = 562;           // noise corners [A][B]
constexpr int kExpertDecay = 563;           // timbre decay [T]
constexpr int kExpertPitchOffset = 564;     // [A][T]
constexpr int kExpertAttackKind = 565;      // the attack kind itself, not scaled
constexpr int kAttackPressureTime = 566;    // then decay, start, over
constexpr int kAttackPressureDecay = 567;
constexpr int kAttackPressureStart = 568;
constexpr int kAttackPressureOver = 569;
constexpr int kAttackDampingTime = 570;     // then decay, start, over
constexpr int kAttackDampingDecay = 571;
constexpr int kAttackDampingStart = 572;
constexpr int kAttackDampingOver = 573;
constexpr int kAttackNoiseTime = 574;       // then decay, start, over
constexpr int kAttackNoiseDecay = 575;
constexpr int kAttackNoiseStart = 576;
constexpr int kAttackNoiseOver = 577;
constexpr int kLipsForceTime = 578;
constexpr int kLipsForceStart = 579;
constexpr int kLipsForceTarget = 580;       // [A]
constexpr int kLipsForceFrequency = 581;
constexpr int kExpertRelease = 582;
constexpr int kShortInterpolation = 583;
constexpr int kLongInterpolation = 584;
constexpr int kVibratoAmplitude = 586;      // [V]
constexpr int kVibratoNoiseAmplitude = 587; // [V]
constexpr int kVibratoDecayAmplitude = 588; // [V]
constexpr int kVibratoRate = 589;           // [F]
constexpr int kSelectRowQ = 592;            // row selectors Q, A, B, T, V, F, S
constexpr int kSelectRowA = 593;
constexpr int kSelectRowB = 594;
constexpr int kSelectRowT = 595;
constexpr int kSelectRowV = 596;
constexpr int kSelectRowF = 597;
constexpr int kSelectRowS = 598;
constexpr int kExpertValue604 = 604;        // reported again with selector A
constexpr int kSlapLength = 610;            // [S]
constexpr int kSlapGain = 611;              // [S]
constexpr int kClickGain = 612;             // [S]
constexpr int kClickSample = 613;
constexpr int kPitchBendKind = 614;
constexpr int kDampingOffset = 615;
constexpr int kWriteConfiguration = 616;
constexpr int kWriteMaterial = 617;
constexpr int kMaterialPole = 618;          // the current slot's resonator
constexpr int kMaterialCoefficient = 620;
constexpr int kMaterialActive = 621;
constexpr int kMaterialChoice = 625;
constexpr int kSlotEqualizerFirst = 626;    // 626..647: the slot model's equaliser
constexpr int kSlotMaterialGain = 648;
constexpr int kMasterEqualizerFirst = 650;  // 650..671: the kit's master equaliser
constexpr int kEqualizerLength = 22;        // general gain, parallel, 4 key follows, 4 x 4 band values
constexpr int kAdvancedMuteChoice = 673;
constexpr int kHighBend1Kind = 675;
constexpr int kHighBend1Max = 676;
constexpr int kLowBend1Kind = 677;
constexpr int kLowBend1Min = 678;
constexpr int kHighBend2Kind = 679;
constexpr int kHighBend2Max = 680;
constexpr int kLowBend2Kind = 681;
constexpr int kLowBend2Min = 682;
constexpr int kFineTune = 683;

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
