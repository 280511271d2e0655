/*
 * Edits and paints the notes of several tracks, of which one is selected and takes the edits. A
 * press looks up the note under the pointer, saves an undo snapshot when it is about to change
 * notes and records the selection; drags then move, resize, delete or select, and the release ends
 * the gesture. m_current_note is an iterator into the selected track's list, with end() meaning
 * none, so code that switches tracks, removes notes or replaces a list has to call resetGesture.
 * Undo snapshots hold one track's whole list with its selection flags. Painting sorts the lists by
 * start time, and both the overlap drawing and the choice of the topmost note build on that order.
 */
#include "Juce/APianoRoll.h"

#include <algorithm>
#include <cmath>

#include "Juce/ACurvePane.h"
#include "Juce/GuiAssert.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloLookAndFeel.h"

namespace OMVELA {

namespace {
constexpr const char* kSource = "Juce/APianoRoll";
// Row of each pitch class in white-key rows from its octave's C.
constexpr float kRowOfClass[12] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f, 5.5f, 6.0f};

// Cuts v down to a multiple of grid: 0.6 on a grid of 0.25 becomes 0.5. The cast truncates toward
// zero, so -0.1 becomes 0. A grid of zero or less leaves v unchanged.
float snapDown(float v, float grid)
{
    return grid > 0.0f ? (float) (int) (v / grid) * grid : v;
}
} // namespace

APianoRoll::APianoRoll() : ScrollablePane(384, 146, 5.0f, juce::Colour(128, 128, 128))
{
    for (int t = 0; t < 4; ++t)
        m_colors[(size_t) t] = COLOUR_PALETTE[8 + t];
    m_colors[4] = juce::Colour(255, 0, 255);
    m_visible.fill(true);
    for (auto& list : m_notes_vec)
        list.clear();
    // Hit tests and gestures compare against the selected list's end(), so the iterator has to
    // start there.
    m_current_note = selectedList().end();
    int whites = 0;
    for (int n = kFirstNote; n <= kLastNote; ++n)
        if (APianoRollKeyboard::isWhite(n))
            ++whites;
    m_row_height = (maxY() - minY()) / (float) (whites - 1);
    setZoom(1.0f, zoomY());
    // The tool menu's colours, on the shared look-and-feel every menu draws with.
    if (StreloLookAndFeel* lf = currentStreloLookAndFeel()) {
        lf->setColour(StreloLookAndFeel::menuFillColourId, COLOUR_PALETTE[16]);
        lf->setColour(juce::PopupMenu::textColourId, juce::Colours::white);
    }
    setPopupMenu(&m_menu);
    // A click gives the roll the keys (Delete, ctrl+z, ctrl+y); the others go on to the editor.
    setWantsKeyboardFocus(true);
}

APianoRoll::~APianoRoll() = default;

void APianoRoll::setVisibleRange(float minx, float maxx, float miny, float maxy)
{
    // An empty, inverted or non-finite range keeps the old row height. A range of 0 to 70 gives
    // rows 2 high.
    if (std::isfinite(maxy - miny) && maxy > miny)
        m_row_height = (maxy - miny) / 35.0f;
    ScrollablePane::setVisibleRange(minx, maxx, miny, maxy);
}

void APianoRoll::setSelectedTrack(int track)
{
    if (track < 0 || track >= kTrackCount || track == m_selected_track)
        return;
    // deselectAll works on the selected list, so it has to run before the switch, and resetGesture
    // after it, so that m_current_note becomes the end of the new list.
    deselectAll();
    m_selected_track = track;
    resetGesture();
}

float APianoRoll::getNoteCentre(int pitch) const
{
    if (pitch < kFirstNote)
        return -1.0f;
    const int o = (pitch - kFirstNote) / 12;
    const int s = (pitch - kFirstNote) % 12;
    // An octave takes seven rows. The pitch 14 semitones above kFirstNote has o = 1 and s = 2,
    // which puts it at 7 + 1 + 0.5 = 8.5 rows. Black keys have half rows in the table, so their
    // centres fall on the border between two white rows.
    return (7.0f * (float) o + kRowOfClass[s] + 0.5f) * m_row_height;
}

