/*
 * Paints JUCE widgets with flat rounded fills in a small grey and lime palette, plus picture
 * strips loaded once in the constructor. JUCE calls the draw overrides whenever a widget repaints;
 * they read the widget's own size and state, and most wrap their work in a saved graphics state so
 * that colour, font and origin changes end with the call. Combo box drawing, font and label
 * placement all branch on StreloComboBox fields and fall back to plain behaviour for an ordinary
 * juce::ComboBox. Lifetime is handled at the end: StreloLookAndFeelUser objects share one
 * instance, and a process-wide count decides when JUCE's default is reset.
 */
#include "Juce/StreloLookAndFeel.h"

#include <algorithm>

#include "Juce/StreloButton.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloPictures.h"

namespace OMVELA {

namespace {

// Colours are ARGB, and the leading ff makes each of these fully opaque. Drawing code fades them
// with setOpacity or withAlpha.
const juce::Colour kGrey0(0xff333333);
const juce::Colour kGrey1(0xff6f6f6f);
const juce::Colour kGrey2(0xffb2b2b2);
const juce::Colour kGrey3(0xffdadada);
const juce::Colour kAccent(0xffe1fa61);
const juce::Colour kDarkGrey(0xff2d2d2d);

// The order is the instrument type: index 0, 1 or 2 here becomes the index into m_bullets, which
// bulletImage and drawComboBox use, so reordering the names changes which bullet a type shows.
const char* const kBulletNames[3] = {"puces_21x21_orange.png", "puces_21x21_rouge.png", "puces_21x21_bleu.png"};

// Draws part of an image (JUCE clips the source to the image and shrinks the
// destination with it). A missing picture draws nothing.
void drawPart(juce::Graphics& g, const juce::Image& image, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
              int sh)
{
    if (image.isValid())
        g.drawImage(image, dx, dy, dw, dh, sx, sy, sw, sh);
}

// Holds the number of living StreloLookAndFeelUser objects. A delta of +1 or -1 changes it, and 0
// just reads it. The count is a plain int without locking, so users belong on one thread, as JUCE
// GUI objects do.
int userCounter(int delta)
{
    static int count = 0;
    count += delta;
    return count;
}

} // namespace

// The fonts are built in the initialiser list because the body already takes the typeface from
// mainFont.
StreloLookAndFeel::StreloLookAndFeel() : mainFont(StreloFonts::main()), smallFont(StreloFonts::small())
{
    m_tick = sharedPngResource("PUCE_21x21_vert_acide.png");
    m_comboArrow = sharedPngResource("PUCE_2pos_17x17_acide.png");
    // File numbers start at 1 while the array starts at 0: i = 0 loads CBES01.png and i = 9 loads
    // CBES10.png.
    for (int i = 0; i < 10; ++i)
        m_comboPictures[i] = sharedPngResource(juce::String::formatted("CBES%02d.png", i + 1));
    // One loop serves three arrays because each holds exactly three pictures. The scroll pictures
    // are numbered from 1, so index 0 holds the start piece, 1 the middle and 2 the end, the order
    // drawScrollbar relies on.
    for (int i = 0; i < 3; ++i) {
        m_bullets[i] = sharedPngResource(kBulletNames[i]);
        m_hScroll[i] = sharedPngResource("scroll_horiz_" + juce::String(i + 1) + ".png");
        m_vScroll[i] = sharedPngResource("scroll_vert_" + juce::String(i + 1) + ".png");
    }
    // Both directions use the same picture. Copying a juce::Image shares its pixels, so the second
    // member costs no extra image memory.
    m_upArrow = sharedPngResource("FLECHE_DOWN_24x18.png");
    m_downArrow = m_upArrow;
    // Fonts made without a typeface (JUCE's own widgets, drawn buttons) use the built-in face too.
    setDefaultSansSerifTypeface(mainFont.getTypefacePtr());
    // Menus are see-through outside their rounded fill.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
    // This id is unknown to JUCE, so it needs a value here before drawPopupMenuBackground looks it
    // up with findColour.
    setColour(menuFillColourId, kGrey3);
    setColour(juce::PopupMenu::textColourId, juce::Colours::black);
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::black);
}

