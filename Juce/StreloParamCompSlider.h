#pragma once
// One column of a slot's parameter card: the automation button "A", the
// parameter's short name, the value bar (which also shows the value with
// automation applied) and, on either side of it, the pointers of the MIDI
// lower and upper limits. The column writes the value, the two limits and
// the current slot through the editor context; a drag on the bar or on a
// pointer is one gesture. Refreshes read the GUI-state mirror and write
// nothing.
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/EditorContext.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloPageComp.h"

namespace OMVELA {

class StreloMaxSlider;

// The value bar. A press puts the value at the pointer's height (no relative
// dragging); every value the user sets is handed to onUserValue at once.
class StreloSlider : public juce::Slider {
public:
    StreloSlider(int slot, int instrumentCode, int paramIndex);

    // Clamped to 0..1 (a value that is no number counts as 0); nothing when unchanged.
    void setDisplayValue(double value);
    void setEffectiveValue(double value);
    double displayValue() const { return m_display; }
    double effectiveValue() const { return m_effective; }
    // Distances from the top edge of the value and of the effective value.
    float valuePosition() const;
    float effectivePosition() const;

    int slot;
    int instrumentCode;
    int paramIndex;
    // The user's value, and the start (true) and end (false) of a drag.
    std::function<void(double)> onUserValue;
    std::function<void(bool)> onGesture;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

private:
    bool usable() const;
    double m_display = 0.0;
    double m_effective = 0.0;
    bool m_dragging = false;
};

// The pointer of the lower MIDI limit (left of the bar, pointing right).
class StreloMinSlider : public juce::Slider {
public:
    StreloMinSlider();
    // Sets the limit without notification; when it passes the upper pointer,
    // that one follows (also without notification).
    void setLimit(double value);
    // Where the arrow is drawn, from the top.
    float arrowY() const;
    void paint(juce::Graphics&) override;

    StreloMaxSlider* partner = nullptr;
    bool largeLayout = false;
};

// The pointer of the upper MIDI limit (right of the bar, pointing left).
class StreloMaxSlider : public juce::Slider {
public:
    StreloMaxSlider();
    void setLimit(double value);
    float arrowY() const;
    void paint(juce::Graphics&) override;

    StreloMinSlider* partner = nullptr;
    bool largeLayout = false;
};

class StreloParamCompSlider : public StreloPageComp, private juce::Slider::Listener, private juce::Button::Listener {
public:
    StreloParamCompSlider(const EditorContext& context, int slot);
    ~StreloParamCompSlider() override;

    // Binds the column to parameter 4k + slot (0..35), or unbinds it (-1).
    // The owner sets the limit ids and the layout afterwards.
    void setParameter(int paramIndex);
    // Re-reads value, limits, effective value and automation switch (nothing while hidden).
    void refresh();
    // One changed id: the value, the effective value or a limit of this column.
    void updateFromParameter(int id);

    int paramIndex() const { return m_param_index; }
    int slot() const { return m_slot; }
    int kind() const { return m_param_index >= 0 ? m_param_index / 4 : -1; }
    int minLimitId = -1;
    int maxLimitId = -1;
    void setLargeLayout(bool large);
    bool largeLayout() const { return m_large; }

    // The "A" button's request to edit this parameter's automation.
    std::function<void(int paramIndex)> onEditAutomation;

    StreloButton& automationButton() { return m_automation; }
    juce::Label& nameLabel() { return m_name; }
    StreloSlider& valueSlider() { return m_value; }
    StreloMinSlider& minSlider() { return m_min; }
    StreloMaxSlider& maxSlider() { return m_max; }

    // The label of kind k for an instrument code (-1 empty: "-"; codes 3..6
    // take the instrument parameter names), and the button's tooltip.
    static juce::String shortName(int instrumentCode, int kind);
    static juce::String automationTooltip(int instrumentCode, int kind);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;
    int instrumentCode() const;

    const EditorContext& m_context;
    const int m_slot;
    int m_param_index = -1;
    bool m_large = false;
    StreloButton m_automation{"A", 0};
    juce::Label m_name{"param name", "ATT"};
    StreloMinSlider m_min;
    StreloMaxSlider m_max;
    StreloSlider m_value;
};

} // namespace OMVELA