juce::Rectangle<float> APianoRoll::selectionRect() const
{
    // m_rect holds the press corner and the current corner, and a drag may go any way, so the
    // sides are sorted here.
    return juce::Rectangle<float>::leftTopRightBottom(std::min(m_rect[0], m_rect[2]), std::min(m_rect[1], m_rect[3]),
                                                      std::max(m_rect[0], m_rect[2]), std::max(m_rect[1], m_rect[3]));
}

void APianoRoll::setEditMode(int menuId)
{
    switch (menuId) {
    case 1: m_tool = kSelectMove; break;
    case 2: m_tool = kDrawResize; break;
    case 3:
        // Choosing Delete removes the current selection at once and also makes deleting the active
        // tool. The snapshot has to precede the removal.
        pushUndo();
        deleteSelectedNotes();
        m_tool = kDelete;
        break;
    default: STRELO_GUI_CHECK(false, kSource, 563); break;
    }
    repaint();
}

void APianoRoll::setListener(ACurveToolListener* listener)
{
    if (STRELO_GUI_CHECK(listener, kSource, 1010))
        m_listener = listener;
}

void APianoRoll::setQuantizeSettings(bool snapStart, bool snapLength, float fraction)
{
    m_snap_start = snapStart;
    m_snap_length = snapLength;
    // A fraction of 1/16 gives a grid of 0.25. A fraction that is not finite or not positive keeps
    // the previous grid.
    if (std::isfinite(fraction) && fraction > 0.0f)
        m_grid = 4.0f * fraction;
    repaint();
}

// ------------------------------------------------------------------ finding

APianoRoll::NoteList::iterator APianoRoll::findNoteInTrack(int track, float x, float y)
{
    NoteList& list = notes(track);
    // Notes are half a row high, a quarter to each side of the centre, the same as paintTrack
    // draws them.
    const float q = m_row_height / 4.0f;
    // The first match wins. paintTrack draws the list from back to front, so in a sorted list this
    // is also the note on top.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!isDrawable(it->pitch))
            continue;
        const float c = getNoteCentre(it->pitch);
        if (it->start <= x && x < it->start + it->length && c - q <= y && y < c + q)
            return it;
    }
    return list.end();
}

APianoRoll::NoteList::iterator APianoRoll::findNoteAt(float x, float y)
{
    // The selected track goes first, so its notes can be picked even where another track's note
    // covers the same place.
    auto hit = findNoteInTrack(m_selected_track, x, y);
    if (hit != selectedList().end())
        return hit;
    for (int t = 0; t < kTrackCount; ++t) {
        if (t == m_selected_track || !m_visible[(size_t) t])
            continue;
        auto other = findNoteInTrack(t, x, y);
        if (other != notes(t).end()) {
            // The track of the hit becomes the selected one, so the returned iterator belongs to
            // selectedList() as callers expect. Switching changes flags but moves no notes, which
            // keeps the iterator valid.
            setSelectedTrack(t);
            return other;
        }
    }
    return selectedList().end();
}

// -------------------------------------------------------------- the gesture

void APianoRoll::resetGesture()
{
    m_current_note = selectedList().end();
    m_deselect_on_release = false;
    m_ghost_notes.clear();
}

void APianoRoll::deselectAll()
{
    for (auto& n : selectedList())
        n.selected = false;
}

// Stores pitch and length at the press, which moves and resizes calculate from, and copies the
// selected notes for the outlines that paintContent shows at their old places.
void APianoRoll::captureSelection()
{
    m_ghost_notes.clear();
    for (auto& n : selectedList()) {
        if (!n.selected)
            continue;
        n.pitchAtPress = n.pitch;
        n.lengthAtPress = n.length;
        m_ghost_notes.push_back(n);
    }
}

// Has to run before the change it covers. It copies the whole track and drops the redo steps,
// which no longer follow from the new state.
void APianoRoll::pushUndo()
{
    m_undo_stack.push_back({m_selected_track, selectedList()});
    m_redo_stack.clear();
}

