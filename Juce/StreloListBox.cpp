/*
 * Shows a scrolling list of rows that a model counts, paints and reacts to, using just enough row
 * components to fill the view. updateContent caches the model's row count, the viewport sizes its
 * content from that and lays out the rows, and each row then asks the model for its look. Clicks
 * and keys end in the selection methods, which change the shared selection, redraw the rows and
 * then tell the model. As the count is cached, a change in the model's data shows only after
 * updateContent. The model pointer may be null, which gives an empty list.
 */
#include "Juce/StreloListBox.h"

namespace OMVELA {

// One on-screen row; rows are recycled as the list scrolls.
class StreloListBox::Row : public juce::Component {
public:
    explicit Row(StreloListBox& owner) : m_owner(owner) {}

    // The model gets the present custom component, or null, and answers with the one the row
    // should show. A different answer deletes the old child, so a row holds at most one. The row
    // number can lie past the last item, because updateRows fills the whole window.
    void update(int row, bool selected)
    {
        if (m_row != row || m_selected != selected) {
            repaint();
            m_row = row;
            m_selected = selected;
        }
        if (auto* model = m_owner.m_model) {
            auto* existing = getNumChildComponents() > 0 ? getChildComponent(0) : nullptr;
            auto* custom = model->refreshComponentForRow(row, selected, existing);
            if (custom != existing) {
                deleteAllChildren();
                if (custom != nullptr)
                    addAndMakeVisible(custom);
            }
            if (custom != nullptr)
                custom->setBounds(getLocalBounds());
        }
    }
    int row() const { return m_row; }

    // Recycled rows below the last item keep a number out of range and draw nothing.
    void paint(juce::Graphics& g) override
    {
        if (auto* model = m_owner.m_model)
            if (m_row >= 0 && m_row < m_owner.m_totalItems)
                model->paintListBoxItem(m_row, g, getWidth(), getHeight(), m_selected);
    }
    void resized() override
    {
        if (getNumChildComponents() > 0)
            getChildComponent(0)->setBounds(getLocalBounds());
    }
    // Clearing the flag here lets each press start at most one drag.
    void mouseDown(const juce::MouseEvent& e) override
    {
        m_dragging = false;
        if (isEnabled())
            m_owner.rowClicked(m_row, e);
    }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        if (!m_dragging && e.mouseWasDraggedSinceMouseDown()) {
            m_dragging = true;
            m_owner.rowDragged(e);
        }
    }
    void mouseDoubleClick(const juce::MouseEvent& e) override
    {
        if (isEnabled())
            m_owner.rowDoubleClicked(m_row, e);
    }
    // Custom components are held only as children, and a JUCE component does not delete its
    // children by itself.
    ~Row() override { deleteAllChildren(); }

private:
    StreloListBox& m_owner;
    int m_row = -1;
    bool m_selected = false;
    bool m_dragging = false;
};

class StreloListBox::Viewport : public juce::Viewport {
public:
    // The base class owns the content component. Neither takes keyboard focus, so it stays with
    // the list box, which handles the selection keys.
    explicit Viewport(StreloListBox& owner) : m_owner(owner)
    {
        setViewedComponent(new juce::Component(), true);
        getViewedComponent()->setWantsKeyboardFocus(false);
        setWantsKeyboardFocus(false);
    }
    // m_rows owns the rows while the content component is merely their parent, so they go before
    // the base class deletes it.
    ~Viewport() override { m_rows.clear(); }

    void updateVisibleArea(bool refreshRows)
    {
        auto* content = getViewedComponent();
        const int h = m_owner.m_totalItems * m_owner.m_rowHeight;
        const int newW = juce::jmax(0, getMaximumVisibleWidth());
        content->setSize(newW, h);
        // A shortened list may leave the view beyond its end. With 10 rows of 20 the content is
        // 200 high; a view of 100 at position 150 is moved back to 100. The move comes back here
        // through visibleAreaChanged, and stops there because the position then fits.
        if (h > getMaximumVisibleHeight() && getViewPositionY() + getMaximumVisibleHeight() > h)
            setViewPosition(getViewPositionX(), juce::jmax(0, h - getMaximumVisibleHeight()));
        updateRows(refreshRows);
    }

