// The list box's selection rules and the image sliders' drawing and input.
#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/GuiAssert.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloListBox.h"
#include "Juce/StreloSliders.h"

using namespace OMVELA;
using OMVELA::test::anyNear;
using OMVELA::test::describe;
using OMVELA::test::mouseAt;
using OMVELA::test::near;
using OMVELA::test::snapshot;

namespace {

// A ten-row list model that logs each callback, so a test can check which calls were made and in
// what order. Selected rows paint red and the others white, which lets a snapshot show the
// selection by colour alone.
class Model : public StreloListBoxModel {
public:
    int rows = 10;
    std::vector<int> changes; // every selectedRowsChanged
    std::vector<int> clicks;
    int getNumRows() override { return rows; }
    void paintListBoxItem(int row, juce::Graphics& g, int w, int h, bool selected) override
    {
        g.fillAll(selected ? juce::Colours::red : juce::Colours::white);
        juce::ignoreUnused(row, w, h);
    }
    void selectedRowsChanged(int last) override { changes.push_back(last); }
    void listBoxItemClicked(int row, const juce::MouseEvent&) override { clicks.push_back(row); }
};

// The model is declared before the list because the list is built with its address. Members are
// destroyed in reverse order, so the list also goes first.
struct ListFixture {
    Model model;
    StreloListBox list{"list", &model};
    ListFixture()
    {
        list.setBounds(0, 0, 100, 110); // 5 rows of 22 on screen
        list.updateContent();
    }
};

} // namespace

TEST(ListBox, ClickingTheSelectedRowReportsAgain)
{
    ListFixture f;
    // Selecting the same row twice must give two reports, hence {3, 3}.
    f.list.selectRow(3);
    f.list.selectRow(3);
    EXPECT_EQ(f.model.changes, (std::vector<int>{3, 3}));
    // With rows of 22, row 3 covers y = 66 to 87, so the press at y = 70 falls on the row being
    // passed.
    f.list.rowClicked(3, mouseAt(f.list, {5, 70}));
    EXPECT_EQ(f.model.changes.back(), 3);
    EXPECT_EQ(f.model.clicks, (std::vector<int>{3}));
    // A right-click on the selected row keeps the selection and still reports the click.
    f.model.changes.clear();
    f.list.rowClicked(3, mouseAt(f.list, {5, 70}, juce::ModifierKeys::rightButtonModifier));
    EXPECT_TRUE(f.model.changes.empty());
    // One click from the left press and one from the right.
    EXPECT_EQ(f.model.clicks.size(), 2u);
    // Selected rows draw through the model.
    EXPECT_TRUE(near(snapshot(f.list).getPixelAt(50, 3 * 22 + 10), juce::Colours::red, 0));
}

TEST(ListBox, KeysAndScrolling)
{
    // Up and down with nothing selected act as if row 0 were current, giving 0 and 1. Page down
    // moves by the rows that fit on screen: 110 / 22 = 5.
    struct Case {
        int start; // -1: nothing selected
        int key;
        int expected;
    } cases[] = {
        {-1, juce::KeyPress::upKey, 0},   {-1, juce::KeyPress::downKey, 1}, {4, juce::KeyPress::upKey, 3},
        {9, juce::KeyPress::downKey, 9},  {2, juce::KeyPress::endKey, 9},  {7, juce::KeyPress::homeKey, 0},
        {0, juce::KeyPress::pageDownKey, 5},
    };
    for (const auto& c : cases) {
        // A fresh list for each case, so no selection or scroll position carries over.
        ListFixture f;
        if (c.start >= 0)
            f.list.selectRow(c.start);
        EXPECT_TRUE(f.list.keyPressed(juce::KeyPress(c.key)));
        EXPECT_EQ(f.list.getLastRowSelected(), c.expected) << c.start << " key " << c.key;
    }
    ListFixture f;
    f.list.selectRow(8);
    // Row 8 covers y = 176 to 197, below the 110 on screen, so selecting it has to move the view.
    EXPECT_GT(f.list.getViewport().getViewPositionY(), 0);
    // With zero width the list never scrolls on selection.
    ListFixture z;
    z.list.setSize(0, 110);
    z.list.selectRow(9);
    EXPECT_EQ(z.list.getViewport().getViewPositionY(), 0);
    // A key the list has no use for is reported as not handled.
    EXPECT_FALSE(z.list.keyPressed(juce::KeyPress('x')));
}