StreloLookAndFeel::~StreloLookAndFeel() = default;

// Returns a reference into the member array, valid as long as the look-and-feel lives.
// Out-of-range types get a static empty image, so the reference never dangles and callers can test
// isValid().
const juce::Image& StreloLookAndFeel::bulletImage(int instrumentType) const
{
    static const juce::Image none;
    return instrumentType >= 0 && instrumentType < 3 ? m_bullets[instrumentType] : none;
}

// Uses a zero-based index, whereas the combo box ids in drawComboBox start at 1. The static empty
// image again keeps the reference valid for a bad index.
const juce::Image& StreloLookAndFeel::comboPicture(int index) const
{
    static const juce::Image none;
    return index >= 0 && index < 10 ? m_comboPictures[index] : none;
}

// ---- text buttons, text editors, tooltips ----

void StreloLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // Restores the caller's colour, font, clip and origin when the function returns, including on
    // an early return. The other painting methods use the same guard.
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(kGrey0);
    // A radius of half the height turns the ends into half circles. The division is on integers,
    // so a height of 25 gives 12. The background colour and the mouse flags passed in play no
    // part.
    g.fillRoundedRectangle(0.0f, 0.0f, float(button.getWidth()), float(button.getHeight()),
                           float(button.getHeight() / 2));
}

void StreloLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId, false));
    // Low editors get fully round ends and taller ones a fixed radius. The two rules meet without
    // a jump: height 21 gives 21 / 2 = 10, and from 22 on the radius is 10.
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), height < 22 ? float(height / 2) : 10.0f);
}

void StreloLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(kAccent);
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), float(height / 2));
    g.setColour(kGrey0);
    // The line is inset by 2 pixels on each side and its radius shrinks with it, which keeps it
    // parallel to the fill. At height 24 the fill has radius 12 and the line radius 10.
    g.drawRoundedRectangle(2.0f, 2.0f, float(width - 4), float(height - 4), float((height - 4) / 2), 1.0f);
    juce::AttributedString s;
    s.setJustification(juce::Justification::centred);
    s.append(text, smallFont, kGrey0);
    juce::TextLayout layout;
    // The layout must exist before its size can be read; that measured size then centres the text.
    // A layout 60 wide in a tooltip 100 wide starts at x = 20.
    layout.createLayoutWithBalancedLineLengths(s, 2000.0f);
    const float lw = layout.getWidth();
    const float lh = layout.getHeight();
    layout.draw(g, {(float(width) - lw) / 2.0f, (float(height) - lh) / 2.0f, lw, lh});
}

// ---- scroll bars ----

void StreloLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int, int, int, int, bool vertical,
                                      int t, int n, bool, bool)
{
    const juce::Graphics::ScopedSaveState save(g);
    // The thumb is built from three pieces: a start cap, a middle repeated to fill the length, and
    // an end cap. If any piece failed to load, nothing is drawn, since the sizes below depend on
    // all three.
    const auto* parts = vertical ? m_vScroll : m_hScroll;
    for (const auto& p : std::initializer_list<const juce::Image*>{&parts[0], &parts[1], &parts[2]})
        if (!p->isValid())
            return;
    const int w1 = parts[0].getWidth(), h1 = parts[0].getHeight();
    const int w2 = parts[1].getWidth(), h2 = parts[1].getHeight();
    const int w3 = parts[2].getWidth(), h3 = parts[2].getHeight();
    if (!vertical) {
        // Here s is the bar's thickness, used to centre each piece across it. Along the bar the
        // middle is repeated at one-pixel steps: with t = 5, n = 60 and caps 10 wide, 40 copies
        // start at x = 15 to 54 and the end cap sits at 55. A thumb no longer than its two caps
        // gets no middle. The end cap comes last, so it covers any overrun of a wider middle
        // picture.
        const int s = bar.getHeight();
        g.drawImageAt(parts[0], t, (s - h1) / 2);
        if (n > w1 + w3)
            for (int i = 0; i < n - w1 - w3; ++i)
                g.drawImageAt(parts[1], t + w1 + i, (s - h2) / 2);
        g.drawImageAt(parts[2], t + n - w3, (s - h3) / 2);
    } else {
        // The same scheme turned upright, with heights measuring the length. Each middle copy sits
        // one pixel further back than in the horizontal case, so the first overlaps the last row
        // of the top cap.
        const int s = bar.getWidth();
        g.drawImageAt(parts[0], (s - w1) / 2, t);
        if (n > h1 + h3)
            for (int i = 0; i < n - h1 - h3; ++i)
                g.drawImageAt(parts[1], (s - w2) / 2, t + h1 + i - 1);
        g.drawImageAt(parts[2], (s - w3) / 2, t + n - h3);
    }
}

