/*
 * Shows and edits one MIDI configuration at a time, picked by slot and controller kind. User
 * actions leave as parameters through the editor context or as direct calls on the live mode, and
 * refresh then fills the widgets again, silently, so that showing a value does not send it back.
 * The comment editor holds input the live mode has not received yet, so it remembers which pair it
 * was filled for, and the text is stored before the page moves to another pair or a preset
 * replaces the configuration. Incoming parameter changes update just the widgets they touch, or
 * the whole page when the slot or the loaded configuration changes.
 */
#include "Juce/ControlPage.h"

#include <algorithm>

#include "Juce/CommentField.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloDialogs.h"
#include "Juce/StreloFileChooser.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloPictures.h"
#include "Sound/GuiState.h"
#include "Sound/MessageReporter.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

namespace {

// Indexed by controller kind. The combo box item ids are kind + 1, because JUCE keeps id 0 for
// "nothing selected".
const char* const kControllerNames[3] = {"Keyboard", "Keyboard + BC", "EWI"};
// Indexed by instrument type 0..2. The %d is not a printf format here: refresh swaps it by text
// replacement for the slot number counted from 1.
const char* const kSlotTexts[3] = {"TRUMPET %d", "SAXOPHONE %d", "TROMBONE %d"};

// One preset button: x and y are its top left corner on the page, while the size comes from the
// button's own frame in resized. The position of an entry in the array below is its PresetAction
// value, so the entries and the enum must keep the same order.
struct ButtonSpec {
    const char* name;
    int type;
    const char* tooltip;
    int x, y;
};
// In action order: new, save, save as, delete, import, export.
constexpr ButtonSpec kPresetButtons[ControlPage::kActionCount] = {
    {"new", 23, "New MIDI Control Preset", 388, 321},
    {"save", 25, "Save MIDI Control Preset", 429, 321},
    {"save as", 26, "Save MIDI Control Preset As", 471, 321},
    {"delete", 24, "Delete MIDI Control Preset", 388, 355},
    {"import", 27, "Import MIDI Control Preset", 423, 355},
    {"export", 28, "Export MIDI Control Preset", 471, 355},
};
// Left edges of the four slot buttons, which share one row and one size.
constexpr int kSlotButtonX[4] = {32, 158, 278, 398};

// Gives a nameless preset a readable entry, since an empty item text is not accepted by a JUCE
// combo box.
juce::String presetDisplayName(const std::string& name)
{
    return name.empty() ? juce::String("no name") : textFromUtf8(name);
}

} // namespace

