/*
 * Holds a sequence's notes in two lists, so one thread can edit while another looks notes up
 * without a lock. An edit claims the state, brings the edit list up to date, changes it and leaves
 * it ready; swapIfPending then makes it the active list, which findNoteToStart searches. The lists
 * stay sorted by start, and both the lookup and the insertion rely on that. Curves of controller
 * points sit beside the notes, and both are written to and read from chunks and turned into MIDI
 * events.
 */
#include "Riffs/Sequence.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "Riffs/Kepler.h"
#include "Riffs/MidiFile.h"

namespace OMVELA {

namespace {

// One note as a chunk object.
class NoteChunk : public Serializable {
public:
    Note note;

    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeInt("m_note_number", note.number);
        writeInt("m_note_velocity", note.velocity);
        writeFloat("m_note_start", note.start);
        writeFloat("m_note_length", note.length);
        return scope.finish();
    }
    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        // A field the chunk lacks falls back to the value of a default Note.
        const Note defaults;
        note.number = readInt("m_note_number", defaults.number);
        note.velocity = readInt("m_note_velocity", defaults.velocity);
        note.start = readFloat("m_note_start", defaults.start);
        note.length = readFloat("m_note_length", defaults.length);
    }
};

// NaN and infinities give the fallback; finite values are held to +-kMaxBeats. Without this a NaN
// start would break the ordering the sorted lists depend on.
float finiteBeats(float v, float fallback)
{
    if (!std::isfinite(v))
        return fallback;
    return std::clamp(v, -Sequence::kMaxBeats, Sequence::kMaxBeats);
}

// A normalised value as a data byte (0..max), NaN as 0.
int dataByte(double v, int max)
{
    if (!(v > 0.0))
        return 0;
    return v >= max ? max : static_cast<int>(v);
}

// Compares starts only, so notes starting together count as equal and keep the order they were
// added in.
bool byStart(const Note& a, const Note& b) { return a.start < b.start; }

} // namespace

Sequence::Sequence()
{
    for (auto& on : m_curve_on)
        on.store(false);
}

Note Sequence::sanitized(Note n)
{
    n.number = std::clamp(n.number, 0, 127);
    n.velocity = std::clamp(n.velocity, 0, 127);
    n.start = finiteBeats(n.start, 0.0f);
    // Negative lengths are not raised to zero. The open-note marker passes through here too and
    // must come out unchanged, because endNote looks for it by exact equality.
    n.length = finiteBeats(n.length, 1.0f);
    return n;
}

// Claims the edit list, yielding while a swap or another edit runs, and returns the state it
// replaced. Taking over a ready list holds back its swap until the edit ends. Not reentrant: an
// edit started inside another would wait forever.
int Sequence::beginEdit()
{
    for (;;) {
        int s = m_state.load(std::memory_order_acquire);
        if (s == kSwapping || s == kEditing) {
            std::this_thread::yield();
            continue;
        }
        if (m_state.compare_exchange_weak(s, kEditing, std::memory_order_acq_rel))
            return s;
    }
}

template <class F>
void Sequence::edit(F&& f)
{
    beginEdit();
    // After a swap the edit list is the older one and must first take over the active notes.
    // Without a swap it already holds edits not yet swapped in, which a copy would wipe out.
    if (m_edit_stale) {
        editList() = m_lists[m_active];
        m_edit_stale = false;
    }
    f(editList());
    endEdit(kReady);
    m_changed = true;
}

void Sequence::insertSorted(std::vector<Note>& list, const Note& note)
{
    // upper_bound places the note behind those with the same start.
    list.insert(std::upper_bound(list.begin(), list.end(), note, byStart), note);
}

void Sequence::addNote(int number, int velocity, float start, float length)
{
    const Note note = sanitized(Note{number, velocity, start, length});
    edit([&](std::vector<Note>& list) { insertSorted(list, note); });
}

void Sequence::noteEventFromFile(float time, int number, int velocity)
{
    if (velocity == 0)
        endNote(time, number);
    else
        addNote(number, velocity, time, Note::kOpenLength);
}