void StreloLookAndFeel::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar&, int, int, int direction, bool, bool,
                                            bool isButtonDown)
{
    // JUCE numbers the directions 0 up, 1 right, 2 down and 3 left. Only up and down have a
    // picture; the other two get an empty image and return below. The conditional yields a
    // temporary Image, whose life the const reference extends to the end of the function.
    const auto& image = direction == 0 ? m_upArrow : (direction == 2 ? m_downArrow : juce::Image());
    if (!image.isValid())
        return;
    const int iw = image.getWidth();
    const int ih = image.getHeight();
    const int pressed = isButtonDown ? 1 : 0;
    drawPart(g, image, 0, pressed * ih / 2, iw, ih / 2, 0, 0, iw, ih / 2);
}

// ---- popup menus, menu bar ----

void StreloLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(findColour(menuFillColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), 9.0f);
}

void StreloLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                          bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                          const juce::String& text, const juce::String& shortcutKeyText,
                                          const juce::Drawable* icon, const juce::Colour* textColour)
{
    const juce::Graphics::ScopedSaveState save(g);
    const int width = area.getWidth();
    const int height = area.getHeight();
    // Moves the origin to the item's corner, so all coordinates below are relative to the item.
    // The saved state undoes the shift for the next item.
    g.setOrigin(area.getPosition());
    const float halfH = float(height) * 0.5f;
    if (isSeparator) {
        g.setColour(juce::Colour(0x33000000));
        // Two lines one pixel apart, a 20% black one above a 40% white one, give an engraved look.
        // Separators need nothing further, hence the early return.
        g.drawLine(5.5f, halfH, float(width) - 5.5f, halfH);
        g.setColour(juce::Colour(0x66ffffff));
        g.drawLine(5.5f, halfH + 1.0f, float(width) - 5.5f, halfH + 1.0f);
        return;
    }
    // An item's own colour takes precedence over the general menu text colour, but a highlighted
    // item ignores both and uses the highlighted text colour.
    const auto colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    if (isHighlighted) {
        g.setColour(kGrey2);
        g.fillRoundedRectangle(1.0f, 1.0f, float(width - 2), float(height - 2), float((height - 2) / 2));
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    } else {
        g.setColour(colour);
    }
    // Must come after setColour, which replaces the whole fill along with its opacity. The fade
    // then applies to the text, the tick, the shortcut and the submenu arrow.
    if (!isActive)
        g.setOpacity(0.3f);
    auto font = getPopupMenuFont();
    // Shrinks the font for low items so a line fits: an item 26 high allows at most 20. The limits
    // keep the height above zero even for an item of no height.
    if (font.getHeight() > float(height) / 1.3f)
        font.setHeight(juce::jlimit(0.1f, 10000.0f, float(height) / 1.3f));
    g.setFont(font);
    // Text starts 1.25 item heights from the left, leaving a column for the tick: a height of 20
    // gives 25.
    const int leftBorder = height * 5 / 4;
    // An icon takes precedence over the tick, so a ticked item with an icon shows no tick. The
    // icon is centred across the full item width, not placed in the tick column, and gets its
    // opacity as an argument.
    if (icon != nullptr) {
        const auto b = icon->getDrawableBounds();
        icon->drawAt(g, float((width - int(b.getWidth())) / 2), 1.0f, isActive ? 1.0f : 0.3f);
    } else if (isTicked && m_tick.isValid()) {
        g.drawImageAt(m_tick, 3, 3);
    }
    g.drawFittedText(text, leftBorder, 0, width - leftBorder - 4, height, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty()) {
        // A copy is shrunk, leaving the item font untouched. The shortcut is right-aligned and
        // ends 8 pixels before the item's right edge.
        auto f2 = font;
        f2.setHeight(juce::jlimit(0.1f, 10000.0f, f2.getHeight() * 0.75f));
        f2.setHorizontalScale(0.95f);
        g.setFont(f2);
        g.drawText(shortcutKeyText, leftBorder, 0, width - leftBorder - 8, height,
                   juce::Justification::centredRight, true);
    }
    if (hasSubMenu) {
        // The arrow is sized from the unshrunk menu font and points right. Its left side lies 0.6
        // item heights from the right edge: for an item 200 by 20, x = 188.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        const float x = float(width) - float(height) * 0.6f;
        juce::Path p;
        p.addTriangle(x, halfH - arrowH / 2.0f, x, halfH + arrowH / 2.0f, x + arrowH * 0.6f, halfH);
        g.fillPath(p);
    }
}

void StreloLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(kDarkGrey);
    g.fillRect(0, 0, width, height);
}

void StreloLookAndFeel::drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex,
                                        const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen, bool,
                                        juce::MenuBarComponent& bar)
{
    const juce::Graphics::ScopedSaveState save(g);
    // The disabled case is tested first, so items of a disabled bar show no highlight under the
    // mouse or while a menu is open.
    if (!bar.isEnabled()) {
        const auto c = bar.findColour(juce::PopupMenu::textColourId, false);
        g.setColour(c.withMultipliedAlpha(0.5f));
    } else if (isMouseOverItem || isMenuOpen) {
        g.setColour(kGrey3);
        g.fillRoundedRectangle(1.0f, 1.0f, float(width - 2), float(height - 2), 10.0f);
        // Replaces the fill colour just used, so the text drawn below stands out against the
        // lighter highlight.
        g.setColour(kGrey1);
    } else {
        g.setColour(kGrey3);
    }
    g.setFont(getMenuBarFont(bar, itemIndex, itemText));
    g.drawFittedText(itemText, 0, 0, width, height, juce::Justification::centred, 1);
}

// ---- combo boxes ----

juce::Font StreloLookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    // The cast gives null for a plain juce::ComboBox, which then uses mainFont unchanged. A font
    // height of zero or less on a StreloComboBox also means the standard height.
    auto* strelo = dynamic_cast<StreloComboBox*>(&box);
    return strelo != nullptr && strelo->m_font_height > 0.0f ? mainFont.withHeight(strelo->m_font_height) : mainFont;
}

void StreloLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    const int w = box.getWidth();
    const int h = box.getHeight();
    auto* strelo = dynamic_cast<StreloComboBox*>(&box);
    // A plain box is given 2, which has no case of its own and lands in the default placement.
    const int style = strelo != nullptr ? strelo->m_type : 2;
    switch (style) {
    case 1: case 4: case 8: label.setBounds(16, 1, w - h + 3, h - 2); break;
    // Starts further right than the other styles and stops a full box height before the right
    // edge. For a box 120 by 20 the label runs from x = 35 to 100, whereas style 1 runs from 16 to
    // 119.
    case 3: label.setBounds(35, 1, w - h - 35, h - 2); break;
    case 5: label.setBounds(18, 1, w - h + 3, h - 2); break;
    case 6: label.setBounds(1, 1, w - h + 3, h - 2); break;
    case 7: label.setBounds(5, 1, w - 5, h - 2); break;
    default: label.setBounds(18, 1, w - 18, h - 2); break;
    }
    // The inset can only shorten the label, never widen it. With w = 120 and an inset of 10, a
    // right edge at 119 moves to 110. The outer max stops a large inset from pushing the right
    // edge past the left one; the label then has zero width.
    if (strelo != nullptr && strelo->m_text_right_inset > 0)
        label.setBounds(label.getBounds().withRight(
            std::max(label.getX(), std::min(label.getRight(), w - strelo->m_text_right_inset))));
    label.setFont(getComboBoxFont(box));
    label.setJustificationType(box.getJustificationType());
}