    // Two spare rows cover the ones cut off at the top and bottom. With rows of 20, a view of 100
    // and position 50, 7 components carry rows 2 to 8; m_firstWhole is 3 and m_lastWhole is 7, the
    // row holding the last visible pixel.
    void updateRows(bool refresh)
    {
        const int rh = m_owner.m_rowHeight;
        const int visibleH = getMaximumVisibleHeight();
        const int needed = 2 + visibleH / rh;
        while (m_rows.size() < needed)
            getViewedComponent()->addAndMakeVisible(m_rows.add(new Row(m_owner)));
        while (m_rows.size() > needed)
            m_rows.removeLast();
        if (m_rows.isEmpty())
            return;
        const int y = getViewPositionY();
        m_firstIndex = y / rh;
        m_firstWhole = (y + rh - 1) / rh;
        m_lastWhole = (y + visibleH - 1) / rh;
        for (int r = m_firstIndex; r < m_firstIndex + needed; ++r) {
            // The remainder keeps a row number on the same component while it stays in the window.
            // With 7 components, scrolling from rows 2 to 8 on to rows 3 to 9 changes only the
            // component of row 2, which becomes row 9.
            auto* row = m_rows[r % m_rows.size()];
            row->setBounds(0, r * rh, getViewedComponent()->getWidth(), rh);
            // Without refresh a row that keeps its number is not updated, so selection changes
            // must pass true.
            if (refresh || row->row() != r)
                row->update(r, m_owner.isRowSelected(r));
        }
    }

    void visibleAreaChanged(const juce::Rectangle<int>&) override
    {
        updateVisibleArea(true);
        if (auto* model = m_owner.m_model)
            model->listWasScrolled();
    }
    // Returning false for these keys hands them to the list box, which moves the selection instead
    // of just scrolling.
    bool keyPressed(const juce::KeyPress& key) override
    {
        for (int code : {juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::pageUpKey,
                         juce::KeyPress::pageDownKey, juce::KeyPress::homeKey, juce::KeyPress::endKey})
            if (key.isKeyCode(code))
                return false;
        return juce::Viewport::keyPressed(key);
    }
    void paint(juce::Graphics& g) override
    {
        if (isOpaque())
            g.fillAll(m_owner.findColour(juce::ListBox::backgroundColourId));
    }
    // Null when no component currently carries the row.
    Row* rowComponent(int row) const
    {
        for (auto* r : m_rows)
            if (r->row() == row)
                return r;
        return nullptr;
    }

    // Written by updateRows; selectStep and the drag snapshot rely on them matching the current
    // scroll position.
    int m_firstIndex = 0, m_firstWhole = 0, m_lastWhole = 0;

private:
    StreloListBox& m_owner;
    juce::OwnedArray<Row> m_rows;
};

// The viewport must exist before colourChanged, which sets its opacity.
StreloListBox::StreloListBox(const juce::String& name, StreloListBoxModel* model)
    : juce::Component(name), m_model(model), m_viewport(std::make_unique<Viewport>(*this))
{
    addAndMakeVisible(m_viewport.get());
    setWantsKeyboardFocus(true);
    colourChanged();
}

// The viewport and its rows refer back to this object, so they are destroyed while its members are
// still alive.
StreloListBox::~StreloListBox()
{
    m_viewport.reset();
}

// Setting the same model again does nothing, even if its data changed. Selected rows that still
// exist under the new model stay selected.
void StreloListBox::setModel(StreloListBoxModel* model)
{
    if (m_model != model) {
        m_model = model;
        repaint();
        updateContent();
    }
}

void StreloListBox::updateContent()
{
    m_updated = true;
    m_totalItems = m_model != nullptr ? m_model->getNumRows() : 0;
    bool changed = false;
    // The selection is sorted, so its last entry is the highest. With rows 2 and 8 selected and
    // the count down to 5, row 8 is dropped and 2 becomes the last selected row; with none left it
    // is -1.
    if (m_selected.size() > 0 && m_selected[m_selected.size() - 1] >= m_totalItems) {
        m_selected.removeRange({m_totalItems, std::numeric_limits<int>::max()});
        m_lastRowSelected = m_selected.size() > 0 ? m_selected[0] : -1;
        changed = true;
    }
    // A hidden list skips the full refresh; visibilityChanged makes up for it.
    m_viewport->updateVisibleArea(isVisible());
    m_viewport->resized();
    if (changed && m_model != nullptr)
        m_model->selectedRowsChanged(m_lastRowSelected);
}