void APianoRoll::restore(std::vector<Snapshot>& from, std::vector<Snapshot>& to)
{
    if (from.empty())
        return;
    Snapshot s = std::move(from.back());
    from.pop_back();
    // Each snapshot goes back into the track it was taken of.
    NoteList& target = notes(s.track);
    // The list being replaced goes onto the other stack first; this is what lets undo and redo
    // share the function.
    to.push_back({s.track, target});
    target = std::move(s.notes);
    // Sets the track directly, since setSelectedTrack would clear selection flags on the way.
    if (s.track != m_selected_track)
        m_selected_track = s.track;
    // The assignment has replaced the notes that m_current_note may have pointed to.
    resetGesture();
    repaint();
}

void APianoRoll::undo()
{
    restore(m_undo_stack, m_redo_stack);
}

void APianoRoll::redo()
{
    restore(m_redo_stack, m_undo_stack);
}

void APianoRoll::addNote(int pitch, float x)
{
    PianoRollNote n;
    n.pitch = pitch;
    n.length = kDrawnLength;
    if (m_snap_length) {
        n.length = snapDown(kDrawnLength, m_grid);
        // A drawn length shorter than the grid is cut to zero; the note then gets one grid step so
        // that it can be seen and hit.
        if (n.length == 0.0f)
            n.length = m_grid;
    }
    n.start = m_snap_start ? snapDown(x, m_grid) : x;
    n.selected = true;
    // A selected note that is not playable is painted dark, any other selected one white.
    n.playable = false;
    selectedList().push_back(n);
    // The drag that follows the press resizes this note.
    m_current_note = std::prev(selectedList().end());
}

void APianoRoll::moveSelectedNotes(float x, float y)
{
    if (m_current_note == selectedList().end())
        return;
    // Collects the earliest start and the pitch limits of the selection, so that the group is
    // stopped as a whole.
    float m = m_current_note->start;
    int lowest = 127, highest = 0;
    bool any = false;
    for (const auto& n : selectedList()) {
        if (!n.selected)
            continue;
        m = std::min(m, n.start);
        lowest = std::min(lowest, n.pitchAtPress);
        highest = std::max(highest, n.pitchAtPress);
        any = true;
    }
    m = std::max(m, 0.0f);
    // Measured from where the note is now, so what snapping cuts off is not lost. With a grid of
    // 0.25, a start of 0.5 and an offset of 0.1, x = 0.8 gives 0.7, cut back to 0.5, and x = 0.9
    // gives 0.8, cut to 0.75. It is taken before the loop because the loop moves m_current_note
    // too.
    const float dx = x - m_drag_offset - m_current_note->start;
    // Pitch is counted from the press instead, so repeated drags do not add up.
    int dp = keyAt(y) - m_current_note->pitchAtPress;
    // The move stops where a selected note would leave the MIDI range.
    if (any)
        dp = std::clamp(dp, -lowest, 127 - highest);
    for (auto& n : selectedList()) {
        if (!n.selected)
            continue;
        // If the earliest note would go below 0, no start changes and the group keeps its spacing;
        // the pitches still follow.
        if (dx + m >= 0.0f) {
            n.start += dx;
            if (m_snap_start)
                n.start = snapDown(n.start, m_grid);
        }
        if (n.start < 0.0f)
            n.start = 0.0f;
        n.pitch = n.pitchAtPress + dp;
    }
}

void APianoRoll::resizeSelectedNotes(float x)
{
    if (m_current_note == selectedList().end())
        return;
    // The start stays put in a resize, so this is the pointer's travel since the press: grabbed
    // 0.3 into the note and now 0.8 past its start, the lengths grow by 0.5.
    const float dl = x - m_drag_offset - m_current_note->start;
    for (auto& n : selectedList()) {
        if (!n.selected)
            continue;
        n.length = n.lengthAtPress + dl;
        if (m_snap_length) {
            n.length = snapDown(n.length, m_grid);
            if (n.length == 0.0f)
                n.length = m_grid;
        }
        // Catches negative lengths from a drag past the start. With snapping on, the minimum is
        // put on the grid as well, with one step as the least.
        if (n.length < m_min_length) {
            n.length = m_min_length;
            if (m_snap_length) {
                n.length = snapDown(n.length, m_grid);
                if (n.length == 0.0f)
                    n.length = m_grid;
            }
        }
    }
}