void StreloLookAndFeel::drawComboBox(juce::Graphics& g, int, int, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Graphics::ScopedSaveState save(g);
    const int w = box.getWidth();
    const int h = box.getHeight();
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId, false));
    g.fillRoundedRectangle(0.0f, 0.0f, float(w), float(h), float(h / 2));
    auto* strelo = dynamic_cast<StreloComboBox*>(&box);
    // A plain box gets 0, which matches none of the styles tested below, so it receives just the
    // background and, when enabled, the arrow.
    const int style = strelo != nullptr ? strelo->m_type : 0;
    if (style == 5) {
        g.setColour(juce::Colours::white);
        g.fillRoundedRectangle(19.0f, 3.0f, float(w - 22), float(h - 6), float((h - 6) / 2));
    }
    // Style 3 can only have come from a StreloComboBox, since a null cast gives 0. That is why
    // strelo is used here without a null test.
    if (style == 3) {
        g.setColour(strelo->m_highlighted ? juce::Colours::white : kGrey3);
        g.fillRoundedRectangle(31.0f, 3.0f, float(w - 49), float(h - 6), float((h - 6) / 2));
        g.setColour(kGrey2);
        g.drawRoundedRectangle(30.0f, 2.0f, float(w - 47), float(h - 4), float((h - 4) / 2), 1.0f);
        const int type = strelo->m_instrument_type;
        const int slot = strelo->m_slot;
        // Values outside these ranges mean no bullet; the test also guards the array index.
        if (type >= 0 && type <= 2 && slot >= 0 && slot <= 3) {
            const auto& image = m_bullets[type];
            const int iw = image.getWidth();
            const int ih = image.getHeight();
            // The picture is a column of four equal frames, counted from the bottom: slot 3 takes
            // the top frame and slot 0 the lowest. For a picture 84 high, slot 1 reads from y = (3
            // - 1) * 84 / 4 = 42.
            drawPart(g, image, w - iw - 12, 2, iw, ih / 4, 0, (3 - slot) * ih / 4, iw, ih / 4);
        }
    }
    if (style == 6) {
        // JUCE returns id 0 when nothing is selected, so no picture is drawn then. Ids 1 to 10 map
        // to array entries 0 to 9.
        const int id = box.getSelectedId();
        if (id >= 1 && id <= 10) {
            const auto& image = m_comboPictures[id - 1];
            // Reading starts at source row 1, which leaves out the top row; the source height then
            // reaches one row too far and is clipped.
            drawPart(g, image, (w - image.getWidth()) / 2, 0, image.getWidth(), image.getHeight(), 0, 1,
                     image.getWidth(), image.getHeight());
        }
    }
    // Drawn last so it lies over the background, at the box's left edge. The picture holds two
    // frames, closed above open: at a height of 34, an open popup reads from y = 17. Disabled
    // boxes and style 7 have no arrow.
    if (box.isEnabled() && style != 7 && m_comboArrow.isValid()) {
        const int iw = m_comboArrow.getWidth();
        const int ih = m_comboArrow.getHeight();
        const int open = strelo != nullptr && strelo->isPopupOpen() ? 1 : 0;
        drawPart(g, m_comboArrow, 0, 0, iw, ih / 2, 0, open * ih / 2, iw, ih / 2);
    }
}

// ---- sliders ----

juce::Button* StreloLookAndFeel::createSliderButton(juce::Slider&, bool isIncrement)
{
    // The slider that asked for the button takes ownership of it and deletes it.
    return isIncrement ? new StreloButton("+", 52) : new StreloButton("-", 53);
}

