#include "Juce/RiffChooser.h"

#include "Sound/GuiListener.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

RiffChooser::RiffChooser(const EditorContext& context) : StreloListBox("riffs"), m_context(context)
{
    setModel(this);
    setRowHeight(16);
}

RiffChooser::~RiffChooser()
{
    setModel(nullptr);
}

void RiffChooser::setStyle(const std::string& style)
{
    if (m_style_set && style == m_style)
        return;
    m_style = style;
    m_style_set = true;
    rebuildList();
}

void RiffChooser::rebuildList()
{
    RiffManager& riffs = m_context.sound.riffMode();
    m_ids = riffs.getRiffsOfStyle(m_style);
    m_names.clear();
    for (const auto& id : m_ids)
        m_names.push_back(riffs.getRiffPresetName(id));
    m_chosen = riffs.getDisplayedRiffId();
    // Selecting the riff on display must not act on it: the model is detached meanwhile.
    setModel(nullptr);
    updateContent();
    deselectAllRows();
    for (size_t i = 0; i < m_ids.size(); ++i)
        if (m_ids[i] == m_chosen)
            selectRow((int) i);
    setModel(this);
    repaint();
}

void RiffChooser::refresh()
{
    if (!isVisible())
        return;
    RiffManager& riffs = m_context.sound.riffMode();
    const std::string style = riffs.getDisplayedRiffStyle();
    if (m_style_set && style == m_style && riffs.getRiffsOfStyle(m_style).size() == m_ids.size()
        && m_chosen == riffs.getDisplayedRiffId())
        return;
    m_style = style;
    m_style_set = true;
    rebuildList();
}

void RiffChooser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) m_names.size())
        return;
    if (selected) {
        g.setColour(juce::Colour(0xffe1fa61));
        g.fillRect(0, 0, width, height);
    }
    g.setColour(selected ? juce::Colours::black : juce::Colour(0xffdadada));
    g.setFont((float) height * 0.75f);
    g.drawText(juce::String::fromUTF8(m_names[(size_t) row].c_str()), 4, 0, width - 8, height,
               juce::Justification::centredLeft, true);
}

void RiffChooser::selectedRowsChanged(int row)
{
    if (row < 0 || row >= (int) m_ids.size())
        return;
    RiffManager& riffs = m_context.sound.riffMode();
    const bool wasPlaying = riffs.isRiffPlaying();
    riffs.stopRiff();
    if (m_ids[(size_t) row] == m_chosen)
        return; // the riff chosen again stays stopped
    m_chosen = m_ids[(size_t) row];
    if (GuiListener* listener = m_context.sound.listener())
        listener->stateReloaded();
    riffs.displayRiff(m_chosen, m_play);
    m_context.send(685, 0.0f);
    if (wasPlaying || m_play)
        riffs.playRiff();
    m_play = false;
}

void RiffChooser::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    m_play = true;
    m_chosen.clear();
    selectedRowsChanged(row);
}

} // namespace OMVELA
