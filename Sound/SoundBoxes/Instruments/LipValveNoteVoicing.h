#pragma once
// Per-note voicing of the brass voices' filter-network stage, by model note:
// extra drive into the network (a note's brightness) and the level trim
// after it, both in dB. The drive is made up after the network, so a note's
// level moves by its trim alone. The factory tables are made by brass-scale
// (tools/voicing) from notes played through the processor, and compiled in
// from LipValveNoteVoicingTable.cpp (data/voicing/brass_note_voicing.txt is
// the same table as text).

namespace OMVELA {

struct NoteVoicing {
    float driveDb = 0.0f;
    float trimDb = 0.0f;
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
