/*
 * Edits a step curve, kept as a map from x to y, with mouse strokes. A press stores the anchor in
 * m_last, each drag goes through drag() to the routine for the current mode, and a release hands a
 * changed curve to commitCurve and the undo list. Line, sine, square and parable start again from
 * m_snapshot on each drag, so only the latest pointer position counts; freehand, noise and erasing
 * add to what earlier drags did and move m_last along. Points are stored through setPoint, which
 * keeps them on the grid and in the y range. The last entry of m_undo is the state that edits are
 * compared with, so that list must not become empty.
 */
#include "Juce/ACurvePane.h"

#include <algorithm>
#include <cmath>

#include "Juce/GuiAssert.h"

namespace OMVELA {

namespace {
constexpr const char* kSource = "Juce/ACurvePane";
constexpr float kTwoPi = 6.2831855f;
constexpr float kMinimumQuantum = 1.0e-5f;
// Parable curvatures beyond this make no visible difference and would overflow.
constexpr double kSlopeLimit = 80.0;
} // namespace

ACurvePane::ACurvePane() : ScrollablePane(372, 165, 1.0f, juce::Colour(0x00000000))
{
    setZoom(zoomX(), 1.0f);
    // Seeds the built-in generator from the clock, so the noise differs from run to run unless a
    // source is set.
    m_noise_state = (unsigned int) juce::Time::currentTimeMillis();
    setVisibleRange(0.0f, 1.0f, -1.0f, 1.0f);
    // The first undo entry is the starting state. contentMouseUp reads m_undo.back() without a
    // check, and canUndo counts only what lies above this entry.
    m_undo.push_back(m_edited);
    setWantsKeyboardFocus(true);
}

ACurvePane::~ACurvePane() = default;

bool ACurvePane::setQuantum(float q)
{
    // m_quantum is a divisor in getValueAt, setPointAt and fill, so it must stay finite and above
    // zero. A refused step leaves the old one in force.
    if (!std::isfinite(q) || q < kMinimumQuantum)
        return false;
    m_quantum = q;
    return true;
}

void ACurvePane::setTool(int toolId)
{
    if (!STRELO_GUI_CHECK((toolId >= 0) && (toolId <= kMEnd), kSource, __LINE__))
        return;
    // Indexed by tool id, so the entries must follow the order of Tool, which is not that of Mode:
    // the eraser is tool 1 but mode 7.
    static constexpr int modes[kMEnd + 1] = {kModeFree,  kModeErase, kModeLine,   kModeParable,
                                             kModeNoise, kModeSine,  kModeSquare, kModeNone};
    m_mode = modes[toolId];
    m_highlight = false;
}

void ACurvePane::endToolStroke()
{
    if (m_mode == kModeBend) {
        m_highlight = false;
        m_mode = kModeParable;
    }
}

void ACurvePane::setToolListener(ACurveToolListener* listener)
{
    if (!STRELO_GUI_CHECK(listener, kSource, __LINE__))
        return;
    m_listener = listener;
    // A new listener gets the present state at once instead of waiting for the next edit.
    reportAvailability();
}

void ACurvePane::reportAvailability()
{
    if (m_listener == nullptr)
        return;
    m_listener->undoAvailabilityChanged(canUndo());
    m_listener->redoAvailabilityChanged(canRedo());
}

// Points pass through setPoint, so they are rounded and clamped on the way in; of two that land on
// the same step, the one with the larger x stays. The result is not written back with commitCurve.
void ACurvePane::loadPoints(const Points& points)
{
    m_edited.clear();
    for (const auto& [x, y] : points)
        setPoint(x, y);
    m_snapshot = m_edited;
    m_undo.assign(1, m_edited);
    m_redo.clear();
    endToolStroke();
    m_highlight = false;
    reportAvailability();
    repaint();
}

// ------------------------------------------------------------------- points

float ACurvePane::getValueAt(const Points& map, float x) const
{
    if (map.empty())
        return 0.0f;
    if (!std::isfinite(x))
        return map.begin()->second;
    // Truncates x to its grid step and rebuilds the key with the same product as setPointAt, so
    // that equal steps give equal floats. With a step of 0.25, x = 0.6 gives n = 2 and looks up
    // 0.5.
    const double n = std::trunc((double) x / (double) m_quantum);
    const float xq = std::abs(n) < 1.0e9 ? (float) n * m_quantum : x;
    // The first key past xq; the one before it is the point at xq or the nearest to its left.
    auto it = map.upper_bound(xq);
    if (it == map.begin())
        return it->second; // nothing before: the first point's value
    return std::prev(it)->second;
}

void ACurvePane::setPointAt(Points& map, float x, float y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    // From 0 up this rounds to the nearest step: with a step of 0.25, x = 0.4 gives 2.1, so n = 2
    // and the key is 0.5.
    const double n = std::trunc((double) x / (double) m_quantum + 0.5);
    // Steps this far out are dropped, not clamped.
    if (std::abs(n) >= 1.0e9)
        return;
    map[(float) n * m_quantum] = juce::jlimit(minY(), maxY(), y);
}

// Removes the points in [from, to). A point exactly at to survives, which is why the drawing tools
// set the right end themselves.
void ACurvePane::erase(float from, float to)
{
    for (auto it = m_edited.lower_bound(from); it != m_edited.end() && it->first < to;)
        it = m_edited.erase(it);
}

void ACurvePane::fill(float from, float to, const std::function<float(float)>& f)
{
    // Steps accumulate, as a drawn line's points do; the count is bounded.
    const double steps = ((double) to - (double) from) / (double) m_quantum + 2.0;
    int n = 0;
    // With a step of 0.25, from 0.1 to 0.7 visits 0.1, 0.35 and 0.6 and misses 0.7, so callers add
    // the end point. The count also ends the loop when t is so large that adding the step no
    // longer changes it.
    for (float t = from; t <= to && (double) n < steps; t += m_quantum, ++n)
        setPoint(t, f(t));
}

// ------------------------------------------------------------------- tools

void ACurvePane::drawFreehand(float x, float y)
{
    STRELO_GUI_CHECK(m_quantum, kSource, __LINE__);
    // A vertical move has no width, and the interpolation below would divide by zero.
    if (x == m_last.x) {
        setPoint(x, y);
        return;
    }
    const juce::Point<float> c(x, y);
    const auto lo = m_last.x < x ? m_last : c;
    const auto hi = m_last.x < x ? c : m_last;
    erase(lo.x, hi.x);
    fill(lo.x, hi.x, [lo, hi](float t) { return lo.y + (t - lo.x) * (hi.y - lo.y) / (hi.x - lo.x); });
    setPoint(hi.x, hi.y);
    // The next drag goes on from here, which joins fast pointer moves into an unbroken line.
    m_last = c;
}

void ACurvePane::drawLine(float x, float y)
{
    // Discards the line of the previous drag. m_last is left alone, so the press point stays the
    // fixed end.
    m_edited = m_snapshot;
    if (x == m_last.x) {
        setPoint(x, y);
        return;
    }
    const juce::Point<float> c(x, y);
    const auto lo = m_last.x < x ? m_last : c;
    const auto hi = m_last.x < x ? c : m_last;
    erase(lo.x, hi.x);
    fill(lo.x, hi.x, [lo, hi](float t) { return lo.y + (t - lo.x) * (hi.y - lo.y) / (hi.x - lo.x); });
    setPoint(hi.x, hi.y);
}

void ACurvePane::drawSine(float x, float y)
{
    m_edited = m_snapshot;
    if (x == m_last.x)
        return;
    const float left = std::min(m_last.x, x);
    const float right = std::max(m_last.x, x);
    const float centre = m_last.y;
    erase(left, right);
    // One full period over the stroke, with the pointer's height above the press as amplitude.
    // Pressed at (0.2, 0) and dragged to (0.6, 0.5), the curve reaches 0.5 at x = 0.3 and -0.5 at
    // x = 0.5.
    fill(left, right, [=](float t) {
        const float phase = (t - left) / (right - left) * kTwoPi;
        STRELO_GUI_CHECK(phase >= 0.f, kSource, __LINE__);
        STRELO_GUI_CHECK(phase <= kTwoPi, kSource, __LINE__);
        return centre + (y - centre) * std::sin(phase);
    });
    // A point holds until the next one, so the wave has to end on its centre or its last sample
    // would run on to the right.
    setPoint(right, centre);
}

void ACurvePane::drawSquare(float x, float y)
{
    m_edited = m_snapshot;
    if (x == m_last.x)
        return;
    const float left = std::min(m_last.x, x);
    const float right = std::max(m_last.x, x);
    const float middle = (m_last.x + x) / 2.0f;
    const float centre = m_last.y;
    erase(left, right);
    // The first half takes the pointer's y, the second its mirror about the press height: a centre
    // of 0.2 and y = 0.5 give 0.5, then -0.1.
    fill(left, right, [=](float t) { return t <= middle ? centre + (y - centre) : centre - (y - centre); });
    setPoint(right, centre);
}

int ACurvePane::nextNoise()
{
    // A foreign source is clamped because drawNoise relies on 0..32767 to stay within -1..1.
    if (m_noise)
        return juce::jlimit(0, 32767, m_noise());
    // A linear congruential step; unsigned overflow wraps by definition. The result is taken from
    // bits 16 to 30, since the low bits of such a generator repeat quickly.
    m_noise_state = m_noise_state * 1103515245u + 12345u;
    return (int) ((m_noise_state >> 16) & 0x7fffu);
}

void ACurvePane::drawNoise(float x, float y)
{
    if (x == m_last.x)
        return;
    const float left = std::min(m_last.x, x);
    const float right = std::max(m_last.x, x);
    erase(left, right);
    fill(left, right, [this, y](float t) {
        // Maps 0 to -1 and 32767 to 1.
        const float r = (float) nextNoise() * 3.0518509e-05f * 2.0f - 1.0f;
        STRELO_GUI_CHECK(r >= -1.f && r <= 1.f, kSource, __LINE__);
        // The base is the curve as it was at the press, so going over a stretch again replaces its
        // noise and does not pile it up. At y = 0.8 the deviation is at most 0.2 either way.
        return getSnapshotValueAt(t) - 0.25f * r * y;
    });
    m_last = {x, y};
}

void ACurvePane::drawParable(float x, float y)
{
    m_edited = m_snapshot;
    if (x == m_last.x)
        return;
    // Kept for bendParable, which redraws between the same two ends.
    m_parable_start = m_last;
    m_parable_end = {x, y};
    const juce::Point<float> c(x, y);
    const auto lo = m_last.x < x ? m_last : c;
    const auto hi = m_last.x < x ? c : m_last;
    double k = juce::jlimit(-kSlopeLimit, kSlopeLimit, (double) m_slope);
    // On a falling curve the sign flips, so that a positive slope bulges upwards whichever end is
    // higher.
    if (lo.y > hi.y)
        k = -k;
    const double d = 1.0 - std::exp(-k);
    erase(lo.x, hi.x);
    fill(lo.x, hi.x, [=](float t) {
        const float n = (t - lo.x) / (hi.x - lo.x);
        STRELO_GUI_CHECK(n >= 0.f, kSource, __LINE__);
        STRELO_GUI_CHECK(n <= 1.f, kSource, __LINE__);
        // Runs from 0 at the left end to 1 at the right; k = 1 gives about 0.62 half way, above
        // the straight line. At k = 0 both parts of the fraction vanish, and n itself is the
        // limit.
        const double shape = d != 0.0 ? (1.0 - std::exp(-k * (double) n)) / d : (double) n;
        return (float) ((double) lo.y + (double) (hi.y - lo.y) * shape);
    });
    setPoint(hi.x, hi.y);
    // Each new parable starts with the default bend; bendParable sets its own slope just before it
    // calls here.
    m_slope = 1.0f;
}

void ACurvePane::bendParable(float x, float y)
{
    const auto s = m_parable_start;
    const auto e = m_parable_end;
    if (s == e)
        return;
    const float dx = s.x - e.x;
    const float dy = s.y - e.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    // The cross product over the chord's length is the pointer's signed distance from the chord.
    // Its sign depends on the drawing direction, so it is turned below to make "above" positive
    // either way.
    float d = ((x - e.x) * dy - (y - e.y) * dx) / len;
    if (s.x > e.x)
        d = -d;
    // With a y range of -1 to 1, a distance of 0.02 gives a slope of 1. drawParable limits what
    // larger distances yield.
    m_slope = d / (maxY() - minY()) * 100.0f;
    if (m_slope == 0.0f)
        m_slope = 0.001f;
    STRELO_GUI_CHECK(m_slope != 0.f, kSource, __LINE__);
    // drawParable starts from m_last. The snapshot already holds the first parable, but the redraw
    // covers the same span and replaces it.
    m_last = s;
    drawParable(e.x, e.y);
}

void ACurvePane::eraseTo(float x, float y)
{
    if (x == m_last.x)
        return;
    erase(std::min(m_last.x, x), std::max(m_last.x, x));
    m_last = {x, y};
    // Erasing everything leaves a flat curve at 0, because paintCurve draws nothing for an empty
    // map.
    if (m_edited.empty())
        setPoint(0.0f, 0.0f);
}

// ------------------------------------------------------------------- mouse

bool ACurvePane::contentMouseDown(float x, float y, const juce::ModifierKeys&)
{
    m_stroke_start = x;
    switch (m_mode) {
    case kModeFree:
        m_last = {x, y};
        setPoint(x, y);
        break;
    case kModeErase: m_last = {x, y}; break;
    case kModeLine:
    case kModeParable:
    case kModeNoise:
    case kModeSine:
    case kModeSquare:
        m_last = {x, y};
        // The state that the shape tools return to on each drag and that noise is laid over.
        m_snapshot = m_edited;
        break;
    default: break; // bending, or no tool
    }
    return true;
}

void ACurvePane::drag(float x, float y)
{
    switch (m_mode) {
    case kModeFree: drawFreehand(x, y); break;
    case kModeErase: eraseTo(x, y); break;
    case kModeLine:
        drawLine(x, y);
        m_highlight = true;
        break;
    case kModeParable:
        drawParable(x, y);
        m_highlight = true;
        break;
    case kModeBend: bendParable(x, y); break;
    case kModeNoise: drawNoise(x, y); break;
    case kModeSine:
        drawSine(x, y);
        m_highlight = true;
        break;
    case kModeSquare:
        drawSquare(x, y);
        m_highlight = true;
        break;
    default: break;
    }
}

bool ACurvePane::contentMouseDrag(float x, float y)
{
    m_stroke_current = x;
    drag(x, y);
    return true;
}

bool ACurvePane::contentMouseMove(float x, float y)
{
    // Bending follows the pointer with no button held; in the other modes a plain move does
    // nothing.
    if (m_mode != kModeBend)
        return false; // nothing changes: no repaint
    m_stroke_current = x;
    drag(x, y);
    return true;
}

bool ACurvePane::contentMouseUp(float, float)
{
    m_highlight = false;
    if (m_snapshot != m_edited)
        m_snapshot = m_edited;
    if (m_mode == kModeParable)
        m_mode = kModeBend; // a parable's first stroke ends in bending it
    else if (m_mode == kModeBend)
        m_mode = kModeParable;
    // The parable's first release has just switched to bending and is skipped here, so drawing and
    // bending make one undo step. Strokes that left the curve as it was add none.
    if (m_mode != kModeBend && m_edited != m_undo.back()) {
        commitCurve();
        m_undo.push_back(m_edited);
        if ((int) m_undo.size() > kHistoryLimit)
            m_undo.erase(m_undo.begin());
        m_redo.clear();
        if (m_listener != nullptr) {
            m_listener->undoAvailabilityChanged(true);
            m_listener->redoAvailabilityChanged(false);
        }
    }
    return true;
}

// ------------------------------------------------------------------- history

void ACurvePane::undo()
{
    if (m_undo.size() <= 1)
        return;
    // Must come first: otherwise the next pointer move would go on bending and draw the parable
    // again.
    endToolStroke();
    m_redo.push_back(m_undo.back());
    m_undo.pop_back();
    m_edited = m_undo.back();
    m_snapshot = m_edited;
    repaint();
    reportAvailability();
    commitCurve();
}

void ACurvePane::redo()
{
    if (m_redo.empty())
        return;
    endToolStroke();
    m_undo.push_back(m_redo.back());
    m_edited = m_redo.back();
    m_redo.pop_back();
    m_snapshot = m_edited;
    repaint();
    reportAvailability();
    commitCurve();
}

bool ACurvePane::keyPressed(const juce::KeyPress& key)
{
    if (!hasKeyboardFocus(true))
        return false;
    if (key == juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0)) {
        undo();
        return true;
    }
    if (key == juce::KeyPress('y', juce::ModifierKeys::commandModifier, 0)) {
        redo();
        return true;
    }
    return false;
}

