#pragma once
// Per-note voicing of the brass voices' filter-network stage, by model note:
// extra drive into the network (a note's brightness) and the level trim
// after it, both in dB. The drive is made up after the network, so a note's
// level moves by its trim alone. The factory tables are made by brass-scale
// (tools/voicing) from notes played through the processor, and compiled in
// from LipValveNoteVoicingTable.cpp (data/voicing/brass_note_voicing.txt is
// the same table as text).

namespace OMVELA {

// The fixed mutes (mute kinds 1 to 3: dry, bowl, harmony) colour every note
// differently, and their filters peak and notch where a few partials fall:
// each note has a level trim of its own under each of them, on top of its
// open trim (the mean attenuation of the mute stays).
constexpr int kFixedMuteKinds = 3;

// The drive and trim are made at the pressure a keyboard's velocity 100
// blows (the factory set-ups blow the pressure total velocity / 127, and a
// breath or wind controller's breath the same way). How a note's level and
// colour follow the pressure from there is the model's own, and notes next
// to each other part at the soft and the loud end: each note also has offsets
// of its drive and trim at the pressures of velocity 20, 40, 64 and 127
// (kDynamicPressures), none at velocity 100, linear in the pressure between
// them and held beyond the ends.
constexpr int kDynamicPoints = 4;
constexpr float kVoicingPressure = 100.0f / 127.0f;
constexpr float kDynamicPressures[kDynamicPoints] = {20.0f / 127.0f, 40.0f / 127.0f, 64.0f / 127.0f, 1.0f};

struct NoteVoicing {
    float driveDb = 0.0f;
    float trimDb = 0.0f;
    float muteTrimDb[kFixedMuteKinds] = {0.0f, 0.0f, 0.0f};
    float dynamicDriveDb[kDynamicPoints] = {0.0f, 0.0f, 0.0f, 0.0f};
    float dynamicTrimDb[kDynamicPoints] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Darkening (0..1) by the timbre's low-pass at twice the note, for a note
    // whose colour no drive brings to its neighbours' (one whose tone is weak
    // under its breath noise when blown softly).
    float dynamicDarkness[kDynamicPoints] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Under each fixed mute, a trim played hard on top of the open one
    // (a mute's filters answer a loud note otherwise than the open bell):
    // none at velocity 100, all of it at full pressure, linear between.
    float muteLoudTrimDb[kFixedMuteKinds] = {0.0f, 0.0f, 0.0f};
};

// How much of a loud offset applies at the pressure total `pressure`: 0 up
// to the voicing's pressure, 1 at full pressure.
inline float loudShare(float pressure)
{
    const float f = (pressure - kVoicingPressure) / (1.0f - kVoicingPressure);
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

struct DynamicOffsets {
    float driveDb = 0.0f;
    float trimDb = 0.0f;
    float darkness = 0.0f;
};

// The offsets of `v` at the pressure total `pressure` (0..1).
DynamicOffsets dynamicOffsets(const NoteVoicing& v, float pressure);

constexpr int kNoteVoicingNotes = 128;

// The table (kNoteVoicingNotes entries) a trumpet or a trombone uses now.
// Lock-free: read on the audio thread.
const NoteVoicing* brassNoteVoicing(bool trombone);

// For the voicing tool: renders use `table` (kNoteVoicingNotes entries, kept
// alive by the caller) instead of the factory table; nullptr restores it.
void overrideBrassNoteVoicing(bool trombone, const NoteVoicing* table);

// The compiled-in factory tables.
extern const NoteVoicing kTrumpetNoteVoicing[kNoteVoicingNotes];
extern const NoteVoicing kTromboneNoteVoicing[kNoteVoicingNotes];

} // namespace OMVELA