ControlPage::ControlPage(const EditorContext& context) : LiveSubPage(context, "Control"), m_table(context)
{
    // A click beside the widgets takes the focus, which ends typing in the comment.
    setInterceptsMouseClicks(true, true);
    // Without this the page could not take the focus on a click, the comment editor would keep it,
    // and textEditorFocusLost would not store the text.
    setWantsKeyboardFocus(true);

    m_controller_combo.setTooltip("Choose Hardware Controller Type");
    m_controller_combo.addListener(this);
    addAndMakeVisible(m_controller_combo);
    m_beginner.setTooltip("Beginner Mode");
    m_expert.setTooltip("Expert Mode");
    for (StreloButton* b : {&m_beginner, &m_expert}) {
        b->setClickingTogglesState(true);
        // Group 10 joins the two level buttons and group 9 the four slot buttons. All six are
        // children of this page, and JUCE turns off siblings with the same group id, so the two
        // numbers must differ.
        b->setRadioGroupId(10);
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    // Initial states are set without notification, so building the page sends no parameter.
    m_beginner.setToggleState(true, juce::dontSendNotification);
    for (int s = 0; s < 4; ++s) {
        auto button = std::make_unique<StreloButton>("Intrument " + juce::String(s + 1), 54);
        button->setTooltip(s == 3 ? juce::String("Show control presets for Intrument4")
                                  : "Show control presets for Intrument " + juce::String(s + 1));
        button->setClickingTogglesState(true);
        button->setRadioGroupId(9);
        button->addListener(this);
        addAndMakeVisible(*button);
        m_slot_buttons[(size_t) s] = std::move(button);
    }
    m_slot_buttons[0]->setToggleState(true, juce::dontSendNotification);
    m_preset_combo.setTooltip("Select MIDI Preset");
    m_preset_combo.addListener(this);
    addAndMakeVisible(m_preset_combo);
    addAndMakeVisible(m_table);
    m_add.setTooltip("Add Connection");
    m_remove.setTooltip("Remove Connection");
    for (StreloButton* b : {&m_add, &m_remove}) {
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    for (int a = 0; a < kActionCount; ++a) {
        const auto& spec = kPresetButtons[a];
        auto button = std::make_unique<StreloButton>(spec.name, spec.type);
        button->setTooltip(spec.tooltip);
        button->addListener(this);
        addAndMakeVisible(*button);
        m_preset_buttons[(size_t) a] = std::move(button);
    }
    m_comments.setFont(StreloFonts::regular(15.0f));
    m_comments.setMultiLine(true, true);
    m_comments.setReturnKeyStartsNewLine(true);
    m_comments.setColour(juce::TextEditor::textColourId, BASE_COLOURS[0]);
    m_comments.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
    m_comments.setOpaque(false);
    // The filter limits what is typed or pasted; text set by showComment has already been cut to
    // the same length by commentText.
    limitToSavedText(m_comments);
    m_comments.addListener(this);
    addAndMakeVisible(m_comments);
    m_close.setTooltip("Close");
    m_close.addListener(this);
    addAndMakeVisible(m_close);

    fillControllerList();
    m_background = sharedPngResource("FOND_MIDI_CTRL1_small.png");
    refresh();
    // Called by hand because JUCE calls resized only when the size changes, and the children exist
    // only now.
    resized();
}

ControlPage::~ControlPage()
{
    // Text still being typed is written back first, while the editor and the context can still be
    // used.
    storeComment();
    m_comments.removeListener(this);
    m_controller_combo.removeListener(this);
    m_preset_combo.removeListener(this);
    for (StreloButton* b : {&m_beginner, &m_expert, &m_add, &m_remove, &m_close})
        b->removeListener(this);
    for (auto& b : m_slot_buttons)
        b->removeListener(this);
    for (auto& b : m_preset_buttons)
        b->removeListener(this);
}

void ControlPage::fillControllerList()
{
    for (int k = 0; k < 3; ++k)
        m_controller_combo.addItem(kControllerNames[k], k + 1);
}

void ControlPage::resized()
{
    m_controller_combo.setBounds(145, 35, 148, 18);
    m_beginner.setBounds(448, 37, 21, 21);
    m_expert.setBounds(503, 37, 21, 21);
    for (int s = 0; s < 4; ++s)
        m_slot_buttons[(size_t) s]->setBounds(kSlotButtonX[s], 62, 89, 17);
    m_preset_combo.setBounds(205, 110, 150, 18);
    m_table.setBounds(7, 148, 530, 128);
    m_add.setBounds(384, 268, 25, 25);
    m_remove.setBounds(510, 268, 25, 25);
    for (int a = 0; a < kActionCount; ++a) {
        auto& b = *m_preset_buttons[(size_t) a];
        const auto frame = b.frameSize();
        const auto& spec = kPresetButtons[a];
        // A button whose frame is empty gets 26 by 26 instead, so it can still be seen and
        // clicked. The captions in paint take their widths from these bounds.
        b.setBounds(spec.x, spec.y, frame.isEmpty() ? 26 : frame.getWidth(), frame.isEmpty() ? 26 : frame.getHeight());
    }
    m_comments.setBounds(10, 307, 340, 90);
    // The one position that depends on the page's width: the button starts 26 pixels before the
    // right edge.
    m_close.setBounds(getWidth() - 26, 20, 25, 25);
}

// Moves the page to a slot without filling the widgets; slots outside 0..3 are ignored. The next
// refresh of a visible page prefers the mirror's current slot, so the slot given here lasts only
// if the mirror agrees or holds none in 0..3.
void ControlPage::setInstrument(int slot)
{
    if (slot < 0 || slot > 3)
        return;
    if (slot != m_slot)
        storeComment();
    m_slot = slot;
    m_table.setInstrument(slot);
}

// ---------------------------------------------------------------- refresh

void ControlPage::updatePresetList()
{
    // Rebuilding the box depends on four values: the number of presets, the slot, the kind and the
    // instrument type. For example, going from kind 0 to kind 1 rebuilds it even if both have five
    // presets, while a refresh with all four unchanged keeps the items.
    LiveManager& live = m_context.sound.liveMode();
    m_slot_type = m_context.gui.slots[m_slot].instrumentType;
    std::vector<std::string> ids = live.getControlPresetIds(m_slot_type, m_kind);
    const bool same = ids.size() == m_list_count && m_slot == m_list_slot && m_kind == m_list_kind
                      && m_slot_type == m_list_type;
    // The ids are taken over even when the item texts stay, so a choice in the box looks up the
    // list just read.
    m_preset_ids = std::move(ids);
    if (same)
        return; // the items stay as they are (a renamed preset keeps its text until the list changes)
    m_list_count = m_preset_ids.size();
    m_list_slot = m_slot;
    m_preset_combo.clear(juce::dontSendNotification);
    // Item ids start at 1, so entry i gets id i + 1 and comboBoxChanged subtracts the 1 again.
    for (size_t i = 0; i < m_preset_ids.size(); ++i)
        m_preset_combo.addItem(presetDisplayName(live.getControlPresetName(m_preset_ids[i])), (int) i + 1);
    m_list_kind = m_kind;
    m_list_type = m_slot_type;
}

void ControlPage::refresh()
{
    // A hidden page does no work here, so it has to be refreshed once it is visible.
    if (!isVisible())
        return;
    LiveManager& live = m_context.sound.liveMode();
    const GuiState& gui = m_context.gui;
    // The pair shown: the GUI's current slot and the live mode's controller kind.
    const int slot = gui.currentSlot >= 0 && gui.currentSlot <= 3 ? (int) gui.currentSlot : m_slot;
    // The kind indexes the controller names and selects the configuration, so a value outside the
    // three kinds is brought to the nearest one: 5 becomes 2.
    const int kind = std::clamp(live.controllerKind(), 0, 2);
    // Must happen before showComment below, which replaces the editor's text as soon as the pair
    // differs. The text goes to the pair remembered with it, not to the new one.
    if (slot != m_comment_slot || kind != m_comment_kind)
        storeComment();
    m_slot = slot;
    m_kind = kind;

    updatePresetList();
    const std::string current = live.getControlPresetId(m_slot, m_kind);
    const auto found = std::find(m_preset_ids.begin(), m_preset_ids.end(), current);
    // An index of -1 covers both no current preset and a current id that is not in the list for
    // this slot and kind.
    const int index = current.empty() || found == m_preset_ids.end() ? -1 : (int) (found - m_preset_ids.begin());

    m_controller_combo.setSelectedId(m_kind + 1, juce::dontSendNotification);
    if (onControllerKindShown)
        onControllerKindShown(m_kind);

    (gui.expertMode ? m_expert : m_beginner).setToggleState(true, juce::dontSendNotification);
    // The level applies to the plain keyboard alone, so both buttons disappear for the other two
    // kinds, as does their caption in paint.
    for (StreloButton* b : {&m_beginner, &m_expert}) {
        b->setVisible(m_kind == 0);
        b->setEnabled(m_kind == 0);
    }

    // The current preset, or else the configuration's name (as free text, or
    // the last listed preset of that name); silently: showing never loads.
    const int mapper = LiveMidiManager::mapperIndex(m_slot, m_kind);
    if (index >= 0)
        m_preset_combo.setSelectedItemIndex(index, juce::dontSendNotification);
    else
        m_preset_combo.setText(textFromUtf8(gui.mapperNames[mapper]), juce::dontSendNotification);

    m_table.setShownControllerKind(m_kind);
    m_table.setInstrument(m_slot);
    m_slot_buttons[(size_t) m_slot]->setToggleState(true, juce::dontSendNotification);
    for (int s = 0; s < 4; ++s) {
        const int type = gui.slots[s].instrumentType;
        StreloButton& b = *m_slot_buttons[(size_t) s];
        // Type 1 in the third slot (s = 2) gives "SAXOPHONE 3"; a type outside 0..2 gives an empty
        // text.
        const juce::String text = type >= 0 && type <= 2 ? juce::String(kSlotTexts[type]).replace("%d", juce::String(s + 1))
                                                         : juce::String();
        if (b.getButtonText() != text)
            b.setButtonText(text);
        // Type -1 alone blocks the button, so such a slot cannot be chosen by a click.
        b.setEnabled(type != -1);
    }
    showComment();
    m_table.refresh();
    // Read after the table's refresh, so that the button follows the selection as it stands
    // afterwards.
    m_remove.setEnabled(m_table.selectedRow() >= 0);
    repaint();
}

// Loads the comment of the shown pair into the editor and records both pair and text, which is
// what commentEdited later compares against.
void ControlPage::showComment()
{
    // Text being typed for the pair shown stays as typed.
    if (commentEdited() && m_comment_slot == m_slot && m_comment_kind == m_kind)
        return;
    m_comment_shown = commentText(m_context.sound.liveMode().liveMidiManager().getComment(m_slot, m_kind));
    // Equal text is left alone, so a refresh does not disturb the editor for nothing. The false
    // argument keeps JUCE from sending a text change message.
    if (m_comments.getText() != m_comment_shown)
        m_comments.setText(m_comment_shown, false);
    m_comment_slot = m_slot;
    m_comment_kind = m_kind;
}

// The pair is -1, -1 until a comment has been shown, and until then nothing counts as edited;
// otherwise an editor that was never filled could overwrite a stored comment.
bool ControlPage::commentEdited() const
{
    return m_comment_slot >= 0 && m_comment_kind >= 0 && m_comments.getText() != m_comment_shown;
}

void ControlPage::storeComment()
{
    if (!commentEdited())
        return;
    // Taking the text as the shown one makes a repeated call harmless: when a focus loss is
    // followed by the close button, the second call finds no difference and returns.
    m_comment_shown = m_comments.getText();
    m_context.sound.liveMode().liveMidiManager().setComment(m_comment_slot, m_comment_kind,
                                                          m_comment_shown.toStdString());
}

// Each range updates as little as it can. A hidden page returns before the end, so onParameter is
// called only while the page is visible, and after the widgets have been updated.
void ControlPage::updateFromParameter(int id, float value)
{
    if (!isVisible())
        return;
    using ParamId::Range;
    switch (ParamId::describe(id).range) {
    case Range::MidiMapper:
        // A changed connection concerns the table and, through its selection, the Remove button;
        // the preset list and the comment stay untouched.
        m_table.refresh();
        m_remove.setEnabled(m_table.selectedRow() >= 0);
        break;
    case Range::ExpertMode:
        (value == 0.0f ? m_beginner : m_expert).setToggleState(true, juce::dontSendNotification);
        break;
    case Range::CurrentSlot:
        // Another slot changes the preset list, the table and the comment together, so everything
        // is read again.
        refresh();
        break;
    default:
        if (id == 710) // a configuration was loaded or imported
            refresh();
        break;
    }
    if (onParameter)
        onParameter(id, value);
}

// ------------------------------------------------------------ user actions

void ControlPage::buttonClicked(juce::Button* b)
{
    // A radio button turned off by the one clicked tells its listener too.
    if (b->getRadioGroupId() != 0 && !b->getToggleState())
        return;
    if (b == &m_close) {
        // Stored before pageChanged, which may lead away from this page.
        storeComment();
        m_context.gui.pageIndex = 0;
        m_context.pageChanged();
    } else if (b == &m_beginner) {
        m_context.send(ParamId::kExpertMode, 0.0f);
    } else if (b == &m_expert) {
        m_context.send(ParamId::kExpertMode, 1.0f);
    } else if (b == &m_add) {
        m_context.send(ParamId::kMapperAdd, 1.0f);
    } else if (b == &m_remove) {
        m_context.send(ParamId::kMapperRemove, (float) m_table.listBox().getSelectedRow(0));
    } else {
        // The slot and preset buttons are found by comparing pointers; their place in the array is
        // the slot number or the PresetAction value.
        for (int s = 0; s < 4; ++s)
            if (b == m_slot_buttons[(size_t) s].get()) {
                chooseSlot(s);
                return;
            }
        for (int a = 0; a < kActionCount; ++a)
            if (b == m_preset_buttons[(size_t) a].get()) {
                runPresetAction((PresetAction) a);
                return;
            }
    }
}

// Clicking the slot already shown does nothing, so its preset list and comment are not read again.
void ControlPage::chooseSlot(int slot)
{
    if (slot == m_slot)
        return;
    storeComment();
    m_slot = slot;
    m_table.setInstrument(slot);
    // Sent before the refresh, because refresh takes the slot from the mirror rather than from
    // m_slot.
    m_context.send(ParamId::kCurrentSlot, (float) slot);
    refresh();
}

void ControlPage::runPresetAction(PresetAction action)
{
    // What was typed belongs to the configuration before anything is saved or replaced.
    storeComment();
    LiveManager& live = m_context.sound.liveMode();
    // Copies, because the dialogs' callbacks use them later: the action then applies to the pair
    // shown at the click even if the page has moved on.
    const int slot = m_slot;
    const int kind = m_kind;
    switch (action) {
    case kSave:
        live.saveControlPreset(slot, kind);
        return;
    case kSaveAs: {
        const std::string name = live.getControlPresetName(live.getControlPresetId(slot, kind));
        // The page may be gone by the time the dialog is answered; the SafePointer then reads as
        // null and the callback does nothing.
        juce::Component::SafePointer<ControlPage> page(this);
        showSaveAsDialog(this, "MIDI Control Preset", name, [page, slot, kind](int result, const std::string& typed) {
            if (page == nullptr || result == -1)
                return;
            // A result of -1 has already ended the callback. An empty name is replaced so that the
            // preset has a text in the list.
            page->m_context.sound.liveMode().saveControlPresetAs(typed.empty() ? "untitled" : typed, slot, kind);
            page->refresh();
        });
        return;
    }
    case kNew:
        live.newControlPreset(slot, kind);
        refresh();
        return;
    case kDelete:
        live.deleteControlPreset(slot, kind);
        refresh();
        return;
    case kImport:
        // The live mode reports the imported configuration (710).
        GuiFileDialogs::runWithFileDialog(this, [this, slot, kind] {
            m_context.sound.liveMode().importControlFile(slot, kind);
        });
        return;
    case kExport:
        GuiFileDialogs::runWithFileDialog(this, [this, slot, kind] {
            m_context.sound.liveMode().exportControlFile(slot, kind);
        });
        return;
    case kActionCount: return;
    }
}

void ControlPage::comboBoxChanged(juce::ComboBox* combo)
{
    LiveManager& live = m_context.sound.liveMode();
    if (combo == &m_preset_combo) {
        // With no item selected, as when refresh has put a free text in the box, the id is 0, k
        // becomes -1 and nothing is loaded.
        const int k = m_preset_combo.getSelectedId() - 1;
        if (k >= 0 && k < (int) m_preset_ids.size()) {
            // A copy, since a refresh replaces the list this id comes from.
            const std::string id = m_preset_ids[(size_t) k];
            // Choosing the preset already held does not load it again, which keeps the changes
            // made to the configuration since it was loaded.
            if (id != live.getControlPresetId(m_slot, m_kind)) {
                storeComment();
                try {
                    live.loadControlPreset(id, m_slot, m_kind);
                } catch (const ChunkException& e) {
                    // A damaged preset file: said, and the page shows what the live mode holds.
                    reportMessage("Error", std::string("The MIDI control preset could not be read: ") + e.getMessage());
                }
                // Runs after a failed load too, so the box returns from the chosen entry to the
                // preset actually held.
                refresh();
            }
        }
        repaint();
    } else if (combo == &m_controller_combo) {
        const int kind = m_controller_combo.getSelectedId() - 1;
        if (kind < 0 || kind > 2)
            return;
        storeComment();
        // The live mode's own setting, whatever mode plays.
        live.setParameter(ParamId::kControllerKind, (float) kind);
        // The new kind has its own presets, connections and comment, so the whole page is filled
        // again.
        refresh();
    }
}

void ControlPage::textEditorFocusLost(juce::TextEditor&)
{
    storeComment();
}

// ------------------------------------------------------------------- paint

void ControlPage::paint(juce::Graphics& g)
{
    // Restores the colour and font of the graphics context when paint returns.
    const juce::Graphics::ScopedSaveState save(g);
    if (m_background.isValid())
        g.drawImageAt(m_background, 1, 0);
    g.setColour(COLOUR_PALETTE[17]);
    g.fillRoundedRectangle(10.0f, 10.0f, 120.0f, 16.0f, 8.0f);
    g.setColour(BASE_COLOURS[2]);
    const juce::Font title = StreloFonts::main().withHeight(13.0f);
    g.setFont(title);
    g.drawText("MIDI PRESET", juce::Rectangle<int>(10, 12, 120, 13), juce::Justification::centred, false);

    g.setColour(COLOUR_PALETTE[19]);
    g.setFont(title.withHeight(9.0f));
    const auto caption = [&](const char* text, int x, int y, int width) {
        g.drawText(text, juce::Rectangle<int>(x, y, width, 13), juce::Justification::centred, false);
    };
    const auto width = [this](PresetAction a) { return presetButton(a).getWidth(); };
    caption("NEW", 388, 308, width(kNew));
    caption("SAVE", 429, 308, width(kSave));
    // Wider than its button but still centred on it: starting 10 pixels further left (461 against
    // 471) and being 20 wider leaves the middle unchanged. DELETE does the same with 5 and 10.
    caption("SAVE AS", 461, 308, width(kSaveAs) + 20);
    caption("DELETE", 383, 382, width(kDelete) + 10);
    caption("IMPORT", 429, 382, width(kImport));
    caption("EXPORT", 471, 382, width(kExport));

    g.setFont(StreloFonts::small());
    const auto label = [&](const char* text, int x, int y, int w) {
        g.drawText(text, juce::Rectangle<int>(x, y, w, 13), juce::Justification::centredLeft, false);
    };
    g.setColour(juce::Colours::black);
    label("Choose your controller:", 15, 37, 210);
    if (m_kind == 0)
        label("Choose your level: Beginner     Expert", 300, 37, 210);
    g.setColour(juce::Colours::white);
    label("Comments:", 12, 294, 110);
    label("Add Connection", 301, 270, 110);
    label("Remove connection", 408, 270, 110);
}

} // namespace OMVELA