void ACurvePane::resized()
{
    ScrollablePane::resized();
}

// ------------------------------------------------------------------- paint

void ACurvePane::paintContent(juce::Graphics& g, float, float, float, float, int, int)
{
    paintCurve(g);
}

void ACurvePane::paintCurve(juce::Graphics& g)
{
    if (m_edited.empty())
        return;
    const float strokeLo = std::min(m_stroke_start, m_stroke_current);
    const float strokeHi = std::max(m_stroke_start, m_stroke_current);
    const float bendLo = std::min(m_parable_start.x, m_parable_end.x);
    const float bendHi = std::max(m_parable_start.x, m_parable_end.x);
    const auto first = m_edited.begin();
    g.setColour(curveColour);
    // The first point's value reaches back to x = 0, as getValueAt also answers there.
    drawContentLine(g, 0.0f, first->second, first->first, first->second, 2);
    auto previous = first;
    for (auto it = std::next(first); it != m_edited.end(); ++it) {
        const float k = it->first;
        const bool lit = (m_highlight && k >= strokeLo && k <= strokeHi)
                         || (m_mode == kModeBend && k >= bendLo && k <= bendHi);
        g.setColour(lit ? highlightColour : curveColour);
        // A level piece at the old value, then the riser to the new one. Both take the colour of
        // the point they lead to.
        drawContentLine(g, previous->first, previous->second, k, previous->second, 2);
        drawContentLine(g, k, previous->second, k, it->second, 2);
        previous = it;
    }
    g.setColour(curveColour);
    drawContentLine(g, previous->first, previous->second, maxX() - minX(), previous->second, 2);
}

} // namespace OMVELA
