/*
 * Collects entries into a JUCE popup menu, shows it without blocking and hands the chosen id to a
 * callback. show() and showAt() only differ in their options; both end in present(), which answers
 * from the test responder, answers 0 for an empty menu, or opens the real one. StreloMenuPreview
 * lays out and paints a menu as an ordinary component, without a popup window.
 */
#include "Juce/StreloPopupMenu.h"

namespace OMVELA {

namespace {

// An empty responder means that real menus are opened.
StreloPopupMenu::Responder& testResponder()
{
    static StreloPopupMenu::Responder responder;
    return responder;
}

// Returns the focus to where it was before a menu opened, when that
// component still exists.
class FocusReturn {
public:
    FocusReturn() : m_focused(juce::Component::getCurrentlyFocusedComponent())
    {
        // With nothing focused both pointers stay null and restore() does nothing. They also turn
        // null when their component is deleted while the menu is open.
        if (m_focused != nullptr)
            m_topLevel = m_focused->getTopLevelComponent();
    }
    void restore() const
    {
        // The window comes to the front first, without taking the focus itself, and then the
        // component that had the focus gets it back.
        if (m_topLevel != nullptr && m_topLevel->isOnDesktop())
            m_topLevel->toFront(false);
        if (m_focused != nullptr && m_focused->isShowing())
            m_focused->grabKeyboardFocus();
    }

private:
    juce::Component::SafePointer<juce::Component> m_focused;
    juce::Component::SafePointer<juce::Component> m_topLevel;
};

} // namespace

void StreloPopupMenu::setTestResponder(Responder responder)
{
    testResponder() = std::move(responder);
}

// A separator is held back until the next entry arrives, so none appears at the end of a menu. The
// request is dropped when there is no entry before it, which keeps one from appearing at the top.
void StreloPopupMenu::addSeparatorIfPending()
{
    if (!m_separatorPending)
        return;
    m_separatorPending = false;
    if (m_hasRecords)
        m_menu.addSeparator();
}

void StreloPopupMenu::addItem(int itemId, const juce::String& text, bool active, bool ticked, const juce::Image& icon)
{
    addSeparatorIfPending();
    juce::PopupMenu::Item item(text);
    item.itemID = itemId;
    item.isEnabled = active;
    item.isTicked = ticked;
    if (icon.isValid()) {
        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage(icon);
        item.image = std::move(drawable);
    }
    m_menu.addItem(std::move(item));
    m_hasRecords = true;
}

void StreloPopupMenu::addCustomItem(int itemId, std::unique_ptr<StreloPopupMenuCustomComponent> component)
{
    addSeparatorIfPending();
    juce::PopupMenu::Item item;
    item.itemID = itemId;
    // Copies of the menu item share this one component; the last reference deletes it.
    item.customComponent = component.release(); // reference counted from here on
    m_menu.addItem(std::move(item));
    m_hasRecords = true;
}

void StreloPopupMenu::addSubMenu(const juce::String& name, const StreloPopupMenu& subMenu)
{
    addSeparatorIfPending();
    // The submenu is copied, so entries added to it afterwards do not show up here. An empty one
    // is listed but disabled.
    m_menu.addSubMenu(name, subMenu.m_menu, subMenu.getNumItems() > 0);
    m_hasRecords = true;
}

void StreloPopupMenu::show(Callback callback)
{
    present(juce::PopupMenu::Options().withMaximumNumColumns(7), std::move(callback));
}

void StreloPopupMenu::showAt(juce::Component* component, int itemIdThatMustBeVisible, int minimumWidth,
                             int maximumColumns, int standardItemHeight, Callback callback)
{
    // Zero or fewer columns means the default of 7. Without a target component the menu opens at
    // the mouse position, as JUCE's options start out.
    auto options = juce::PopupMenu::Options()
                       .withItemThatMustBeVisible(itemIdThatMustBeVisible)
                       .withMinimumWidth(minimumWidth)
                       .withMaximumNumColumns(maximumColumns <= 0 ? 7 : maximumColumns)
                       .withStandardItemHeight(standardItemHeight);
    if (component != nullptr)
        options = options.withTargetComponent(component);
    present(options, std::move(callback));
}

// None of the callbacks captures this object, so it may be gone by the time the answer arrives.
void StreloPopupMenu::present(juce::PopupMenu::Options options, Callback callback)
{
    if (testResponder()) {
        // The responder runs at once, within this call; its answer is posted to the message queue,
        // so callers get it after present() has returned, as with a real menu.
        const int result = isEmpty() ? 0 : testResponder()(*this);
        juce::MessageManager::callAsync([callback, result] {
            if (callback)
                callback(result);
        });
        return;
    }
    if (isEmpty()) {
        // 0 is also what JUCE reports for a menu dismissed without a choice, so callers need no
        // separate case.
        juce::MessageManager::callAsync([callback] {
            if (callback)
                callback(0);
        });
        return;
    }
    // The focus is noted before the menu opens, because the menu may take it.
    auto focus = std::make_shared<FocusReturn>();
    m_menu.showMenuAsync(options, [callback, focus](int result) {
        // Restored before the callback runs: a callback that opens a dialog or moves the focus
        // then has the last word.
        focus->restore();
        if (callback)
            callback(result);
    });
}

// Stacks the rows from top to bottom and sizes itself around them. With a border of 2 and rows 20
// and 24 high, the rows start at 2 and 22, y ends at 46 and the height is 48. The rows keep
// pointers to items of m_menu, so that menu must not change afterwards.
StreloMenuPreview::StreloMenuPreview(const juce::PopupMenu& menu, int highlightedIndex, int minimumWidth,
                                     int standardItemHeight)
    : m_menu(menu), m_highlighted(highlightedIndex)
{
    auto& lf = getLookAndFeel();
    const int border = lf.getPopupMenuBorderSize();
    int width = minimumWidth;
    int y = border;
    juce::PopupMenu::MenuItemIterator it(m_menu);
    while (it.next()) {
        const auto& item = it.getItem();
        int w = 80;
        int h = 16;
        if (item.customComponent != nullptr)
            item.customComponent->getIdealSize(w, h);
        else
            lf.getIdealPopupMenuItemSize(item.text, item.isSeparator, standardItemHeight, w, h);
        h = juce::jlimit(1, 600, h);
        width = juce::jmax(width, w);
        m_items.push_back({&item, {border, y, w, h}});
        y += h;
    }
    // A second pass, because the widest row is known only after all have been measured.
    for (auto& row : m_items)
        row.bounds.setWidth(width);
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto* custom = m_items[i].item->customComponent.get();
        if (custom != nullptr) {
            addAndMakeVisible(custom);
            custom->setBounds(m_items[i].bounds.reduced(2, 0).withX(m_items[i].bounds.getX() + 2));
            // The highlighted index counts all items, separators included.
            custom->setHighlighted((int) i == m_highlighted);
        }
    }
    setSize(width + 2 * border, y + border);
}

