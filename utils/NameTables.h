#pragma once
// Constant name tables shared by the application: MIDI controller names,
// controller set-ups, articulations, mutes, pitch-class, key and note names,
// controller kinds, instruments, parameter names, mouthpieces and the timbre
// and master equaliser preset names. Some of them are stored as preset
// attribute values, so their texts must never change.

#include <cstddef>

namespace OMVELA
{

inline constexpr std::size_t CC_NAMES_MAPPABLE_COUNT = 88;
extern const char* const CC_NAMES_MAPPABLE[CC_NAMES_MAPPABLE_COUNT];
inline constexpr std::size_t CC_NAMES_COUNT = 119;
extern const char* const CC_NAMES[CC_NAMES_COUNT];
inline constexpr std::size_t CONTROLLER_SETUP_NAMES_COUNT = 3;
extern const char* const CONTROLLER_SETUP_NAMES[CONTROLLER_SETUP_NAMES_COUNT];
inline constexpr std::size_t ARTICULATION_NAMES_COUNT = 28;
extern const char* const ARTICULATION_NAMES[ARTICULATION_NAMES_COUNT];
inline constexpr std::size_t MUTE_NAMES_COUNT = 6;
extern const char* const MUTE_NAMES[MUTE_NAMES_COUNT];
inline constexpr std::size_t PITCH_CLASS_NAMES_COUNT = 12;
extern const char* const PITCH_CLASS_NAMES[PITCH_CLASS_NAMES_COUNT];
inline constexpr std::size_t KEY_NAMES_COUNT = 36;
extern const char* const KEY_NAMES[KEY_NAMES_COUNT];
inline constexpr std::size_t NOTE_NAMES_COUNT = 133;
extern const char* const NOTE_NAMES[NOTE_NAMES_COUNT];
inline constexpr std::size_t INPUT_DEVICE_NAMES_COUNT = 3;
extern const char* const INPUT_DEVICE_NAMES[INPUT_DEVICE_NAMES_COUNT];
inline constexpr std::size_t NO_YES_NAMES_COUNT = 2;
extern const char* const NO_YES_NAMES[NO_YES_NAMES_COUNT];
inline constexpr std::size_t INSTRUMENT_SHORT_NAMES_COUNT = 7;
extern const char* const INSTRUMENT_SHORT_NAMES[INSTRUMENT_SHORT_NAMES_COUNT];
inline constexpr std::size_t INSTRUMENT_NAMES_COUNT = 7;
extern const char* const INSTRUMENT_NAMES[INSTRUMENT_NAMES_COUNT];
inline constexpr std::size_t INSTRUMENT_CODES_COUNT = 7;
extern const char* const INSTRUMENT_CODES[INSTRUMENT_CODES_COUNT];
inline constexpr std::size_t INSTRUMENT_PARAMETER_NAMES_COUNT = 63;
extern const char* const INSTRUMENT_PARAMETER_NAMES[INSTRUMENT_PARAMETER_NAMES_COUNT];
inline constexpr std::size_t MOUTHPIECE_NAMES_COUNT = 2;
extern const char* const MOUTHPIECE_NAMES[MOUTHPIECE_NAMES_COUNT];
inline constexpr std::size_t SOUND_PRESET_NAMES_COUNT = 60;
extern const char* const SOUND_PRESET_NAMES[SOUND_PRESET_NAMES_COUNT];
// Controller number of each row of CC_NAMES_MAPPABLE.
extern const int MAPPABLE_CC_NUMBERS[CC_NAMES_MAPPABLE_COUNT];

} // namespace OMVELA
