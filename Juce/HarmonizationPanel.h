#pragma once
// The live page's harmonisation chooser: every preset of the harmonisation
// library in a combo box, and an EDIT key that opens (or closes) the
// harmonisation page. With fewer than two instruments in the kit there is
// nothing to harmonise: the panel reads " Solo Mode" and is disabled. It
// always works on the live mode. Refreshes follow the kit's current preset
// from the mirror and never load one.
#include <string>
#include <vector>

#include "Juce/EditorContext.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloPageComp.h"

namespace OMVELA {

class HarmonizationPanel : public StreloPageComp, private juce::ComboBox::Listener, private juce::Button::Listener {
public:
    static constexpr int kHarmonizationPage = 3;

    explicit HarmonizationPanel(const EditorContext& context);
    ~HarmonizationPanel() override;

    void refresh();
    // Rebuilds the items from the ids fetched last (after a preset was saved
    // or renamed); reloadPresetIds fetches them again first.
    void updatePresetList();
    void reloadPresetIds();

    StreloComboBox& combo() { return m_combo; }
    StreloButton& editButton() { return m_edit; }
    const std::vector<std::string>& presetIds() const { return m_ids; }
    const std::string& shownPresetId() const { return m_shown_id; }

    void resized() override;

private:
    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;
    void showShown();

    const EditorContext& m_context;
    StreloComboBox m_combo{"harmonization", 1};
    StreloButton m_edit{"H", 14};
    size_t m_count = 0;
    std::vector<std::string> m_ids; // item id k is m_ids[k - 1]
    std::string m_shown_id = "---";
    std::string m_shown_name;
};

} // namespace OMVELA
