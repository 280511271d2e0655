#pragma once
// The centre of the riff page: its four sub-pages (the piano roll, the
// instrument settings, the spatialisation settings and the riff MIDI set-up)
// as tabs without a tab bar; the riff page's buttons choose the one shown.
// It hands refreshes to the page shown and passes on the ids that concern
// the pages.
#include <array>

#include "Juce/EditorContext.h"
#include "Juce/MainLivePanel.h"

namespace OMVELA {

class PianoRollPage;
class InstrumentPage;
class SpacialisationPage;
class ControlRiffPage;

class MainRiffPanel : public juce::TabbedComponent, public juce::Button::Listener {
public:
    enum Page { kPianoRoll, kInstrument, kSpatialisation, kControl, kPageCount };
    static const char* const kTabNames[kPageCount];

    explicit MainRiffPanel(const EditorContext& context);
    ~MainRiffPanel() override;

    void selectPage(int index);
    // Re-reads the page shown (nothing while hidden).
    void refresh();
    // Ids 32..35 and 41..72 to the spatialisation page, 692 and 693 to the
    // piano roll page, 717 to the MIDI set-up page's split (while it shows);
    // nothing while hidden.
    void updateFromParameter(int id, float value);

    PianoRollPage& pianoRollPage() { return *m_piano_roll; }
    InstrumentPage& instrumentPage() { return *m_instrument; }
    SpacialisationPage& spatialisationPage() { return *m_spatialisation; }
    ControlRiffPage& controlPage() { return *m_control; }
    LiveSubPage& page(Page p) { return *m_pages[(size_t) p]; }

    void buttonClicked(juce::Button*) override { repaint(); }
    void currentTabChanged(int newIndex, const juce::String& name) override;

private:
    const EditorContext& m_context;
    std::array<LiveSubPage*, kPageCount> m_pages{};
    PianoRollPage* m_piano_roll = nullptr;
    InstrumentPage* m_instrument = nullptr;
    SpacialisationPage* m_spatialisation = nullptr;
    ControlRiffPage* m_control = nullptr;
};

} // namespace OMVELA
