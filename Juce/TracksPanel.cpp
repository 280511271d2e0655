/*
 * Builds four kit slot rows that pass user choices out through the editor context and redraw
 * themselves from the GUI-state mirror. A choice of type is sent as a parameter, while a choice of
 * sound is loaded through the mode manager; both then make the row's slot current. Each row keeps
 * a list of sound ids beside its combo box, and the item id minus one is the index into it.
 * Rebuilding that list clears the shown choice and raises a flag, which the next refresh of a
 * visible row uses to select the sound again. Refreshing sets the controls without notification,
 * so showing the mirror's state sends nothing back.
 */
#include "Juce/TracksPanel.h"

#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

namespace {
// The slot is added to this id and to kMuteId, so slot 2 uses 502 and 696. kCurrentSlotId is used
// as it is, with the slot as its value.
constexpr int kTypeId = 500;
constexpr int kCurrentSlotId = 685;
constexpr int kMuteId = 694;
constexpr int kAutomationPage = 5;
} // namespace

InstrumentTypePresetPanel::InstrumentTypePresetPanel(int slot, const EditorContext& context)
    : m_context(context), m_slot(slot)
{
    const juce::String number(slot + 1);
    m_type.m_slot = slot;
    m_type.setTooltip("Select Instrument " + number + " Type");
    m_type.addItem("Trumpet", 1);
    m_type.addItem("Saxophone", 2);
    m_type.addItem("Trombone", 3);
    m_type.addSeparator();
    m_type.addItem("-NONE-", 4);
    m_preset.setTooltip("Select Instrument " + number + " Preset");
    for (StreloComboBox* c : {&m_type, &m_preset}) {
        addAndMakeVisible(*c);
        c->addListener(this);
    }
    // Type -1 empties the list and replaces the initial m_listed_type of -2, which matches no
    // type.
    updatePresetList(-1);
    m_mute.setTooltip("Instrument " + number + " Mute");
    m_mute.setClickingTogglesState(true);
    m_next.setTooltip("Next Preset");
    m_previous.setTooltip("Previous Preset");
    // Added after the combo boxes so that the buttons lie in front of them: m_mute starts at x
    // 150, inside m_type, which spans 1 to 169.
    for (StreloButton* b : {&m_mute, &m_next, &m_previous}) {
        addAndMakeVisible(*b);
        b->addListener(this);
    }
}

InstrumentTypePresetPanel::~InstrumentTypePresetPanel()
{
    m_type.removeListener(this);
    m_preset.removeListener(this);
    for (StreloButton* b : {&m_mute, &m_next, &m_previous})
        b->removeListener(this);
}

void InstrumentTypePresetPanel::resized()
{
    m_type.setBounds(1, 6, 168, 17);
    m_mute.setBounds(m_mute.frameSize().withPosition(150, 6));
    m_next.setBounds(m_next.frameSize().withPosition(150, 28));
    // Has to be placed before the text inset is worked out from its x: 20 + 148 - 133 leaves 35
    // pixels.
    m_previous.setBounds(m_previous.frameSize().withPosition(133, 28));
    // The sound's name ends where the previous/next buttons begin.
    m_preset.m_text_right_inset = 20 + 148 - m_previous.getX();
    m_preset.setBounds(20, 28, 148, 16);
}

void InstrumentTypePresetPanel::updatePresetList(int type)
{
    m_preset.clear(juce::dontSendNotification);
    m_preset_ids.clear();
    ModeManager* mode = m_context.mode();
    if (type >= 0 && mode != nullptr) {
        m_preset_ids = mode->getSoundPresetIds(type);
        for (size_t k = 0; k < m_preset_ids.size(); ++k) {
            const std::string name = mode->getSoundPresetName(m_preset_ids[k]);
            // A sound without a name has no item but keeps its id.
            if (!name.empty())
                m_preset.addItem(juce::String::fromUTF8(name.c_str()), (int) k + 1);
        }
    }
    // Recorded even without a mode manager. The list is then empty, and showPresetsOfType fills it
    // once a manager reports a count above zero.
    m_listed_type = type;
    m_relisted = true;
    if (m_type.m_instrument_type != type) {
        m_type.m_instrument_type = type;
        m_type.repaint();
    }
}

// Relists only when the type or the number of sounds differs, because relisting drops the shown
// choice.
void InstrumentTypePresetPanel::showPresetsOfType(int type)
{
    ModeManager* mode = m_context.mode();
    const int count = type >= 0 && mode != nullptr ? mode->getSoundPresetCount(type) : 0;
    if (type == m_listed_type && count == m_preset.getNumItems())
        return;
    updatePresetList(type);
}

void InstrumentTypePresetPanel::updateFromParameter(int id, float value)
{
    if (!isVisible() || id != kTypeId + m_slot)
        return;
    showPresetsOfType((int) value);
}

