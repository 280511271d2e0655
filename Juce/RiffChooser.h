#pragma once
// The two lists at the foot of the piano-roll page. RiffStyleChooser lists
// the riff styles (the distinct "type" attributes of the riff presets, in
// byte order) with the number of riffs of each; RiffChooser lists the riffs
// of the chosen style with the instrument of each of their four slots.
//
// Choosing a riff puts it on display, keeping the playback running when a
// riff was playing; pressing the riff already chosen stops it; a
// double-click displays and starts it. A riff row can be dragged (its preset
// id is the description) onto a style row (the riff takes that style), onto
// the on-screen keyboard's riff keys, or out of the window as a MIDI file.
#include <array>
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
    // Reloads the riffs of the listed style and selects the riff on display
    // (without acting on it: a playing riff keeps playing).
    void rebuildList();
    // Follows the riff on display and the riff library (while visible).
    void refresh();

    const std::string& listedStyle() const { return m_style; }
    const std::vector<std::string>& riffIds() const { return m_ids; }
    const std::vector<std::string>& riffNames() const { return m_names; }
    const std::string& chosenId() const { return m_chosen; }

    int getNumRows() override { return (int) m_ids.size(); }
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged(int row) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;
    // The Delete key deletes nothing here: riffs go only through the page's delete button.
    void deleteKeyPressed(int) override {}
    // The chosen riff's id, empty when none.
    juce::var getDragSourceDescription(const juce::SparseSet<int>&) override;

private:
    const EditorContext& m_context;
    std::string m_style;
    bool m_style_set = false;
    std::vector<std::string> m_ids;
    std::vector<std::string> m_names;
    std::string m_displayed_name;
    std::string m_chosen;
    bool m_play = false;
    bool m_quiet = false;
    std::array<juce::Image, 3> m_bullets;
};

class RiffStyleChooser : public juce::ListBox, public juce::ListBoxModel, public juce::DragAndDropTarget {
public:
    RiffStyleChooser(const EditorContext& context, RiffChooser& riffs);
    ~RiffStyleChooser() override;

    // While visible: the style of the riff on display when that riff changed
    // (a style the user chose stays chosen otherwise), the counts anew, then
    // the riff list.
    void refresh();
    // Chooses the style of the riff on display.
    void selectDisplayedRiffStyle();
    // Chooses a style: its row is selected (row 0 when there is no such
    // style) and the riff list shows that row's riffs.
    void setSelectedStyle(const std::string& style);

    const std::string& selectedStyle() const { return m_selected; }
    const std::vector<std::string>& styles() const { return m_styles; }
    const std::vector<int>& counts() const { return m_counts; }
    // The style row under a point of the list, -1 for none.
    int styleRowAt(int x, int y) const;
    int dragOverRow() const { return m_drag_row; }

    int getNumRows() override { return (int) m_styles.size(); }
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged(int row) override;

    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    void itemDragEnter(const SourceDetails&) override;
    void itemDragMove(const SourceDetails&) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails&) override;
    bool shouldDrawDragImageWhenOver() override { return true; }

private:
    void buildStyleList();
    void showDragRow(int row);

    const EditorContext& m_context;
    RiffChooser& m_riffs;
    std::string m_selected;
    std::string m_seen_riff;
    std::vector<std::string> m_styles;
    std::vector<int> m_counts;
    bool m_selecting = false;
    int m_drag_row = -1;
};

// Draws one list row the way both lists do: the pill of a selected row
// (fillWidth wide) and the name from x 18; returns the text colour used.
juce::Colour paintChooserRow(juce::Graphics&, const juce::String& name, int width, int height, bool selected,
                             int fillWidth);

} // namespace OMVELA
