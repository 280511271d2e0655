#include "Juce/LiveRiffTabbedComponent.h"

#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

RiffPage::RiffPage(const EditorContext& context)
    : m_context(context), m_kit(context), m_tracks(context), m_riffs(context)
{
    addAndMakeVisible(m_kit);
    addAndMakeVisible(m_tracks);
    m_play.setClickingTogglesState(true);
    m_play.setTooltip("Play Riff");
    m_play.addListener(this);
    addAndMakeVisible(m_play);
    m_riffs.setColour(juce::ListBox::backgroundColourId, juce::Colour(0x00ffffff));
    addAndMakeVisible(m_riffs);
}

RiffPage::~RiffPage()
{
    m_play.removeListener(this);
}

void RiffPage::resized()
{
    m_kit.setBounds(2, 24, 175, 30);
    m_tracks.setBounds(2, 66, 175, 176);
    // Where the riff editor's first page puts them (its origin at 174, 0).
    const auto frame = m_play.frameSize();
    m_play.setBounds(174 + 14, 120, frame.isEmpty() ? 46 : frame.getWidth(),
                     frame.isEmpty() ? 17 : (int) (frame.getHeight() * 2 * 0.33));
    m_riffs.setBounds(174 + 232, 232, 300, 167);
    refresh();
}

void RiffPage::refresh()
{
    if (!isVisible())
        return;
    m_kit.refresh();
    m_tracks.refresh();
    m_riffs.refresh();
}

void RiffPage::updateFromParameter(int id, float value)
{
    if (!isVisible())
        return;
    if (id == 692) // NaN counts as on
        m_play.setToggleState(!(value == 0.0f), juce::dontSendNotification);
}

void RiffPage::buttonClicked(juce::Button* b)
{
    if (b == &m_play)
        m_context.send(692, m_play.getToggleState() ? 1.0f : 0.0f);
}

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
    if (m_live == nullptr || m_riff == nullptr || m_closing || newIndex < 0 || newIndex > 1)
        return;
    m_context.sound.switchPlayMode(newIndex + 1000);
    m_live->resetToFirstPage();
    m_context.gui.pageIndex = 0;
    if (onModeChanged)
        onModeChanged(newIndex);
}

} // namespace OMVELA
