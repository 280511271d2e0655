#pragma once
// The EWI set-up panel (360 x 216) in its "EWI" dialog: three pages of the
// wind controller's settings, chosen by three radio buttons: five sliders
// (bank 0), the MIDI channel, transpose and fingering (bank 2), and seven
// controller assignments (bank 2). Before the dialog shows, the panel looks
// for the EWI on every MIDI output; found, it shows the EWI's values, and
// every change the user makes is written to the EWI at once and read back.
#include <array>
#include <functional>
#include <memory>

#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloPageComp.h"
#include "Juce/StreloSliders.h"
#include "Juce/StreloWindows.h"

namespace OMVELA {

class EwiExchange;
class MidiPorts;

class EWISetupWindow : public StreloPageComp,
                       public juce::Button::Listener,
                       public juce::Slider::Listener,
                       public juce::ComboBox::Listener,
                       private juce::Timer {
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 216;
    static constexpr int kSliders = 5;
    static constexpr int kLabelWidth = 155;
    static juce::Rectangle<int> statusArea() { return {20, 190, 125, 15}; }
    static constexpr int kBoxes = 10;
    // Box order: channel, transpose, fingering, breath CC 1, breath CC 2,
    // bite CC 1, bite CC 2, velocity, pitch bend up, pitch bend down.

    EWISetupWindow(EwiExchange& exchange, MidiPorts* ports, StreloDialogWindow* hostDialog, const juce::String& title);
    ~EWISetupWindow() override;

    void showPage(int page);
    int currentPage() const { return m_page; }
    bool isConnected() const { return m_connected; }
    // Enabling and every value from the exchange; writes nothing.
    void updateFromProcessor();
    // Looks for the EWI on every MIDI output; true when one answered.
    bool detectEwi();
    // The refresh one second after the last identity attempt is pending.
    bool refreshPending() const { return isTimerRunning(); }
    void refreshNow() { timerCallback(); }

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void comboBoxChanged(juce::ComboBox*) override;

    // ---- parts, for the tests ----
    StreloButton& cancelButton() { return m_cancel; }
    StreloButton& pageButton(int page) { return *m_page_buttons[static_cast<std::size_t>(page)]; }
    StreloBubbleSlider& slider(int i) { return *m_sliders[static_cast<std::size_t>(i)]; }
    StreloComboBox& box(int i) { return *m_boxes[static_cast<std::size_t>(i)]; }
    // The status line: "EWI: CONNECTED" or "EWI: NOT CONNECTED".
    juce::String statusText() const;

private:
    void timerCallback() override;

    EwiExchange& m_exchange;
    MidiPorts* m_ports;
    juce::Component::SafePointer<StreloDialogWindow> m_dialog;
    int m_page = 0;
    bool m_connected = false;
    StreloButton m_cancel{"Cancel", 3};
    std::array<std::unique_ptr<StreloButton>, 3> m_page_buttons;
    std::array<std::unique_ptr<StreloBubbleSlider>, kSliders> m_sliders;
    std::array<std::unique_ptr<StreloComboBox>, kBoxes> m_boxes;
};

// Builds the dialog, looks for the EWI, and shows it modally; `closed` runs
// when it has gone. Returns the panel while the dialog is open.
EWISetupWindow* showEwiSetupWindow(EwiExchange& exchange, MidiPorts* ports, std::function<void()> closed);

} // namespace OMVELA