void StreloListBox::selectRow(int row, bool dontScroll, bool deselectOthersFirst)
{
    selectStep(row, dontScroll, deselectOthersFirst, false);
}

// A row out of range only clears the selection, and only when others are to be deselected.
// Selecting a row that is already selected still notifies the model.
void StreloListBox::selectStep(int row, bool dontScroll, bool deselectOthersFirst, bool isMouseClick)
{
    if (!m_multiple)
        deselectOthersFirst = true;
    if (row < 0 || row >= m_totalItems) {
        if (deselectOthersFirst)
            deselectAllRows();
        return;
    }
    // Cleared directly, not through deselectAllRows, so the model hears of one change and not of
    // -1 first.
    if (deselectOthersFirst)
        m_selected.clear();
    m_selected.addRange({row, row + 1});
    const int rh = m_rowHeight;
    bool scrolled = false;
    if (!dontScroll && getWidth() > 0 && getHeight() > 0) {
        auto& vp = *m_viewport;
        const int onScreen = vp.m_lastWhole - vp.m_firstWhole;
        const int before = vp.getViewPositionY();
        if (row < vp.m_firstWhole) {
            vp.setViewPosition(vp.getViewPositionX(), row * rh);
        } else if (row >= vp.m_lastWhole) {
            // A jump of about a page puts the row at the top; a smaller step scrolls just enough
            // to show it at the bottom. With rows of 20, a view of 100 at 0 and 50 items, onScreen
            // is 4: going from row 0 to 5 scrolls to 100, from row 4 to 5 only to 20. Clicks
            // always take the small step.
            if (row >= m_lastRowSelected + onScreen && onScreen < m_totalItems - 1 && !isMouseClick)
                vp.setViewPosition(vp.getViewPositionX(), juce::jlimit(0, juce::jmax(0, m_totalItems - onScreen), row) * rh);
            else
                vp.setViewPosition(vp.getViewPositionX(),
                                   juce::jmax(0, (row + 1) * rh - vp.getMaximumVisibleHeight()));
        }
        scrolled = vp.getViewPositionY() != before;
    }
    // A scroll has already refreshed the rows through visibleAreaChanged.
    if (!scrolled)
        m_viewport->updateRows(true);
    // Set after scrolling, because the page test above needs the previous row.
    m_lastRowSelected = row;
    if (m_model != nullptr)
        m_model->selectedRowsChanged(row);
}

void StreloListBox::deselectAllRows()
{
    if (m_selected.isEmpty())
        return;
    m_selected.clear();
    m_lastRowSelected = -1;
    m_viewport->updateRows(true);
    if (m_model != nullptr)
        m_model->selectedRowsChanged(-1);
}

// Deselecting the last selected row passes that role to the highest one left.
void StreloListBox::flipRow(int row)
{
    if (isRowSelected(row)) {
        m_selected.removeRange({row, row + 1});
        if (row == m_lastRowSelected)
            m_lastRowSelected = m_selected.size() > 0 ? m_selected[m_selected.size() - 1] : -1;
        m_viewport->updateRows(true);
        if (m_model != nullptr)
            m_model->selectedRowsChanged(m_lastRowSelected);
    } else {
        selectStep(row, false, false, true);
    }
}

// Adds to what is selected. The end row is taken out so that selectStep can add it, scroll to it
// and notify once. From row 2 to 5, rows 2 to 5 end up selected and 5 is the start of the next
// range.
void StreloListBox::selectRange(int first, int last)
{
    if (m_multiple && first != last) {
        const int top = juce::jmax(0, m_totalItems - 1);
        first = juce::jlimit(0, top, first);
        last = juce::jlimit(0, top, last);
        m_selected.addRange({juce::jmin(first, last), juce::jmax(first, last) + 1});
        m_selected.removeRange({last, last + 1});
    }
    selectStep(last, false, false, true);
}

void StreloListBox::selectWithModifiers(int row, juce::ModifierKeys mods, bool isPopupClick)
{
    if (m_multiple && mods.isCommandDown())
        flipRow(row);
    else if (m_multiple && mods.isShiftDown() && m_lastRowSelected >= 0)
        selectRange(m_lastRowSelected, row);
    else if (!(isPopupClick && isRowSelected(row)))
        selectStep(row, false, true, true);
}

