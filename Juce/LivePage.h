#pragma once
// The page under the "Live" tab: the kit chooser, the four slot rows, the
// six preset buttons (new, save, save as, delete, import, export), each of
// which asks whether it acts on the kit, the current slot's sound or the
// harmonisation, the centre's sub-pages and the buttons on the right that
// choose them (instrument settings, spatialisation, MIDI control and the
// three page tabs).
#include <array>
#include <memory>

#include "Juce/EditorContext.h"
#include "Juce/HarmonizationPanel.h"
#include "Juce/InstrumentSettingsButton.h"
#include "Juce/KitPanel.h"
#include "Juce/LiveControlButton.h"
#include "Juce/MainLivePanel.h"
#include "Juce/SpacializationButton.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloPageComp.h"
#include "Juce/SubPageButtons.h"
#include "Juce/TracksPanel.h"

namespace OMVELA {

class LivePage : public StreloPageComp, private juce::Button::Listener {
public:
    enum Menu { kSave, kSaveAs, kNew, kDelete, kImport, kExport, kMenuCount };
    enum Choice { kNone = 0, kKit = 1, kInstrument = 2, kHarmonization = 3 };

    explicit LivePage(const EditorContext& context);
    ~LivePage() override;

    void refresh();
    void resetToFirstPage();
    void updateFromParameter(int id, float value);

    // Opens one preset button's menu (at the mouse); its choice runs the action.
    void showMenu(Menu menu);
    // Runs the action of a menu choice for a slot (what the menu's callback does).
    void runMenuChoice(Menu menu, int choice, int slot);
    bool menuShown(Menu menu) const { return m_menu_shown[(size_t) menu]; }

    // The centre's sub-pages: 0 main, 1 configuration, 2 spatialisation,
    // 3 harmonisation, 4 MIDI control, 5 automation, 6 calibration and
    // 7 master EQ calibration. A click on a button that chooses one: its own
    // sub-page, back to the main page when that is shown; with the Tab key
    // held, configuration and spatialisation choose the calibration pages
    // instead (which the standalone program does not have).
    enum SubPageButton { kConfigurationButton, kSpatialisationButton, kMidiControlButton };
    void subPageButtonClicked(SubPageButton button);
    int shownSubPage() const { return m_shown_page; }
    int subPageCount() const { return m_main.pageCount(); }
    // Whether the Tab key is down, through a seam: hosts often keep keys from
    // plug-in windows. Empty restores the keyboard's own state.
    using KeyDown = std::function<bool()>;
    static void setTabKeySeam(KeyDown isTabDown);

    void paint(juce::Graphics&) override;
    void resized() override;

    KitPanel& kitPanel() { return m_kit; }
    HarmonizationPanel& harmonizationPanel() { return m_harmonization; }
    TracksPanel& tracksPanel() { return m_tracks; }
    LiveControlButton& controlButton() { return m_control; }
    InstrumentSettingsButton& instrumentButton() { return m_instrument; }
    SpacializationButton& spatialisationButton() { return m_spatial; }
    MainLivePanel& mainPanel() { return m_main; }
    // The page tabs "Configuration", "Spacialization" and "MIDI Control".
    StreloButton& tabButton(SubPageButton b) { return *m_tab_buttons[(size_t) b]; }
    StreloButton& presetButton(Menu menu) { return *m_preset_buttons[(size_t) menu]; }
    StreloButton& harmonizationButton() { return m_harmonization_button; }
    StreloButton& aboutButton() { return m_about_button; }

    // The "Harmonization" button: with more than one occupied slot, the
    // harmonisation panel's chooser opens (the current preset ticked); a
    // choice loads it. With a single sound there is nothing to harmonise and
    // nothing opens.
    void showHarmonizationList();
    // The About dialog, also reached by the page's invisible About spot.
    void showAbout();

private:
    void buttonClicked(juce::Button*) override;
    void saveKit(bool saveAs);
    void saveInstrument(bool saveAs, int slot);
    void saveHarmonization(bool saveAs);
    // The harmonisation chooser lists the library anew (after it changed).
    void reloadHarmonizationList();

    const EditorContext& m_context;
    void showToggles(int page);

    KitPanel m_kit;
    HarmonizationPanel m_harmonization;
    TracksPanel m_tracks;
    MainLivePanel m_main;
    InstrumentSettingsButton m_instrument;
    SpacializationButton m_spatial;
    LiveControlButton m_control;
    std::array<std::unique_ptr<StreloButton>, 3> m_tab_buttons;
    StreloButton m_kit_button{"Kit", 43};
    StreloButton m_about_button{"About", 8};
    SubPageButtons m_column{m_instrument, m_spatial, m_control, m_tab_buttons, m_about_button};
    StreloButton m_harmonization_button{"Harmonization", 44};
    std::array<std::unique_ptr<StreloButton>, kMenuCount> m_preset_buttons;
    std::array<bool, kMenuCount> m_menu_shown{};
    int m_shown_page = 0;
    juce::Image m_preset_header;
    juce::Image m_file_header;
};

} // namespace OMVELA
