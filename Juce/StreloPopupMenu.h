#pragma once
// The GUI's popup menu, on juce::PopupMenu: items, separators that appear
// only between items, sub-menus active only when they hold an item, custom
// rows, all drawn with the default (shared) look-and-feel. Menus open
// asynchronously; the result (the chosen item id, 0 for none) reaches a
// callback, never the caller's stack.
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

// Base of menu rows that draw themselves (the kit rows of the kit chooser).
class StreloPopupMenuCustomComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit StreloPopupMenuCustomComponent(bool triggeredAutomatically)
        : juce::PopupMenu::CustomComponent(triggeredAutomatically)
    {
    }
    // True while the menu highlights the row.
    bool isHighlighted() const { return isItemHighlighted(); }
};

class StreloPopupMenu {
public:
    using Callback = std::function<void(int result)>;

    StreloPopupMenu() = default;

    void addItem(int itemId, const juce::String& text, bool active = true, bool ticked = false,
                 const juce::Image& icon = {});
    void addCustomItem(int itemId, std::unique_ptr<StreloPopupMenuCustomComponent> component);
    void addSubMenu(const juce::String& name, const StreloPopupMenu& subMenu);
    // A separator appears before the next item, and only when an item precedes it.
    void addSeparator() { m_separatorPending = true; }
    // Items that are not separators.
    int getNumItems() const { return m_menu.getNumItems(); }
    bool isEmpty() const { return m_menu.getNumItems() == 0 && !m_hasRecords; }

    // Shows the menu at the mouse (all columns, item heights from the look-and-feel).
    void show(Callback callback);
    // Shows the menu at a component (aligned to and attached to it), or at
    // the mouse without one. A maximum number of columns of 0 or less means 7.
    void showAt(juce::Component* component, int itemIdThatMustBeVisible, int minimumWidth, int maximumColumns,
                int standardItemHeight, Callback callback);

    const juce::PopupMenu& juceMenu() const { return m_menu; }

    // Tests answer menus here instead of opening a window: while a responder
    // is set, every menu asks it for the result, which reaches the callback
    // asynchronously as a real choice would.
    using Responder = std::function<int(const StreloPopupMenu&)>;
    static void setTestResponder(Responder responder);

private:
    void addSeparatorIfPending();
    void present(juce::PopupMenu::Options options, Callback callback);

    juce::PopupMenu m_menu;
    bool m_separatorPending = false;
    bool m_hasRecords = false;
};

// A still picture of a menu as its window draws it: the background and each
// top-level item through the look-and-feel, custom rows as children. With a
// sub-menu index it also shows that sub-menu beside the highlighted item.
// Used to draw menus without a display (gallery, tests).
class StreloMenuPreview : public juce::Component {
public:
    StreloMenuPreview(const juce::PopupMenu& menu, int highlightedIndex, int minimumWidth = 0,
                      int standardItemHeight = 0);
    void paint(juce::Graphics&) override;
    // Bounds of top-level item i inside the preview.
    juce::Rectangle<int> itemBounds(int i) const { return m_items[(size_t) i].bounds; }
    int numItems() const { return (int) m_items.size(); }

private:
    struct Row {
        const juce::PopupMenu::Item* item;
        juce::Rectangle<int> bounds;
    };
    const juce::PopupMenu m_menu;
    std::vector<Row> m_items;
    int m_highlighted;
};

} // namespace OMVELA
