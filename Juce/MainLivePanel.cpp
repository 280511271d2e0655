/*
 * Builds the live page's sub-pages as tabs without a bar and routes refreshes and parameter ids to
 * them. A tab change ends in refresh(), which re-reads the page now visible, while
 * updateFromParameter() picks pages by id range whether or not they are in front. Both do nothing
 * while the panel itself is invisible. Tab index, Page value and position in m_pages are the same
 * number, so the three must stay in step.
 */
#include "Juce/MainLivePanel.h"

#include "Juce/AutomatizationPage.h"
#include "Juce/CalibrationPages.h"
#include "Juce/ControlPage.h"
#include "Juce/HarmonizationPage.h"
#include "Juce/InstrumentPage.h"
#include "Juce/ParametersPage.h"
#include "Juce/SpacialisationPage.h"

#include "Sound/GuiState.h"

namespace OMVELA {

const char* const MainLivePanel::kTabNames[kPageCount] = {
    "Parameters", "Instrument", "Spacialisation", "Harmonization", "Control", "Automation", "Calibration",
    "Master Eq Calibration"};

LiveSubPage::LiveSubPage(const EditorContext& context, const juce::String& name) : m_context(context)
{
    setName(name);
    setInterceptsMouseClicks(false, true); // an empty area lets clicks through to the page
}

MainLivePanel::MainLivePanel(const EditorContext& context)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), m_context(context)
{
    setOutline(0);
    setColour(juce::TabbedComponent::outlineColourId, juce::Colours::transparentWhite);
    setTabBarDepth(0);
    // kCalibration is 6, so the standalone program gets tabs 0 to 5 and the last two m_pages
    // entries stay null.
    const int count = context.standalone ? kCalibration : kPageCount;
    for (int p = 0; p < count; ++p) {
        LiveSubPage* page = nullptr;
        if (p == kControl)
            page = m_control = new ControlPage(context);
        else if (p == kParameters) {
            page = m_parameters = new ParametersPage(context);
            m_parameters->onEditAutomation = [this](int paramIndex) { editAutomation(paramIndex); };
        } else if (p == kInstrument)
            page = m_instrument = new InstrumentPage(context);
        else if (p == kSpatialisation)
            page = m_spatialisation = new SpacialisationPage(context);
        else if (p == kAutomation)
            page = m_automation = new AutomatizationPage(context);
        else if (p == kHarmonization)
            page = new HarmonizationPage(context);
        else if (p == kCalibration)
            page = new CalibrationPage(context);
        else if (p == kMasterEqCalibration)
            page = new MasterEqCalibrationPage(context);
        else
            page = new LiveSubPage(context, kTabNames[p]);
        m_pages[(size_t) p] = page;
        // Passing true hands the page to the tabs, which delete it; m_pages and the typed pointers
        // only borrow it.
        addTab(kTabNames[p], juce::Colour(0x00000000), page, true);
    }
}

void MainLivePanel::editAutomation(int paramIndex)
{
    // Set before the page change, so that a refresh set off by the change already reads the new
    // parameter.
    if (m_automation != nullptr)
        m_automation->setAutomatedParameter(paramIndex);
    m_context.gui.pageIndex = kAutomation;
    m_context.pageChanged();
    if (m_automation != nullptr)
        m_automation->refresh(); // shown already: its chooser and values for the new choice

}

void MainLivePanel::selectPage(int index)
{
    // In the standalone program 6 and 7 fall outside the range and leave the shown page as it is.
    if (index >= 0 && index < getNumTabs())
        getTabbedButtonBar().setCurrentTabIndex(index);
}

void MainLivePanel::currentTabChanged(int, const juce::String&)
{
    refresh();
}

void MainLivePanel::refresh()
{
    if (!isVisible())
        return;
    // Control comes before Harmonization here, as the pages were laid down.
    constexpr Page order[] = {kParameters, kInstrument, kSpatialisation, kControl,
                              kHarmonization, kAutomation, kCalibration, kMasterEqCalibration};
    for (Page p : order)
        if (LiveSubPage* page = m_pages[(size_t) p]; page != nullptr && page->isVisible())
            page->refresh();
}

void MainLivePanel::updateFromParameter(int id, float value)
{
    if (!isVisible())
        return;
    // A page that was not built is skipped, so the calibration ids are dropped in the standalone
    // program.
    const auto to = [&](Page p) {
        if (LiveSubPage* page = m_pages[(size_t) p])
            page->updateFromParameter(id, value);
    };
    // Ids outside all the ranges are ignored: 33 reaches the parameters and spatialisation pages,
    // 36 spatialisation alone, 37 to 40 no page. 522 is left out of the harmonisation range
    // because it belongs to the control page.
    if ((id >= 0 && id <= 31) || (id >= 172 && id <= 207) || (id >= 428 && id <= 499) || id == 685) {
        to(kParameters);
        to(kControl);
    } else if (id >= 32 && id <= 35) {
        to(kParameters);
        to(kSpatialisation);
    } else if (id == 36 || (id >= 41 && id <= 72))
        to(kSpatialisation);
    else if ((id >= 111 && id <= 114) || (id >= 500 && id <= 503))
        to(kParameters);
    else if (id >= 208 && id <= 423)
        to(kAutomation);
    else if ((id >= 504 && id <= 510) || id == 522 || id == 558)
        to(kControl);
    else if ((id >= 512 && id <= 521) || (id >= 523 && id <= 551))
        to(kHarmonization);
    else if (id >= 626 && id <= 647)
        to(kCalibration);
    else if (id >= 650 && id <= 671)
        to(kMasterEqCalibration);
}

} // namespace OMVELA
