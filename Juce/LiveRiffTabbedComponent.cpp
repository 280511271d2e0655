/*
 * Hosts the live and riff pages as two tabs and turns each accepted tab change into a play mode
 * switch, a reset of both pages and a call to onModeChanged.
 */
#include "Juce/LiveRiffTabbedComponent.h"

#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

LiveRiffTabbedComponent::LiveRiffTabbedComponent(const EditorContext& context)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), m_context(context)
{
    setOutline(0);
    setColour(juce::TabbedComponent::outlineColourId, juce::Colours::white);
    const juce::Colour clear = juce::Colour::fromRGBA(0, 200, 0, 0);
    m_live = std::make_unique<LivePage>(context);
    addTab("Live", clear, m_live.get(), false);
    m_riff = std::make_unique<RiffPage>(context);
    addTab("Riff", clear, m_riff.get(), false);
}

LiveRiffTabbedComponent::~LiveRiffTabbedComponent()
{
    // Taking the tabs down reports a change to no tab; it must not switch the play mode.
    m_closing = true;
    clearTabs();
}

void LiveRiffTabbedComponent::currentTabChanged(int newIndex, const juce::String&)
{
    // Adding the first tab already reports a change, while m_riff is still null, so building the
    // tabs does not switch the play mode.
    if (m_live == nullptr || m_riff == nullptr || m_closing || newIndex < 0 || newIndex > 1)
        return;
    // Tab 0 gives mode 1000, tab 1 gives 1001.
    m_context.sound.switchPlayMode(newIndex + 1000);
    m_live->resetToFirstPage();
    m_riff->resetToFirstPage();
    m_context.gui.pageIndex = 0;
    if (onModeChanged)
        onModeChanged(newIndex);
}

} // namespace OMVELA
