#pragma once
// The instrument settings of the current slot: its picture coming into view
// whenever the slot's instrument changes, the humanisation, the number of
// instruments, the attack type, the material, the mutes (a saxophone: its
// mouthpieces) and, for a saxophone, the expert settings panel. Everything
// shown is read from the mirror; every change is sent for the current slot.
// The live and riff panels each hold one.
#include <array>
#include <memory>
#include <vector>

#include "Juce/ExpertComp.h"
#include "Juce/MainLivePanel.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloSliders.h"

namespace OMVELA {

class InstrumentPage : public LiveSubPage,
                       private juce::Button::Listener,
                       private juce::Slider::Listener,
                       private juce::ComboBox::Listener,
                       private juce::Timer {
public:
    static constexpr int kFirstFrame = 26;
    static constexpr int kLastFrame = 35;
    static constexpr int kFrameIntervalMs = 38;

    explicit InstrumentPage(const EditorContext& context);
    ~InstrumentPage() override;

    // Re-reads the current slot; rebuilds the instrument's part when its instrument changed.
    void refresh() override;
    void setExpertPanelVisible(bool show);

    // Names of the animation frame n (26..35) of an instrument code 0..2, empty otherwise.
    static juce::String frameName(int instrumentCode, int frame);

    int shownInstrument() const { return m_shown; }
    int frameNumber() const { return m_frame; }
    // The frame painted now (invalid before the first tick).
    const juce::Image& currentPicture() const { return m_picture; }
    int muteButtonCount() const { return (int) m_mutes.size(); }
    StreloButton& muteButton(int i) { return *m_mutes[(size_t) i]; }
    juce::Label& muteLabel() { return m_mute_label; }
    StreloBubbleSlider& humanizationSlider() { return m_humanization; }
    StreloComboBox& instancesBox() { return m_instances; }
    StreloComboBox& attackBox() { return m_attack; }
    StreloComboBox& materialBox() { return m_material; }
    StreloButton& expertButton() { return m_expert_button; }
    ExpertComp& expertPanel() { return m_expert; }
    StreloButton& closeButton() { return m_close; }
    juce::ComponentAnimator& animator() { return m_animator; }
    // Advances the animation by one frame (what the timer does).
    void stepAnimation() { timerCallback(); }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void timerCallback() override;
    void rebuild(int code);
    int currentSlot() const;

    juce::ComponentAnimator m_animator;
    juce::Label m_mute_label{{}, "Mutes"};
    StreloBubbleSlider m_humanization{"Humanization", false, true};
    StreloComboBox m_instances{"number instruments", 5};
    StreloComboBox m_attack{"attack type", 5};
    StreloComboBox m_material{"Type", 5};
    StreloButton m_expert_button{"Expert Panel", 5};
    ExpertComp m_expert;
    StreloButton m_close{"X", 1};
    std::vector<std::unique_ptr<StreloButton>> m_mutes;
    int m_shown = -1;
    int m_frame = kFirstFrame;
    juce::Image m_picture;
    std::array<std::vector<juce::Image>, 3> m_frames; // decoded when an instrument is first shown
};

} // namespace OMVELA
