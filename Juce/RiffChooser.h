#pragma once
// The list of the riffs of one style (the style of the riff on display):
// choosing a row puts that riff on display, keeping the playback running
// when a riff was playing; pressing the riff already chosen stops it; a
// double-click displays and starts it.
#include <string>
#include <vector>

#include "Juce/EditorContext.h"
#include "Juce/StreloListBox.h"

namespace OMVELA {

class RiffChooser : public StreloListBox, public StreloListBoxModel {
public:
    explicit RiffChooser(const EditorContext& context);
    ~RiffChooser() override;

    // Lists the riffs of a style (nothing when it is the style listed).
    void setStyle(const std::string& style);
    // Reloads the riffs of the listed style and selects the riff on display.
    void rebuildList();
    // Follows the riff on display when its style or the number of riffs changed (while visible).
    void refresh();

    const std::vector<std::string>& riffIds() const { return m_ids; }
    const std::string& chosenId() const { return m_chosen; }

    int getNumRows() override { return (int) m_ids.size(); }
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged(int row) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;

private:
    const EditorContext& m_context;
    std::string m_style;
    bool m_style_set = false;
    std::vector<std::string> m_ids;
    std::vector<std::string> m_names;
    std::string m_chosen;
    bool m_play = false;
};

} // namespace OMVELA
