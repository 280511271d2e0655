#pragma once
// The on-screen keyboard along the foot of the editor, with its two octave
// buttons. Mouse notes go into the processor's keyboard state, from which
// the audio thread merges them into the block's MIDI; keys held on any
// channel, the kit slots' zones, the keys the live kit holds and the
// trombone's switch keys are shown with frames of the key strips.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Sound/GuiState.h"
#include "Sound/KeyboardState.h"

namespace OMVELA {

// What the keyboard asks of the sound side while it paints (message thread).
class KeyboardSoundView {
public:
    virtual ~KeyboardSoundView() = default;
    // One of the live kit's slots holds the note.
    virtual bool isHeldByKit(int note) = 0;
    // The current mode's key kind (trombone switch bits 0x40, 0x80; bit 0: current option).
    virtual int keyKind(int note) = 0;

    // ---- the riff mode's riff keys ----
    // A MIDI note-on of the note is held (the riff MIDI handling's count).
    virtual bool isRiffNoteActive(int) { return false; }
    // The id of the riff on a key, empty for none (a riff gone is forgotten).
    virtual std::string riffOnKey(int) { return {}; }
    virtual std::string riffName(const std::string&) { return {}; }
    // True when the riff library holds the riff.
    virtual bool riffExists(const std::string&) { return false; }
    // Puts a riff on a key; false when the key takes none or the riff cannot be read.
    virtual bool assignRiffToKey(const std::string&, int) { return false; }
    virtual void removeRiffFromKey(int) {}
};

class StreloKeyboardComponent;

class KeyboardOctaveButton : public juce::Button {
public:
    KeyboardOctaveButton(StreloKeyboardComponent& keyboard, int delta);
    void clicked() override;
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;
    int delta() const { return m_delta; }

private:
    StreloKeyboardComponent& m_keyboard;
    const int m_delta;
};

class StreloKeyboardComponent : public juce::Component,
                                public juce::SettableTooltipClient,
                                public juce::DragAndDropTarget,
                                private juce::Timer {
public:
    static constexpr float kKeyWidth = 15.0f;
    static constexpr int kFrameHeight = 73;
    static constexpr int kNoteCheckIntervalMs = 30;

    // The view may be null (no held keys, no switch keys).
    StreloKeyboardComponent(KeyboardState& state, const GuiState& gui, KeyboardSoundView* view);
    ~StreloKeyboardComponent() override;

    // Called after the octave buttons or the mouse wheel moved the visible range.
    std::function<void()> onRangeStepped;

    // ---- range and geometry ----
    void setLowestVisibleKey(int note);
    int getLowestVisibleKey() const { return m_first_visible; }
    int rangeChanges() const { return m_range_changes; }
    void setAvailableRange(int lowest, int highest);
    int lowestNote() const { return m_lowest; }
    int highestNote() const { return m_highest; }
    // Riff mode: the range 0..58, the chord side tinted, a marker on every
    // key that carries a riff (entering riff mode marks exactly the keys the
    // riff mode's key table holds), riffs dropped from the riff list onto
    // the riff side's keys, a "Remove" menu on a marked key.
    void setRiffMode(bool on);
    bool riffMode() const { return m_riff_mode; }
    static constexpr int kRiffKeys = 60;
    // The riff side of the split (from the mirror's split key and direction).
    bool isRiffSide(int note) const;
    bool riffKeyMarked(int note) const { return note >= 0 && note < kRiffKeys && m_riff_key_marks[(size_t) note]; }
    int playingRiffKey() const { return m_playing_riff_key; }
    bool blinkOn() const { return m_blink_on; }
    // 692 (a riff starts or stops): with 1.0 the highest held riff-range key
    // blinks from now on (unchanged when none is held); otherwise none does.
    void updateFromParameter(int id, float value);
    // One blink step of the playing riff key's marker (the editor's timer).
    void blink();
    // The "Remove" menu of a marked key (what a press of another button than the left one opens).
    void showRemoveMenu(int note);

    // ---- drops of riff rows ----
    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    void itemDragEnter(const SourceDetails&) override { repaint(); }
    void itemDragMove(const SourceDetails&) override {}
    void itemDragExit(const SourceDetails&) override { repaint(); }
    void itemDropped(const SourceDetails&) override;
    bool shouldDrawDragImageWhenOver() override { return true; }
    // Key of a note from the first note of the whole keyboard, at a key width.
    static void keyPosition(int note, float keyWidth, int& x, int& width);
    // Key of a note in the component (after the scroll).
    void getKeyStartPosition(int note, int& x, int& width) const;
    int blackKeyLength() const { return m_black_key_length; }
    int scrollOffset() const { return m_scroll; }
    // The key under a point of the component, -1 for none.
    int xyToNote(int x, int y) const;
    // Velocity of a press at height y on a note's key; 0 plays nothing.
    float velocityForPosition(int note, int y) const;
    void repaintNote(int note);
    KeyboardOctaveButton& octaveButton(bool up) { return up ? *m_up : *m_down; }

    // ---- zones (written by the editor, which repaints) ----
    void setSlotHighNote(int slot, int note);
    void setSlotLowNote(int slot, int note);
    int m_split_note = 0;
    std::array<int, 4> m_zone{};
    std::array<int, 4> m_high_note{};
    std::array<int, 4> m_low_note{};
    bool isNoteInKitZone(int note) const;
    bool hasTromboneSlot() const;
    // 1 short and 2 long legato switch, or lips 1 and slide 2 pitch-bend switch; 0 none.
    int legatoSwitchKind(int note) const { return switchKind(note, 4); }
    int pitchBendSwitchKind(int note) const { return switchKind(note, 6); }

    // Frame of the strip a key is drawn with: -1 not drawn; half = drawn at half alpha.
    struct KeyFrame {
        int frame = -1;
        bool half = false;
    };
    KeyFrame frameForKey(int note) const;

    int noteUnderMouse() const { return m_note_under_mouse; }
    int mouseDownNote() const { return m_mouse_down_note; }
    float lastVelocity() const { return m_velocity; }
    // Key repaints asked for since construction (tests count them).
    int keyRepaints() const { return m_key_repaints; }

    // Compares what sounds and what the kit holds with the last look and
    // repaints the keys that changed (the timer does this).
    void checkNotes();

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void focusLost(FocusChangeType) override;

    void drawOctaveButton(juce::Graphics&, int w, int h, bool isMouseOver, bool isButtonDown, bool up) const;

private:
    void timerCallback() override { checkNotes(); }
    int noteAt(int x, int y) const; // no containment test
    void updateNoteUnderMouse(juce::Point<int> p, bool over);
    int switchKind(int note, int first) const;
    bool isBlack(int note) const;
    bool isDown(int note) const;
    void drawKey(juce::Graphics&, int note, int x, int w, int h) const;
    void drawRiffMarks(juce::Graphics&, int note, int x, int w, int h) const;

    KeyboardState& m_state;
    const GuiState& m_gui;
    KeyboardSoundView* m_view;
    int m_scroll = 0;
    int m_black_key_length = 1;
    bool m_riff_mode = false;
    int m_channel = 1;
    int m_channel_mask = 0xffff;
    float m_velocity = 1.0f;
    int m_note_under_mouse = -1;
    int m_mouse_down_note = -1;
    int m_lowest = 1;
    int m_highest = 127;
    int m_first_visible = 60;
    bool m_dragging = false;
    int m_range_changes = 0;
    int m_key_repaints = 0;
    std::array<bool, kRiffKeys> m_riff_key_marks{};
    int m_playing_riff_key = -1;
    bool m_blink_on = false;
    std::array<bool, 128> m_shown_down{};
    std::array<bool, 128> m_shown_held{};
    std::unique_ptr<KeyboardOctaveButton> m_down;
    std::unique_ptr<KeyboardOctaveButton> m_up;
    juce::Image m_black_key;
    std::array<juce::Image, 7> m_white_keys;
};

} // namespace OMVELA
