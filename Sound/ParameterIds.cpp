/*
 * Turns a host parameter index into two texts: a display name and a fixed identifier. Both come
 * from constant tables that share one index order, so a row moved in one table must move in the
 * other or a name ends up on another parameter's identifier. The lookups keep no state and
 * allocate nothing.
 */
#include "Sound/ParameterIds.h"

namespace OMVELA::ParamId {

namespace {

// Four entries per control, one for each instrument, so the index is control row * 4 + instrument
// - 1, with the master volume last. Index 13 is row 3, second entry: "Instrument 2 Timbre". A
// missing entry would still compile and leave a null pointer at the end.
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
// lanes, so they must never change. The index prefix makes hosts that sort
// parameters by identifier show them in their natural order.
constexpr const char* kStableIds[kHostParameterCount] = {
    "p00_inst1_attack", "p01_inst2_attack", "p02_inst3_attack", "p03_inst4_attack",
    "p04_inst1_pressure", "p05_inst2_pressure", "p06_inst3_pressure", "p07_inst4_pressure",
    "p08_inst1_pitch", "p09_inst2_pitch", "p10_inst3_pitch", "p11_inst4_pitch",
    "p12_inst1_timbre", "p13_inst2_timbre", "p14_inst3_timbre", "p15_inst4_timbre",
    "p16_inst1_noise", "p17_inst2_noise", "p18_inst3_noise", "p19_inst4_noise",
    "p20_inst1_vibrato", "p21_inst2_vibrato", "p22_inst3_vibrato", "p23_inst4_vibrato",
    "p24_inst1_vibrato_freq", "p25_inst2_vibrato_freq", "p26_inst3_vibrato_freq", "p27_inst4_vibrato_freq",
    "p28_inst1_mute_growl", "p29_inst2_mute_growl", "p30_inst3_mute_growl", "p31_inst4_mute_growl",
    "p32_inst1_volume", "p33_inst2_volume", "p34_inst3_volume", "p35_inst4_volume",
    "p36_master_volume",
};

} // namespace

// The text has static storage, so callers may keep the pointer and must not free it.
const char* hostParameterName(int index)
{
    return isHostParameter(index) ? kHostNames[index] : "Out of Range";
}

const char* hostParameterStableId(int index)
{
    // The check runs before the table is read, so a bad index such as -1 never reaches the array.
    return isHostParameter(index) ? kStableIds[index] : "";
}

} // namespace OMVELA::ParamId