// The selection changes first, so the model sees the new one when it handles the click.
void StreloListBox::rowClicked(int row, const juce::MouseEvent& e)
{
    selectWithModifiers(row, e.mods, e.mods.isPopupMenu());
    if (m_model != nullptr)
        m_model->listBoxItemClicked(row, e);
}

void StreloListBox::rowDoubleClicked(int row, const juce::MouseEvent& e)
{
    if (m_model != nullptr)
        m_model->listBoxItemDoubleClicked(row, e);
}

// A void or empty description means the model refuses the drag. Without a drag container among the
// parents nothing happens.
void StreloListBox::rowDragged(const juce::MouseEvent&)
{
    if (m_model == nullptr || m_selected.isEmpty())
        return;
    const auto description = m_model->getDragSourceDescription(m_selected);
    if (description.isVoid() || description.toString().isEmpty())
        return;
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this)) {
        auto snapshot = createSnapshotOfSelectedRows();
        snapshot.multiplyAllAlphas(0.6f);
        container->startDragging(description, this, juce::ScaledImage(snapshot), true);
    }
}

// Turns y into a content position. Scrolled by 50 with the viewport at 1, y 31 is 80, which is row
// 4 at a height of 20.
int StreloListBox::getRowContainingPosition(int x, int y) const
{
    if (!juce::isPositiveAndBelow(x, getWidth()))
        return -1;
    const int row = (m_viewport->getViewPositionY() + y - m_viewport->getY()) / m_rowHeight;
    return juce::isPositiveAndBelow(row, m_totalItems) ? row : -1;
}

// The row is not checked against the count or the visible area. Relative gives list box
// coordinates, otherwise those of the scrolled content.
juce::Rectangle<int> StreloListBox::getRowPosition(int row, bool relative) const
{
    juce::Rectangle<int> r(0, row * m_rowHeight, m_viewport->getViewedComponent()->getWidth(), m_rowHeight);
    if (relative)
        r.setY(r.getY() - m_viewport->getViewPositionY() + m_viewport->getY());
    return r;
}

void StreloListBox::setRowHeight(int height)
{
    // At least 1, since the height is a divisor throughout.
    m_rowHeight = juce::jmax(1, height);
    m_viewport->setSingleStepSizes(20, m_rowHeight);
    updateContent();
}

void StreloListBox::setOutlineThickness(int thickness)
{
    m_outline = thickness;
    resized();
}

juce::Viewport& StreloListBox::getViewport() const { return *m_viewport; }
juce::ScrollBar& StreloListBox::getVerticalScrollBar() const { return m_viewport->getVerticalScrollBar(); }

// Selected rows are drawn where they stand in the list, with the rest left transparent. Those
// scrolled out of view are missing.
juce::Image StreloListBox::createSnapshotOfSelectedRows()
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, getWidth()), juce::jmax(1, getHeight()), true);
    juce::Graphics g(image);
    auto& vp = *m_viewport;
    const int needed = 2 + vp.getMaximumVisibleHeight() / m_rowHeight;
    for (int r = vp.m_firstIndex; r < vp.m_firstIndex + needed; ++r) {
        if (!isRowSelected(r))
            continue;
        if (auto* row = vp.rowComponent(r)) {
            const auto pos = getLocalPoint(row, juce::Point<int>());
            const juce::Graphics::ScopedSaveState save(g);
            g.setOrigin(pos);
            if (g.reduceClipRegion(row->getLocalBounds()))
                row->paintEntireComponent(g, false);
        }
    }
    return image;
}

void StreloListBox::paint(juce::Graphics& g)
{
    // Fetches the row count at the first paint if nobody has called updateContent by then.
    if (!m_updated)
        updateContent();
    g.fillAll(findColour(juce::ListBox::backgroundColourId));
}

void StreloListBox::paintOverChildren(juce::Graphics& g)
{
    if (m_outline > 0) {
        g.setColour(findColour(juce::ListBox::outlineColourId));
        g.drawRect(getLocalBounds(), m_outline);
    }
}

