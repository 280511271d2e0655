/*
 * Draws the interface's widgets in fixed states into named images, one sheet per family. Each
 * sheet function places widgets, captions and ready-made images on a Board, which tracks the area
 * they cover and takes a snapshot of itself at the end. Menus go a longer way: a preview component
 * draws each one into an image, which is then placed on the board. The sheets run one after
 * another and share the current look-and-feel, whose menu colours some of them change. That object
 * must be in place before drawing starts, because its pointer is dereferenced unchecked.
 */
#include "Gallery.h"

#include "Juce/Molette.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloDialogs.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloListBox.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloPopupMenu.h"
#include "Juce/StreloSliders.h"

namespace OMVELA::gallery {

namespace {

const juce::Colour kBoard(0xff6f6f6f);
const juce::Colour kCaption(0xffdadada);

// A sheet: widgets placed on a grey board with small captions.
class Board : public juce::Component {
public:
    explicit Board(juce::Colour background = kBoard) : m_background(background) {}

    // Takes ownership of the widget and returns a plain pointer that is valid as long as the board
    // lives. Callers mostly set the size through that pointer afterwards, so the bounds noted here
    // are provisional and render measures again.
    template <typename T>
    T* add(std::unique_ptr<T> c, int x, int y)
    {
        auto* raw = c.get();
        raw->setTopLeftPosition(x, y);
        addAndMakeVisible(raw);
        m_owned.push_back(std::move(c));
        grow(raw->getBounds());
        return raw;
    }
    void caption(const juce::String& text, int x, int y, int w = 120)
    {
        m_captions.push_back({text, {x, y, w, 12}});
        grow({x, y, w, 12});
    }
    // juce::Image is a reference-counted handle, so keeping it here shares the pixels instead of
    // copying them.
    void addImage(const juce::Image& image, int x, int y)
    {
        m_images.push_back({image, {x, y}});
        grow(image.getBounds().withPosition(x, y));
    }
    // Call this last, when widgets have their final sizes. The image runs from the origin to 8
    // pixels beyond the furthest right and bottom edges, so content reaching x = 240 gives a width
    // of 248.
    juce::Image render()
    {
        // Most widgets had no size yet when they were added, so without this pass they could be
        // cut off at the edge of the sheet.
        for (auto* c : getChildren())
            grow(c->getBounds());
        setSize(m_extent.getRight() + 8, m_extent.getBottom() + 8);
        return createComponentSnapshot(getLocalBounds(), true, 1.0f);
    }
    // A JUCE component paints itself before its children, so captions and images lie beneath any
    // widget that overlaps them.
    void paint(juce::Graphics& g) override
    {
        g.fillAll(m_background);
        g.setColour(kCaption);
        g.setFont(StreloFonts::regular(10.0f));
        for (const auto& [text, r] : m_captions)
            g.drawText(text, r, juce::Justification::centredLeft, true);
        for (const auto& [image, p] : m_images)
            g.drawImageAt(image, p.x, p.y);
    }

private:
    // getUnion leaves empty rectangles out, so a widget that still has zero size adds nothing. The
    // extent never shrinks, even if a widget is later made smaller.
    void grow(juce::Rectangle<int> r) { m_extent = m_extent.getUnion(r); }
    juce::Colour m_background;
    // Owns the widgets, since addAndMakeVisible does not. As a member it is destroyed before the
    // Component base, and each widget leaves its parent's child list as it is deleted.
    std::vector<std::unique_ptr<juce::Component>> m_owned;
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> m_captions;
    std::vector<std::pair<juce::Image, juce::Point<int>>> m_images;
    juce::Rectangle<int> m_extent;
};

struct ButtonState {
    const char* label;
    bool on, over, down, enabled;
};

// One entry per column of the button sheet, left to right. Captions and buttons both index this
// table, so a new state gets its heading and its place in every row together.
const ButtonState kStates[] = {{"off", false, false, false, true},  {"on", true, false, false, true},
                               {"over", false, true, false, true},  {"over on", true, true, false, true},
                               {"down", false, true, true, true},   {"disabled", false, false, false, false},
                               {"dis. on", true, false, false, false}};

// Shows button types 0 to kLastType in two columns, with one row per type and one button per
// state.
juce::Image buttonsSheet()
{
    Board board;
    const int captionW = 56;
    const int columns = 2;
    int x0 = 8;
    int y = 8;
    // Rounds up so that an odd count puts the extra type in the first column: 57 types would split
    // into 29 and 28. The jmin in the loop below stops the second column at the last type.
    const int typesPerColumn = (StreloButton::kLastType + 1 + columns - 1) / columns;
    for (int column = 0; column < columns; ++column) {
        y = 8;
        for (int i = 0; i < int(std::size(kStates)); ++i)
            board.caption(kStates[i].label, x0 + captionW + i * 160, y, 150);
        y += 14;
        int widest = 0;
        for (int type = column * typesPerColumn; type < juce::jmin(StreloButton::kLastType + 1, (column + 1) * typesPerColumn);
             ++type) {
            // A throwaway button supplies the frame size before the row is built, because the
            // caption's height and the row spacing depend on it. A type that reports no width or
            // height falls back to 60 or 21.
            StreloButton probe("probe", type);
            const auto frame = probe.frameSize();
            const int w = frame.getWidth() > 0 ? frame.getWidth() : 60;
            const int h = frame.getHeight() > 0 ? frame.getHeight() : 21;
            board.caption("type " + juce::String(type), x0, y + h / 2 - 6, captionW);
            for (int i = 0; i < int(std::size(kStates)); ++i) {
                const auto& s = kStates[i];
                const juce::String name = type == 54 ? "Keyboard" : (type == 55 ? "EDIT" : (type == 56 ? "Text" : "Name"));
                auto* b = board.add(std::make_unique<StreloButton>(name, type), x0 + captionW + i * 160, y);
                b->setSize(w, h);
                b->setToggleState(s.on, juce::dontSendNotification);
                // Down outranks over, so the "down" entry, which sets both flags, is drawn
                // pressed.
                b->setState(s.down ? juce::Button::buttonDown : (s.over ? juce::Button::buttonOver : juce::Button::buttonNormal));
                b->setEnabled(s.enabled);
            }
            widest = juce::jmax(widest, w);
            y += h + 6;
        }
        // Moves past the captions and all seven state columns: 56 + 7 * 160 + 20 = 1196, so the
        // second column starts at x = 1204.
        x0 += captionW + int(std::size(kStates)) * 160 + 20;
    }
    return board.render();
}

// Fills the box with sample kits. addItemCodes takes no id, so it is called straight after the
// addItem of the same kit to keep names and codes in step. Each kit supplies four codes, padded
// with "--".
void fillKitBox(StreloComboBox& box)
{
    struct Kit {
        const char* name;
        const char* codes[4];
    } kits[] = {{"Solo Trumpet", {"TP", "--", "--", "--"}},
                {"Smooth Alto", {"SX", "--", "--", "--"}},
                {"Bone Ballad", {"TB", "--", "--", "--"}},
                {"Brass Duo", {"TP", "TB", "--", "--"}},
                {"Reed & Brass", {"SX", "TP", "--", "--"}},
                {"Mariachi Trio", {"TP", "TP", "TB", "--"}},
                {"Big Band Section", {"TP", "SX", "TB", "TP"}},
                {"Horn Quartet", {"TB", "TB", "SX", "SX"}}};
    // Ids start at 1 because a JUCE combo box reserves 0 for "nothing selected". The selection
    // below, id 5, is therefore the fifth entry, "Reed & Brass".
    int id = 1;
    for (const auto& k : kits) {
        box.addItem(juce::String::fromUTF8(k.name), id++);
        box.addItemCodes(k.codes[0], k.codes[1], k.codes[2], k.codes[3]);
    }
    box.setSelectedId(5, juce::dontSendNotification);
}

// Chooses the sample content by box type: kits for type 8, ten items without visible text for type
// 6, and six plain texts for the others. Each path leaves an item selected without notifying
// listeners.
void fillBox(StreloComboBox& box)
{
    if (box.m_type == 8) {
        fillKitBox(box);
        return;
    }
    if (box.m_type == 6) {
        // JUCE does not accept an empty item text, so a single space is used.
        for (int i = 1; i <= 10; ++i)
            box.addItem(" ", i);
        box.setSelectedId(3, juce::dontSendNotification);
        return;
    }
    const char* texts[] = {"Channel 1", "Channel 2", "Breath", "Expression", "Trumpet", "Saxophone"};
    int id = 1;
    for (const char* t : texts)
        box.addItem(t, id++);
    box.setSelectedId(2, juce::dontSendNotification);
}

// Draws a menu without opening it. The preview sizes itself, as its bounds are used here without
// being set. The snapshot is an independent image, so the preview can be destroyed on return.
juce::Image menuImage(const StreloPopupMenu& menu, int highlighted, int minimumWidth = 0, int itemHeight = 0)
{
    StreloMenuPreview preview(menu.juceMenu(), highlighted, minimumWidth, itemHeight);
    return preview.createComponentSnapshot(preview.getLocalBounds(), true, 1.0f);
}

// Gives each of the eight styles a column: the normal box on top, a disabled copy below it, and
// the box's own menu underneath.
juce::Image combosSheet()
{
    Board board;
    int x = 8;
    for (int style = 1; style <= 8; ++style) {
        board.caption("style " + juce::String(style), x, 8);
        auto* box = board.add(std::make_unique<StreloComboBox>("box", style), x, 24);
        box->setSize(style == 3 ? 180 : 160, 20);
        fillBox(*box);
        // Only style 3 gets these three fields. They are set after filling and before render,
        // which is when the box is painted.
        if (style == 3) {
            box->m_instrument_type = 2;
            box->m_slot = 1;
            box->m_highlighted = true;
        }
        auto* disabled = board.add(std::make_unique<StreloComboBox>("box", style), x, 50);
        disabled->setSize(160, 20);
        fillBox(*disabled);
        disabled->setEnabled(false);
        board.caption("disabled", x, 72);
        box->applyPopupColours();
        // Menu rows follow the height of the box, kept within 12 to 24. The boxes here are 20
        // high, so the rows are 20 as well.
        const int itemHeight = juce::jlimit(12, 24, box->getHeight());
        board.addImage(menuImage(box->buildMenu(), 1, box->getWidth(), itemHeight), x, 92);
        x += 200;
    }
    // The look-and-feel outlives this sheet, so the menu fill is set to a fixed palette entry
    // before leaving, whatever the loop left there.
    currentStreloLookAndFeel()->setColour(StreloLookAndFeel::menuFillColourId, COLOUR_PALETTE[19]);
    return board.render();
}

// Shows the kit chooser, its main menu, and beside them the submenus for four group names.
juce::Image kitMenuSheet()
{
    Board board(juce::Colour(0xffb2b2b2));
    auto box = std::make_unique<StreloComboBox>("Kit", 8);
    box->setSize(220, 20);
    fillKitBox(*box);
    box->applyPopupColours();
    // The menu has to be built before the box is moved into the board below, since the local
    // pointer is empty after that.
    const auto menu = box->buildMenu();
    board.caption("kit chooser", 8, 8);
    auto* shown = board.add(std::move(box), 8, 22);
    juce::ignoreUnused(shown);
    board.addImage(menuImage(menu, 1, 220, 20), 8, 46);
    // Starts right of the main menu, which is at least 220 wide: 8 + 220 + 12 = 240.
    int x = 240;
    // The outer loop fixes the left-to-right order whatever the order in the menu. A group that
    // the menu lacks is left out without a gap, because x only advances after a match.
    for (const char* group : {"Duo", "Trio", "Solo", "Quartet"}) {
        // By default the iterator stays on the top level and does not enter submenus, so only
        // direct entries are compared with the group name.
        for (juce::PopupMenu::MenuItemIterator it(menu.juceMenu()); it.next();) {
            const auto& item = it.getItem();
            if (item.text != group || item.subMenu == nullptr)
                continue;
            board.caption(group, x, 30);
            StreloMenuPreview preview(*item.subMenu, 0, 0, 20);
            board.addImage(preview.createComponentSnapshot(preview.getLocalBounds(), true, 1.0f), x, 46);
            // Advances by the width the preview really took, since submenus differ in width.
            x += preview.getWidth() + 12;
        }
    }
    return board.render();
}

// Builds a test menu that mixes separators, a submenu and differing item flags by arithmetic on
// the index. With 12 items, separators come before 6 and 11, the first flag is false for 4 and 11,
// and the second is true for 1 and 9.
StreloPopupMenu sampleMenu(int items)
{
    StreloPopupMenu menu;
    StreloPopupMenu sub;
    // These ids lie far above the main menu's 1..items, so the two sets stay distinct for any
    // count up to 1000.
    sub.addItem(1001, "Import...");
    sub.addItem(1002, "Export...", true, true);
    for (int i = 1; i <= items; ++i) {
        if (i % 5 == 1 && i > 1)
            menu.addSeparator();
        // The submenu takes the place of item 3, so no plain item has that id, and a menu of fewer
        // than three items has no submenu.
        if (i == 3) {
            menu.addSubMenu("File", sub);
            continue;
        }
        const auto text = i == 2 ? juce::String("Copy<end>Ctrl+C") : juce::String::fromUTF8("Preset ") + juce::String(i);
        menu.addItem(i, text, i % 7 != 4, i == 1 || i % 9 == 0);
    }
    return menu;
}

// Draws the same sample menu in light and in dark colours. Each pair of colours is set just before
// its menu is drawn, and since the result is already an image, later colour changes do not affect
// it.
juce::Image popupSheet()
{
    Board board(juce::Colour(0xffb2b2b2));
    auto& lf = *currentStreloLookAndFeel();
    board.caption("light menu", 8, 8);
    lf.setColour(StreloLookAndFeel::menuFillColourId, COLOUR_PALETTE[19]);
    lf.setColour(juce::PopupMenu::textColourId, juce::Colours::black);
    board.addImage(menuImage(sampleMenu(12), 4), 8, 24);
    board.caption("dark menu", 220, 8);
    lf.setColour(StreloLookAndFeel::menuFillColourId, COLOUR_PALETTE[16]);
    lf.setColour(juce::PopupMenu::textColourId, juce::Colours::white);
    board.addImage(menuImage(sampleMenu(12), 2), 220, 24);
    // Returns the shared look-and-feel to the light pair, so that menus drawn later do not inherit
    // the dark one.
    lf.setColour(StreloLookAndFeel::menuFillColourId, COLOUR_PALETTE[19]);
    lf.setColour(juce::PopupMenu::textColourId, juce::Colours::black);
    return board.render();
}

// A fixed model of fourteen rows, so the list always has more rows than its height of 140 is
// likely to show at once.
class Rows : public StreloListBoxModel {
public:
    int getNumRows() override { return 14; }
    void paintListBoxItem(int row, juce::Graphics& g, int w, int h, bool selected) override
    {
        // The highlight is drawn first so that the text stays on top. Its corner radius is half
        // its height, which rounds the ends fully: a 22-pixel row gives a height of 20 and a
        // radius of 10.
        if (selected) {
            g.setColour(COLOUR_PALETTE[18]);
            g.fillRoundedRectangle(1.0f, 1.0f, float(w - 2), float(h - 2), float((h - 2) / 2));
        }
        g.setColour(juce::Colour(0xff333333));
        g.setFont(StreloFonts::main());
        // The literal holds UTF-8 bytes, which need fromUTF8 because the plain juce::String
        // constructor expects ASCII. Row numbers are shown from 1.
        g.drawText(juce::String::fromUTF8("Riff \xc2\xb7 ") + juce::String(row + 1), 10, 0, w - 20, h,
                   juce::Justification::centredLeft, true);
    }
};

// The list box keeps a pointer to the model without owning it, so rows must outlive the board
// created here. The caller holds it for that reason.
juce::Image listSheet(Rows& rows)
{
    Board board;
    board.caption("list box", 8, 8);
    auto* list = board.add(std::make_unique<StreloListBox>("list", &rows), 8, 24);
    list->setColour(juce::ListBox::backgroundColourId, COLOUR_PALETTE[19]);
    list->setSize(200, 140);
    // Makes the list read the row count again, so that index 5 is in range when it is selected.
    // That row reads as number 6.
    list->updateContent();
    list->selectRow(5);
    board.caption("scroll bars", 240, 8);
    // Ranges are set before the bars are shown: a bar shows itself only when it has something to scroll.
    auto bar = [&board](bool vertical, juce::Rectangle<int> r, double total, double start, double size) {
        // The bar gets its bounds before it is added, so the board measures it at full size
        // straight away, and add merely repeats the same position.
        auto b = std::make_unique<juce::ScrollBar>(vertical);
        b->setAutoHide(false);
        b->setRangeLimits(0.0, total);
        b->setCurrentRange(start, size);
        b->setBounds(r);
        board.add(std::move(b), r.getX(), r.getY());
    };
    bar(false, {240, 24, 200, 12}, 100.0, 20.0, 40.0);
    bar(true, {240, 44, 12, 120}, 100.0, 50.0, 30.0);
    // Showing 5 units out of 1000 on a 170-pixel bar would make the thumb less than one pixel long
    // in proportion, so this shows how the bar draws an extremely small thumb.
    bar(false, {270, 60, 170, 12}, 1000.0, 500.0, 5.0);
    return board.render();
}

juce::Image slidersSheet()
{
    Board board;
    // Static storage lets the lambda below use the array without capturing it, and keeps it valid
    // for any slider that holds on to the function. Valid slots are 0 to 3.
    static int kInstruments[4] = {0, 1, 2, -1};
    const auto instrumentOf = [](int slot) { return kInstruments[slot]; };
    int x = 8;
    const int codes[] = {0, 1, 2, 3, -1, -2, -3};
    board.caption("level bars (slots 1..4, white, codes -2, -3)", 8, 8, 300);
    for (size_t i = 0; i < std::size(codes); ++i) {
        auto* bar = board.add(std::make_unique<StreloBarSlider>("bar", instrumentOf, codes[i]), x, 24);
        bar->setRange(0.0, 1.0);
        // Gives each bar a different level, from 0.2 for the first to 0.8 for the seventh. The
        // range is set first because a slider clamps its value to the range in force.
        bar->setValue(0.2 + 0.1 * double(i), juce::dontSendNotification);
        bar->setSize(16, 80);
        x += 24;
    }
    board.caption("bullet sliders", 200, 8);
    auto* h = board.add(std::make_unique<StreloBubbleSlider>("zoom", true, true), 200, 24);
    // Without a text box the slider can use its whole area, which is only 15 pixels high here.
    h->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    h->setRange(0.0, 1.0);
    h->setValue(0.6, juce::dontSendNotification);
    h->setSize(116, 15);
    auto* v = board.add(std::make_unique<StreloBubbleSlider>("amount", false, false), 330, 24);
    v->setSliderStyle(juce::Slider::LinearVertical);
    v->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    v->setRange(0.0, 1.0);
    v->setValue(0.3, juce::dontSendNotification);
    v->setSize(20, 80);
    board.caption("tempo field", 200, 50);
    auto* incDec = board.add(std::make_unique<StreloIncDecSlider>("Tempo"), 200, 64);
    incDec->setSliderStyle(juce::Slider::IncDecButtons);
    incDec->setTextBoxStyle(juce::Slider::TextBoxLeft, false, 50, 17);
    incDec->setRange(20.0, 300.0, 1.0);
    incDec->setValue(120.0, juce::dontSendNotification);
    incDec->setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xff333333));
    incDec->setSize(110, 25);
    board.caption("keyboard split marker", 8, 112, 200);
    auto* marker = board.add(std::make_unique<StreloHorizSlider>("Keyboard Split", 12, 84), 8, 128);
    marker->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    marker->setRange(0.0, 119.0, 1.0);
    // The value 60 lies within both the range set above and the 12 and 84 passed to the
    // constructor.
    marker->setClampedValue(60);
    marker->setSize(238, 60);
    board.caption("riff keyboard split", 8, 196, 200);
    auto* split = board.add(std::make_unique<StreloKeyboardSplitSlider>("Keyboard Split", [] { return 36; }, nullptr),
                            8, 212);
    split->setLowZoneColour(juce::Colour(200, 210, 150).withAlpha(0.5f));
    split->setHighZoneColour(juce::Colours::transparentWhite);
    split->refresh();
    split->setSize(432, 30);
    return board.render();
}