void Sequence::endNote(float time, int number)
{
    // Closes the first open note of that number in start order. With note 60 open from beats 0 and
    // 1, an end at 1.5 gives the first a length of 1.5 and leaves the second open. An end without
    // a match changes no note.
    edit([&](std::vector<Note>& list) {
        for (Note& n : list) {
            if (n.number == number && n.length == Note::kOpenLength) {
                n.length = finiteBeats(time - n.start, 1.0f);
                break;
            }
        }
    });
    m_latest_note_end = std::max(m_latest_note_end, time);
}

void Sequence::setNotes(const std::vector<Note>& notes)
{
    std::vector<Note> sorted;
    sorted.reserve(notes.size());
    for (const Note& n : notes)
        sorted.push_back(sanitized(n));
    // Sorting happens before the list is claimed, so a swap is held off only while the result is
    // moved in.
    std::stable_sort(sorted.begin(), sorted.end(), byStart);
    edit([&](std::vector<Note>& list) { list = std::move(sorted); });
}

void Sequence::clearNotes()
{
    edit([](std::vector<Note>& list) { list.clear(); });
}

std::vector<Note> Sequence::getNotes()
{
    const int previous = beginEdit();
    if (m_edit_stale) {
        editList() = m_lists[m_active];
        m_edit_stale = false;
    }
    std::vector<Note> copy = editList();
    // Puts back the state found: a pending swap stays pending, and a mere read does not cause one.
    endEdit(previous);
    return copy;
}

int Sequence::curveOfKind(int kind)
{
    switch (kind) {
    case 1: return 5;   // modulation wheel: vibrato
    case 2: return 1;   // breath: pressure
    case 130: return 2; // pitch bend: pitch
    case 131: return 3; // pressure: timbre
    case 132: return 0; // note-on velocity: attack
    default: return -1;
    }
}

// Returns 0 once the point is added and its curve switched on, or -1, with nothing changed, for an
// unknown kind or a time or value that is not finite.
int Sequence::setCurvePoint(float time, int kind, float value)
{
    const int k = curveOfKind(kind);
    if (k < 0 || !std::isfinite(time) || !std::isfinite(value))
        return -1;
    m_curves[k].addPoint(finiteBeats(time, 0.0f), value);
    setCurveOn(k, true);
    m_changed = true;
    return 0;
}

void Sequence::transposeAllNotes(int from, int to)
{
    Kepler k;
    k.setFrom(from);
    if (to != -1) {
        k.setTo(to);
        k.enabled = true;
    }
    // Only note numbers change, so the list needs no new sort. Results outside 0..127 are held to
    // the nearest end.
    edit([&](std::vector<Note>& list) {
        for (Note& n : list)
            n.number = std::clamp(transposeNote(k, n.number), 0, 127);
    });
}

void Sequence::writeMidiEvents(MidiFileWriter& writer, int channel, float loopLength)
{
    for (const Note& n : getNotes()) {
        // A note-on of velocity 0 would be read as a note-off.
        const int velocity = std::clamp(static_cast<int>(n.velocity), 1, 127);
        const double end = n.length == Note::kOpenLength ? static_cast<double>(loopLength)
                                                         : static_cast<double>(n.start) + n.length;
        const int64_t on = MidiFileWriter::ticksOf(n.start);
        // At least one tick long: a very short note, or an open one starting at or after the
        // loop's end, would otherwise end no later than it starts.
        const int64_t off = std::max(MidiFileWriter::ticksOf(end), on + 1);
        writer.addEventAtTick(0x90, channel, n.number, velocity, on);
        writer.addEventAtTick(0x80, channel, n.number, 0, off);
    }
    struct Written {
        int curve;
        int kind; // controller number, or 130 bend, 131 pressure
    };
    // Mirrors curveOfKind and must change with it. Curve 0, the attack, has no entry and is not
    // exported; the others are written whether switched on or not.
    static constexpr Written kWritten[] = {{5, 1}, {1, 2}, {2, 130}, {3, 131}};
    for (const Written& w : kWritten) {
        for (const auto& [x, y] : m_curves[w.curve].getPoints()) {
            if (w.kind == 130) {
                // Maps -1..1 to 14 bits, sent low seven bits first: 0 gives 8192 (bytes 0 and 64),
                // and 1 gives 16384, held to 16383.
                const int v = dataByte((static_cast<double>(y) + 1.0) * 8192.0, 16383);
                writer.addEvent(0xE0, channel, v & 0x7F, (v >> 7) & 0x7F, x);
            } else if (w.kind == 131) {
                writer.addEvent(0xD0, channel, dataByte(static_cast<double>(y) * 127.0, 127), 0, x);
            } else {
                writer.addEvent(0xB0, channel, w.kind, dataByte(static_cast<double>(y) * 127.0, 127), x);
            }
        }
    }
}

