#pragma once
// The GUI's scrolling list of rows on a juce::Viewport, drawn and filled by a
// StreloListBoxModel. Unlike JUCE's list box, a click on a row always
// selects it again and reports the click, and selecting the selected row
// repeats the whole selection step, notification included.
#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

class StreloListBoxModel {
public:
    virtual ~StreloListBoxModel() = default;
    virtual int getNumRows() = 0;
    virtual void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool rowIsSelected) = 0;
    virtual juce::Component* refreshComponentForRow(int, bool, juce::Component*) { return nullptr; }
    virtual void listBoxItemClicked(int, const juce::MouseEvent&) {}
    virtual void listBoxItemDoubleClicked(int, const juce::MouseEvent&) {}
    virtual void backgroundClicked() {}
    virtual void selectedRowsChanged(int /*lastRowSelected*/) {}
    virtual void deleteKeyPressed(int) {}
    virtual void returnKeyPressed(int) {}
    virtual void listWasScrolled() {}
    virtual juce::var getDragSourceDescription(const juce::SparseSet<int>&) { return {}; }
};

class StreloListBox : public juce::Component, public juce::SettableTooltipClient {
public:
    explicit StreloListBox(const juce::String& name = {}, StreloListBoxModel* model = nullptr);
    ~StreloListBox() override;

    void setModel(StreloListBoxModel* model);
    StreloListBoxModel* getModel() const { return m_model; }
    // Re-reads the row count; a selection past the end is dropped and reported.
    void updateContent();

    void selectRow(int row, bool dontScroll = false, bool deselectOthersFirst = true);
    void deselectAllRows();
    void setMultipleSelectionEnabled(bool on) { m_multiple = on; }
    void setMouseMoveSelectsRows(bool on) { m_mouseMoveSelects = on; }
    bool isRowSelected(int row) const { return m_selected.contains(row); }
    int getNumSelectedRows() const { return m_selected.size(); }
    int getLastRowSelected() const { return m_lastRowSelected; }
    juce::SparseSet<int> getSelectedRows() const { return m_selected; }

    void setRowHeight(int height);
    int getRowHeight() const { return m_rowHeight; }
    int getNumRows() const { return m_totalItems; }
    int getRowContainingPosition(int x, int y) const;
    juce::Rectangle<int> getRowPosition(int row, bool relativeToComponentTopLeft) const;
    void setOutlineThickness(int thickness);
    juce::Viewport& getViewport() const;
    juce::ScrollBar& getVerticalScrollBar() const;
    // The selected rows on screen painted into a transparent image of the box's size.
    juce::Image createSnapshotOfSelectedRows();

    // Called by the rows.
    void rowClicked(int row, const juce::MouseEvent&);
    void rowDoubleClicked(int row, const juce::MouseEvent&);
    void rowDragged(const juce::MouseEvent&);

    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;
    void colourChanged() override;
    void visibilityChanged() override;
    bool keyPressed(const juce::KeyPress&) override;
    bool keyStateChanged(bool isKeyDown) override;
    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    class Viewport;
    class Row;
    friend class Viewport;
    void selectStep(int row, bool dontScroll, bool deselectOthersFirst, bool isMouseClick);
    void selectWithModifiers(int row, juce::ModifierKeys mods, bool isPopupClick);
    void selectRange(int first, int last);
    void flipRow(int row);

    StreloListBoxModel* m_model = nullptr;
    std::unique_ptr<Viewport> m_viewport;
    int m_totalItems = 0;
    int m_rowHeight = 22;
    int m_outline = 0;
    int m_lastRowSelected = -1;
    bool m_multiple = false;
    bool m_mouseMoveSelects = false;
    bool m_updated = false;
    juce::SparseSet<int> m_selected;
};

} // namespace OMVELA
