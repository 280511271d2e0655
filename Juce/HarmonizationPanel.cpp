/*
 * Keeps the preset chooser and its EDIT key in step with the GUI mirror. refresh compares the
 * mirror's preset id and name with the pair remembered here, and only a difference refetches the
 * ids and updates the text. A choice by the user loads the preset through the live manager; a
 * later refresh then picks up the new id from the mirror.
 */
#include "Juce/HarmonizationPanel.h"

#include "Juce/StreloDialogs.h"
#include "Sound/GuiState.h"
#include "Sound/MessageReporter.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

HarmonizationPanel::HarmonizationPanel(const EditorContext& context) : m_context(context)
{
    m_combo.setTooltip("Select Harmonization Preset");
    m_combo.addListener(this);
    addAndMakeVisible(m_combo);
    m_edit.setTooltip("Edit Harmonization Preset");
    m_edit.addListener(this);
    addAndMakeVisible(m_edit);
    reloadPresetIds();
}

HarmonizationPanel::~HarmonizationPanel()
{
    m_combo.removeListener(this);
    m_edit.removeListener(this);
}

void HarmonizationPanel::resized()
{
    m_combo.setBounds(0, 30, 167, 17);
    // The key lies over the right end of the chooser.
    m_edit.setBounds(134, 33, 30, 11);
    // Measured from the key's bounds, so it must follow setBounds: 167 - 134 = 33 pixels.
    m_combo.m_text_right_inset = 167 - m_edit.getX();
}

void HarmonizationPanel::reloadPresetIds()
{
    m_ids = m_context.sound.liveMode().getHarmonizationPresetIds();
    // Items are rebuilt only when the number of ids changes; a rename keeps the number and needs
    // updatePresetList itself.
    if (m_ids.size() != m_count)
        updatePresetList();
}

void HarmonizationPanel::updatePresetList()
{
    LiveManager& live = m_context.sound.liveMode();
    m_count = m_ids.size();
    m_combo.clear(juce::dontSendNotification);
    for (size_t k = 0; k < m_ids.size(); ++k) {
        const std::string name = live.getHarmonizationPresetName(m_ids[k]);
        m_combo.addItem(name.empty() ? juce::String("no name") : textFromUtf8(name), (int) k + 1);
    }
    // Clearing the list dropped the selection, so it is set again.
    showShown();
}

void HarmonizationPanel::showShown()
{
    if (m_shown_id.empty()) {
        m_combo.setText(" Solo Mode", juce::dontSendNotification);
        return;
    }
    // The current preset by its id; the harmonisation's name as text when
    // no listed preset is it. Silently: showing never loads.
    for (size_t k = 0; k < m_ids.size(); ++k)
        if (m_ids[k] == m_shown_id) {
            m_combo.setSelectedId((int) k + 1, juce::dontSendNotification);
            return;
        }
    m_combo.setText(textFromUtf8(m_shown_name), juce::dontSendNotification);
}

void HarmonizationPanel::refresh()
{
    if (!isVisible())
        return;
    const GuiState& gui = m_context.gui;
    // The key is lit exactly while the harmonisation page is shown.
    m_edit.setToggleState(gui.pageIndex == kHarmonizationPage, juce::dontSendNotification);
    if (gui.occupiedSlots <= 1) {
        // The cleared id makes this branch run once per change to solo. Any non-empty id in the
        // mirror then differs from it and enables the controls again.
        if (!m_shown_id.empty()) {
            m_shown_id.clear();
            m_shown_name.clear();
            showShown();
            m_combo.setEnabled(false);
            m_edit.setEnabled(false);
        }
        return;
    }
    if (gui.currentHarmonizationPresetId == m_shown_id && gui.harmonizationName == m_shown_name)
        return;
    m_shown_id = gui.currentHarmonizationPresetId;
    m_shown_name = gui.harmonizationName;
    m_combo.setEnabled(true);
    m_edit.setEnabled(true);
    reloadPresetIds();
    // reloadPresetIds shows the preset only if it rebuilt the list; this covers an unchanged
    // count.
    showShown();
}

void HarmonizationPanel::comboBoxChanged(juce::ComboBox*)
{
    const int k = m_combo.getSelectedId();
    // Text that matches no item gives id 0, which must not index m_ids.
    if (k < 1 || (size_t) k > m_ids.size())
        return;
    try {
        m_context.sound.liveMode().loadHarmonizationPreset(m_ids[(size_t) k - 1]);
    } catch (const ChunkException& e) {
        reportMessage("Error", std::string("The harmonisation preset could not be read: ") + e.getMessage());
    }
    // The shown id stays: the next refresh finds the kit's preset and shows it.
    m_shown_name = m_combo.getText().toStdString();
}

void HarmonizationPanel::buttonClicked(juce::Button*)
{
    GuiState& gui = m_context.gui;
    // From page 1 the key leads to page 3, from page 3 back to 0. pageIndex is set before
    // pageChanged is called.
    const bool open = gui.pageIndex != kHarmonizationPage;
    gui.pageIndex = open ? kHarmonizationPage : 0;
    m_edit.setToggleState(open, juce::dontSendNotification);
    m_context.pageChanged();
}

} // namespace OMVELA
