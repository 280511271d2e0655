#pragma once
// The notes and automation curves of one riff track.
//
// The note list is double-buffered like Curve: the audio side reads the
// active list, the message side (editor, file reader, chunk reader) changes
// the other one and hands it over. One atomic state decides who may touch
// what (idle, editing, ready, swapping), so the audio side never swaps in a
// list that is being edited. Both lists are kept sorted by start (notes
// with equal starts keep their order), which lets the audio side find the
// note to start by binary search.

#include <atomic>
#include <cstdint>
#include <vector>

#include "Sound/SoundBoxes/Effects/Automatization.h"
#include "utils/Serializable.h"

namespace OMVELA {

class MidiFileWriter;

struct Note {
    int32_t number = 45;
    int32_t velocity = 100;
    float start = 0.0f;  // beats
    float length = 1.0f; // beats; kOpenLength while a note read from a file has no end yet

    static constexpr float kOpenLength = -1.0f;
    bool operator==(const Note&) const = default;
};

class Sequence : public Serializable {
public:
    static constexpr int kCurveCount = 37;
    // Curves 0..8 automate the slot's nine performance parameters.
    static constexpr int kPlayedCurves = 9;
    // Latest beat a note or a point may lie at.
    static constexpr float kMaxBeats = 1.0e6f;

    Sequence();

    // ---- message thread ----
    void addNote(int number, int velocity, float start, float length);
    // A note-on read from a file: opens a note, or ends it at velocity 0.
    void noteEventFromFile(float time, int number, int velocity);
    // Ends the first open note of that number (in list order) at `time`.
    void endNote(float time, int number);
    void setNotes(const std::vector<Note>& notes);
    void clearNotes();
    // The newest notes (the pending edit when there is one).
    std::vector<Note> getNotes();
    // A point of the curve that a MIDI controller kind drives (1 wheel,
    // 2 breath, 130 pitch bend, 131 pressure, 132 note-on velocity). 0, or
    // -1 when the kind drives no curve.
    int setCurvePoint(float time, int kind, float value);
    // Transposes every note from key code `from` to `to` (-1: none);
    // numbers stay in 0..127.
    void transposeAllNotes(int from, int to);
    // Adds the track's notes and controller curves to a file being written.
    // Open notes end at the loop end; a note never ends before it starts.
    void writeMidiEvents(MidiFileWriter& writer, int channel, float loopLength);
    // The curve of a MIDI controller kind, or -1.
    static int curveOfKind(int kind);

    Curve& curve(int k) { return m_curves[clampCurve(k)]; }
    bool isCurveOn(int k) const { return m_curve_on[clampCurve(k)].load(std::memory_order_acquire); }
    void setCurveOn(int k, bool on) { m_curve_on[clampCurve(k)].store(on, std::memory_order_release); }
    float latestNoteEnd() const { return m_latest_note_end; }
    bool isChanged() const { return m_changed.load(); }
    void clearChanged() { m_changed = false; }
    bool isSwapPending() const { return m_state.load(std::memory_order_acquire) == kReady; }

    // ---- audio thread ----
    // Swaps in a completed edit; true when it did.
    bool swapIfPending();
    // The first note whose start lies in [a, b), or, when the window wrapped
    // at the loop end (b < a), in [a, loopLength) or [0, b); null when none.
    const Note* findNoteToStart(float a, float b, float loopLength) const;
    const std::vector<Note>& activeNotes() const { return m_lists[m_active]; }

    // ---- Serializable ----
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    // A note with every field in range (numbers and velocities 0..127,
    // finite times within kMaxBeats).
    static Note sanitized(Note note);

private:
    enum State : int { kIdle = 0, kEditing = 1, kReady = 2, kSwapping = 3 };
    static int clampCurve(int k) { return k < 0 ? 0 : k >= kCurveCount ? kCurveCount - 1 : k; }
    int beginEdit();
    void endEdit(int state) { m_state.store(state, std::memory_order_release); }
    std::vector<Note>& editList() { return m_lists[1 - m_active]; }
    // Runs f on the refreshed edit list and hands the result over.
    template <class F>
    void edit(F&& f);
    static void insertSorted(std::vector<Note>& list, const Note& note);

    std::vector<Note> m_lists[2];
    int m_active = 0; // written only by the audio side while swapping
    bool m_edit_stale = false;
    std::atomic<int> m_state{kIdle};
    std::atomic<bool> m_changed{false};
    float m_latest_note_end = 0.0f;
    Curve m_curves[kCurveCount];
    std::atomic<bool> m_curve_on[kCurveCount];
};

} // namespace OMVELA