juce::Label* StreloLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = new juce::Label("n", {});
    label->setJustificationType(juce::Justification::centred);
    // The colours are set under both the Label and the TextEditor ids because a label hands its
    // explicit colours to the editor it opens. Text and background therefore stay the same while a
    // value is being typed.
    const auto text = slider.findColour(juce::Slider::textBoxTextColourId);
    label->setColour(juce::Label::textColourId, text);
    label->setColour(juce::TextEditor::textColourId, text);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentWhite);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
    return label;
}

void StreloLookAndFeel::drawSliderBars(juce::Graphics& g, int, int y, int width, int height, float firstY,
                                       float secondY, int colourSlot, int colourFamily, int barMode, juce::Slider&)
{
    const juce::Graphics::ScopedSaveState save(g);
    const auto c = getPaletteColour(colourSlot, colourFamily);
    g.setColour(kGrey1);
    g.drawRoundedRectangle(0.0f, 0.0f, float(width), float(y + height), 4.0f, 1.0f);
    const float bottom = float(y + height);
    // Smaller y is higher on screen, so top belongs to the larger level. Two different levels give
    // a pale bar up to the higher one, and from mode 4 a solid bar up to the lower one over it.
    // With levels at 20 and 60, a bottom of 100 and mode 4, the pale bar spans 21 to 99 and the
    // solid one 61 to 99. Modes 0 to 3, or equal levels, give one solid bar from firstY.
    if (firstY != secondY && (barMode < 0 || barMode > 3)) {
        const float top = juce::jmin(firstY, secondY);
        const float low = juce::jmax(firstY, secondY);
        // The cast selects the withAlpha overload that counts from 0 to 255, so 0x40 is about a
        // quarter opaque; the float overload expects 0 to 1.
        g.setColour(c.withAlpha(juce::uint8(0x40)));
        g.fillRoundedRectangle(1.0f, top + 1.0f, float(width - 2), bottom - top - 2.0f, 2.0f);
        if (barMode >= 4) {
            g.setColour(c);
            g.fillRoundedRectangle(1.0f, low + 1.0f, float(width - 2), bottom - low - 2.0f, 2.0f);
        }
    } else {
        g.setColour(c);
        g.fillRoundedRectangle(1.0f, firstY + 1.0f, float(width - 2), bottom - firstY - 2.0f, 2.0f);
    }
}

void StreloLookAndFeel::drawSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                        juce::Slider& slider)
{
    const juce::Graphics::ScopedSaveState save(g);
    // The qualified name calls JUCE's V2 drawing directly, without virtual dispatch.
    juce::LookAndFeel_V2::drawLinearSliderThumb(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                                slider);
}

// ---- windows ----

void StreloLookAndFeel::drawResizableWindowBorder(juce::Graphics& g, int w, int h, const juce::BorderSize<int>&,
                                                  juce::ResizableWindow&)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(juce::Colour(0xff808080));
    // Fills the whole window area and ignores the border size. Child components are painted after
    // their parent, so they cover the middle.
    g.fillRoundedRectangle(0.0f, 0.0f, float(w), float(h), 10.0f);
}

void StreloLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                   int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                   bool drawTitleTextOnLeft)
{
    const juce::Graphics::ScopedSaveState save(g);
    const bool active = window.isActiveWindow();
    g.setColour(kGrey1);
    g.fillRect(0, 0, w, h);
    const auto font = StreloFonts::bold(float(h) * 0.65f);
    g.setFont(font);
    int textW = juce::roundToInt(font.getStringWidthFloat(window.getName()));
    int iconW = 0;
    int iconH = 0;
    if (icon != nullptr && icon->isValid()) {
        iconH = int(font.getHeight());
        // Scales the icon to the font height, keeping its proportions, and adds a 4 pixel gap: a
        // 32 by 32 icon with a 20 high font takes 24. The jmax guards the division against a zero
        // height.
        iconW = icon->getWidth() * iconH / juce::jmax(1, icon->getHeight()) + 4;
    }
    textW = juce::jmin(titleSpaceW, textW + iconW);
    // Centres icon and title on the whole window, then shifts them left if they leave the title
    // space. With w = 300, a space of 200 starting at 10 and content cut to 200, the centred x of
    // 50 would end at 250, so it becomes 10.
    int textX = drawTitleTextOnLeft ? titleSpaceX : juce::jmax(titleSpaceX, (w - textW) / 2);
    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;
    if (icon != nullptr && icon->isValid()) {
        // Fades just the icon of an inactive window. The setColour that follows replaces this
        // opacity, so the title is drawn at full strength either way.
        g.setOpacity(active ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, textX, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred);
        textX += iconW;
        textW -= iconW;
    }
    g.setColour(kGrey0);
    g.drawText(window.getName(), textX, 0, textW, h, juce::Justification::centredLeft, true);
}

