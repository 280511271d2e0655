#pragma once
// The kit chooser of the live and riff pages: one list of every sound preset
// (grouped by instrument) and every kit of two, three or four instruments,
// with previous and next buttons. Choosing a kit loads it into the current
// play mode; choosing a sound makes a one-instrument kit of it.
//
// Item ids are positions in the list (1, 2, 3, ...); each maps to the kind,
// list and position of its preset, so any number of presets has its own id.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Juce/EditorContext.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloPageComp.h"
#include "Sound/GuiState.h"

namespace OMVELA {

class KitPanel : public StreloPageComp, private juce::ComboBox::Listener, private juce::Button::Listener {
public:
    explicit KitPanel(const EditorContext& context);
    ~KitPanel() override;

    struct Item {
        bool kit = false; // a kit preset, else a sound preset
        int list = 0;     // sound: instrument code 0..2; kit: occupied slots 2..4
        int position = 0; // in that list
    };

    void refresh();
    void updatePresetList();
    // Rereads the preset ids; regroups and rebuilds when a count changed, or always when forced.
    void reloadPresetLists(bool force = false);
    void newKitPreset();
    void selectNextPreset();
    void selectPreviousPreset();
    // What an item id stands for; null for an id that names no preset.
    const Item* itemFor(int itemId) const;

    bool keyPressed(const juce::KeyPress&, juce::Component*) override;
    void resized() override;

    StreloComboBox& combo() { return m_combo; }
    StreloButton& nextButton() { return m_next; }
    StreloButton& previousButton() { return m_previous; }

private:
    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;
    void choose(int itemId);

    const EditorContext& m_context;
    const GuiState& m_gui;
    StreloComboBox m_combo{"kit", 8};
    StreloButton m_next{"Next Preset", 39};
    StreloButton m_previous{"Previous Preset", 40};
    std::vector<std::string> m_kit_ids;
    std::array<std::vector<std::string>, 3> m_sound_ids;
    std::array<std::vector<std::string>, 4> m_groups; // kits with 1..4 occupied slots
    std::array<size_t, 4> m_counts{};                 // kits, trumpet, saxophone, trombone sounds
    std::vector<Item> m_items;                        // item id k + 1 is m_items[k]
    std::string m_shown_kit_id;
};

} // namespace OMVELA
