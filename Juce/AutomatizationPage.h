#pragma once
// The automation of one instrument parameter of one kit slot: its curve
// (x the phase of the cycle 0..1, y -1..1), drawn with the curve pane's
// tools over a time ruler (seconds from the delay to the end of the cycle)
// and an amplitude ruler, with its switch, loop, tempo sync, delay, speed
// (cycle length) and amplitude. A play cursor follows the running
// automation while the slot's note is held.
//
// One (kind, slot) decides everything the page shows and writes: the six
// parameter ids and the curve a stroke is written into.
#include <array>
#include <memory>
#include <optional>

#include "Juce/ACurvePane.h"
#include "Juce/MainLivePanel.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloSliders.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/Effects/Automatization.h"

namespace OMVELA {

// The curve editor: loads an automation's curve, writes it back thinned
// after each stroke (switching the automation on), draws the play cursor.
class SorvelAutoCurve : public ACurvePane {
public:
    explicit SorvelAutoCurve(const EditorContext& context);

    // Shows the points of automation kind of slot; the undo history starts again from them.
    void loadCurve(int kind, int onOffId, int slot, const Curve::Points& points);
    // The same from the sound side's curve (read, not changed).
    void loadCurve(int kind, int onOffId, int slot, Curve& curve);
    void setStart(float seconds);
    void setLength(float seconds);
    void setLoop(bool loop) { m_loop = loop; }

    int kind() const { return m_kind; }
    int slot() const { return m_slot; }
    int onOffId() const { return m_on_off_id; }
    float start() const { return m_start; }
    float length() const { return m_length; }
    bool loop() const { return m_loop; }
    // The points last read from or written to the sound side.
    const Curve::Points& knownPoints() const { return m_known; }

    // Drops every point within 1/128 of the last point kept (the first stays).
    static void thin(Points& points);
    // Where the play cursor stands in content x, none when it is not drawn.
    std::optional<float> cursorPosition() const;
    // Moves the cursor to the note time, repainting only its old and new places.
    void updateCursor();
    std::optional<float> shownCursor() const { return m_cursor; }
    // The bounds of the strips the last cursor move repainted (empty when none).
    juce::Rectangle<int> lastCursorRepaint() const { return m_cursor_repaint; }

protected:
    void commitCurve() override;
    void paintContent(juce::Graphics&, float visibleMinX, float visibleMaxX, float visibleMinY, float visibleMaxY,
                      int widthPx, int heightPx) override;
    void popupItemChosen(int) override {}

private:
    juce::Rectangle<int> cursorStrip(float position) const;

    const EditorContext& m_context;
    int m_kind = 0;
    int m_on_off_id = -1;
    int m_slot = -1;
    float m_start = 0.0f;
    float m_length = 1.0f;
    bool m_loop = false;
    Curve::Points m_known;
    std::optional<float> m_cursor;
    juce::Rectangle<int> m_cursor_repaint;
};

// The time ruler: seconds from the start (the delay) to start + length.
class SorvelHorScale : public StreloPageComp {
public:
    void setStart(float seconds);
    void setLength(float seconds);
    float start() const { return m_start; }
    float end() const { return m_end; }
    float length() const { return m_length; }

    struct Tick {
        int x;
        bool major;
    };
    // What paint draws: the ticks and the labels with their x.
    std::vector<Tick> ticks() const;
    std::vector<std::pair<int, juce::String>> labels() const;

    void paint(juce::Graphics&) override;

    const int leftMargin = 5;
    const int rightMargin = 5;

private:
    int xOf(float t) const;
    float m_start = 0.0f;
    float m_end = 1.0f;
    float m_length = 1.0f;
};

// The amplitude ruler: percent from -A at the bottom to +A at the top.
class SorvelVerScale : public StreloPageComp {
public:
    void setAmplitude(int percent);
    int amplitude() const { return m_amplitude; }
    int tickStep() const;
    int labelStep() const;
    // The labels paint draws, with their boxes' top y.
    std::vector<std::pair<int, juce::String>> labels() const;

    void paint(juce::Graphics&) override;

    const int topMargin = 5;
    const int bottomMargin = 5;
    const juce::Colour labelColour{0xfff0ffff};

private:
    int m_amplitude = 100;
};

class AutomatizationPage : public LiveSubPage,
                           private juce::Button::Listener,
                           private juce::Slider::Listener,
                           private juce::ComboBox::Listener,
                           public ACurveToolListener {
public:
    explicit AutomatizationPage(const EditorContext& context);
    ~AutomatizationPage() override;

    // Chooses the automation of parameter 4k + slot (k 1..8); another id is
    // reported and changes nothing.
    void setAutomatedParameter(int paramIndex);
    // Re-reads the chosen automation; follows the current slot; reloads the
    // curve when the sound side's changed, never during a stroke.
    void refresh() override;
    void updateFromParameter(int id, float value) override;
    // A new note time: only the cursor moves.
    void notePositionChanged();
    // Hands one automation value to the rulers and the curve editor.
    virtual void applyAutomationValue(int id, float value);

    int chosenParameter() const { return m_param; }
    int kind() const { return m_kind; }
    int slot() const { return m_slot; }
    int onOffId() const { return m_param >= 0 ? ParamId::kAutomationFirst + m_param : -1; }

    SorvelAutoCurve& curve() { return m_curve; }
    SorvelHorScale& timeRuler() { return m_time; }
    SorvelVerScale& amplitudeRuler() { return m_amplitude_ruler; }
    StreloButton& onLed() { return m_on_led; }
    StreloButton& onArea() { return m_on_area; }
    StreloButton& loopButton() { return m_loop; }
    StreloButton& syncButton() { return m_sync; }
    StreloBarSlider& delaySlider() { return m_delay; }
    StreloBarSlider& speedSlider() { return m_speed; }
    StreloBarSlider& amplitudeSlider() { return m_amplitude; }
    StreloComboBox& chooser() { return m_chooser; }
    StreloButton& toolButton(int tool) { return *m_tools[(size_t) tool]; }
    StreloButton& closeButton() { return m_close; }
    bool undoAvailable() const { return m_undo_available; }
    bool redoAvailable() const { return m_redo_available; }

    void curveToolChanged(int toolId) override;
    void undoAvailabilityChanged(bool available) override { m_undo_available = available; }
    void redoAvailabilityChanged(bool available) override { m_redo_available = available; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    int idOf(int field) const;
    int sliderId(juce::Slider*) const;
    Curve* soundCurve(int slot, int kind) const;
    void showValues();
    void rebuildChooser(int type);

    juce::Image m_background;
    StreloButton m_close{"X", 1};
    StreloButton m_on_led{"On", 11};
    StreloButton m_on_area{"On", 12};
    StreloButton m_loop{"Loop", 11};
    StreloButton m_sync{"Sync", 11};
    StreloBarSlider m_delay;
    StreloBarSlider m_speed;
    StreloBarSlider m_amplitude;
    StreloComboBox m_chooser{"Type", 2};
    SorvelAutoCurve m_curve;
    SorvelHorScale m_time;
    SorvelVerScale m_amplitude_ruler;
    std::array<std::unique_ptr<StreloButton>, 7> m_tools;
    int m_param = -1;
    int m_kind = 0;
    int m_slot = 0;
    int m_chooser_type = -2;
    int m_chooser_slot = -1;
    bool m_undo_available = false;
    bool m_redo_available = false;
};

} // namespace OMVELA