void APianoRoll::selectNotesInRectangle()
{
    const auto r = selectionRect();
    // The product is negative just when v lies strictly between p and q, in either order: v = 2
    // between 1 and 4 gives 1 * -2.
    const auto inside = [](float v, float p, float q) { return (v - p) * (v - q) < 0.0f; };
    const float q = m_row_height / 4.0f;
    for (auto& n : selectedList()) {
        if (!isDrawable(n.pitch))
            continue;
        const float s = n.start, e = n.start + n.length;
        const float c = getNoteCentre(n.pitch);
        const float b = c - q, t = c + q;
        // Two spans overlap when an end of one lies inside the other. Both directions are tested,
        // because the rectangle may lie within a note or enclose it.
        const bool xs = inside(r.getX(), s, e) || inside(r.getRight(), s, e) || inside(s, r.getX(), r.getRight())
                        || inside(e, r.getX(), r.getRight());
        const bool ys = inside(r.getY(), b, t) || inside(r.getBottom(), b, t) || inside(b, r.getY(), r.getBottom())
                        || inside(t, r.getY(), r.getBottom());
        // Set anew on every drag, so notes that the rectangle no longer touches drop out again.
        n.selected = xs && ys;
    }
}

void APianoRoll::deleteSelectedNotes()
{
    selectedList().remove_if([](const PianoRollNote& n) { return n.selected; });
    // The removed notes may include the one m_current_note refers to.
    resetGesture();
}

bool APianoRoll::contentMouseDown(float x, float y, const juce::ModifierKeys& mods)
{
    m_current_note = findNoteAt(x, y);
    // Taken after findNoteAt, which may have switched the selected track.
    NoteList& list = selectedList();
    const bool hit = m_current_note != list.end();
    if (hit) {
        switch (m_tool) {
        case kSelectMove:
            if (mods.isLeftButtonDown() && mods.isShiftDown()) {
                m_current_note->selected = !m_current_note->selected;
                // A toggle records no offset or pitches: a drag after it moves nothing.
                m_current_note = list.end();
                m_ghost_notes.clear();
                return true;
            }
            pushUndo();
            // Pressing a selected note keeps the whole group for a drag. If no drag follows, the
            // release narrows the selection to this note.
            if (m_current_note->selected)
                m_deselect_on_release = true;
            else
                deselectAll();
            m_current_note->selected = true;
            // Comes after the pressed note is selected, or that note would have no press values
            // and no outline.
            captureSelection();
            m_drag_offset = x - m_current_note->start;
            break;
        case kDrawResize:
            pushUndo();
            if (!m_current_note->selected)
                deselectAll();
            m_current_note->selected = true;
            captureSelection();
            m_drag_offset = x - m_current_note->start;
            break;
        case kDelete:
            pushUndo();
            // Pressing a selected note deletes the whole selection, pressing another one deletes
            // just that note.
            if (!m_current_note->selected)
                deselectAll();
            m_current_note->selected = true;
            deleteSelectedNotes();
            break;
        default: break;
        }
        return true;
    }
    switch (m_tool) {
    case kSelectMove: {
        const bool inRect = m_rect[0] <= x && x <= m_rect[2] && m_rect[1] <= y && y <= m_rect[3]
                            && (m_rect[0] != m_rect[2] || m_rect[1] != m_rect[3]);
        auto last = list.end();
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->selected)
                last = it;
        // A press within the last rectangle takes its selected notes along without hitting any of
        // them. The last selected note in list order then serves as the reference for the move.
        if (inRect && last != list.end()) {
            pushUndo();
            m_current_note = last;
            m_deselect_on_release = true;
            captureSelection();
            m_drag_offset = x - m_current_note->start;
        } else {
            // Nothing selected to take along: a new rectangle starts.
            deselectAll();
            m_rect[0] = m_rect[2] = x;
            m_rect[1] = m_rect[3] = y;
            m_selecting = true;
        }
        break;
    }
    case kDrawResize:
        pushUndo();
        deselectAll();
        addNote(keyAt(y), x);
        // resizeSelectedNotes starts from lengthAtPress, so the new note has to be captured before
        // the first drag arrives.
        captureSelection();
        m_drag_offset = x - m_current_note->start;
        break;
    default: break;
    }
    return true;
}

