// Popup menus and combo boxes: menu structure (separators, sub-menus, kit
// rows), the kit chooser's grouping, popup colours, opening by mouse, and a
// box deleted while its popup is open. Menus are answered through the test
// responder instead of a window.
#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloLookAndFeel.h"

using namespace OMVELA;
using OMVELA::test::anyNear;
using OMVELA::test::mouseAt;
using OMVELA::test::near;
using OMVELA::test::pumpMessages;
using OMVELA::test::snapshot;

namespace {

struct MenuSummary {
    std::vector<juce::String> texts; // "---" for separators, "name>" for sub-menus
    std::vector<bool> active;
    std::vector<bool> ticked;
    std::vector<bool> custom;
};

MenuSummary summarise(const juce::PopupMenu& menu)
{
    MenuSummary s;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        s.texts.push_back(item.isSeparator ? juce::String("---") : item.text + (item.subMenu ? ">" : ""));
        s.active.push_back(item.isEnabled);
        s.ticked.push_back(item.isTicked);
        s.custom.push_back(item.customComponent != nullptr);
    }
    return s;
}

const juce::PopupMenu* subMenu(const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == name)
            return it.getItem().subMenu.get();
    return nullptr;
}

// Answers every menu with a fixed result and remembers the last menu shown.
class Responder {
public:
    explicit Responder(int result)
    {
        StreloPopupMenu::setTestResponder([this, result](const StreloPopupMenu& m) {
            last = m.juceMenu();
            ++shown;
            return result;
        });
    }
    ~Responder() { StreloPopupMenu::setTestResponder(nullptr); }
    juce::PopupMenu last;
    int shown = 0;
};

struct Kit {
    const char* name;
    int id;
    const char* codes[4];
};

void fillKits(StreloComboBox& box, std::initializer_list<Kit> kits)
{
    for (const auto& k : kits) {
        box.addItem(juce::String::fromUTF8(k.name), k.id);
        box.addItemCodes(k.codes[0], k.codes[1], k.codes[2], k.codes[3]);
    }
}

} // namespace

TEST(PopupMenu, SeparatorsAppearOnlyBetweenItems)
{
    StreloPopupMenu menu;
    menu.addSeparator();
    menu.addItem(1, "one");
    menu.addSeparator();
    menu.addSeparator();
    menu.addItem(2, "two");
    menu.addSeparator(); // still pending when shown: not shown
    EXPECT_EQ(summarise(menu.juceMenu()).texts, (std::vector<juce::String>{"one", "---", "two"}));
    EXPECT_EQ(menu.getNumItems(), 2);

    StreloPopupMenu empty, onlySub;
    empty.addSeparator();
    StreloPopupMenu outer;
    outer.addSubMenu("Empty", empty);
    onlySub.addItem(5, "five");
    outer.addSubMenu("Full", onlySub);
    const auto s = summarise(outer.juceMenu());
    EXPECT_EQ(s.texts, (std::vector<juce::String>{"Empty>", "Full>"}));
    EXPECT_EQ(s.active, (std::vector<bool>{false, true}));
}

TEST(PopupMenu, ResultReachesTheCallbackAsynchronously)
{
    Responder responder(2);
    StreloPopupMenu menu;
    menu.addItem(1, "one");
    menu.addItem(2, "two");
    int result = -1;
    menu.show([&result](int r) { result = r; });
    EXPECT_EQ(result, -1); // not before the message loop runs
    pumpMessages();
    EXPECT_EQ(result, 2);
    // An empty menu answers 0 without asking.
    StreloPopupMenu none;
    result = -1;
    none.show([&result](int r) { result = r; });
    pumpMessages();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(responder.shown, 1);
}

