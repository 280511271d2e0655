/*
 * Copies the notes of a riff's tracks into the grid's own lists, lets the base class edit those
 * lists, and writes them back once an edit ends. The overrides that edit notes call the base
 * method first and commitNotes after it, so the riff receives the finished result. Before a write,
 * liveRiff checks that the bound riff may still be touched and drops the pointer if not. The
 * selected track is carried to the riff too when undo, redo or a click changes it.
 */
#include "Juce/PianoRoll.h"

#include <algorithm>

#include "Juce/GuiAssert.h"
#include "Juce/StreloColours.h"
#include "Riffs/Riff.h"
#include "Sound/SoundBoxes/SoundBoxInstrument.h"

namespace OMVELA {

namespace {
constexpr const char* kSource = "Juce/PianoRoll";
} // namespace

PianoRoll::PianoRoll()
{
    setZoom(1.0f, 1.0f);
}

bool PianoRoll::setRiff(Riff* riff)
{
    if (!STRELO_GUI_CHECK(riff, kSource, 26))
        return false;
    for (auto& list : m_notes_vec)
        list.clear();
    resetGesture();
    // Written as a negated comparison so that a NaN length is refused along with zero and negative
    // ones.
    if (!(riff->getLoopLength() > 0.0f)) {
        m_riff = nullptr; // nothing is written back until a riff loads
        return false;
    }
    m_riff = riff;
    for (int j = 0; j < Riff::kTrackCount; ++j) {
        Track& track = riff->track(j);
        m_muted[(size_t) j] = track.m_mute;
        SoundBoxInstrument* slot = track.slot();
        if (slot == nullptr)
            continue;
        const int type = track.getInstrumentType();
        if (type >= 0 && type < 5)
            m_colors[(size_t) j] = getPaletteColour(track.index() >= 0 ? track.index() : j, type);
        const int low = slot->getLowestNote();
        const int high = slot->getHighestNote();
        for (const Note& n : track.sequence().getNotes()) {
            PianoRollNote p;
            p.pitch = n.number;
            p.start = n.start;
            p.length = n.length;
            p.playable = low <= n.number && n.number <= high;
            m_notes_vec[(size_t) j].push_back(p);
        }
    }
    m_selected_track = std::clamp(riff->getCurrentTrack(), 0, Riff::kTrackCount - 1);
    resetGesture();
    if (m_keyboard != nullptr) {
        if (SoundBoxInstrument* slot = riff->track(m_selected_track).slot()) {
            m_keyboard->m_playable_low = slot->getLowestNote();
            m_keyboard->m_playable_high = slot->getHighestNote();
        }
        m_keyboard->repaint();
    }
    // Undo never reaches back past a load.
    clearHistory();
    repaint();
    return true;
}

bool PianoRoll::holds(Riff* riff)
{
    if (riff == nullptr || riff != m_riff)
        return false;
    for (int j = 0; j < Riff::kTrackCount; ++j) {
        Track& track = riff->track(j);
        if (track.slot() == nullptr)
            continue;
        const std::vector<Note> held = track.sequence().getNotes();
        const NoteList& list = m_notes_vec[(size_t) j];
        if (held.size() != list.size())
            return false;
        auto it = list.begin();
        for (const Note& n : held) {
            // The sizes are equal at this point, so the iterator stays inside the list. Values are
            // compared exactly; velocity is left out, as setRiff doesn't copy it into the grid.
            if (n.number != it->pitch || n.start != it->start || n.length != it->length)
                return false;
            ++it;
        }
        // Mute flags are taken over without a reload, so a mute change alone doesn't cost the undo
        // history.
        m_muted[(size_t) j] = track.m_mute;
    }
    return true;
}

Riff* PianoRoll::liveRiff()
{
    if (m_riff != nullptr && riffStillShown && !riffStillShown(m_riff))
        m_riff = nullptr;
    return m_riff;
}

void PianoRoll::commitNotes()
{
    if (liveRiff() == nullptr)
        return; // unbound: a write now would empty the riff named before, or one closed since
    for (int j = 0; j < Riff::kTrackCount; ++j) {
        Track& track = m_riff->track(j);
        if (track.slot() == nullptr)
            continue; // its notes were never read
        std::vector<Note> written;
        written.reserve(m_notes_vec[(size_t) j].size());
        for (const PianoRollNote& p : m_notes_vec[(size_t) j]) {
            // A note at pitch 130 and start -0.25 is written as pitch 127 and start 0; the grid's
            // own copy keeps its values.
            Note n;
            n.number = std::clamp(p.pitch, 0, 127);
            n.velocity = kWrittenVelocity;
            n.start = std::max(0.0f, p.start);
            n.length = std::max(kMinLength, p.length);
            written.push_back(n);
        }
        track.sequence().setNotes(written);
    }
    ++m_commits;
}

void PianoRoll::mouseUp(const juce::MouseEvent& e)
{
    APianoRoll::mouseUp(e);
    commitNotes();
}

bool PianoRoll::keyPressed(const juce::KeyPress& key)
{
    const bool handled = APianoRoll::keyPressed(key);
    if (handled)
        commitNotes();
    return handled;
}

void PianoRoll::applyQuantize()
{
    APianoRoll::applyQuantize();
    commitNotes();
}

void PianoRoll::undo()
{
    if (!canUndo())
        return;
    // The base undo can change the selected track, so the old one is kept to tell whether the
    // riff's current track must follow.
    const int before = m_selected_track;
    APianoRoll::undo();
    if (liveRiff() != nullptr && m_selected_track != before)
        m_riff->setCurrentTrack(m_selected_track);
    commitNotes();
}

void PianoRoll::redo()
{
    if (!canRedo())
        return;
    const int before = m_selected_track;
    APianoRoll::redo();
    if (liveRiff() != nullptr && m_selected_track != before)
        m_riff->setCurrentTrack(m_selected_track);
    commitNotes();
}

APianoRoll::NoteList::iterator PianoRoll::findNoteAt(float x, float y)
{
    auto hit = findNoteInTrack(m_selected_track, x, y);
    // The selected track wins where notes of several tracks overlap. With the kDrawResize tool a
    // miss ends the search, so that tool doesn't switch tracks here.
    if (hit != selectedList().end() || tool() == kDrawResize)
        return hit;
    for (int t = 0; t < Riff::kTrackCount; ++t) {
        if (t == m_selected_track)
            continue;
        auto other = findNoteInTrack(t, x, y);
        if (other != notes(t).end()) {
            // The track is selected before returning, so that the iterator belongs to the list
            // that is then the selected one.
            setSelectedTrack(t);
            if (liveRiff() != nullptr)
                m_riff->setCurrentTrack(t);
            return other;
        }
    }
    return selectedList().end();
}

} // namespace OMVELA
