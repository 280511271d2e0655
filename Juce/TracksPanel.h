#pragma once
// The four kit slot rows at the left of the live and riff pages. Each row
// chooses its slot's instrument and sound, steps through the sounds, mutes
// the slot and makes it the current slot; it follows the GUI-state mirror.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Juce/EditorContext.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloPageComp.h"

namespace OMVELA {

class InstrumentTypePresetPanel : public StreloPageComp,
                                  private juce::ComboBox::Listener,
                                  private juce::Button::Listener {
public:
    InstrumentTypePresetPanel(int slot, const EditorContext& context);
    ~InstrumentTypePresetPanel() override;

    void refresh();
    void updateFromParameter(int id, float value);
    void showPresetsOfType(int type);
    void updatePresetList(int type);

    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;

    StreloComboBox& typeChooser() { return m_type; }
    StreloComboBox& presetChooser() { return m_preset; }
    StreloButton& muteButton() { return m_mute; }
    StreloButton& nextButton() { return m_next; }
    StreloButton& previousButton() { return m_previous; }
    int listedType() const { return m_listed_type; }

private:
    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;

    const EditorContext& m_context;
    const int m_slot;
    StreloComboBox m_type{"Instrument type", 3};
    StreloComboBox m_preset{"Instrument preset", 4};
    StreloButton m_mute{"M", 13};
    StreloButton m_next{"Next Preset", 39};
    StreloButton m_previous{"Previous Preset", 40};
    std::vector<std::string> m_preset_ids;
    int m_listed_type = -2;
    std::string m_last_sound_id = "Untitled";
    // The list was made anew (and its choice cleared) since the last refresh.
    bool m_relisted = true;
    std::string m_last_sound_name;
};

class TracksPanel : public StreloPageComp {
public:
    explicit TracksPanel(const EditorContext& context);

    void resized() override;
    void refresh();
    void reloadPresetList(int slot);
    InstrumentTypePresetPanel& row(int slot) { return *m_rows[(size_t) (slot & 3)]; }

private:
    const EditorContext& m_context;
    std::array<std::unique_ptr<InstrumentTypePresetPanel>, 4> m_rows;
};

} // namespace OMVELA