juce::Image wheelsSheet()
{
    Board board;
    int x = 8;
    board.caption("pitch and modulation wheels at 0, 0.25, 0.5, 0.75, 1", 8, 8, 320);
    // x keeps running across both wheels, so all ten share one row: the five of the first start at
    // 8 and those of the second at 8 + 5 * 30 = 158.
    for (int id = 0; id < 2; ++id)
        for (double v : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            auto* wheel = board.add(std::make_unique<Molette>(id == 0 ? "Pitch" : "Modulation", id), x, 24);
            wheel->setSliderStyle(juce::Slider::LinearVertical);
            wheel->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
            wheel->setRange(0.0, 1.0, 0.01);
            wheel->setValue(v, juce::dontSendNotification);
            // The size comes from the wheel's own frame, so changed artwork alters the drawing
            // without an edit here, as long as it fits the 30-pixel spacing.
            wheel->setSize(wheel->frameSize().getWidth(), wheel->frameSize().getHeight());
            x += 30;
        }
    return board.render();
}

// Collects the standard JUCE parts that the look-and-feel draws: tooltip, text button, text editor
// and tabs.
juce::Image textSheet()
{
    Board board;
    auto& lf = *currentStreloLookAndFeel();
    board.caption("tooltip", 8, 8);
    // The image starts out cleared, so whatever the tooltip drawing leaves uncovered stays
    // transparent and shows the board behind it.
    juce::Image tip(juce::Image::ARGB, 180, 16, true);
    {
        // The inner block ends the Graphics object, and with it the drawing, before the image is
        // placed on the board.
        juce::Graphics g(tip);
        lf.drawTooltip(g, juce::String::fromUTF8("Pitch bend range 12\xc2\xb0"), 180, 16);
    }
    board.addImage(tip, 8, 24);
    board.caption("text button, text editor", 8, 50, 200);
    auto* button = board.add(std::make_unique<juce::TextButton>("Audio & MIDI Settings"), 8, 66);
    button->setSize(160, 21);
    auto* editor = board.add(std::make_unique<juce::TextEditor>(), 180, 66);
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::white);
    editor->setColour(juce::TextEditor::textColourId, juce::Colour(0xff333333));
    // A TextEditor applies its font and text colour to text inserted afterwards, so both are set
    // before setText.
    editor->setFont(StreloFonts::regular(15.0f));
    editor->setText(juce::String::fromUTF8("Trompette en ut \xc2\xb0"));
    editor->setSize(160, 16);
    board.caption("tabs", 8, 96);
    auto* tabs = board.add(std::make_unique<juce::TabbedButtonBar>(juce::TabbedButtonBar::TabsAtTop), 8, 112);
    tabs->setSize(900, 24);
    tabs->addTab("Live", juce::Colour(0xff333333), 0);
    tabs->addTab("Riff", juce::Colour(0xff333333), 1);
    tabs->setCurrentTabIndex(0, false);
    return board.render();
}

