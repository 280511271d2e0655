#pragma once
// The Live/Riff tabs: each owns its page; changing the tab switches the
// sound manager's play mode and puts the GUI into the matching state.
#include <functional>
#include <memory>

#include "Juce/EditorContext.h"
#include "Juce/LivePage.h"
#include "Juce/RiffPage.h"

namespace OMVELA {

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