TEST(ComboBox, KitChooserGroupsKits)
{
    StreloComboBox box("Kit", 8);
    box.setBounds(0, 0, 200, 20);
    fillKits(box, {{"Solo trumpet", 1, {"TP", "--", "--", "--"}},
                   {"Solo bone", 2, {"--", "TB", "--", "--"}}, // placed by its first code other than "--"
                   {"Brass duo", 3, {"TP", "TB", "--", "--"}},
                   {"Section", 4, {"TP", "SX", "TB", "TP"}},
                   {"Odd", 5, {"OB", "--", "--", "--"}},        // fits no instrument: into "Solo" itself
                   {"Unknown", 6, {"??", "--", "--", "--"}},
                   {"Blank", 7, {"", "--", "--", "--"}}});
    box.setSelectedId(3, juce::dontSendNotification);
    const auto menu = box.buildMenu();
    const auto top = summarise(menu.juceMenu());
    EXPECT_EQ(top.texts, (std::vector<juce::String>{"Solo>", "Duo>", "Trio>", "Quartet>"}));
    EXPECT_EQ(top.active, (std::vector<bool>{true, true, false, true}));

    const auto* solo = subMenu(menu.juceMenu(), "Solo");
    ASSERT_NE(solo, nullptr);
    const auto s = summarise(*solo);
    EXPECT_EQ(s.texts, (std::vector<juce::String>{"Trumpet>", "Saxophone>", "Trombone>", "Odd", "Unknown", "Blank"}));
    EXPECT_EQ(s.active, (std::vector<bool>{true, false, true, true, true, true}));
    EXPECT_EQ(summarise(*subMenu(*solo, "Trombone")).texts, (std::vector<juce::String>{"Solo bone"}));

    const auto duo = summarise(*subMenu(menu.juceMenu(), "Duo"));
    EXPECT_EQ(duo.custom, (std::vector<bool>{true}));
    EXPECT_EQ(summarise(*subMenu(menu.juceMenu(), "Quartet")).custom, (std::vector<bool>{true}));
    // Counting codes: "" and "??" count as instruments, "--" does not.
    EXPECT_EQ(box.getItemInstrumentCount(3), 4);
    EXPECT_EQ(box.getItemInstrumentCount(6), 1);
    EXPECT_EQ(box.getItemCode(0, 99), "");
    EXPECT_EQ(box.getItemCode(7, 0), "");
}

TEST(ComboBox, EmptyHeadingOnlyAndHugeBoxes)
{
    for (int type = 1; type <= 8; ++type) {
        StreloComboBox empty("e", type);
        const auto s = summarise(empty.buildMenu().juceMenu());
        ASSERT_FALSE(s.texts.empty());
        EXPECT_EQ(s.texts.back(), "-empty-");
        EXPECT_FALSE(s.active.back());
    }
    StreloComboBox headings("h", 1);
    headings.addSectionHeading("Heading");
    headings.addItem("", 3); // unnamed
    EXPECT_EQ(summarise(headings.buildMenu().juceMenu()).texts.back(), "-empty-");

    StreloComboBox huge("big", 2);
    for (int i = 1; i <= 10000; ++i)
        huge.addItem(juce::String(i), i);
    huge.setSelectedId(9999, juce::dontSendNotification);
    const auto s = summarise(huge.buildMenu().juceMenu());
    EXPECT_EQ(s.texts.size(), 10000u);
    EXPECT_TRUE(s.ticked[9998]);

    // Type 6: ten pictures, none past the tenth.
    StreloComboBox curves("c", 6);
    for (int i = 1; i <= 12; ++i)
        curves.addItem(" ", i);
    int withImage = 0;
    const auto curveMenu = curves.buildMenu();
    for (juce::PopupMenu::MenuItemIterator it(curveMenu.juceMenu()); it.next();)
        withImage += it.getItem().image != nullptr ? 1 : 0;
    EXPECT_EQ(withImage, 10);
}

TEST(ComboBox, PopupColoursFollowTheLastBoxOpened)
{
    Responder responder(0);
    auto& lf = *currentStreloLookAndFeel();
    StreloComboBox dark("d", 2), light("l", 1), display("x", 7);
    for (auto* b : {&dark, &light, &display})
        b->addItem("a", 1);
    dark.showPopup();
    pumpMessages();
    EXPECT_EQ(lf.findColour(StreloLookAndFeel::menuFillColourId), COLOUR_PALETTE[16]);
    EXPECT_EQ(lf.findColour(juce::PopupMenu::textColourId), juce::Colours::white);
    light.showPopup();
    pumpMessages();
    EXPECT_EQ(lf.findColour(StreloLookAndFeel::menuFillColourId), COLOUR_PALETTE[19]);
    EXPECT_EQ(lf.findColour(juce::PopupMenu::textColourId), juce::Colours::black);
    display.showPopup(); // a direct call on a display box keeps the colours last written
    pumpMessages();
    EXPECT_EQ(lf.findColour(StreloLookAndFeel::menuFillColourId), COLOUR_PALETTE[19]);
    // JUCE's own background colour stays see-through.
    EXPECT_FALSE(lf.findColour(juce::PopupMenu::backgroundColourId).isOpaque());
}