// Does not wait: unless a finished edit is ready it returns false, and a list still being edited
// is left for a later call.
bool Sequence::swapIfPending()
{
    int expected = kReady;
    if (!m_state.compare_exchange_strong(expected, kSwapping, std::memory_order_acq_rel))
        return false;
    m_active = 1 - m_active;
    // Must be set before the state is released, so that the next edit sees it and copies the new
    // active list.
    m_edit_stale = true;
    m_state.store(kIdle, std::memory_order_release);
    return true;
}

// Finds the first note starting in [a, b), or null; a equal to b finds none. It reads the active
// list without claiming it, so it must not run alongside swapIfPending. The pointer is good only
// until a swap hands that list back to editing.
const Note* Sequence::findNoteToStart(float a, float b, float loopLength) const
{
    const std::vector<Note>& list = m_lists[m_active];
    auto firstFrom = [&](float from, float to) -> const Note* {
        auto it = std::lower_bound(list.begin(), list.end(), from,
                                   [](const Note& n, float x) { return n.start < x; });
        return it != list.end() && it->start < to ? &*it : nullptr;
    };
    // When a is above b the range wraps: with a loop of 4, a = 3.9 and b = 0.1 searches [0, 0.1),
    // then [3.9, 4).
    if (a <= b)
        return firstFrom(a, b);
    // Wrapped: notes in [0, b) come first in the sorted list.
    if (const Note* n = firstFrom(0.0f, b))
        return n;
    return firstFrom(a, loopLength);
}

int32_t Sequence::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    const std::vector<Note> notes = getNotes();
    beginList("notes_list");
    NoteChunk element;
    for (const Note& n : notes) {
        element.note = n;
        writeObjectElement(element);
    }
    endList();
    // Curves and their flags are stored by position, so the curve numbers are part of the format.
    beginList("enveloppes");
    for (auto& c : m_curves)
        writeObjectElement(c);
    endList();
    beginList("m_enveloppes_on");
    for (const auto& on : m_curve_on)
        writeIntElement(on.load() ? 1 : 0);
    endList();
    return scope.finish();
}

void Sequence::readChunk(const char* buffer, int32_t size)
{
    // Everything is read into copies first: a damaged chunk changes nothing.
    std::vector<Note> notes;
    std::vector<Curve> curves;
    std::vector<bool> flags;
    {
        ReadScope scope(*this, buffer, size);
        if (openList("notes_list")) {
            const int32_t count = countElements();
            notes.reserve(static_cast<size_t>(count));
            NoteChunk element;
            for (int32_t i = 0; i < count; ++i) {
                element.note = Note{};
                readObjectElement(element);
                notes.push_back(sanitized(element.note));
            }
            closeList();
        }
        if (openList("enveloppes")) {
            // Surplus curves are ignored; with fewer, the remaining curves keep their points. The
            // flags below follow the same rule.
            const int32_t count = std::min<int32_t>(countElements(), kCurveCount);
            curves.resize(static_cast<size_t>(count));
            for (auto& c : curves)
                readObjectElement(c);
            closeList();
        }
        if (openList("m_enveloppes_on")) {
            const int32_t count = std::min<int32_t>(countElements(), kCurveCount);
            for (int32_t i = 0; i < count; ++i)
                flags.push_back(readIntElement() != 0);
            closeList();
        }
    }
    std::stable_sort(notes.begin(), notes.end(), byStart);
    // Replaces all notes, so a chunk without a notes list empties the sequence, while missing
    // curves or flags leave the present ones.
    edit([&](std::vector<Note>& list) { list = std::move(notes); });
    for (size_t k = 0; k < curves.size(); ++k)
        m_curves[k].setPoints(curves[k].getPoints());
    for (size_t k = 0; k < flags.size(); ++k)
        setCurveOn(static_cast<int>(k), flags[k]);
}

} // namespace OMVELA
