/*
 * Builds the rectangles of a vertical piano keyboard once, then uses the same lists to paint the
 * keys and to find the note at a height; it also paints a strip of beat marks with a play cursor.
 * The keyboard's constructor fills both key lists, and painting and lookup just read them.
 * Highlight and playable range are fields read at paint time, so whoever writes them has to
 * repaint. The time line stores no marks: each paint computes those of the visible beats.
 */
#include "Juce/APianoRollKeyboard.h"

#include <cmath>

#include "Juce/GuiAssert.h"

namespace OMVELA {

namespace {
constexpr const char* kSource = "Juce/APianoRollKeyboard";
} // namespace

APianoRollKeyboard::APianoRollKeyboard() : ScrollablePane(45, 146, 5.0f, juce::Colour(128, 128, 128))
{
    for (int n = kFirstNote; n <= kLastNote; ++n)
        if (isWhite(n))
            ++m_white_count;
    // Notes 36 to 96 hold 36 white keys but the height is divided by 35, so the last key begins
    // where 35 rows end.
    const float h = (maxY() - minY()) / (float) (m_white_count - 1);
    const float w = maxX() - minX();
    int placed = 0;
    for (int n = kFirstNote; n <= kLastNote; ++n) {
        const float c = (float) placed;
        if (isWhite(n)) {
            m_white.push_back({0.0f, c * h, w, (c + 1.0f) * h, n});
            ++placed;
        } else {
            // placed counts the white keys below, so c * h is the edge between two white keys and
            // the black key straddles it: note 37 has c = 1 and spans 0.72 h to 1.28 h.
            m_black.push_back({0.0f, (c - 0.28f) * h, 0.66f * w, (c + 0.28f) * h, n});
        }
    }
}

bool APianoRollKeyboard::isWhite(int note)
{
    STRELO_GUI_CHECK(note >= kFirstNote, kSource, 8);
    STRELO_GUI_CHECK(note <= kLastNote, kSource, 9);
    // Adding 12 brings a negative remainder back into 0..11, so -1 gives 11.
    const int pc = ((note % 12) + 12) % 12;
    return pc == 0 || pc == 2 || pc == 4 || pc == 5 || pc == 7 || pc == 9 || pc == 11;
}

int APianoRollKeyboard::getNoteAt(float y) const
{
    for (const KeyRect& k : m_black)
        if (k.y0 <= y && y < k.y1)
            return k.note;
    // y0 is inside and y1 outside, so a height on the edge of two white keys belongs to the upper
    // one.
    for (const KeyRect& k : m_white)
        if (k.y0 <= y && y < k.y1)
            return k.note;
    return -1;
}

void APianoRollKeyboard::mouseExit(const juce::MouseEvent&)
{
    // The note number stays as it was; the flag alone stops it from being painted lit.
    m_highlight_on = false;
    repaint();
}

void APianoRollKeyboard::paintContent(juce::Graphics& g, float, float, float, float, int, int)
{
    const auto inRange = [this](int n) { return n >= m_playable_low && n <= m_playable_high; };
    for (const KeyRect& k : m_white) {
        const juce::Colour c = !inRange(k.note) ? outOfRangeColour
                               : (k.note == m_highlighted_note && m_highlight_on) ? highlightColour
                                                                                   : whiteKeyColour;
        g.setColour(c);
        drawContentRectangle(g, k.x0, k.y1, k.x1, k.y0, true);
    }
    // Painted after the white keys they overlap. Outside the playable range a black key keeps its
    // colour and just can't light up.
    for (const KeyRect& k : m_black) {
        const bool lit = inRange(k.note) && k.note == m_highlighted_note && m_highlight_on;
        g.setColour(lit ? highlightColour : blackKeyColour);
        drawContentRectangle(g, k.x0, k.y1, k.x1, k.y0, true);
    }
}

// ----------------------------------------------------------------- time line

APianoRollTimeLine::APianoRollTimeLine() : ScrollablePane(384, 146, 10.0f, juce::Colour(0x00fff5e4)) {}

std::vector<APianoRollTimeLine::Mark> APianoRollTimeLine::marksBetween(float fromBeat, float toBeat) const
{
    std::vector<Mark> marks;
    const float a = std::max(4.0f * gridValue, 0.25f);
    // With gridValue 0.25 the step a is 1 beat and t is 1: every 4th step advances the bar count,
    // every 16th gets a line and every 64th a label as well, so beat 64 is labelled 16.
    const int t = std::max(1, (int) (1.0f / a + 0.5f));
    int bar = 0;
    // Counting steps rather than adding them keeps long loops exact.
    for (long n = 0; n < 1000000; ++n) {
        const float x = minX() + (float) n * a;
        if (!(x < toBeat))
            break;
        if (n % (4 * t) != 0)
            continue;
        Mark m{x, n % (16 * t) == 0, {}};
        if (n % (64 * t) == 0)
            m.label = juce::String::formatted("%i", bar);
        // Counted before the range test, so labels keep their numbers wherever the view starts.
        ++bar;
        if (x >= fromBeat && (m.line || m.label.isNotEmpty()))
            marks.push_back(m);
    }
    return marks;
}

void APianoRollTimeLine::paintContent(juce::Graphics& g, float left, float right, float, float, int, int)
{
    const juce::Graphics::ScopedSaveState save(g);
    const float height = maxY() - minY();
    g.setFont(juce::Font(9.0f, juce::Font::plain));
    g.setColour(labelColour);
    for (const Mark& m : marksBetween(left, right)) {
        if (m.line)
            drawContentLine(g, m.beat, height / 2.0f, m.beat, height, 2);
        if (m.label.isNotEmpty())
            drawContentLabel(g, m.beat + 2.0f, height / 4.0f, m.label);
    }
    g.setColour(juce::Colour(255, 0, 0));
    drawContentLine(g, m_play_position, 0.0f, m_play_position, height, 2);
}

} // namespace OMVELA
