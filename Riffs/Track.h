#pragma once
// One riff track: the notes and curves that drive one slot of the riff's kit.

#include <atomic>
#include <string>

#include "Riffs/Kepler.h"
#include "Riffs/Sequence.h"
#include "utils/Serializable.h"

namespace OMVELA {

class GuiListener;
class SoundBoxKit;
class SoundBoxInstrument;

class Track : public Serializable {
public:
    static constexpr int kNoteCount = 128;
    static constexpr double kNoPendingOff = -1.0;

    Track();

    // Binds the track to the kit slot `index` and gives the slot the track's type.
    void init(SoundBoxKit* kit, int index, GuiListener* listener, float sampleRate, int blockSize);
    // Instrument code: -1 empty, 0 trumpet, 1 saxophone, 2 trombone (3..6 accepted).
    void setInstrumentType(int type);
    int getInstrumentType() const;
    // Loads a sound preset into the track's slot and names it as the track's sound.
    void loadSound(const std::string& id, const char* data, int32_t size);

    Sequence& sequence() { return m_sequence; }
    SoundBoxInstrument* slot() const { return m_slot; }
    int index() const { return m_index; }

    bool m_solo = false;
    bool m_mute = false;
    std::string m_sound_preset_uid = "Custom";
    std::atomic<bool> m_changed{false};

    // ---- audio thread ----
    // One 64-sample block over the window [a, b) of beats: pending note-offs,
    // a pending note-list swap, at most one note start, then the curves.
    void renderBlock(float a, float b, float step, float loopLength, const Kepler& transposition, bool playing);
    // Releases every pending note-off now (the riff stops or is released).
    void releasePendingNotes();
    // Beats left of the note that sounds as `note`, or kNoPendingOff.
    double pendingOff(int note) const { return note >= 0 && note < kNoteCount ? m_pending_off[note] : kNoPendingOff; }

    // ---- Serializable ----
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

private:
    int m_type = -1;
    int m_index = -1;
    SoundBoxKit* m_kit = nullptr;
    SoundBoxInstrument* m_slot = nullptr;
    GuiListener* m_listener = nullptr;
    float m_sample_rate = 44100.0f;
    int m_block_size = 64;
    Sequence m_sequence;
    // Indexed by the note number that sounded (after transposition).
    double m_pending_off[kNoteCount];
};

} // namespace OMVELA