TEST(ListBox, ModelShrinkingUnderItsSelection)
{
    ListFixture f;
    f.list.selectRow(7);
    f.model.changes.clear();
    f.model.rows = 5;
    f.list.updateContent();
    // Row 7 is gone once there are five rows: the selection is dropped, not moved to the last row,
    // and is reported once as -1.
    EXPECT_EQ(f.model.changes, (std::vector<int>{-1}));
    EXPECT_EQ(f.list.getNumSelectedRows(), 0);
    f.model.rows = 0;
    f.list.updateContent();
    f.list.selectRow(0); // out of range: nothing selected
    EXPECT_EQ(f.list.getNumSelectedRows(), 0);
    // Drawing has to cope with an empty list; the picture itself is not checked.
    snapshot(f.list);
    // Without a model nothing is called.
    StreloListBox bare("bare");
    bare.setBounds(0, 0, 50, 50);
    bare.selectRow(0);
    snapshot(bare);
}

TEST(Sliders, LevelBarFillsFromTheBottom)
{
    // The instrument type in each slot, with -1 for an empty one. The bars read it through a
    // function that refers to this array, so it must outlive them.
    int instruments[4] = {0, 1, -1, 2};
    StreloBarSlider bar("Volume 1", [&instruments](int slot) { return instruments[slot]; }, 0);
    bar.setRange(0.0, 1.0);
    bar.setValue(0.25, juce::dontSendNotification);
    bar.setBounds(0, 0, 20, 100);
    const auto image = snapshot(bar);
    // A value of 0.25 fills the lowest 25 of 100 pixels, from y = 75 down: y = 85 is inside the
    // bar and y = 70 above it stays transparent.
    EXPECT_TRUE(near(image.getPixelAt(10, 85), COLOUR_PALETTE[0], 2)) << describe(image.getPixelAt(10, 85));
    EXPECT_EQ(image.getPixelAt(10, 70).getAlpha(), 0);

    // A code from 0 up is a slot, and its colour index is slot + 4 x type: slot 1 with type 1
    // gives 5, slot 3 with type 2 gives 11. The negative codes do not depend on a slot, and -9
    // gives a transparent bar.
    struct Case {
        int code;
        juce::Colour colour;
    } cases[] = {{1, COLOUR_PALETTE[1 + 4]},   {3, COLOUR_PALETTE[3 + 8]}, {-1, juce::Colours::white},
                 {-2, COLOUR_PALETTE[8]},      {-3, COLOUR_PALETTE[9]},    {2, COLOUR_PALETTE[17]}, // empty slot
                 {-9, juce::Colour(0x00000000)}};
    for (const auto& c : cases) {
        StreloBarSlider b("b", [&instruments](int slot) { return instruments[slot]; }, c.code);
        EXPECT_EQ(b.barColour(), c.colour) << c.code;
    }
    // Without an owner: the blue family.
    StreloBarSlider lone("lone", nullptr, 1);
    EXPECT_EQ(lone.barColour(), COLOUR_PALETTE[9]);
}

