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

struct NoteVoicing {
    float driveDb = 0.0f;
    float trimDb = 0.0f;
    float muteTrimDb[kFixedMuteKinds] = {0.0f, 0.0f, 0.0f};
};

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
