#pragma once
// The spatialisation settings: the current slot's room (ambience, colour,
// size), the four slots' volumes, the master volume and the master
// equaliser's type, and the stage on which every instrument instance is
// placed by dragging its marker. The live and riff panels each hold one.
#include <array>

#include "Juce/MainLivePanel.h"
#include "Juce/SpacialisationPanel.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloSliders.h"

namespace OMVELA {

class SpacialisationPage : public LiveSubPage,
                           private juce::Slider::Listener,
                           private juce::ComboBox::Listener,
                           private juce::Button::Listener {
public:
    static constexpr int kEqTypes = 15;

    explicit SpacialisationPage(const EditorContext& context);
    ~SpacialisationPage() override;

    void refresh() override;
    void updateFromParameter(int id, float value) override;

    SpacialisationPanel& stage() { return m_stage; }
    StreloButton& ambienceLed() { return m_led; }
    StreloButton& ambienceSwitch() { return m_switch; }
    StreloBarSlider& roomSize() { return m_size; }
    StreloBarSlider& roomColour() { return m_colour; }
    StreloBarSlider& volume(int slot) { return *m_volumes[(size_t) slot]; }
    StreloBarSlider& masterVolume() { return m_master; }
    StreloComboBox& eqType() { return m_eq; }
    StreloButton& closeButton() { return m_close; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;
    int idOf(juce::Slider*) const;
    int currentSlot() const;

    SpacialisationPanel m_stage;
    StreloButton m_led{"On", 11};
    StreloButton m_switch{"On", 12};
    StreloBarSlider m_colour;
    StreloBarSlider m_size;
    std::array<std::unique_ptr<StreloBarSlider>, 4> m_volumes;
    StreloBarSlider m_master;
    StreloComboBox m_eq{"Eq Type", 2};
    StreloButton m_close{"X", 1};
};

} // namespace OMVELA