TEST(ComboBox, MouseOpensThePopupAndTheChoiceIsSelected)
{
    Responder responder(2);
    juce::Component parent;
    parent.setBounds(0, 0, 300, 100);
    StreloComboBox box("b", 1);
    parent.addAndMakeVisible(box);
    box.setBounds(10, 10, 120, 20);
    box.addItem("one", 1);
    box.addItem("two", 2);
    int changes = 0;
    box.onChange = [&changes] { ++changes; };

    box.mouseDown(mouseAt(box, {60, 10}));
    EXPECT_TRUE(box.isPopupOpen());
    box.showPopup(); // a second request while open is ignored
    pumpMessages();
    EXPECT_EQ(responder.shown, 1);
    EXPECT_FALSE(box.isPopupOpen());
    EXPECT_EQ(box.getSelectedId(), 2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(summarise(responder.last).ticked, (std::vector<bool>{false, false}));
    box.showPopup(); // the chosen item is ticked next time
    pumpMessages();
    EXPECT_EQ(summarise(responder.last).ticked, (std::vector<bool>{false, true}));
    EXPECT_EQ(changes, 1); // choosing the selected item again changes nothing

    // A mouse-up that comes through the label never opens it.
    box.mouseUp(mouseAt(box, {60, 10}, {}, false, box.getChildComponent(0)));
    pumpMessages();
    EXPECT_EQ(responder.shown, 2);

    // A display box ignores the mouse and shows no hover veil.
    StreloComboBox display("d", 7);
    parent.addAndMakeVisible(display);
    display.setBounds(10, 40, 120, 20);
    display.addItem("x", 1);
    display.mouseDown(mouseAt(display, {10, 10}));
    display.mouseDrag(mouseAt(display, {30, 10}, juce::ModifierKeys::leftButtonModifier, true));
    display.mouseUp(mouseAt(display, {30, 10}));
    pumpMessages();
    EXPECT_EQ(responder.shown, 2);
    const auto before = snapshot(display);
    display.mouseEnter(mouseAt(display, {10, 10}));
    EXPECT_TRUE(near(snapshot(display).getPixelAt(60, 10), before.getPixelAt(60, 10), 0));
    // A light box gets a grey veil under the mouse.
    const auto plain = snapshot(box);
    box.mouseEnter(mouseAt(box, {10, 10}));
    EXPECT_FALSE(near(snapshot(box).getPixelAt(100, 10), plain.getPixelAt(100, 10), 2));
}

// The box goes while its popup is open: the answer arrives and touches nothing.
TEST(ComboBox, DeletedWhileItsPopupIsOpen)
{
    Responder responder(1);
    auto box = std::make_unique<StreloComboBox>("gone", 8);
    fillKits(*box, {{"Duo", 1, {"TP", "SX", "--", "--"}}});
    box->showPopup();
    box.reset();
    pumpMessages(); // AddressSanitizer reports any touch of the deleted box
    SUCCEED();
}

TEST(ComboBox, KitRowsDrawDotsNameAndCurrentMark)
{
    StreloComboBox box("Kit", 8);
    KitMenuComponent row(&box, juce::String::fromUTF8("Tromb\xc3\xb4nes \xc2\xb0"), "TP", "SX", "TB", "--", true);
    row.setBounds(0, 0, 300, 17);
    row.setHighlighted(true);
    const auto image = snapshot(row);
    // Slot k's dot sits right of the column line at (6 + k) x 30, in shade k of its family.
    EXPECT_TRUE(anyNear(image, {180, 2, 14, 14}, COLOUR_PALETTE[0 + 4 * 0], 3));
    EXPECT_TRUE(anyNear(image, {210, 2, 14, 14}, COLOUR_PALETTE[1 + 4 * 1], 3));
    EXPECT_TRUE(anyNear(image, {240, 2, 14, 14}, COLOUR_PALETTE[2 + 4 * 2], 3));
    EXPECT_FALSE(anyNear(image, {270, 2, 14, 14}, COLOUR_PALETTE[3 + 4 * 2], 3));
    // The current kit's green dot at (0, 2), the highlight pill in grey 2.
    EXPECT_TRUE(anyNear(image, {4, 6, 6, 6}, juce::Colour(225, 250, 97), 3));
    EXPECT_TRUE(near(image.getPixelAt(150, 1), COLOUR_PALETTE[18], 3));
    EXPECT_EQ(KitMenuComponent::instrumentIndexForCode("tp"), -1);
    EXPECT_EQ(KitMenuComponent::instrumentIndexForCode("SX"), 1);
}

// A kit row that outlives its box (the menu description kept after the box
// went) never calls the dead box.
TEST(ComboBox, KitRowOutlivingItsBox)
{
    auto box = std::make_unique<StreloComboBox>("Kit", 8);
    fillKits(*box, {{"Duo", 1, {"TP", "SX", "--", "--"}}, {"Trio", 2, {"TP", "SX", "TB", "--"}}});
    auto menu = std::make_unique<StreloPopupMenu>(box->buildMenu());
    box.reset();
    menu.reset(); // the rows go here; AddressSanitizer reports any touch of the box
    SUCCEED();
}
