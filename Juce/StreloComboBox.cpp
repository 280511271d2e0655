/*
 * Draws a combo box styled by a type number and turns its items into a popup menu, which for type
 * 8 sorts kits by their slot codes. Item texts live in the JUCE base class and the codes in four
 * lists beside it, matched by item index, so both must be filled and emptied together. Mouse
 * presses, drags and releases lead to showPopup, which sets the popup colours, calls buildMenu and
 * hands the menu a callback. That callback clears the open flag and selects the chosen item. Kits
 * of two or more instruments become rows that paint themselves.
 */
#include "Juce/StreloComboBox.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloPictures.h"

namespace OMVELA {

namespace {

const juce::Colour kGrey0(0xff333333);
const juce::Colour kGrey1(0xff6f6f6f);
const juce::Colour kGrey2(0xffb2b2b2);
const juce::Colour kGrey3(0xffdadada);

// Type 7 is in neither set, so code that treats it specially has to name it.
bool lightType(int t) { return t == 1 || t == 3 || t == 5 || t == 8; }
bool darkType(int t) { return t == 2 || t == 4 || t == 6; }

// Types 2, 5 and 7 reach the default and are centred.
juce::Justification justificationFor(int t)
{
    switch (t) {
    case 1: case 4: case 6: case 8: return juce::Justification::centredRight;
    case 3: return juce::Justification::centredLeft;
    default: return juce::Justification::centred;
    }
}

const char* const kGroups[4] = {"Solo", "Duo", "Trio", "Quartet"};
const char* const kInstruments[3] = {"Trumpet", "Saxophone", "Trombone"};

} // namespace

StreloComboBox::StreloComboBox(const juce::String& name, int type) : juce::ComboBox(name), m_type(type)
{
    setInterceptsMouseClicks(true, true);
    setOpaque(false);
    // Type 7 passes this test without being light, so it gets the dark background and white text.
    // Type 6 is the one dark type with grey text. A type outside 1 to 8 keeps the inherited
    // colours and alignment.
    if (lightType(type) || darkType(type) || type == 7) {
        setColour(juce::ComboBox::backgroundColourId, lightType(type) ? kGrey3 : kGrey0);
        setColour(juce::ComboBox::textColourId,
                  lightType(type) ? juce::Colours::black : (type == 6 ? kGrey2 : juce::Colours::white));
        setJustificationType(justificationFor(type));
    }
}

StreloComboBox::~StreloComboBox()
{
    for (auto& list : m_item_codes)
        list.clear();
}

void StreloComboBox::clear(juce::NotificationType notification)
{
    // Codes are found by item index, so any left behind would be read as the codes of items added
    // afterwards.
    for (auto& list : m_item_codes)
        list.clear();
    juce::ComboBox::clear(notification);
}

void StreloComboBox::addItemCodes(const juce::String& code0, const juce::String& code1, const juce::String& code2,
                                  const juce::String& code3)
{
    // One call adds one entry to all four lists, so the third call fills index 2. An item added
    // without its codes would shift the codes of the items after it.
    m_item_codes[0].add(code0);
    m_item_codes[1].add(code1);
    m_item_codes[2].add(code2);
    m_item_codes[3].add(code3);
}

juce::String StreloComboBox::getItemCode(int list, int itemIndex) const
{
    // The lists can be shorter than the item list, as codes are added separately; such an index
    // gives an empty string.
    if (list < 0 || list > 3 || itemIndex < 0 || itemIndex >= m_item_codes[(size_t) list].size())
        return {};
    return m_item_codes[(size_t) list][itemIndex];
}

// Codes "TP", "SX", "--", "--" give 2. A code that was never stored reads as empty, which differs
// from "--" and is counted, so the codes must be added before this number is used.
int StreloComboBox::getItemInstrumentCount(int itemIndex) const
{
    int count = 0;
    for (int list = 0; list < 4; ++list)
        if (getItemCode(list, itemIndex) != "--")
            ++count;
    return count;
}

StreloPopupMenu StreloComboBox::buildMenu()
{
    StreloPopupMenu menu;
    StreloPopupMenu groups[4];
    StreloPopupMenu instruments[3];
    const int selected = getSelectedId();
    const int numItems = getNumItems();
    bool anyReal = false;
    for (int i = 0; i < numItems; ++i) {
        const int id = getItemId(i);
        const auto text = getItemText(i);
        // One item with both an id and a text is enough to keep the "-empty-" line out of the
        // menu.
        if (id != 0 && text.isNotEmpty())
            anyReal = true;
        const bool ticked = id == selected;
        if (m_type == 6) {
            // Ten pictures; items past the tenth show none.
            menu.addItem(id, {}, true, ticked,
                         currentStreloLookAndFeel() != nullptr ? currentStreloLookAndFeel()->comboPicture(i)
                                                               : juce::Image());
        } else if (m_type == 8) {
            const int count = getItemInstrumentCount(i);
            // The count picks the group: 2 goes to groups[1] (Duo), 4 to groups[3] (Quartet). A
            // count of 0 or 1 is handled as a solo kit.
            if (count >= 2) {
                auto row = std::make_unique<KitMenuComponent>(this, text, getItemCode(0, i), getItemCode(1, i),
                                                              getItemCode(2, i), getItemCode(3, i), ticked);
                // getIdealSize reports the row's own bounds, so they must be set before the row
                // joins the menu.
                row->setBounds(0, 0, 300, 17);
                groups[count - 1].addCustomItem(id, std::move(row));
            } else {
                // A solo kit goes under the instrument of its first code other
                // than "--"; one that fits no instrument goes into "Solo" itself.
                int instrument = -1;
                // The count is 0 or 1 here, so at most one code differs from "--". With none,
                // instrument stays -1.
                for (int list = 0; list < 4 && instrument < 0; ++list) {
                    const auto code = getItemCode(list, i);
                    if (code != "--") {
                        instrument = KitMenuComponent::instrumentIndexForCode(code);
                        break;
                    }
                }
                if (instrument >= 0)
                    instruments[instrument].addItem(id, text, true, ticked);
                else
                    groups[0].addItem(id, text, true, ticked);
            }
        } else {
            menu.addItem(id, text, true, ticked);
        }
    }
    if (m_type == 8) {
        StreloPopupMenu solo;
        for (int k = 0; k < 3; ++k)
            solo.addSubMenu(kInstruments[k], instruments[k]);
        // Solo kits that fit no instrument follow the three instrument menus.
        for (juce::PopupMenu::MenuItemIterator it(groups[0].juceMenu()); it.next();) {
            // The id and the tick are carried over, so the copied entry selects the same kit and
            // still shows the current one.
            const auto& item = it.getItem();
            solo.addItem(item.itemID, item.text, item.isEnabled, item.isTicked);
        }
        menu.addSubMenu(kGroups[0], solo);
        for (int k = 1; k < 4; ++k)
            menu.addSubMenu(kGroups[k], groups[k]);
    }
    if (!anyReal)
        menu.addItem(1, "-empty-", false, false);
    return menu;
}

void StreloComboBox::showPopup()
{
    // A press, its repeated drags and its release can all ask for the popup during one click.
    if (m_popup_open)
        return;
    // The look-and-feel is shared, so the colours are written again at each opening, before the
    // menu is built. Type 7 leaves them as they are.
    if (auto* lf = currentStreloLookAndFeel()) {
        if (lightType(m_type)) {
            lf->setColour(StreloLookAndFeel::menuFillColourId, kGrey3);
            lf->setColour(juce::PopupMenu::textColourId, juce::Colours::black);
        } else if (darkType(m_type)) {
            lf->setColour(StreloLookAndFeel::menuFillColourId, kGrey0);
            lf->setColour(juce::PopupMenu::textColourId, juce::Colours::white);
        }
    }
    auto menu = buildMenu();
    // A box 16 pixels high gives rows of 16, one of 40 gives 24.
    const int itemHeight = juce::jlimit(12, 24, getHeight());
    // Set before showAt, because the callback resets it. Set afterwards, it could stay true after
    // an early callback and block later openings.
    m_popup_open = true;
    repaint();
    menu.showAt(this, getSelectedId(), getWidth(), 1, itemHeight,
                [safe = juce::Component::SafePointer<StreloComboBox>(this)](int result) {
                    if (safe == nullptr)
                        return; // the box went while its popup was open
                    // Cleared before the selection changes, so listeners called by setSelectedId
                    // find the box closed.
                    safe->m_popup_open = false;
                    // JUCE marks the popup active itself on that path, and hidePopup clears the
                    // mark so that the keyboard can open the box again.
                    if (safe->isPopupActive())
                        safe->hidePopup(); // opened through JUCE's keyboard path
                    safe->repaint();
                    // A result of 0 leaves the selection alone. The notification comes last, since
                    // a listener may delete the box.
                    if (result != 0)
                        safe->setSelectedId(result, juce::sendNotificationSync);
                });
}

void StreloComboBox::paint(juce::Graphics& g)
{
    // The veil goes on top of the finished box, text included, at an alpha of 64 out of 255, about
    // a quarter.
    juce::ComboBox::paint(g);
    if (!m_mouse_over || m_type == 7)
        return;
    juce::Colour veil;
    if (lightType(m_type))
        veil = kGrey1.withAlpha(juce::uint8(64));
    else if (darkType(m_type))
        veil = kGrey3.withAlpha(juce::uint8(64));
    else
        return;
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(veil);
    g.fillRoundedRectangle(0.0f, 0.0f, float(getWidth()), float(getHeight()), float(getHeight() / 2));
}

void StreloComboBox::mouseEnter(const juce::MouseEvent&)
{
    m_mouse_over = true;
    repaint();
}

void StreloComboBox::mouseExit(const juce::MouseEvent&)
{
    m_mouse_over = false;
    repaint();
}

void StreloComboBox::mouseDown(const juce::MouseEvent&)
{
    if (m_type == 7)
        return;
    // While the button is held, JUCE sends drag events by itself, first after 300 ms and then,
    // once mouseDrag has run, every 50 ms.
    beginDragAutoRepeat(300);
    // Drags and releases count only after a press on an enabled box.
    m_button_down = isEnabled();
    if (m_button_down)
        showPopup();
}

void StreloComboBox::mouseDrag(const juce::MouseEvent& e)
{
    if (m_type == 7)
        return;
    beginDragAutoRepeat(50);
    if (m_button_down && e.mouseWasDraggedSinceMouseDown())
        showPopup();
}

void StreloComboBox::mouseUp(const juce::MouseEvent& e)
{
    if (m_type == 7 || !m_button_down)
        return;
    m_button_down = false;
    repaint();
    const auto where = e.getEventRelativeTo(this).getPosition();
    // A release outside the box, or one passed on from a child component, does not open the popup.
    if (getLocalBounds().contains(where) && e.eventComponent == this)
        showPopup();
}

KitMenuComponent::KitMenuComponent(StreloComboBox* owner, const juce::String& kitName, const juce::String& code0,
                                   const juce::String& code1, const juce::String& code2, const juce::String& code3,
                                   bool isCurrentKit)
    : StreloPopupMenuCustomComponent(true), m_owner(owner), m_name(kitName), m_current(isCurrentKit)
{
    m_codes[0] = code0;
    m_codes[1] = code1;
    m_codes[2] = code2;
    m_codes[3] = code3;
    for (int k = 0; k < 4; ++k)
        m_instruments[k] = instrumentIndexForCode(m_codes[k]);
}

KitMenuComponent::~KitMenuComponent()
{
    // The box can go before its rows do; the SafePointer is then null.
    if (m_owner != nullptr)
        m_owner->resized();
}

int KitMenuComponent::instrumentIndexForCode(const juce::String& code)
{
    // The index selects both the sub-menu in kInstruments and the bullet picture, so these must
    // keep the same order.
    if (code == "TP")
        return 0;
    if (code == "SX")
        return 1;
    if (code == "TB")
        return 2;
    return -1;
}

void KitMenuComponent::getIdealSize(int& width, int& height)
{
    width = getWidth();
    height = getHeight();
}

void KitMenuComponent::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    const int w = getWidth();
    const int h = getHeight();
    auto* lf = currentStreloLookAndFeel();
    if (isHighlighted()) {
        g.setColour(kGrey2);
        g.fillRoundedRectangle(0.0f, 0.0f, float(w), float(h), float(h / 2));
    }
    g.setColour(kGrey0);
    // Text is capped to fit the row: at a height of 17 the limit is 17 / 1.3, about 13.
    if (lf != nullptr)
        g.setFont(lf->mainFont.withHeight(juce::jmin(lf->mainFont.getHeight(), float(h) / 1.3f)));
    g.drawText(m_name, 19, 0, 2 * w / 3, h, juce::Justification::centredLeft, true);
    for (int k = 0; k < 4; ++k) {
        // The four code columns fill the right 40 percent. At a width of 300 they start at 180,
        // 210, 240 and 270.
        const int x = (6 + k) * w / 10;
        g.setColour(kGrey0);
        g.drawLine(float(x), 0.0f, float(x), float(h));
        if (lf != nullptr && m_instruments[k] >= 0) {
            const auto& strip = lf->bulletImage(m_instruments[k]);
            if (strip.isValid()) {
                const int iw = strip.getWidth();
                const int ih = strip.getHeight();
                // The strip is read as four frames stacked vertically, taken from the bottom up:
                // slot 0 uses the frame at 3 * ih / 4, slot 3 the one at 0.
                g.drawImage(strip, x - iw / 2 + 3, 3, iw, ih / 4, 0, (3 - k) * ih / 4, iw, ih / 4);
            }
        }
        g.setColour(kGrey0);
        g.drawText(m_codes[k], x, 0, w / 10, h, juce::Justification::centred, true);
    }
    // The tick sits in the margin of 19 pixels left of the name.
    if (m_current && lf != nullptr && lf->tickImage().isValid())
        g.drawImageAt(lf->tickImage(), 0, 2);
}

} // namespace OMVELA
