#include "Sound/ModeManagers/Live/BufferEvt.h"

namespace OMVELA {

BufferEvt::BufferEvt() : mp_events(new MidiEvt[kSize]) {}

BufferEvt::~BufferEvt() { delete[] mp_events; }

bool BufferEvt::push(const MidiEvt& event)
{
    if (event.isNone())
        return false;
    if (full())
        return event.isNoteOff() && makeRoomForRelease(event);
    mp_events[m_write] = event;
    m_write = (m_write + 1) % m_size;
    return true;
}

// The queue is full and a release arrives: it must not be lost.
bool BufferEvt::makeRoomForRelease(const MidiEvt& event)
{
    const int32_t count = pending();
    int32_t latestOn = -1;
    int32_t sameOn = -1;
    for (int32_t k = count - 1; k >= 0; --k) {
        const MidiEvt& e = mp_events[slotOf(k)];
        if (e.isNoteOff()) {
            // The same release (or an all-notes-off) is already pending.
            if (e.note == MidiEvt::kAllNotes || (e.note == event.note && e.channel == event.channel))
                return true;
            continue;
        }
        if (latestOn < 0)
            latestOn = k;
        if (sameOn < 0 && event.note != MidiEvt::kAllNotes && e.note == event.note && e.channel == event.channel)
            sameOn = k;
    }
    const int32_t victim = sameOn >= 0 ? sameOn : latestOn;
    if (victim >= 0) {
        // The note on that loses its place is not needed more than the release.
        MidiEvt& e = mp_events[slotOf(victim)];
        const int32_t time = e.time;
        e = event;
        e.time = time < event.time ? time : event.time;
        return true;
    }
    // Only note offs are pending: the latest becomes an all-notes-off, which
    // releases this note too.
    MidiEvt& last = mp_events[slotOf(count - 1)];
    last.note = MidiEvt::kAllNotes;
    last.velocity = 0;
    if (event.time < last.time)
        last.time = event.time;
    return true;
}

MidiEvt BufferEvt::popDue(int32_t limit)
{
    int32_t chosen = -1;
    for (int32_t i = m_read; i != m_write; i = (i + 1) % m_size) {
        if (mp_events[i].time < limit && (chosen < 0 || mp_events[i].time < mp_events[chosen].time))
            chosen = i;
    }
    if (chosen < 0)
        return MidiEvt::none();
    const MidiEvt result = mp_events[chosen];
    mp_events[chosen] = mp_events[m_read];
    m_read = (m_read + 1) % m_size;
    return result;
}

} // namespace OMVELA