bool APianoRoll::contentMouseDrag(float x, float y)
{
    switch (m_tool) {
    case kDrawResize:
        // A real drag cancels the narrowing of the selection that a plain click ends in.
        m_deselect_on_release = false;
        resizeSelectedNotes(x);
        break;
    case kSelectMove:
        if (m_selecting) {
            m_rect[2] = x;
            m_rect[3] = y;
            selectNotesInRectangle();
        } else {
            m_deselect_on_release = false;
            moveSelectedNotes(x, y);
        }
        break;
    case kDelete: {
        // Sweeping deletes in the selected track alone, unlike a press, which can switch tracks.
        // Each note swept away gets its own undo step.
        auto it = findNoteInTrack(m_selected_track, x, y);
        if (it != selectedList().end()) {
            pushUndo();
            deselectAll();
            it->selected = true;
            deleteSelectedNotes();
        }
        break;
    }
    default: break;
    }
    return true;
}

bool APianoRoll::contentMouseUp(float, float)
{
    // Reached with the flag set only after a click without a drag.
    if (m_deselect_on_release && m_current_note != selectedList().end()) {
        deselectAll();
        m_current_note->selected = true;
    }
    m_deselect_on_release = false;
    // m_rect keeps its corners, so that a later press inside it can pick up the selection.
    m_selecting = false;
    m_ghost_notes.clear();
    return true;
}

bool APianoRoll::contentMouseMove(float, float y)
{
    if (m_keyboard == nullptr)
        return false;
    const int k = keyAt(y);
    // Repaints the keyboard only when the pointer reaches another key or the highlight was off,
    // not on every pixel of movement.
    if (k != m_keyboard->m_highlighted_note || !m_keyboard->m_highlight_on) {
        m_keyboard->m_highlighted_note = k;
        m_keyboard->m_highlight_on = true;
        m_keyboard->repaint();
    }
    return false;
}

void APianoRoll::mouseExit(const juce::MouseEvent& e)
{
    if (m_keyboard != nullptr)
        m_keyboard->mouseExit(e);
}

void APianoRoll::rebuildToolMenu()
{
    // The tick marks are fixed when items are added, so the menu is built afresh for each right
    // click. The ids have to agree with popupItemChosen, which passes 1 to 3 on to setEditMode.
    m_menu = StreloPopupMenu();
    m_menu.addItem(1, "Select / Move", true, m_tool == kSelectMove);
    m_menu.addItem(2, "Draw / Resize", true, m_tool == kDrawResize);
    m_menu.addItem(3, "Delete", true, m_tool == kDelete);
    m_menu.addSeparator();
    m_menu.addItem(5, "Undo");
    m_menu.addItem(6, "Redo");
}

void APianoRoll::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        rebuildToolMenu();
    ScrollablePane::mouseDown(e);
}

void APianoRoll::popupItemChosen(int id)
{
    if (id >= 1 && id <= 3)
        setEditMode(id);
    else if (id == 5)
        undo();
    else if (id == 6)
        redo();
}

bool APianoRoll::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::deleteKey) {
        pushUndo();
        deleteSelectedNotes();
        repaint();
        return true;
    }
    const juce::juce_wchar c = key.getTextCharacter();
    // Ctrl with a letter may arrive as the letter, as its control code (26 for Z, 25 for Y) or
    // just as a key code, so each form is accepted.
    if (key.getModifiers().isCtrlDown() && (c == 'z' || c == 'Z' || c == 26 || key.getKeyCode() == 'Z')) {
        undo();
        return true;
    }
    if (key.getModifiers().isCtrlDown() && (c == 'y' || c == 'Y' || c == 25 || key.getKeyCode() == 'Y')) {
        redo();
        return true;
    }
    return false;
}

