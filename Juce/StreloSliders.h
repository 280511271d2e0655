#pragma once
// Small sliders of the pages: each keeps juce::Slider's value model, range,
// dragging and text box and draws itself. A level bar, a bullet slider, the
// increment/decrement field, the note-range marker and the keyboard split
// display; and two setters that set a value with or without notification.
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

void setSliderValue(juce::Slider& slider, double value, bool notify);
void setSliderValueSilently(juce::Slider& slider, double value);

// Instrument code (0 trumpet, 1 saxophone, 2 trombone; -1 empty) of a kit
// slot, read from the GUI state by whoever owns the widget.
using SlotInstrumentFn = std::function<int(int slot)>;

// A bar rising from the bottom in the colour of a kit slot (codes 0..3: the
// slot's shade of its instrument's family), white (-1), or palette entries
// 8 (-2) and 9 (-3).
class StreloBarSlider : public juce::Slider {
public:
    StreloBarSlider(const juce::String& name, SlotInstrumentFn instrumentOfSlot, int colourCode);
    juce::Colour barColour() const;
    void paint(juce::Graphics&) override;

    const int colourCode;

private:
    SlotInstrumentFn m_instrumentOfSlot;
};

// An acid-green bullet moving along the slider, over a capsule when asked.
class StreloBubbleSlider : public juce::Slider {
public:
    StreloBubbleSlider(const juce::String& name, bool withBackground, bool horizontal);
    // Where the bullet is drawn for the current value.
    juce::Point<int> bulletPosition() const;
    void paint(juce::Graphics&) override;

    const bool withBackground;
    const bool horizontal;

private:
    juce::Image m_background;
    juce::Image m_bullet;
};

// The increment/decrement field (tempo, loop length): a white pill under the
// text box and buttons JUCE lays out.
class StreloIncDecSlider : public juce::Slider {
public:
    explicit StreloIncDecSlider(const juce::String& name);
    void paint(juce::Graphics&) override;
};

// The note-range marker of the harmonisation page: an arrow at the value and
// one tick per octave.
class StreloHorizSlider : public juce::Slider {
public:
    StreloHorizSlider(const juce::String& name, int lowerBound, int upperBound);
    // Sets the value kept within the bounds, without notification.
    void setClampedValue(double value);
    void paint(juce::Graphics&) override;

    const int lowerBound;
    const int upperBound;
};

// The riff keyboard's split display: keys tinted by zone; dragging or
// clicking sets the split, which is written through the writer.
class StreloKeyboardSplitSlider : public juce::Slider {
public:
    using SplitWriter = std::function<void(int note)>;
    using SplitReader = std::function<int()>;

    StreloKeyboardSplitSlider(const juce::String& name, SplitReader read, SplitWriter write);

    void setLowZoneColour(juce::Colour c);
    void setHighZoneColour(juce::Colour c);
    // Re-reads the split key.
    void refresh();
    int splitNote() const { return m_splitNote; }
    // The note of the white key under x (integer arithmetic, truncating).
    int noteAtX(int x) const;

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override {}
    void mouseDrag(const juce::MouseEvent& e) override { setFromMouse(e); }
    void mouseUp(const juce::MouseEvent& e) override { setFromMouse(e); }

    const int lowestNote = 0;
    const int highestNote = 60;
    const int whiteKeyWidth = 12;
    const int blackKeyWidth = 8;

private:
    void setFromMouse(const juce::MouseEvent&);
    SplitReader m_read;
    SplitWriter m_write;
    juce::Colour m_low{0x00000000};
    juce::Colour m_high{0x00000000};
    int m_splitNote = 36;
};

} // namespace OMVELA