// Shows the three save dialogs side by side as ordinary children of the board, filled with sample
// names.
juce::Image windowsSheet()
{
    Board board(juce::Colour(0xff2d2d2d));
    int x = 8;
    // Takes over both raw pointers: the window owns the content and the board owns the window. The
    // content gets its bounds first, because setContentOwned with true fits the window around
    // them.
    auto place = [&](StreloDialogWindow* window, juce::Component* content, int w, int h) {
        content->setBounds(0, 0, w, h);
        window->setContentOwned(content, true);
        board.caption(window->getName(), x, 8, 200);
        board.add(std::unique_ptr<juce::Component>(window), x, 24);
        // On screen the window has the system's title bar and no drawn buttons.
        window->setTitleBarButtonsRequired(0, false);
        // The window is still alive here because the board now holds it. Its full width, including
        // any border, sets the start of the next one, 16 pixels further on.
        x += window->getWidth() + 16;
    };
    // Created with plain new because the content's constructor needs the window's pointer before
    // place hands ownership on.
    auto* name = new StreloDialogWindow("Save Instrument As", juce::Colour(StreloDialogWindow::kBackground), true);
    place(name, new NameWindow(name, juce::String::fromUTF8("Trompette \xc2\xb0")), 160, 58);
    auto* riff = new StreloDialogWindow("Save Riff", juce::Colour(StreloDialogWindow::kBackground), true);
    place(riff, new RiffWindow(riff, "Groove", "Funk", "Brass Duo", {"Bright Trumpet", "Warm Bone", "", ""}, true,
                               {true, true, false, false}), 335, 186);
    auto* kit = new StreloDialogWindow("Save Kit As", juce::Colour(StreloDialogWindow::kBackground), true);
    auto* kitContent = new KitWindow(kit, "Brass Duo", "Close Voicing", {"Bright Trumpet", "Warm Bone", "", ""}, true,
                                     {true, true, false, false});
    // This member belongs to KitWindow, while place sees only a Component, so the toggle is set
    // through the typed pointer before the hand-over.
    kitContent->saveAsInstrument[1]->setToggleState(true, juce::dontSendNotification);
    place(kit, kitContent, 335, 177);
    return board.render();
}

} // namespace

// Uses the same sample menu as the popup sheet, but with whatever menu colours the look-and-feel
// holds at the time of the call.
juce::Image drawPopupMenu(int items)
{
    return menuImage(sampleMenu(items), 3);
}

std::vector<Sheet> drawGallery()
{
    // Declared here so that the model outlives the list box that listSheet creates, which is gone
    // once that call returns.
    Rows rows;
    std::vector<Sheet> sheets;
    sheets.push_back({"buttons", buttonsSheet()});
    sheets.push_back({"combo_boxes", combosSheet()});
    sheets.push_back({"kit_menu", kitMenuSheet()});
    sheets.push_back({"popup_menus", popupSheet()});
    sheets.push_back({"list_and_scroll_bars", listSheet(rows)});
    sheets.push_back({"sliders", slidersSheet()});
    sheets.push_back({"wheels", wheelsSheet()});
    sheets.push_back({"tooltip_text_tabs", textSheet()});
    sheets.push_back({"windows", windowsSheet()});
    return sheets;
}

} // namespace OMVELA::gallery