void APianoRoll::applyQuantize()
{
    // Applies to every note of the selected track, selected or not. On a grid of 0.25 a length of
    // 0.6 becomes 0.5, and 0.1 becomes one full step of 0.25.
    for (auto& n : selectedList()) {
        if (m_snap_start)
            n.start = snapDown(n.start, m_grid);
        if (m_snap_length) {
            n.length = snapDown(n.length, m_grid);
            if (n.length == 0.0f)
                n.length = m_grid;
        }
    }
    repaint();
}

// ----------------------------------------------------------------- painting

juce::Colour APianoRoll::mixColour(float t, juce::Colour a, juce::Colour b)
{
    // t = 0 gives a and t = 1 gives b: 200 and 100 at t = 0.5 mix to 150. The result is opaque
    // whatever the alpha of the inputs.
    const auto mix = [t](int x, int y) { return (juce::uint8) juce::jlimit(0, 255, x - (int) ((float) (x - y) * t)); };
    return juce::Colour(mix(a.getRed(), b.getRed()), mix(a.getGreen(), b.getGreen()), mix(a.getBlue(), b.getBlue()),
                        (juce::uint8) 255);
}

void APianoRoll::paintTrack(juce::Graphics& g, int track, float u)
{
    NoteList& list = notes(track);
    // The overlap test below looks only at the next note, which works only in start order. A list
    // sort relinks its nodes, so m_current_note survives a repaint in the middle of a drag.
    list.sort([](const PianoRollNote& a, const PianoRollNote& b) { return a.start < b.start; });
    const juce::Colour base = m_colors[(size_t) track];
    juce::Colour f = track == m_selected_track ? base : base.withAlpha(0.6f);
    const juce::Colour faded = mixColour(0.8f, f, baseColour());
    // Muting overrides the fainter colour of unselected tracks. The tracks from index 4 on have no
    // mute flag to read.
    if (track < 4 && m_muted[(size_t) track])
        f = base.withAlpha(0.1f);
    const juce::Colour dark = mixColour(0.5f, base, juce::Colours::black);
    const float q = m_row_height / 4.0f;
    // A filled note is its rectangle with a 1-pixel outline in the same
    // colour: one fill of the outlined area draws it (thousands of notes
    // zoomed out would otherwise stroke thousands of outlines).
    const auto note = [this, &g](float x1, float y1, float x2, float y2) {
        const auto a = contentToScreen(x1, y1);
        const auto b = contentToScreen(x2, y2);
        const float x = (float) (int) a.x, y = (float) (int) a.y;
        const float w = (float) (int) (b.x - a.x), h = (float) (int) (b.y - a.y);
        // Draws only if the second corner lands right of and below the first on screen, hence the
        // order c + q, c - q in the calls.
        if (w >= 0.0f && h >= 0.0f)
            g.fillRect(juce::Rectangle<float>(x - 0.5f, y - 0.5f, w + 1.0f, h + 1.0f));
    };
    const float visibleLeft = screenToContent(0.0f, 0.0f).x;
    const float visibleRight = screenToContent(screenWidth(), 0.0f).x;
    // Later notes are painted first, so an earlier note's overlapping tail ends up on top of them.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const PianoRollNote& n = *it;
        if (!isDrawable(n.pitch) || n.start > visibleRight || n.start + n.length < visibleLeft)
            continue;
        g.setColour(n.selected && !n.playable ? dark : n.selected ? juce::Colours::white : f);
        const float c = getNoteCentre(n.pitch);
        const float end = n.start + n.length;
        const auto next = it.base(); // the note after this one in list order
        // A note from 1 to 3 followed by one at 2 is drawn in full colour from 1 to 2 and faded
        // from 2 to one pixel short of 3.
        if (next != list.end() && end > next->start) {
            note(n.start, c + q, next->start, c - q);
            g.setColour(faded);
            note(next->start, c + q, end - u, c - q);
        } else {
            note(n.start, c + q, end, c - q);
        }
    }
}

