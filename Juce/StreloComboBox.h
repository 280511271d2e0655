#pragma once
// The GUI's combo box: a juce::ComboBox with a visual type 1..8 (colours,
// text alignment, mouse-over look, popup layout) and its own popup. Type 8
// is the kit chooser: its popup groups kits under "Solo" (one sub-menu per
// instrument), "Duo", "Trio" and "Quartet", each kit of two or more
// instruments shown as a row with one coloured dot per slot. Type 6 shows the
// ten connection-curve pictures. Type 7 is for display only.
#include <array>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/StreloPopupMenu.h"

namespace OMVELA {

class StreloComboBox : public juce::ComboBox {
public:
    StreloComboBox(const juce::String& name, int type);
    ~StreloComboBox() override;

    const int m_type;                 // 1..8
    bool m_highlighted = false;       // the box belongs to the current kit slot (type 3)
    int m_instrument_type = -1;       // instrument of the box's slot (type 3 dot); -1 none
    int m_slot = -1;                  // kit slot 0..3 of the box; other values show no dot
    // Pixels at the box's right edge that its owner covers with buttons of
    // its own: the text stops short of them rather than run underneath.
    int m_text_right_inset = 0;
    // Height of the box's text font; 0 keeps the look-and-feel's (narrow
    // boxes of a few characters take a smaller one).
    float m_font_height = 0.0f;

    // Empties the slot codes and the items, leaving nothing selected.
    void clear(juce::NotificationType notification = juce::dontSendNotification);
    // Slot codes ("TP", "SX", "TB", "--") of the item added last.
    void addItemCodes(const juce::String& code0, const juce::String& code1, const juce::String& code2,
                      const juce::String& code3);
    juce::String getItemCode(int list, int itemIndex) const;
    int getItemInstrumentCount(int itemIndex) const;

    bool isPopupOpen() const { return m_popup_open; }
    bool isMouseOverBox() const { return m_mouse_over; }
    // Builds the popup menu this box shows (also used to draw it offscreen).
    StreloPopupMenu buildMenu();
    // Writes the popup colours of the box's type into the shared look-and-feel.
    void applyPopupColours();
    // Opens the popup (asynchronously); a second request while it is open is ignored.
    void showPopup() override;

    void paint(juce::Graphics&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

private:
    bool m_mouse_over = false;
    bool m_button_down = false;
    bool m_popup_open = false;
    std::array<juce::StringArray, 4> m_item_codes;
};

// One kit of two or more instruments in the kit chooser's popup.
class KitMenuComponent : public StreloPopupMenuCustomComponent {
public:
    KitMenuComponent(StreloComboBox* owner, const juce::String& kitName, const juce::String& code0,
                     const juce::String& code1, const juce::String& code2, const juce::String& code3,
                     bool isCurrentKit);
    ~KitMenuComponent() override;

    // "TP" 0, "SX" 1, "TB" 2, anything else -1 (exact, case-sensitive).
    static int instrumentIndexForCode(const juce::String& code);

    void getIdealSize(int& width, int& height) override;
    void paint(juce::Graphics&) override;

private:
    juce::Component::SafePointer<StreloComboBox> m_owner;
    juce::String m_name;
    juce::String m_codes[4];
    int m_instruments[4];
    bool m_current;
};

} // namespace OMVELA
