#pragma once
#include <cstdint>

namespace OMVELA {

// One timed note event of the live MIDI front end.
struct MidiEvt {
    static constexpr int32_t kNoteOn = 1;
    static constexpr int32_t kNoteOff = 0;
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kAllNotes = -1; // note of an all-notes-off

    int32_t kind = kNone;    // 1 note on, 0 note off, -1 no event
    int32_t channel = -1;    // 1..16
    int32_t note = -1;       // 0..127; -1 in a note off: every note
    int32_t velocity = 0;    // 0..127, 0 for note offs
    int32_t time = 0;        // sample position in the host block
    int32_t reserved[3] = {0, 0, 0};

    static MidiEvt none() { return MidiEvt{}; }
    bool isNone() const { return kind == kNone; }
    bool isNoteOff() const { return kind == kNoteOff; }
};
static_assert(sizeof(MidiEvt) == 32, "an event is eight 32-bit words");

// The timed note-event queue between the audio thread's MIDI input and the
// kit blocks: a ring of kSize places, one of which always stays free.
// Everything here runs on the audio thread and allocates nothing after
// construction.
//
// A full queue never drops a note off or an all-notes-off: such an event
// takes the place of the most recent pending note on (preferably one of the
// same note and channel), or, when only note offs are pending, the most
// recent one becomes an all-notes-off that releases everything. New note
// ons are dropped while the queue is full.
class BufferEvt {
public:
    static constexpr int32_t kSize = 100;
    static constexpr int32_t kCapacity = kSize - 1;

    BufferEvt();
    ~BufferEvt();
    BufferEvt(const BufferEvt&) = delete;
    BufferEvt& operator=(const BufferEvt&) = delete;

    // False when the event was not queued (a note on into a full queue).
    bool push(const MidiEvt& event);
    // The pending event with the smallest time below limit (the first met on
    // equal times), taken out of the queue; the no-event record when none is due.
    MidiEvt popDue(int32_t limit);

    int32_t pending() const { return (m_write - m_read + m_size) % m_size; }
    bool empty() const { return m_read == m_write; }
    bool full() const { return pending() == kCapacity; }
    void clear() { m_read = m_write = 0; }

private:
    int32_t slotOf(int32_t k) const { return (m_read + k) % m_size; }
    bool makeRoomForRelease(const MidiEvt& event);

    int32_t m_size = kSize;
    MidiEvt* mp_events = nullptr;
    int32_t m_read = 0;
    int32_t m_write = 0;
};

} // namespace OMVELA
