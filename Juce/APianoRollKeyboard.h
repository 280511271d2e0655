#pragma once
// The two passive panes beside the piano roll: the key column at its left
// (one octave per content unit, note 36 at 0, low notes at the bottom) and
// the time line above it, which marks bars and the play position. Neither
// reacts to the mouse by itself: the piano roll writes the key column's
// highlight and playable range, the page sets ranges, bounds and the play
// position.
#include <vector>

#include "Juce/ScrollablePane.h"

namespace OMVELA {

class APianoRollKeyboard : public ScrollablePane {
public:
    struct KeyRect {
        float x0, y0, x1, y1;
        int note;
    };
    static constexpr int kFirstNote = 36;
    static constexpr int kLastNote = 96;

    APianoRollKeyboard();

    // The note under a content y: a black key before the white key it
    // overlaps; -1 outside every key.
    int getNoteAt(float y) const;
    static bool isWhite(int note);
    int whiteKeyCount() const { return m_white_count; }
    const std::vector<KeyRect>& whiteKeys() const { return m_white; }
    const std::vector<KeyRect>& blackKeys() const { return m_black; }

    // Written by the piano roll, which then repaints the column.
    int m_highlighted_note = -1;
    bool m_highlight_on = false;
    int m_playable_low = kFirstNote;
    int m_playable_high = kLastNote;

    const juce::Colour whiteKeyColour{juce::Colours::white};
    const juce::Colour blackKeyColour{juce::Colours::black};
    const juce::Colour outOfRangeColour{juce::Colour(128, 128, 128)};
    const juce::Colour highlightColour{juce::Colour(222, 110, 25)};

    void mouseExit(const juce::MouseEvent&) override;

protected:
    bool contentMouseDown(float, float, const juce::ModifierKeys&) override { return false; }
    bool contentMouseUp(float, float) override { return false; }
    bool contentMouseMove(float, float) override { return false; }
    bool contentMouseDrag(float, float) override { return false; }
    void paintContent(juce::Graphics&, float, float, float, float, int, int) override;
    void popupItemChosen(int) override {}

private:
    int m_white_count = 0;
    std::vector<KeyRect> m_white;
    std::vector<KeyRect> m_black;
};

class APianoRollTimeLine : public ScrollablePane {
public:
    APianoRollTimeLine();

    // Mark step: 4 x grid value beats (one beat).
    const float gridValue = 0.25f;
    // Play cursor in beats, written by the page, which then repaints.
    float m_play_position = 0.0f;
    juce::Colour labelColour{juce::Colour(255, 165, 0)};

    // The bar labels and their beats as painting places them over a range.
    struct Mark {
        float beat;
        bool line;
        juce::String label; // empty when the mark carries none
    };
    std::vector<Mark> marksBetween(float fromBeat, float toBeat) const;

protected:
    bool contentMouseDown(float, float, const juce::ModifierKeys&) override { return false; }
    bool contentMouseUp(float, float) override { return false; }
    bool contentMouseMove(float, float) override { return false; }
    bool contentMouseDrag(float, float) override { return false; }
    void paintContent(juce::Graphics&, float, float, float, float, int, int) override;
    void popupItemChosen(int) override {}
};

} // namespace OMVELA
