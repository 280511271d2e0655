#pragma once
// The expert settings of a saxophone slot, inside the instrument page: the
// release time, the pitch-bend kind, squeals and the low and high
// expressivity of the current slot. The instrument page opens and closes it;
// it shows the mirror's values and sends the user's changes.
#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/EditorContext.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloSliders.h"

namespace OMVELA {

class ExpertComp : public juce::Component, private juce::Button::Listener, private juce::Slider::Listener {
public:
    explicit ExpertComp(const EditorContext& context);
    ~ExpertComp() override;

    // Shows the current slot's values; sends nothing.
    void refresh();
    // Shows and enables, or hides and disables, every control.
    void setControlsVisible(bool show);

    StreloBubbleSlider& releaseSlider() { return m_release; }
    StreloBubbleSlider& lowExpressivitySlider() { return m_low; }
    StreloBubbleSlider& highExpressivitySlider() { return m_high; }
    StreloButton& pitchBendButton() { return m_pitch_bend; }
    StreloButton& squealButton() { return m_squeal; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    int currentSlot() const;
    int idOf(juce::Slider*) const;
    juce::Array<juce::Component*> controls();

    const EditorContext& m_context;
    juce::Label m_release_label{{}, "Release"};
    StreloBubbleSlider m_release{"Release", true, true};
    juce::Label m_pitch_bend_label{{}, "Pitch bend type"};
    StreloButton m_pitch_bend{"Pitch Bend Quality", 6};
    juce::Label m_low_label{{}, "Low Expressivity"};
    StreloBubbleSlider m_low{"Low Epressivity", true, true};
    juce::Label m_high_label{{}, "High Expressivity"};
    StreloBubbleSlider m_high{"High Expressivity", true, true};
    juce::Label m_squeal_label{{}, "Squeals"};
    StreloButton m_squeal{"Squeal", 6};
};

} // namespace OMVELA