TEST(Sliders, BulletMarkerAndIncDec)
{
    StreloBubbleSlider h("zoom", true, true);
    h.setRange(0.0, 1.0);
    h.setBounds(0, 0, 116, 15);
    h.setValue(1.0, juce::dontSendNotification);
    // The bullet is 16 wide, so it travels 116 - 16 = 100 pixels and the maximum puts its left
    // edge at 100.
    EXPECT_EQ(h.bulletPosition(), juce::Point<int>(100, 2));
    StreloBubbleSlider v("amount", true, false);
    v.setRange(0.0, 4.0);
    v.setBounds(0, 0, 20, 116);
    v.setValue(0.0, juce::dontSendNotification);
    // The vertical slider runs upwards: the minimum is at y = 100 and the maximum at y = 0.
    EXPECT_EQ(v.bulletPosition(), juce::Point<int>(2, 100));
    v.setValue(4.0, juce::dontSendNotification);
    EXPECT_EQ(v.bulletPosition(), juce::Point<int>(2, 0));
    const auto image = snapshot(h);
    EXPECT_TRUE(anyNear(image, {100, 2, 16, 13}, juce::Colour(225, 250, 97), 3));

    // The marker's limits, 12 and 84, are narrower than the range of 0 to 119 set below. Values
    // outside them stop at the nearer limit: 5 becomes 12 and 100 becomes 84.
    StreloHorizSlider marker("Keyboard Split", 12, 84);
    marker.setRange(0.0, 119.0, 1.0);
    int notified = 0;
    marker.onValueChange = [&notified] { ++notified; };
    marker.setClampedValue(5);
    EXPECT_EQ(marker.getValue(), 12.0);
    marker.setClampedValue(100);
    EXPECT_EQ(marker.getValue(), 84.0);
    // Setting a clamped value does not call onValueChange.
    EXPECT_EQ(notified, 0);
    marker.setBounds(0, 0, 238, 60);
    // The line at x = 238 x 84 / 119 = 168, below the octave ticks (anti-aliased: compare the colour, not the cover).
    const auto m = snapshot(marker);
    EXPECT_GT(m.getPixelAt(168, 58).getAlpha(), 60);
    EXPECT_TRUE(near(m.getPixelAt(168, 58).withAlpha(1.0f), juce::Colour(225, 250, 97), 3))
        << describe(m.getPixelAt(167, 58)) << describe(m.getPixelAt(168, 58)) << describe(m.getPixelAt(169, 58));
    EXPECT_EQ(m.getPixelAt(100, 30).getAlpha(), 0);
}

TEST(Sliders, KeyboardSplitNotesAndZones)
{
    // The slider reads the split from here. The writer below only records notes and leaves this at
    // 30, so the -12 at the end is the slider's own copy.
    int stored = 30;
    std::vector<int> written;
    StreloKeyboardSplitSlider split("Keyboard Split", [&stored] { return stored; },
                                    [&written](int n) { written.push_back(n); });
    // An octave is seven white keys of 12 pixels, 84 in all. For x = 1000, eleven octaves take 924
    // and the remaining 76 fall on the seventh white key: 132 + 11 = 143. To the left, the note
    // stays 0 until a full octave is passed at -84.
    struct Case {
        int x, note;
    } cases[] = {{0, 0}, {11, 0}, {12, 2}, {84, 12}, {90, 12}, {-1, 0}, {-83, 0}, {-84, -12}, {1000, 143}};
    for (const auto& c : cases)
        EXPECT_EQ(split.noteAtX(c.x), c.note) << c.x;

    split.setBounds(0, 0, 432, 30);
    split.setLowZoneColour(juce::Colour(200, 210, 150));
    split.setHighZoneColour(juce::Colours::blue);
    split.refresh();
    EXPECT_EQ(split.splitNote(), 30);
    const auto image = snapshot(split);
    // White key 29 (F) is low, 31 (G) high; the black keys 30 low and 32 high.
    const int f2 = 7 * 12 * 2 + 3 * 12; // x of note 29
    // y = 28 is near the bottom edge, below the black keys, and + 6 is the middle of a white key.
    EXPECT_TRUE(near(image.getPixelAt(f2 + 6, 28), juce::Colour(200, 210, 150), 2));
    EXPECT_TRUE(near(image.getPixelAt(f2 + 12 + 6, 28), juce::Colours::blue, 2));
    // A black key lies across the border of two white ones, so it is sampled at that border and
    // near the top. The split note itself, 30, belongs to the low zone.
    EXPECT_TRUE(near(image.getPixelAt(f2 + 12, 5), juce::Colour(200, 210, 150).withBrightness(0.9f), 2));
    EXPECT_TRUE(near(image.getPixelAt(f2 + 24, 5), juce::Colours::blue.withBrightness(0.9f), 2));

    // A drag writes each note; a press alone writes nothing; a negative note is kept but not written.
    split.mouseDown(mouseAt(split, {90, 5}));
    EXPECT_TRUE(written.empty());
    split.mouseDrag(mouseAt(split, {90, 5}, juce::ModifierKeys::leftButtonModifier, true));
    // The release takes its position as well: x = -84 makes the split -12, while the 12 from the
    // drag stays the one note written.
    split.mouseUp(mouseAt(split, {-84, 5}));
    EXPECT_EQ(written, (std::vector<int>{12}));
    EXPECT_EQ(split.splitNote(), -12);
}