juce::Button* StreloLookAndFeel::createDocumentWindowButton(int buttonType)
{
    // The document window takes ownership of the returned button. A null for an unknown type means
    // no button.
    switch (buttonType) {
    case juce::DocumentWindow::closeButton: return new StreloButton("close", 1);
    case juce::DocumentWindow::minimiseButton: return new StreloButton("minimise", 40);
    case juce::DocumentWindow::maximiseButton: return new StreloButton("maximise", 39);
    default: return nullptr;
    }
}

void StreloLookAndFeel::positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int, int titleBarW, int,
                                                      juce::Button* minimiseButton, juce::Button* maximiseButton,
                                                      juce::Button* closeButton, bool onLeft)
{
    // The close button sets the size for all three, so without a StreloButton as close button none
    // of them is positioned.
    auto* close = dynamic_cast<StreloButton*>(closeButton);
    if (close == nullptr)
        return;
    const auto frame = close->frameSize();
    const int bw = frame.getWidth() > 0 ? frame.getWidth() : 25;
    const int bh = frame.getHeight() > 0 ? frame.getHeight() : 25;
    // On the right the buttons run leftwards: close, maximise, minimise. With bw = 25 and a bar
    // from 0 to 400 they sit at x = 369, 338 and 313, the wider step after close setting it apart.
    // On the left the order is close, minimise, maximise at 4, 29 and 54. If the middle button is
    // absent, the last one takes its place.
    int x = onLeft ? titleBarX + 4 : titleBarX + titleBarW - bw / 4 - bw;
    closeButton->setBounds(x, 5, bw, bh);
    x += onLeft ? bw : -(bw + bw / 4);
    auto* next = onLeft ? minimiseButton : maximiseButton;
    auto* last = onLeft ? maximiseButton : minimiseButton;
    if (next != nullptr) {
        next->setBounds(x, 5, bw, bh);
        x += onLeft ? bw : -bw;
    }
    if (last != nullptr)
        last->setBounds(x, 5, bw, bh);
}

// ---- tabs ----

void StreloLookAndFeel::createTabButtonShape(juce::TabBarButton& button, juce::Path& p, bool, bool)
{
    // Builds a slanted outline: the first tab slopes down on its right side from 0.4 of the width,
    // later tabs slope up on their left side to 0.6. JUCE also tests mouse hits against this path,
    // so it matters although drawTabButton never fills it.
    const float w = float(button.getWidth());
    const float h = float(button.getHeight());
    p.clear();
    p.startNewSubPath(0.0f, h);
    if (button.getIndex() == 0) {
        p.lineTo(0.0f, 0.0f);
        p.lineTo(0.4f * w, 0.0f);
        p.lineTo(w, h);
    } else {
        p.lineTo(0.6f * w, 0.0f);
        p.lineTo(w, 0.0f);
        p.lineTo(w, h);
    }
    // Extends the base 2 pixels beyond the button on three sides before the corners are rounded.
    p.lineTo(w + 2.0f, h + 2.0f);
    p.lineTo(-2.0f, h + 2.0f);
    p.closeSubPath();
    p = p.createPathWithRoundedCorners(3.0f);
}

void StreloLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                                      bool isMouseDown)
{
    drawTabButtonText(button, g, isMouseOver, isMouseDown);
}

void StreloLookAndFeel::drawTabButtonText(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                                          bool isMouseDown)
{
    const juce::Graphics::ScopedSaveState save(g);
    const int w0 = button.getWidth();
    const int h0 = button.getHeight();
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    const bool sideways = orientation == juce::TabbedButtonBar::TabsAtLeft
                          || orientation == juce::TabbedButtonBar::TabsAtRight;
    // The overlap is negative here, so subtracting it twice lengthens the tab: -80 turns a width
    // of 450 into 610, and the text area is half of that, 305.
    const int overlap = getTabButtonOverlap(h0);
    const int w2 = sideways ? w0 : w0 - 2 * overlap;
    const int h2 = sideways ? h0 - 2 * overlap : h0;
    const float x = 0.0f;
    const float y = float(h2 / 4);
    const float w = float(w2 / 2);
    const float h = float(h2 / 2);
    // Length runs along the tab bar and depth across it, so one text layout serves all four
    // orientations.
    const float length = sideways ? h : w;
    const float depth = sideways ? w : h;

    // Hovering enlarges the text and pressing returns it to normal size: for a depth of 20, 16
    // against 12. The lower limit keeps the font height positive for a tiny tab.
    juce::Font font = StreloFonts::regular(juce::jlimit(0.1f, 10000.0f, depth * (isMouseOver && !isMouseDown ? 0.8f : 0.6f)));
    font.setUnderline(button.hasKeyboardFocus(false));
    const auto colour = button.isFrontTab() ? kAccent : button.getTabBackgroundColour().contrasting(1.0f);
    juce::GlyphArrangement text;
    text.addFittedText(font, button.getButtonText().trim(), 0.0f, 0.0f, length, depth, juce::Justification::centred,
                       juce::jmax(1, int(depth / 12.0f)));
    // The text was laid out at the origin, so it is rotated first and then moved into place; the
    // other order would swing the offset round as well. Side tabs read upwards on the left and
    // downwards on the right. In horizontal bars fixed offsets push the first tab's text left and
    // the others' right: at width 450 the text centres fall near x = 52 and 367.
    juce::AffineTransform t;
    if (orientation == juce::TabbedButtonBar::TabsAtLeft)
        t = t.rotated(-juce::MathConstants<float>::halfPi).translated(x, y + h);
    else if (orientation == juce::TabbedButtonBar::TabsAtRight)
        t = t.rotated(juce::MathConstants<float>::halfPi).translated(x + w, y);
    else
        t = t.translated(button.getIndex() == 0 ? x - 100.0f : x + 215.0f, y);
    g.setColour(colour);
    // Opacity follows setColour, which would reset it. The disabled test comes last so that 0.3
    // wins over both other levels.
    if (!(isMouseOver || isMouseDown))
        g.setOpacity(0.8f);
    if (!button.isEnabled())
        g.setOpacity(0.3f);
    text.draw(g, t);
}

// ---- the shared instance ----

StreloLookAndFeelUser::StreloLookAndFeelUser()
{
    // The m_shared member is constructed before this body runs, so the instance already exists
    // when it becomes the default. Repeating the call for later users sets the same pointer again.
    userCounter(+1);
    juce::LookAndFeel::setDefaultLookAndFeel(&m_shared.get());
}

StreloLookAndFeelUser::~StreloLookAndFeelUser()
{
    // Members are destroyed after the destructor body, so m_shared still keeps the instance alive
    // here, and JUCE drops its pointer before the object can go.
    if (userCounter(-1) == 0)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

StreloLookAndFeel& StreloLookAndFeelUser::get() const
{
    return m_shared.get();
}

int StreloLookAndFeelUser::userCount()
{
    return userCounter(0);
}

StreloLookAndFeel* currentStreloLookAndFeel()
{
    // The cast gives null when JUCE's default is some other look-and-feel, so callers must test
    // the result.
    return dynamic_cast<StreloLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel());
}

} // namespace OMVELA