void InstrumentTypePresetPanel::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &m_type) {
        const int item = m_type.getSelectedId();
        if (item < 1 || item > 4)
            return;
        if (m_context.gui.pageIndex == kAutomationPage)
            m_context.gui.pageIndex = 0;
        // Items 1 to 3 become types 0 to 2, and -NONE- becomes -1.
        const int code = item == 4 ? -1 : item - 1;
        m_context.send(kTypeId + m_slot, (float) code);
        showPresetsOfType(code);
        m_context.pageChanged();
        m_context.send(kCurrentSlotId, (float) m_slot);
        return;
    }
    const int i = m_preset.getSelectedId();
    ModeManager* mode = m_context.mode();
    if (i >= 1 && (size_t) i <= m_preset_ids.size() && mode != nullptr) {
        // A copy, so the id stays valid even if m_preset_ids is rebuilt during the load.
        const std::string id = m_preset_ids[(size_t) i - 1];
        EditorContext::readPreset("sound preset", [mode, this, &id] { mode->loadSoundPreset(m_slot, id); });
    }
    m_context.send(kCurrentSlotId, (float) m_slot);
}

void InstrumentTypePresetPanel::buttonClicked(juce::Button* b)
{
    if (b == &m_mute) {
        // The click has already flipped the toggle, so this is the new state.
        m_context.send(kMuteId + m_slot, m_mute.getToggleState() ? 1.0f : 0.0f);
    } else if (b == &m_next) {
        // With nothing chosen the selected id is 0, so this picks item 1. At the last item the
        // next id has no item and the choice stays. The synchronous notification runs
        // comboBoxChanged, which loads the sound before this call returns.
        const int t = m_preset.getSelectedId() + 1;
        if (m_preset.indexOfItemId(t) >= 0)
            m_preset.setSelectedId(t, juce::sendNotificationSync);
    } else if (b == &m_previous) {
        const int t = m_preset.getSelectedId() - 1;
        if (t >= 1 && m_preset.indexOfItemId(t) >= 0)
            m_preset.setSelectedId(t, juce::sendNotificationSync);
    }
    m_context.send(kCurrentSlotId, (float) m_slot);
}

void InstrumentTypePresetPanel::mouseDown(const juce::MouseEvent&)
{
    m_context.send(kCurrentSlotId, (float) m_slot);
}

void InstrumentTypePresetPanel::mouseDoubleClick(const juce::MouseEvent&)
{
    m_context.send(kCurrentSlotId, (float) m_slot);
}

void InstrumentTypePresetPanel::refresh()
{
    if (!isVisible())
        return;
    const GuiState& gui = m_context.gui;
    const GuiSlotRecord& record = gui.slots[(size_t) m_slot];
    const int type = record.instrumentType;
    std::string soundId = record.soundPresetId;
    const std::string& name = record.instrumentName;
    ModeManager* mode = m_context.mode();
    if (soundId.empty() && mode != nullptr && mode->isRiffMode())
        soundId = gui.riffName;
    const bool current = gui.currentSlot == m_slot;
    if (m_type.m_highlighted != current) {
        m_type.m_highlighted = current;
        m_type.repaint();
    }
    // A list made anew (after a save or an import) lost its choice: show it again.
    const bool relisted = m_relisted;
    if (!relisted && soundId == m_last_sound_id && type == m_listed_type && name == m_last_sound_name)
        return;
    m_mute.setToggleState(record.mute, juce::dontSendNotification);
    if (!relisted && soundId == m_last_sound_id && type != -1 && m_preset.getSelectedId() != 0)
        return;
    m_last_sound_id = soundId;
    m_last_sound_name = name;
    // May call updatePresetList, which sets m_relisted, so the flag is cleared only afterwards;
    // otherwise the next refresh would repeat this work.
    showPresetsOfType(type);
    m_relisted = false;
    // Type -1 shows an empty box, since id 0 selects no item, not even -NONE-.
    m_type.setSelectedId(type >= 0 && type <= 2 ? type + 1 : 0, juce::dontSendNotification);
    for (size_t p = 0; p < m_preset_ids.size(); ++p)
        if (m_preset_ids[p] == soundId && m_preset.indexOfItemId((int) p + 1) >= 0) {
            m_preset.setSelectedId((int) p + 1, juce::dontSendNotification);
            return;
        }
    // The sound is not among the listed items, so its name is shown as plain text.
    if (type != -1)
        m_preset.setText(juce::String::fromUTF8(name.c_str()), juce::dontSendNotification);
}

// --------------------------------------------------------------------- strip

TracksPanel::TracksPanel(const EditorContext& context) : m_context(context)
{
    for (int slot = 0; slot < 4; ++slot) {
        m_rows[(size_t) slot] = std::make_unique<InstrumentTypePresetPanel>(slot, context);
        addAndMakeVisible(*m_rows[(size_t) slot]);
    }
}

void TracksPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Multiplying before dividing spreads the rounding: a height of 103 puts the rows at 0, 25, 51
    // and 77.
    for (int i = 0; i < 4; ++i)
        m_rows[(size_t) i]->setBounds(0, (h * i) / 4, w, h / 4);
}

void TracksPanel::refresh()
{
    if (!isVisible())
        return;
    for (auto& row : m_rows)
        row->refresh();
}

void TracksPanel::reloadPresetList(int slot)
{
    if (slot < 0 || slot > 3)
        return;
    // Rebuilds unconditionally, so a renamed sound shows up even when the type and count are
    // unchanged.
    m_rows[(size_t) slot]->updatePresetList(m_context.gui.slots[(size_t) slot].instrumentType);
}

} // namespace OMVELA
