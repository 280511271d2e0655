#pragma once
// The MIDI control sub-page of the live page: the live MIDI configuration of
// one kit slot for one controller kind (keyboard, keyboard with breath
// controller, wind controller). The user chooses the kind and, for the plain
// keyboard, the level; chooses the slot shown; chooses, creates, saves, saves
// under a new name, deletes, imports and exports the presets of that slot and
// kind; edits the connections in the table; and keeps a comment for the pair.
//
// Twelve configurations exist at once, one per (slot, kind); the page shows
// the pair (current slot, the live mode's controller kind). What it shows
// comes from the GUI-state mirror and the live mode's preset queries; a
// refresh writes nothing and never loads a preset.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "Juce/MainLivePanel.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/TableConnectionsComponent.h"

namespace OMVELA {

class ControlPage : public LiveSubPage,
                    private juce::Button::Listener,
                    private juce::ComboBox::Listener,
                    private juce::TextEditor::Listener {
public:
    explicit ControlPage(const EditorContext& context);
    ~ControlPage() override;

    // Points the page (and its table) at a slot, as the live page does when it
    // opens the page; sends nothing.
    void setInstrument(int slot);
    int instrument() const { return m_slot; }
    int controllerKind() const { return m_kind; }

    void refresh() override;
    void updateFromParameter(int id, float value) override;

    // Stores the comment being typed for the pair it was typed for, when it
    // changed since it was shown (also done on focus loss and when the page
    // goes, so a comment is never lost to a closing editor or a switch).
    void storeComment();

    // The standalone program's wind-controller set-up hangs on these: the
    // controller kind at every refresh, and every id the page receives.
    std::function<void(int kind)> onControllerKindShown;
    std::function<void(int id, float value)> onParameter;

    // ---- parts, for the tests ----
    TableConnectionsComponent& table() { return m_table; }
    StreloComboBox& controllerCombo() { return m_controller_combo; }
    StreloComboBox& presetCombo() { return m_preset_combo; }
    StreloButton& beginnerButton() { return m_beginner; }
    StreloButton& expertButton() { return m_expert; }
    StreloButton& slotButton(int slot) { return *m_slot_buttons[(size_t) (slot & 3)]; }
    StreloButton& addButton() { return m_add; }
    StreloButton& removeButton() { return m_remove; }
    enum PresetAction { kNew, kSave, kSaveAs, kDelete, kImport, kExport, kActionCount };
    StreloButton& presetButton(PresetAction a) { return *m_preset_buttons[(size_t) a]; }
    StreloButton& closeButton() { return m_close; }
    juce::TextEditor& commentsEditor() { return m_comments; }
    const std::vector<std::string>& presetIds() const { return m_preset_ids; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void textEditorFocusLost(juce::TextEditor&) override;
    void updatePresetList();
    void fillControllerList();
    void showComment();
    bool commentEdited() const;
    void runPresetAction(PresetAction action);
    void chooseSlot(int slot);

    StreloComboBox m_controller_combo{"MIDI Controller", 1};
    StreloButton m_beginner{"Beginner Mode", 6};
    StreloButton m_expert{"Expert Mode", 6};
    std::array<std::unique_ptr<StreloButton>, 4> m_slot_buttons;
    StreloComboBox m_preset_combo{"Preset", 1};
    TableConnectionsComponent m_table;
    StreloButton m_add{"+", 39};
    StreloButton m_remove{"-", 40};
    std::array<std::unique_ptr<StreloButton>, kActionCount> m_preset_buttons;
    juce::TextEditor m_comments{"Comments"};
    StreloButton m_close{"X", 1};
    juce::Image m_background;

    int m_slot = 0;                 // the slot shown
    int m_kind = 0;                 // the controller kind shown
    int m_slot_type = 0;            // instrument code of the shown slot
    // What the preset list was built for.
    size_t m_list_count = 0;
    int m_list_slot = -1;
    int m_list_kind = -1;
    int m_list_type = -1;
    std::vector<std::string> m_preset_ids; // item id k + 1 is m_preset_ids[k]
    // The pair the comment editor holds and the text it was shown (typing
    // since makes the two differ).
    int m_comment_slot = -1;
    int m_comment_kind = -1;
    juce::String m_comment_shown;
};

} // namespace OMVELA