void APianoRoll::paintContent(juce::Graphics& g, float left, float right, float, float, int width, int)
{
    // Content units per screen pixel; s4 is the width of four pixels and decides below which grid
    // lines have room.
    const float u = width > 0 ? (right - left) / (float) width : 0.0f;
    const float s4 = 4.0f * u;
    const float contentWidth = maxX() - minX();
    const float contentHeight = maxY() - minY();
    g.fillAll(COLOUR_PALETTE[18]);
    for (int i = 0; i <= 36; ++i) {
        g.setColour((kFirstNote + i) % 7 == 1 ? PAGE_COLOURS[0] : PAGE_COLOURS[1]);
        drawContentLine(g, 0.0f, (float) i * m_row_height, contentWidth, (float) i * m_row_height, 1);
    }
    // Lines are never closer than 0.25 units, however fine the snapping grid is.
    const float gs = std::max(m_grid, 0.25f);
    // Grid lines per unit: 4 for a spacing of 0.25, and at least 1 so that the remainders below
    // have a divisor.
    const long t = std::max(1L, (long) (1.0f / gs + 0.5f));
    for (long n = 0; n < 4000000; ++n) {
        // Multiplied out from n, so rounding errors do not build up along the line positions.
        const float x = minX() + (float) n * gs;
        // Written as a negation so that a NaN position also ends the loop.
        if (!(x < right))
            break;
        if (x < left - gs)
            continue;
        if (n % (4 * t) == 0) {
            // Thins the lines that stand 4 units apart as the view zooms out, keeping over four
            // pixels between them. With s4 = 10 and t = 4, only each 64th grid line is drawn, 16
            // units apart.
            const bool drawn = s4 < 4.0f || (s4 < 16.0f && n % (16 * t) == 0) || (s4 < 64.0f && n % (64 * t) == 0)
                               || (s4 < 256.0f && n % (256 * t) == 0);
            if (drawn) {
                g.setColour(PAGE_COLOURS[2]);
                drawContentLine(g, x, 0.0f, x, contentHeight, 1);
            }
        } else if (n % t == 0) {
            if (s4 < 1.0f) {
                g.setColour(PAGE_COLOURS[3]);
                drawContentLine(g, x, 0.0f, x, contentHeight, 2);
            }
        } else if (s4 < gs) {
            g.setColour(PAGE_COLOURS[4]);
            drawContentLine(g, x, 0.0f, x, contentHeight, 1);
        }
    }
    for (int tr = 0; tr < kTrackCount; ++tr)
        if (tr != m_selected_track && m_visible[(size_t) tr])
            paintTrack(g, tr, u);
    // The selected track is painted last, so its notes lie over the others.
    paintTrack(g, m_selected_track, u);
    const float q = m_row_height / 4.0f;
    // Outlines of the notes as they were at the press, which show during a drag where they came
    // from.
    if (m_tool == kDrawResize || m_tool == kSelectMove) {
        m_ghost_notes.sort([](const PianoRollNote& a, const PianoRollNote& b) { return a.start < b.start; });
        g.setColour(m_colors[(size_t) m_selected_track]);
        for (const auto& n : m_ghost_notes)
            if (isDrawable(n.pitch)) {
                const float c = getNoteCentre(n.pitch);
                drawContentRectangle(g, n.start, c + q, n.start + n.length, c - q, false);
            }
    }
    if (m_tool == kSelectMove && m_selecting) {
        const auto r = selectionRect();
        g.setColour(m_colors[(size_t) m_selected_track]);
        drawContentRectangle(g, r.getX(), r.getBottom(), r.getRight(), r.getY(), false);
    }
    g.setColour(juce::Colour(255, 0, 0));
    drawContentLine(g, m_play_position, minY(), m_play_position, maxY(), 2);
}

} // namespace OMVELA
