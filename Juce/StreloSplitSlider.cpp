/*
 * Paints a strip aligned with the keyboard by asking the keyboard component where each key starts.
 * paint() picks one of two pictures from the mode flag: live mode combines the public per-slot
 * arrays with the instrument types in the GUI state, while riff mode takes its split and order
 * from the GUI state alone. Nothing here requests a repaint, so whoever changes those fields has
 * to do so.
 */
#include "Juce/StreloSplitSlider.h"

#include <algorithm>

#include "Juce/StreloColours.h"
#include "Juce/StreloKeyboardComponent.h"
#include "Juce/StreloPictures.h"

namespace OMVELA {

// The keyboard and the GUI state are held by reference and must outlive the strip.
StreloSplitSlider::StreloSplitSlider(const StreloKeyboardComponent& keyboard, const GuiState& gui)
    : m_keyboard(keyboard), m_gui(gui)
{
    m_chord = sharedPngResource("CHORD_CLAVIER_48x17.png");
    m_close = sharedPngResource("CHORD_CLOSE_PO_CLAVIER10x17.png");
    m_flat = sharedPngResource("CHORD_FLAT_PO_CLAVIER_1x18.png");
    m_riff = sharedPngResource("RIFF_CLAVIER_26x17.png");
    setInterceptsMouseClicks(false, false);
}

// For a code without a range, low and high are left untouched, so the result must be checked
// before they are used.
bool StreloSplitSlider::instrumentRange(int type, int& low, int& high)
{
    switch (type) {
    case 0: low = 52; high = 91; return true;
    case 1: low = 44; high = 84; return true;
    case 2: low = 48; high = 84; return true;
    default: return false;
    }
}

int StreloSplitSlider::keyX(int note) const
{
    int x = 0;
    int w = 0;
    // Notes are limited to 0..127 before the lookup, so callers may pass range ends beyond the
    // keyboard.
    m_keyboard.getKeyStartPosition(juce::jlimit(0, 127, note), x, w);
    return x;
}

void StreloSplitSlider::paint(juce::Graphics& g)
{
    g.saveState();
    if (m_riff_mode)
        paintRiff(g);
    else
        paintLive(g);
    g.restoreState();
}

void StreloSplitSlider::paintLive(juce::Graphics& g) const
{
    const int height = getHeight();
    // Four lanes share the height: at 31 pixels each bar is 6 tall and they start at y = 2, 9, 16
    // and 23.
    const int h = (height - 7) / 4;
    const int p = m_split_note;
    for (int i = 0; i < 4; ++i) {
        const size_t s = (size_t) i;
        const int type = m_gui.slots[s].instrumentType;
        // Codes without a note range (engine-only instruments) draw no bar.
        int low = 0, high = 0;
        if (!m_slot_used[s] || !instrumentRange(type, low, high))
            continue;
        // Outside zone 1 the stored notes lie 48 above the keys they are drawn on: note 52 shows
        // on key 4.
        const int shift = m_zone[s] == 1 ? 0 : -48;
        const int lowEnd = m_low_note[s] < 0 ? 0 : std::max(0, m_low_note[s] + shift);
        const int highEnd = m_high_note[s] >= 127 ? 127 : m_high_note[s] + shift;
        int xs = keyX(lowEnd);
        int w = keyX(highEnd) - xs;
        const int y = ((height - 3) / 4) * i + 2;
        // Zone 0 keeps only the part up to the split. Notes 52 to 91 cover keys 4 to 43, so with a
        // split at 36 the bar is cut there.
        if (m_zone[s] == 0) {
            if (m_low_note[s] - 48 > p)
                continue;
            if (m_high_note[s] - 48 > p)
                w = keyX(p) - xs;
        } else if (m_zone[s] == 1) {
            // Zone 1 keeps only the part from the split upwards, with unshifted notes.
            if (m_high_note[s] < p)
                continue;
            if (m_low_note[s] < p) {
                xs = keyX(p);
                w = keyX(std::min(m_high_note[s], 127)) - xs;
            }
        }
        g.setColour(getPaletteColour(i, type));
        g.fillRoundedRectangle((float) xs, (float) y, (float) w, (float) h, (float) h / 2.0f);
        const int n = m_playing_note[s] + shift;
        // A negative playing note means no marker, as does one that the shift moves below key 0.
        if (m_playing_note[s] >= 0 && n >= 0) {
            g.setColour(BASE_COLOURS[2]);
            g.fillRoundedRectangle((float) (keyX(n) - 3), (float) (y - 1), (float) (h + 4), (float) (h + 2),
                                   (float) (h / 2 + 1));
        }
    }
    // Drawn last so that the split line lies over the bars.
    g.setColour(BASE_COLOURS[2]);
    g.fillRoundedRectangle((float) keyX(p), 0.0f, 2.0f, (float) height, (float) height / 2.0f);
}

void StreloSplitSlider::repeatFlat(juce::Graphics& g, int from, int to) const
{
    if (!m_flat.isValid())
        return;
    // The end column is excluded, and nothing is drawn when from is not below to, as when the
    // bands leave no room.
    for (int x = from; x < to; ++x)
        g.drawImageAt(m_flat, x, 5);
}

void StreloSplitSlider::paintRiff(juce::Graphics& g) const
{
    const int s = keyX(m_gui.riffSetting);
    const int w = getWidth();
    const int wc = m_chord.getWidth();
    const int wr = m_riff.getWidth();
    const int wx = m_close.getWidth();
    const auto draw = [&g](const juce::Image& image, int x) {
        if (image.isValid())
            g.drawImageAt(image, x, 5);
    };
    if (m_gui.riffSwitches[0]) {
        // Chord keys on the left of the split.
        draw(m_chord, 0);
        repeatFlat(g, wc, s - wx + 8);
        // The closing cap ends 8 pixels past the split: with s = 200 and wx = 10 it covers 198 to
        // 207. The next band starts inside it and is drawn afterwards, so the order of the calls
        // decides which one is on top.
        draw(m_close, s - wx + 8);
        draw(m_riff, s + 7);
        repeatFlat(g, s + 7 + wr, w - wx);
        draw(m_close, w - wx);
    } else {
        draw(m_riff, 6);
        repeatFlat(g, 6 + wr, s - wx + 8);
        draw(m_close, s - wx + 8);
        draw(m_chord, s + 1);
        repeatFlat(g, s + 1 + wc, w - wx);
        draw(m_close, w - wx);
    }
}

} // namespace OMVELA