void StreloMenuPreview::paint(juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    lf.drawPopupMenuBackground(g, getWidth(), getHeight());
    for (size_t i = 0; i < m_items.size(); ++i) {
        const auto& row = m_items[i];
        const auto& item = *row.item;
        // Custom components are children and paint themselves.
        if (item.customComponent != nullptr)
            continue;
        const juce::Graphics::ScopedSaveState save(g);
        // The origin moves to the row, so the look and feel draws from 0, 0; the saved state
        // undoes the move before the next row.
        g.setOrigin(row.bounds.getPosition());
        auto text = item.text;
        juce::String shortcut = item.shortcutKeyDescription;
        // Text after the marker becomes the shortcut and replaces the item's own: "Copy<end>
        // Ctrl+C" is split into "Copy" and "Ctrl+C". The 5 is the marker's length.
        const int end = text.indexOf("<end>");
        if (end >= 0) {
            shortcut = text.substring(end + 5).trim();
            text = text.substring(0, end);
        }
        // A default colour counts as "none set" and is passed as null, which leaves the text
        // colour to the look and feel.
        lf.drawPopupMenuItem(g, row.bounds.withPosition(0, 0), item.isSeparator, item.isEnabled,
                             (int) i == m_highlighted && !item.isSeparator, item.isTicked, item.subMenu != nullptr,
                             text, shortcut, item.image.get(), item.colour == juce::Colour() ? nullptr : &item.colour);
    }
}

} // namespace OMVELA
