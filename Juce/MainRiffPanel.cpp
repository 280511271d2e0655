/*
 * Keeps the riff page's four sub-pages alive behind a hidden tab bar and decides which of them
 * hears about a change. A tab change refreshes the page that becomes visible, whereas a parameter
 * id goes to one page chosen by its range. Ids that arrive while the panel is not shown are
 * dropped, not stored.
 */
#include "Juce/MainRiffPanel.h"

#include "Juce/ControlRiffPage.h"
#include "Juce/InstrumentPage.h"
#include "Juce/PianoRollPage.h"
#include "Juce/SpacialisationPage.h"

namespace OMVELA {

const char* const MainRiffPanel::kTabNames[kPageCount] = {"Pianoroll", "Instrument", "Spacialisation", "Control"};

MainRiffPanel::MainRiffPanel(const EditorContext& context)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), m_context(context)
{
    setOutline(0);
    setColour(juce::TabbedComponent::outlineColourId, juce::Colours::transparentWhite);
    setTabBarDepth(0);
    // All four pages exist before the first addTab, because adding it already reports a tab change
    // and so calls refresh().
    m_pages[kPianoRoll] = m_piano_roll = new PianoRollPage(context);
    m_pages[kInstrument] = m_instrument = new InstrumentPage(context);
    m_pages[kSpatialisation] = m_spatialisation = new SpacialisationPage(context);
    m_pages[kControl] = m_control = new ControlRiffPage(context);
    // The tabs own the pages from here on and delete them.
    for (int p = 0; p < kPageCount; ++p)
        addTab(kTabNames[p], juce::Colours::transparentBlack, m_pages[(size_t) p], true);
}

MainRiffPanel::~MainRiffPanel() = default;

void MainRiffPanel::selectPage(int index)
{
    if (index >= 0 && index < getNumTabs())
        getTabbedButtonBar().setCurrentTabIndex(index);
}

void MainRiffPanel::currentTabChanged(int, const juce::String&)
{
    refresh(); // a page shown again catches up with what changed while it was hidden
}

void MainRiffPanel::refresh()
{
    if (!isShownWithParents(*this))
        return;
    for (LiveSubPage* page : m_pages)
        if (page != nullptr && page->isVisible())
            page->refresh();
}

void MainRiffPanel::updateFromParameter(int id, float value)
{
    if (!isShownWithParents(*this))
        return;
    // 33 goes to the spatialisation page, while 36 to 40 match nothing here. Unlike 717, the other
    // ids are delivered even when their page is behind another tab.
    if ((id >= 32 && id <= 35) || (id >= 41 && id <= 72))
        m_spatialisation->updateFromParameter(id, value);
    else if (id == 692 || id == 693)
        m_piano_roll->updateFromParameter(id, value);
    else if (id == 717 && isShownWithParents(*m_control))
        m_control->splitSlider().refresh();
}

} // namespace OMVELA
