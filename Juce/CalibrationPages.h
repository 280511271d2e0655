#pragma once
// The plug-in's two calibration sub-pages, twins that tune a four-filter
// equaliser preset by preset and ask the sound side to store the presets:
// - CalibrationPage: the material equaliser of the current slot's
//   instrument (values 626..647, preset 625, save 616); its chooser lists
//   the fifteen materials of the instrument in the first slot;
// - MasterEqCalibrationPage: the kit's master equaliser (650..671, preset
//   649, save 617); its chooser lists the fifteen master presets.
// Each is a grid of one control per value: a preset chooser, the general
// gain, the serial/parallel switch and, per filter, five type buttons, gain,
// frequency and Q and a "KF" switch, and a Save button; all values 0..1.
// They show the mirror without notification and write nothing but the
// user's changes.
#include <array>
#include <memory>

#include "Juce/MainLivePanel.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloSliders.h"

namespace OMVELA {

struct GuiEqualizerBlock;

class EqualizerCalibrationPage : public LiveSubPage,
                                 private juce::Button::Listener,
                                 private juce::Slider::Listener,
                                 private juce::ComboBox::Listener {
public:
    static constexpr int kValueCount = 22;
    static constexpr int kFilterCount = 4;
    static constexpr int kTypeCount = 5;

    struct Ids {
        int firstValue; // B: general gain; B + 1 parallel; B + 2..5 KF; B + 6 + 4 (n - 1) type, gain, frequency, Q
        int preset;     // P: the chosen preset's index
        int save;       // S: store the presets
    };

    ~EqualizerCalibrationPage() override;

    void refresh() override;
    // Shows one changed value of the page's block (nothing for other ids or while hidden).
    void updateFromParameter(int id, float value) override;

    const Ids& ids() const { return m_ids; }
    // The first slot's instrument code the last refresh read (-1: none shown).
    int shownInstrument() const { return m_shown_instrument; }
    StreloComboBox& presetChooser() { return m_preset; }
    StreloButton& saveButton() { return m_save; }
    StreloBubbleSlider& generalGainSlider() { return *m_sliders[0]; }
    // Filter n (1..4): gain, frequency and Q (what 0, 1, 2).
    StreloBubbleSlider& filterSlider(int filter, int what) { return *m_sliders[(size_t) (1 + 3 * (filter - 1) + what)]; }
    StreloButton& typeButton(int filter, int k) { return *m_types[(size_t) (filter - 1)][(size_t) k]; }
    StreloButton& parallelSwitch() { return m_parallel; }
    StreloButton& keyFollowSwitch(int filter) { return *m_key_follow[(size_t) (filter - 1)]; }
    juce::Label& caption(int index) { return *m_captions[(size_t) index]; }

    void paint(juce::Graphics&) override;
    void resized() override;

protected:
    EqualizerCalibrationPage(const EditorContext& context, const juce::String& name, Ids ids);
    // The row of the preset names (0..3), -1 for none.
    virtual int presetRow() const = 0;
    // The index of the preset the sound side holds.
    virtual int shownPresetIndex() const = 0;
    virtual const GuiEqualizerBlock& block() const = 0;

private:
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void show(int offset, float value);
    StreloBubbleSlider* sliderOf(int offset);

    const Ids m_ids;
    std::array<std::unique_ptr<juce::Label>, kValueCount> m_captions;
    std::array<std::unique_ptr<StreloBubbleSlider>, 1 + 3 * kFilterCount> m_sliders;
    std::array<std::array<std::unique_ptr<StreloButton>, kTypeCount>, kFilterCount> m_types;
    StreloButton m_parallel{"Parallel", 6};
    std::array<std::unique_ptr<StreloButton>, kFilterCount> m_key_follow;
    StreloComboBox m_preset{"Type", 5};
    StreloButton m_save{"Save", 25};
    int m_shown_instrument = -1;
};

class CalibrationPage : public EqualizerCalibrationPage {
public:
    explicit CalibrationPage(const EditorContext& context);

protected:
    int presetRow() const override;
    int shownPresetIndex() const override;
    const GuiEqualizerBlock& block() const override;
};

class MasterEqCalibrationPage : public EqualizerCalibrationPage {
public:
    explicit MasterEqCalibrationPage(const EditorContext& context);

protected:
    int presetRow() const override { return 3; }
    int shownPresetIndex() const override;
    const GuiEqualizerBlock& block() const override;
};

} // namespace OMVELA
