#pragma once
// The Live/Riff tabs: each owns its page; changing the tab switches the
// sound manager's play mode and puts the GUI into the matching state.
#include <functional>
#include <memory>

#include "Juce/EditorContext.h"
#include "Juce/KitPanel.h"
#include "Juce/LivePage.h"
#include "Juce/RiffChooser.h"
#include "Juce/TracksPanel.h"

namespace OMVELA {

// The page under the "Riff" tab: the kit chooser, the slot rows, the riff's
// play button and the list of riffs of the displayed riff's style (the riff
// editing pages come with the riff editor).
class RiffPage : public StreloPageComp, private juce::Button::Listener {
public:
    explicit RiffPage(const EditorContext& context);
    ~RiffPage() override;

    void refresh();
    void updateFromParameter(int id, float value);
    void resized() override;

    KitPanel& kitPanel() { return m_kit; }
    TracksPanel& tracksPanel() { return m_tracks; }
    // The ">" button: on starts the riff, off stops it.
    StreloButton& playButton() { return m_play; }
    RiffChooser& riffList() { return m_riffs; }

private:
    void buttonClicked(juce::Button*) override;

    const EditorContext& m_context;
    KitPanel m_kit;
    TracksPanel m_tracks;
    StreloButton m_play{">", 47};
    RiffChooser m_riffs;
};

class LiveRiffTabbedComponent : public juce::TabbedComponent {
public:
    explicit LiveRiffTabbedComponent(const EditorContext& context);
    ~LiveRiffTabbedComponent() override;

    void currentTabChanged(int newIndex, const juce::String& name) override;

    // Called after a tab change switched the play mode (the editor updates
    // its keyboard and background).
    std::function<void(int tab)> onModeChanged;

    LivePage& livePage() { return *m_live; }
    RiffPage& riffPage() { return *m_riff; }

private:
    const EditorContext& m_context;
    std::unique_ptr<LivePage> m_live;
    std::unique_ptr<RiffPage> m_riff;
    bool m_closing = false;
};

} // namespace OMVELA
