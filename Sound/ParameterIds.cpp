#include "Sound/ParameterIds.h"

namespace OMVELA::ParamId {

namespace {

constexpr const char* kHostNames[kHostParameterCount] = {
    "Instrument 1 Attack", "Instrument 2 Attack", "Instrument 3 Attack", "Instrument 4 Attack",
    "Instrument 1 Pressure", "Instrument 2 Pressure", "Instrument 3 Pressure", "Instrument 4 Pressure",
    "Instrument 1 Pitch", "Instrument 2 Pitch", "Instrument 3 Pitch", "Instrument 4 Pitch",
    "Instrument 1 Timbre", "Instrument 2 Timbre", "Instrument 3 Timbre", "Instrument 4 Timbre",
    "Instrument 1 Noise", "Instrument 2 Noise", "Instrument 3 Noise", "Instrument 4 Noise",
    "Instrument 1 Vibrato", "Instrument 2 Vibrato", "Instrument 3 Vibrato", "Instrument 4 Vibrato",
    "Instrument 1 Vibr. freq.", "Instrument 2 Vibr. freq.", "Instrument 3 Vibr. freq.", "Instrument 4 Vibr. freq.",
    "Instrument 1 Mute Position/Growl", "Instrument 2 Mute Position/Growl",
    "Instrument 3 Mute Position/Growl", "Instrument 4 Mute Position/Growl",
    "Instrument 1 Volume", "Instrument 2 Volume", "Instrument 3 Volume", "Instrument 4 Volume",
    "Master Volume",
};

// Host-facing identifiers: saved by hosts in their sessions and automation
// lanes, so they must never change.
constexpr const char* kStableIds[kHostParameterCount] = {
    "inst1_attack", "inst2_attack", "inst3_attack", "inst4_attack",
    "inst1_pressure", "inst2_pressure", "inst3_pressure", "inst4_pressure",
    "inst1_pitch", "inst2_pitch", "inst3_pitch", "inst4_pitch",
    "inst1_timbre", "inst2_timbre", "inst3_timbre", "inst4_timbre",
    "inst1_noise", "inst2_noise", "inst3_noise", "inst4_noise",
    "inst1_vibrato", "inst2_vibrato", "inst3_vibrato", "inst4_vibrato",
    "inst1_vibrato_freq", "inst2_vibrato_freq", "inst3_vibrato_freq", "inst4_vibrato_freq",
    "inst1_mute_growl", "inst2_mute_growl", "inst3_mute_growl", "inst4_mute_growl",
    "inst1_volume", "inst2_volume", "inst3_volume", "inst4_volume",
    "master_volume",
};

} // namespace

const char* hostParameterName(int index)
{
    return isHostParameter(index) ? kHostNames[index] : "Out of Range";
}

const char* hostParameterStableId(int index)
{
    return isHostParameter(index) ? kStableIds[index] : "";
}

} // namespace OMVELA::ParamId
