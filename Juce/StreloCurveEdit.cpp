/*
 * Edits one curve of a riff track: setCurve binds the curve and loads its points, strokes change
 * the pane's copy in m_edited, and commitCurve writes that copy back. The pane keeps plain
 * pointers into a riff it does not own, so commitCurve and the note-attached setPoint first ask
 * live() whether the riff is still shown. Painting works from the copied points and the track
 * number without following those pointers.
 */
#include "Juce/StreloCurveEdit.h"

#include <cmath>

#include "Juce/GuiAssert.h"
#include "Juce/StreloColours.h"
#include "Riffs/Riff.h"
#include "Sound/SoundBoxes/SoundBoxInstrument.h"

namespace OMVELA {

namespace {
constexpr const char* kSource = "Juce/StreloCurveEdit";
} // namespace

StreloCurveEdit::StreloCurveEdit()
{
    setQuantum(kQuantum);
}

void StreloCurveEdit::resized()
{
    ACurvePane::resized();
    setQuantum(kQuantum);
}

void StreloCurveEdit::unbind()
{
    m_riff = nullptr;
    m_curve = nullptr;
    m_track = -1;
    loadPoints({});
}

bool StreloCurveEdit::live()
{
    // The callback gets the bare pointer, which may no longer be valid. Riff and curve are dropped
    // together because the curve belongs to the riff's track. With no callback set, the riff
    // counts as shown.
    if (m_riff != nullptr && riffStillShown && !riffStillShown(m_riff)) {
        m_riff = nullptr;
        m_curve = nullptr;
        m_track = -1;
    }
    return m_riff != nullptr && m_curve != nullptr;
}

void StreloCurveEdit::setCurve(Riff* riff, int track, int parameter, bool noteAttached)
{
    const bool ok = STRELO_GUI_CHECK(riff != nullptr && track >= 0 && track < Riff::kTrackCount, kSource, __LINE__)
                    && STRELO_GUI_CHECK(parameter >= 0 && parameter < Sequence::kCurveCount, kSource, __LINE__);
    if (!ok) {
        unbind();
        return;
    }
    // Riff, track and mode are set before loadCurve, since attaching the loaded points to notes
    // depends on them.
    m_riff = riff;
    m_track = track;
    m_parameter = parameter;
    m_note_attached = noteAttached;
    m_curve = &riff->track(track).sequence().curve(parameter);
    loadCurve();
    repaint();
}

void StreloCurveEdit::loadCurve()
{
    if (!STRELO_GUI_CHECK(m_curve, kSource, __LINE__))
        return;
    // Points are re-quantised, or re-attached to the notes, on the way in;
    // the history starts again from them.
    loadPoints(m_curve->getPoints());
}

void StreloCurveEdit::setPoint(float x, float y)
{
    if (!m_note_attached) {
        setPointAt(m_edited, x, y);
        return;
    }
    if (!live() || !std::isfinite(x) || !std::isfinite(y))
        return;
    const float q = quantum();
    const Note* best = nullptr;
    // best points into this list, so the list has to outlive the loop.
    std::vector<Note> notes = m_riff->track(m_track).sequence().getNotes();
    for (const Note& n : notes) {
        const float s = n.start;
        // With a quantum of 0.01 a note catches x from 0.1 before its start to just under 0.2
        // after it, and the nearest start wins. For notes at 1.00 and 1.15, x = 1.10 goes to 1.15.
        // With no note in reach, nothing changes.
        if (s - 10.0f * q <= x && x < s + 20.0f * q && (best == nullptr || std::abs(s - x) < std::abs(best->start - x)))
            best = &n;
    }
    if (best != nullptr)
        m_edited[best->start] = juce::jlimit(minY(), maxY(), y);
}

void StreloCurveEdit::dropRedundantPoints()
{
    if (m_edited.empty())
        return;
    auto kept = m_edited.begin();
    for (auto it = std::next(kept); it != m_edited.end();) {
        // The comparison is with the last point kept, so a slow ramp is not lost: of 0.500, 0.505
        // and 0.509 the second goes (0.005 is under 1/128) and the third stays.
        if (std::abs(it->second - kept->second) < 1.0f / (float) kSimplification) {
            it = m_edited.erase(it);
        } else {
            kept = it;
            ++it;
        }
    }
    repaint();
}

void StreloCurveEdit::commitCurve()
{
    if (!live())
        return; // unbound, or the riff went away: nothing to write into
    // Note-attached points are left whole, as two notes of equal value would otherwise lose the
    // second bar.
    if (!m_note_attached)
        dropRedundantPoints();
    // The curve hands the points to the audio side at its next read.
    m_curve->setPoints(m_edited);
    Track& track = m_riff->track(m_track);
    if (SoundBoxInstrument* slot = track.slot(); slot != nullptr && m_parameter < Sequence::kPlayedCurves)
        slot->overrideParameter(m_parameter, true);
    track.sequence().setCurveOn(m_parameter, true);
    m_riff->markEdited();
    ++m_commits;
}

void StreloCurveEdit::paintContent(juce::Graphics& g, float left, float right, float bottom, float top, int width, int)
{
    if (m_riff == nullptr || m_curve == nullptr)
        return;
    const float upp = width > 0 ? (right - left) / (float) width : 1.0f;
    const float s4 = 4.0f * upp;
    for (long i = 0; i < 4000000; ++i) {
        const float t = minX() + (float) i;
        if (!(t < right))
            break;
        if (i % 4 == 0) {
            g.setColour(PAGE_COLOURS[2]);
            const int times = (s4 < 4.0f) + (s4 < 16.0f && i % 16 == 0) + (s4 < 64.0f && i % 64 == 0)
                              + (s4 < 256.0f && i % 256 == 0);
            for (int k = 0; k < times; ++k)
                drawContentLine(g, t, bottom, t, top, 1);
        } else if (s4 < 1.0f) {
            g.setColour(PAGE_COLOURS[3]);
            drawContentLine(g, t, bottom, t, top, 1);
        }
    }
    curveColour = getFamilyBaseColour(m_track);
    if (!m_note_attached && !m_edited.empty()) {
        g.setColour(fillColour);
        for (float x = left; x < right; x += upp)
            drawContentLine(g, x, getCurveValueAt(x), x, 0.0f, 1);
    }
    paintCurve(g);
}

void StreloCurveEdit::paintCurve(juce::Graphics& g)
{
    if (!m_note_attached) {
        ACurvePane::paintCurve(g);
        return;
    }
    g.setColour(curveColour);
    // A bar is 0.2 wide, the same reach that setPoint gives a note to the right of its start.
    for (const auto& [k, v] : m_edited)
        drawContentRectangle(g, k, v, k + 20.0f * quantum(), minY(), true);
}

} // namespace OMVELA