void StreloListBox::resized()
{
    m_viewport->setBoundsInset(juce::BorderSize<int>(m_outline));
    m_viewport->setSingleStepSizes(20, m_rowHeight);
    m_viewport->updateVisibleArea(false);
}

// A translucent background needs the parent painted behind it, so both components give up being
// opaque; the viewport then skips its own fill.
void StreloListBox::colourChanged()
{
    const bool opaque = findColour(juce::ListBox::backgroundColourId).isOpaque();
    setOpaque(opaque);
    m_viewport->setOpaque(opaque);
    repaint();
}

void StreloListBox::visibilityChanged()
{
    m_viewport->updateVisibleArea(true);
}

// Moves start from the last selected row. With none, last counts as 0, so Down goes to row 1 and
// Up to row 0. In an empty list the target is out of range and selectStep rejects it.
bool StreloListBox::keyPressed(const juce::KeyPress& key)
{
    const int page = juce::jmax(1, m_viewport->getMaximumVisibleHeight() / m_rowHeight);
    const auto mods = key.getModifiers();
    const bool multi = m_multiple && m_lastRowSelected >= 0 && (mods.isShiftDown() || mods.isCommandDown());
    auto moveTo = [&](int row) {
        if (multi)
            selectRange(m_lastRowSelected, row);
        else
            selectRow(row);
    };
    const int last = juce::jmax(0, m_lastRowSelected);
    if (key.isKeyCode(juce::KeyPress::upKey))
        moveTo(juce::jmax(0, m_lastRowSelected - 1));
    else if (key.isKeyCode(juce::KeyPress::downKey))
        moveTo(juce::jmin(m_totalItems - 1, last + 1));
    else if (key.isKeyCode(juce::KeyPress::pageUpKey))
        moveTo(juce::jmax(0, last - page));
    else if (key.isKeyCode(juce::KeyPress::pageDownKey))
        moveTo(juce::jmin(m_totalItems - 1, last + page));
    else if (key.isKeyCode(juce::KeyPress::homeKey))
        moveTo(0);
    else if (key.isKeyCode(juce::KeyPress::endKey))
        moveTo(m_totalItems - 1);
    else if (key.isKeyCode(juce::KeyPress::returnKey) && isRowSelected(m_lastRowSelected)) {
        if (m_model != nullptr)
            m_model->returnKeyPressed(m_lastRowSelected);
    } else if ((key.isKeyCode(juce::KeyPress::deleteKey) || key.isKeyCode(juce::KeyPress::backspaceKey))
               && isRowSelected(m_lastRowSelected)) {
        if (m_model != nullptr)
            m_model->deleteKeyPressed(m_lastRowSelected);
    } else if (m_multiple && key == juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0)) {
        m_selected.clear();
        m_selected.addRange({0, m_totalItems});
        m_viewport->updateRows(true);
        if (m_model != nullptr)
            m_model->selectedRowsChanged(m_lastRowSelected);
    } else
        return false;
    return true;
}

// Claims key state changes while one of these keys is held, so they are not passed on to the
// parents.
bool StreloListBox::keyStateChanged(bool)
{
    for (int code : {juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::pageUpKey,
                     juce::KeyPress::pageDownKey, juce::KeyPress::homeKey, juce::KeyPress::endKey,
                     juce::KeyPress::returnKey})
        if (juce::KeyPress::isKeyCurrentlyDown(code))
            return true;
    return false;
}

// Hover selection never scrolls, which would move rows under the pointer. A point on no row clears
// the selection.
void StreloListBox::mouseMove(const juce::MouseEvent& e)
{
    if (!m_mouseMoveSelects)
        return;
    const auto p = e.getEventRelativeTo(this).getPosition();
    selectStep(getRowContainingPosition(p.x, p.y), true, true, false);
}

void StreloListBox::mouseExit(const juce::MouseEvent& e)
{
    mouseMove(e);
}

void StreloListBox::mouseUp(const juce::MouseEvent& e)
{
    // Clicks that arrive from child components are not background clicks.
    if (e.eventComponent == this && e.mouseWasClicked() && m_model != nullptr)
        m_model->backgroundClicked();
}

void StreloListBox::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    m_viewport->mouseWheelMove(e.getEventRelativeTo(m_viewport.get()), wheel);
}

} // namespace OMVELA
