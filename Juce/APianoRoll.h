#pragma once
// The note grid of the piano-roll page: the notes of up to five tracks over
// key rows and beat lines, with one selected track that the user edits.
// Three tools (Select / Move, Draw / Resize, Delete) work on the selected
// track's notes; a selection rectangle, moving and resizing of the selected
// notes with optional snapping, undo and redo, the Delete key and ctrl+z /
// ctrl+y, and a right-click tool menu complete it. It knows nothing of
// riffs: PianoRoll fills the lists from a riff and writes them back.
//
// Content coordinates: x in beats, y upwards; pitches on the key column's
// white-key rows (one octave per unit, note 36 at 0).
#include <array>
#include <list>
#include <vector>

#include "Juce/APianoRollKeyboard.h"
#include "Juce/StreloPopupMenu.h"

namespace OMVELA {

class ACurveToolListener;

struct PianoRollNote {
    int pitch = 0;
    int pitchAtPress = 0;
    float start = 0.0f;
    float length = 0.0f;
    float lengthAtPress = 0.0f;
    int reserved = 0;
    bool selected = false;
    bool playable = false;
};

class APianoRoll : public ScrollablePane {
public:
    using NoteList = std::list<PianoRollNote>;
    enum Tool { kDrawResize = 0, kSelectMove = 1, kDelete = 2 };
    static constexpr int kTrackCount = 5;
    static constexpr int kFirstNote = 36;
    static constexpr int kLastNote = 96;
    static constexpr float kMinLength = 0.03125f;
    static constexpr float kDrawnLength = 0.1f;

    APianoRoll();
    ~APianoRoll() override;

    void setVisibleRange(float minx, float maxx, float miny, float maxy) override;
    // 1 Select / Move, 2 Draw / Resize, 3 delete the selection then the Delete tool.
    void setEditMode(int menuId);
    int tool() const { return m_tool; }
    void setListener(ACurveToolListener* listener);
    // Snapping and its step (a fraction of a whole note; the grid is 4 x it in beats).
    void setQuantizeSettings(bool snapStart, bool snapLength, float fraction);
    float grid() const { return m_grid; }
    bool snapStart() const { return m_snap_start; }
    bool snapLength() const { return m_snap_length; }
    // Snaps the selected track's starts and/or lengths down to the grid.
    virtual void applyQuantize();
    virtual void undo();
    virtual void redo();
    bool canUndo() const { return !m_undo_stack.empty(); }
    bool canRedo() const { return !m_redo_stack.empty(); }

    // The note under a point: the selected track first, then (switching to it) another visible track.
    virtual NoteList::iterator findNoteAt(float x, float y);
    NoteList::iterator findNoteInTrack(int track, float x, float y);

    // Row centre of a pitch (-1 below the first note).
    float getNoteCentre(int pitch) const;
    float rowHeight() const { return m_row_height; }
    static bool isDrawable(int pitch) { return pitch >= kFirstNote && pitch < kLastNote; }

    NoteList& notes(int track) { return m_notes_vec[(size_t) (track < 0 ? 0 : track % kTrackCount)]; }
    int selectedTrack() const { return m_selected_track; }
    void setSelectedTrack(int track);
    bool hasCurrentNote() const { return m_current_note != selectedList().end(); }
    const NoteList& ghosts() const { return m_ghost_notes; }
    bool selecting() const { return m_selecting; }
    juce::Rectangle<float> selectionRect() const;

    std::array<juce::Colour, kTrackCount> m_colors;
    std::array<bool, kTrackCount> m_visible;
    std::array<bool, 4> m_muted{};
    float m_play_position = 0.0f;
    APianoRollKeyboard* m_keyboard = nullptr;

    // The tool menu as last built (for tests and hosts).
    StreloPopupMenu& toolMenu() { return m_menu; }
    void rebuildToolMenu();

    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override;
    using StreloPageComp::keyPressed;

protected:
    bool contentMouseDown(float x, float y, const juce::ModifierKeys&) override;
    bool contentMouseUp(float x, float y) override;
    bool contentMouseMove(float x, float y) override;
    bool contentMouseDrag(float x, float y) override;
    void paintContent(juce::Graphics&, float left, float right, float bottom, float top, int width, int height) override;
    void popupItemChosen(int id) override;

    NoteList& selectedList() { return notes(m_selected_track); }
    const NoteList& selectedList() const { return m_notes_vec[(size_t) m_selected_track]; }
    void deselectAll();
    void captureSelection();
    void pushUndo();
    void addNote(int pitch, float x);
    void moveSelectedNotes(float x, float y);
    void resizeSelectedNotes(float x);
    void selectNotesInRectangle();
    void deleteSelectedNotes();
    // Forgets the gesture under way (its note, deselect mark and ghosts):
    // after a deletion or a replaced list no position of the old list is kept.
    void resetGesture();
    void clearHistory()
    {
        m_undo_stack.clear();
        m_redo_stack.clear();
    }
    void paintTrack(juce::Graphics&, int track, float unitsPerPixel);
    static juce::Colour mixColour(float t, juce::Colour a, juce::Colour b);
    int keyAt(float y) const { return m_keyboard != nullptr ? m_keyboard->getNoteAt(y) : 0; }

    std::array<NoteList, kTrackCount> m_notes_vec;
    int m_selected_track = 0;
    NoteList::iterator m_current_note;

private:
    struct Snapshot {
        int track;
        NoteList notes;
    };
    void restore(std::vector<Snapshot>& from, std::vector<Snapshot>& to);

    int m_tool = kSelectMove;
    float m_grid = 1.0f;
    bool m_snap_start = false;
    bool m_snap_length = false;
    float m_min_length = kMinLength;
    float m_row_height = 1.0f / 7.0f;
    float m_drag_offset = 0.0f;
    float m_rect[4] = {0, 0, 0, 0};
    bool m_selecting = false;
    bool m_deselect_on_release = false;
    NoteList m_ghost_notes;
    std::vector<Snapshot> m_undo_stack;
    std::vector<Snapshot> m_redo_stack;
    ACurveToolListener* m_listener = nullptr;
    StreloPopupMenu m_menu;
};

} // namespace OMVELA
