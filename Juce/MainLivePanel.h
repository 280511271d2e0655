#pragma once
// The centre of the live page: one page per sub-page (instrument parameters,
// instrument settings, spatialisation, harmonisation, MIDI control,
// automation and, outside the standalone program, the two calibration
// pages). It shows no tab bar; the live page's buttons choose the page. It
// keeps every page alive, shows the chosen one, and hands refreshes and
// changed ids down to the page that shows them. The settings pages fill
// their areas as they come; until then a page is an empty area of the page
// background.
#include <array>

#include "Juce/EditorContext.h"
#include "Juce/StreloPageComp.h"

namespace OMVELA {

// One sub-page of the live page's centre.
class LiveSubPage : public StreloPageComp {
public:
    LiveSubPage(const EditorContext& context, const juce::String& name);

    virtual void refresh() {}
    virtual void updateFromParameter(int, float) {}

protected:
    const EditorContext& m_context;
};

class ControlPage; // Juce/ControlPage.h

class ParametersPage;
class InstrumentPage;
class SpacialisationPage;
class AutomatizationPage;

class MainLivePanel : public juce::TabbedComponent {
public:
    enum Page {
        kParameters,
        kInstrument,
        kSpatialisation,
        kHarmonization,
        kControl,
        kAutomation,
        kCalibration,
        kMasterEqCalibration,
        kPageCount
    };
    static const char* const kTabNames[kPageCount];

    explicit MainLivePanel(const EditorContext& context);

    // Number of sub-pages: eight, six in the standalone program.
    int pageCount() const { return getNumTabs(); }
    void selectPage(int index);
    // Re-reads the shown page (nothing while hidden).
    void refresh();
    // Passes one changed id to the pages that show it (nothing while hidden).
    void updateFromParameter(int id, float value);

    LiveSubPage& page(Page p) { return *m_pages[(size_t) p]; }
    ControlPage& controlPage() { return *m_control; }
    ParametersPage& parametersPage() { return *m_parameters; }
    InstrumentPage& instrumentPage() { return *m_instrument; }
    SpacialisationPage& spatialisationPage() { return *m_spatialisation; }
    AutomatizationPage& automationPage() { return *m_automation; }
    // Opens the automation page on parameter 4k + slot (the parameter cards' "A").
    void editAutomation(int paramIndex);

    void currentTabChanged(int newIndex, const juce::String& name) override;

private:
    const EditorContext& m_context;
    std::array<LiveSubPage*, kPageCount> m_pages{};
    ControlPage* m_control = nullptr;
    ParametersPage* m_parameters = nullptr;
    InstrumentPage* m_instrument = nullptr;
    SpacialisationPage* m_spatialisation = nullptr;
    AutomatizationPage* m_automation = nullptr;
};

} // namespace OMVELA
