#pragma once
// The page under the "Riff" tab: the kit chooser, the four slot rows, the
// riff's tempo, loop length and key, six file buttons (new, save, save as,
// delete, import and export a riff as a MIDI file), the buttons on the
// right that choose the sub-page (instrument settings, spatialisation, riff
// MIDI set-up and their three tabs), the About spot and the centre panel
// holding the sub-pages.
//
// The page changes the sound side only by parameters (tempo 687, loop
// length 686, key 688) and the riff mode's operations; what it shows comes
// from the mirror.
#include <array>
#include <memory>

#include "Juce/EditorContext.h"
#include "Juce/InstrumentSettingsButton.h"
#include "Juce/KitPanel.h"
#include "Juce/MainRiffPanel.h"
#include "Juce/PianoRollPage.h"
#include "Juce/RiffControlButton.h"
#include "Juce/SpacializationButton.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloPageComp.h"
#include "Juce/SubPageButtons.h"
#include "Juce/StreloSliders.h"
#include "Juce/TracksPanel.h"

namespace OMVELA {


class RiffPage : public StreloPageComp, private juce::Button::Listener, private juce::Slider::Listener {
public:
    enum FileButton { kNew, kSave, kSaveAs, kDelete, kImport, kExport, kFileButtonCount };
    enum SubPageButton { kConfigurationButton, kSpatialisationButton, kMidiControlButton };

    explicit RiffPage(const EditorContext& context);
    ~RiffPage() override;

    void refresh();
    void updateFromParameter(int id, float value);
    // Back on the piano roll (a change between the Live and Riff tabs).
    void resetToFirstPage();

    // Sub-page n (1 instrument, 2 spatialisation, 3 MIDI set-up); the page
    // shown already takes the piano roll back.
    void switchToPage(int n);
    int shownSubPage() const { return m_shown_page; }

    // ---- actions ----
    void showKeyMenu();
    void saveRiff(bool saveAs);
    void newRiff();
    void deleteRiff();
    void importMidiFile();
    void exportMidiFile();
    void showAbout();

    // The key's name of a key value 1..36 ("C" .. "BM"); "-" outside.
    static juce::String keyName(int key);

    void paint(juce::Graphics&) override;
    void resized() override;

    // ---- parts ----
    KitPanel& kitPanel() { return m_kit; }
    TracksPanel& tracksPanel() { return m_tracks; }
    MainRiffPanel& mainPanel() { return m_main; }
    PianoRollPage& pianoRollPage();
    InstrumentSettingsButton& instrumentButton() { return m_instrument; }
    SpacializationButton& spatialisationButton() { return m_spatial; }
    RiffControlButton& controlButton() { return m_control; }
    StreloButton& fileButton(FileButton b) { return *m_file_buttons[(size_t) b]; }
    StreloButton& tabButton(SubPageButton b) { return *m_tab_buttons[(size_t) b]; }
    StreloButton& kitButton() { return m_kit_button; }
    StreloButton& aboutButton() { return m_about; }
    StreloButton& keyButton() { return m_key; }
    StreloIncDecSlider& tempoSlider() { return m_tempo; }
    StreloIncDecSlider& lengthSlider() { return m_length; }
    juce::Label& tempoLabel() { return m_tempo_label; }
    juce::Label& lengthLabel() { return m_length_label; }
    juce::Label& keyLabel() { return m_key_label; }
    // The riff's play button and the riff list (on the piano roll page).
    StreloButton& playButton();
    RiffChooser& riffList();

private:
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void showToggles(int page);
    // Lists of presets read anew after a riff, kit or sound was saved.
    void reloadLists();

    const EditorContext& m_context;
    TracksPanel m_tracks;
    KitPanel m_kit;
    InstrumentSettingsButton m_instrument;
    SpacializationButton m_spatial;
    RiffControlButton m_control;
    StreloButton m_kit_button{"Kit", 43};
    std::array<std::unique_ptr<StreloButton>, 3> m_tab_buttons;
    MainRiffPanel m_main;
    juce::Label m_tempo_label{"TEMPO", "TEMPO"};
    juce::Label m_length_label{"LENGTH", "LENGTH"};
    juce::Label m_key_label{"TUNE", "TUNE"};
    StreloIncDecSlider m_tempo{"TEMPO"};
    StreloIncDecSlider m_length{"LENGTH"};
    StreloButton m_key{"C", 54};
    std::array<std::unique_ptr<StreloButton>, kFileButtonCount> m_file_buttons;
    juce::Image m_kit_header;
    juce::Image m_preset_header;
    juce::Image m_file_header;
    StreloButton m_about{"About", 8};
    SubPageButtons m_column{m_instrument, m_spatial, m_control, m_tab_buttons, m_about};
    int m_shown_page = 0;
};

} // namespace OMVELA
