#pragma once
// Per-note voicing of the saxophone as played: a level trim for the output
// stage (dB) and a factor on the vibrato's depth, by the note that sounds
// (MIDI 44 to 84). The engine patch's notes differ in level by some 20 dB
// and a full vibrato swings their pitch by different amounts, since the
// vibrato pushes on the reed and how far the pitch follows depends on the
// note's reed and bore; the table evens both out. It is made by sax-scale
// (tools/voicing) from notes played through the processor as the factory
// set-up plays them, and compiled in from SaxophoneNoteVoicingTable.cpp
// (data/voicing/saxophone_note_voicing.txt is its report). A table belongs
// to one mouthpiece's voicing data; only the classic mouthpiece has voicing
// data yet, and a mouthpiece without a table of its own plays the classic's.

#include <atomic>

namespace OMVELA {

struct SaxophoneNoteVoicing {
    float trimDb = 0.0f;
    float vibratoDepth = 1.0f;
};

constexpr int kSaxophoneVoicingLowest = 44;
constexpr int kSaxophoneVoicingNotes = 41; // MIDI 44 .. 84
constexpr int kSaxophoneMouthpieces = 1;   // the classic mouthpiece has voicing data

// The table of `mouthpiece` in use now (kSaxophoneVoicingNotes entries).
// Lock-free: read on the audio thread.
const SaxophoneNoteVoicing* saxophoneNoteVoicing(int mouthpiece);

// For the voicing tool: renders use `table` (kept alive by the caller) in
// place of the compiled-in table of `mouthpiece`; nullptr restores it.
void overrideSaxophoneNoteVoicing(int mouthpiece, const SaxophoneNoteVoicing* table);

// The voicing at `pitch` (a MIDI note number, fractional while the wheel
// bends between notes): linear between the two notes around it, the end
// notes' beyond the range; neutral for a null table or a pitch that is not
// finite.
SaxophoneNoteVoicing saxophoneVoicingAt(const SaxophoneNoteVoicing* table, double pitch);

// The compiled-in table of the classic mouthpiece.
extern const SaxophoneNoteVoicing kClassicSaxophoneNoteVoicing[kSaxophoneVoicingNotes];

// The notes held on a saxophone slot, as its engine patch keeps them: in the
// order pressed, at most kMaxHeld; releasing the newest of several returns to
// the one pressed before it. The note that sounds is the newest held note,
// or after the last release the note last sounding (its release tail).
// Notes come on the audio thread; the sounding note may be read from any.
class SaxophoneHeldNotes {
public:
    static constexpr int kMaxHeld = 14;
    void press(int note);
    void release(int note);
    void clear();
    int sounding() const { return m_sounding.load(std::memory_order_relaxed); }
    int count() const { return m_count; }

private:
    int m_notes[kMaxHeld] = {};
    int m_count = 0;
    std::atomic<int> m_sounding{-1};
};

} // namespace OMVELA
