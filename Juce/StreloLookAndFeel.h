#pragma once
// The GUI's look-and-feel: one shared instance, JUCE's default while any
// editor (or other user) holds it. Every JUCE widget of the GUI draws through
// it: text buttons, text editors, tooltips, scroll bars, combo boxes, popup
// menus, the menu bar, tabs, slider buttons and document windows.
#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

class StreloLookAndFeel : public juce::LookAndFeel_V2 {
public:
    // Colour id of our own: the fill of popup menus. JUCE's
    // PopupMenu::backgroundColourId stays translucent so menu windows are
    // see-through where our rounded background leaves them unpainted.
    static constexpr int menuFillColourId = 0x5e70001;

    StreloLookAndFeel();
    ~StreloLookAndFeel() override;

    // The two text fonts (from StreloFonts), public as pages read them.
    juce::Font mainFont;
    juce::Font smallFont;

    // Text buttons, text editors, tooltips.
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int, int, juce::TextEditor&) override {}
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

    // Scroll bars.
    int getScrollbarButtonSize(juce::ScrollBar&) override { return 0; }
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height, int buttonDirection,
                             bool isScrollbarVertical, bool isMouseOverButton, bool isButtonDown) override;

    // Popup menus and the menu bar.
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override { return mainFont; }
    int getMenuWindowFlags() override { return 0; }
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int, const juce::String&) override { return mainFont; }
    void drawMenuBarItem(juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;

    // Combo boxes.
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;

    // Sliders.
    juce::Button* createSliderButton(juce::Slider&, bool isIncrement) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;

    // Windows.
    void drawResizableWindowBorder(juce::Graphics&, int w, int h, const juce::BorderSize<int>&,
                                   juce::ResizableWindow&) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                       int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton,
                                       juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;
    std::unique_ptr<juce::DropShadower> createDropShadowerForComponent(juce::Component&) override { return {}; }

    // Tabs: only the text shows.
    int getTabButtonOverlap(int) override { return -80; }
    int getTabButtonSpaceAroundImage() override { return 1; }
    int getTabButtonBestWidth(juce::TabBarButton&, int) override { return 450; }
    void createTabButtonShape(juce::TabBarButton&, juce::Path&, bool isMouseOver, bool isMouseDown) override;
    void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabButtonText(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int, int) override {}

    // The program's own slider drawing: a grey-outlined box with one or two
    // level bars of a palette colour rising from the bottom.
    void drawSliderBars(juce::Graphics&, int x, int y, int width, int height, float firstY, float secondY,
                        int colourSlot, int colourFamily, int barMode, juce::Slider&);
    // A linear slider's thumb as JUCE's classic look draws it: a glass sphere
    // for one value, glass pointers for the two- and three-value styles.
    void drawSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                         float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider&);

    // The shared pictures the look-and-feel draws with.
    const juce::Image& tickImage() const { return m_tick; }
    const juce::Image& bulletImage(int instrumentType) const; // invalid outside 0..2
    const juce::Image& comboPicture(int index) const;         // 0..9, invalid outside

private:
    juce::Image m_tick;
    juce::Image m_comboArrow;
    juce::Image m_bullets[3];
    juce::Image m_comboPictures[10];
    juce::Image m_hScroll[3];
    juce::Image m_vScroll[3];
    juce::Image m_upArrow;
    juce::Image m_downArrow;
};

// A user of the shared look-and-feel: the first user creates it and makes it
// JUCE's default; it stays the default while any user lives, and the last
// user to go resets JUCE's default before the instance is deleted. Editors,
// windows and tools hold one.
class StreloLookAndFeelUser {
public:
    StreloLookAndFeelUser();
    ~StreloLookAndFeelUser();
    StreloLookAndFeelUser(const StreloLookAndFeelUser&) = delete;
    StreloLookAndFeelUser& operator=(const StreloLookAndFeelUser&) = delete;

    StreloLookAndFeel& get() const;
    static int userCount();

private:
    juce::SharedResourcePointer<StreloLookAndFeel> m_shared;
};

// The shared look-and-feel when it is JUCE's default, else null.
StreloLookAndFeel* currentStreloLookAndFeel();

} // namespace OMVELA
