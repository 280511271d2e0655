// The shared look-and-feel, the palette lookup and the look-and-feel's own
// drawing (slider bars and thumbs, menu items, the menu bar, scroll bars,
// combo boxes, tooltips), probed at the documented coordinates.
#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/GuiAssert.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloLookAndFeel.h"

using namespace OMVELA;
using OMVELA::test::anyNear;
using OMVELA::test::describe;
using OMVELA::test::near;
using OMVELA::test::snapshot;

namespace {

const juce::Colour kAccent(225, 250, 97);
const juce::Colour kGrey2(178, 178, 178);
const juce::Colour kGrey3(218, 218, 218);

juce::Image draw(int w, int h, const std::function<void(juce::Graphics&)>& f)
{
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    f(g);
    return image;
}

} // namespace

// Two editors open, the first closes: the second keeps the shared
// look-and-feel as JUCE's default, with its fonts.
TEST(LookAndFeel, StaysDefaultWhileAnyEditorHoldsIt)
{
    const int before = StreloLookAndFeelUser::userCount();
    auto first = std::make_unique<StreloLookAndFeelUser>();
    auto second = std::make_unique<StreloLookAndFeelUser>();
    EXPECT_EQ(&first->get(), &second->get());
    first.reset();
    auto* current = currentStreloLookAndFeel();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, &second->get());
    EXPECT_EQ(current->mainFont.getTypefaceName(), StreloFonts::main().getTypefaceName());
    EXPECT_FLOAT_EQ(current->smallFont.getHeight(), StreloFonts::kSmallHeight);
    second.reset();
    EXPECT_EQ(StreloLookAndFeelUser::userCount(), before);
    // The test environment holds one user for the whole run.
    EXPECT_NE(currentStreloLookAndFeel(), nullptr);
}

TEST(Palette, LooksUpShadesAndFamiliesAndGuardsTheTable)
{
    struct Case {
        int slot, family;
        juce::Colour expected;
        bool reported;
    } cases[] = {
        {0, 2, juce::Colour(10, 68, 92), false},   {3, 4, juce::Colour(218, 218, 218), false},
        {2, 0, juce::Colour(249, 181, 96), false}, {1, 3, juce::Colour(193, 197, 25), false},
        {-1, 0, COLOUR_PALETTE[17], true},          {4, 2, COLOUR_PALETTE[17], true},
        {0, -1, COLOUR_PALETTE[17], true},          {0, 5, COLOUR_PALETTE[17], true},
        {3, 6, COLOUR_PALETTE[17], true},           {1000000, -1000000, COLOUR_PALETTE[17], true},
    };
    for (const auto& c : cases) {
        const int asserts = gui::assertionCount();
        EXPECT_EQ(getPaletteColour(c.slot, c.family), c.expected) << c.slot << "," << c.family;
        EXPECT_EQ(gui::assertionCount() > asserts, c.reported) << c.slot << "," << c.family;
    }
    EXPECT_EQ(gui::lastAssertion().file, "juce/colours");
    const juce::Colour tracks[4] = {{102, 61, 14}, {103, 0, 1}, {10, 68, 92}, {86, 103, 1}};
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(getFamilyBaseColour(t), tracks[t]);
    EXPECT_STREQ(backgroundImageName(7, false), "FOND_MAIN.png");
    EXPECT_STREQ(backgroundImageName(6, true), "FOND_RIFF2.png");
    EXPECT_STREQ(backgroundImageName(4, true), "");
    EXPECT_STREQ(PARAMETER_SHORT_NAMES[9 + 7], "GRWL");
}

TEST(LookAndFeel, SliderBarsByMode)
{
    auto& lf = *currentStreloLookAndFeel();
    juce::Slider slider;
    const auto c = getPaletteColour(1, 0);
    struct Case {
        float first, second;
        int mode;
        int opaqueFrom; // first row of the opaque bar, -1 none
        int translucentFrom;
    } cases[] = {
        {40.0f, 40.0f, 5, 40, -1},  // equal positions: one opaque bar
        {40.0f, 70.0f, 2, 40, -1},  // modes 0..3: one opaque bar from firstY
        {70.0f, 40.0f, -1, -1, 40}, // negative mode: the translucent bar only
        {70.0f, 40.0f, 4, 70, 40},  // mode 4: translucent from the higher, opaque from the lower
    };
    for (const auto& k : cases) {
        const auto image = draw(20, 100, [&](juce::Graphics& g) {
            lf.drawSliderBars(g, 0, 0, 20, 100, k.first, k.second, 1, 0, k.mode, slider);
        });
        SCOPED_TRACE(k.mode);
        if (k.opaqueFrom >= 0) {
            EXPECT_TRUE(near(image.getPixelAt(10, k.opaqueFrom + 5), c, 3)) << describe(image.getPixelAt(10, k.opaqueFrom + 5));
        }
        if (k.translucentFrom >= 0) {
            const auto p = image.getPixelAt(10, k.translucentFrom + 5);
            EXPECT_NEAR(p.getAlpha(), 64, 3);
        }
        EXPECT_EQ(image.getPixelAt(10, 20).getAlpha(), 0); // above every bar
    }
}

TEST(LookAndFeel, PopupMenuItems)
{
    auto& lf = *currentStreloLookAndFeel();
    lf.setColour(juce::PopupMenu::textColourId, juce::Colours::black);
    // Ticked item: the tick picture at (3, 3); highlighted: grey pill.
    const auto ticked = draw(200, 20, [&](juce::Graphics& g) {
        lf.drawPopupMenuItem(g, {0, 0, 200, 20}, false, true, true, true, false, "Kit", {}, nullptr, nullptr);
    });
    EXPECT_TRUE(near(ticked.getPixelAt(3 + 10, 3 + 10), kAccent, 3)) << describe(ticked.getPixelAt(13, 13));
    EXPECT_TRUE(near(ticked.getPixelAt(190, 10), kGrey2, 2));
    // The text starts at x = 25 for a 20-high item.
    EXPECT_FALSE(anyNear(ticked, {21, 0, 4, 20}, juce::Colours::black, 60));
    EXPECT_TRUE(anyNear(ticked, {25, 0, 12, 20}, juce::Colours::black, 60));
    // Separator: a dark line over a light one across the middle.
    const auto separator = draw(100, 9, [&](juce::Graphics& g) {
        lf.drawPopupMenuItem(g, {0, 0, 100, 9}, true, true, false, false, false, {}, {}, nullptr, nullptr);
    });
    EXPECT_GT(separator.getPixelAt(50, 4).getAlpha(), 0);
    EXPECT_EQ(separator.getPixelAt(2, 4).getAlpha(), 0);
    // Sub-menu arrow near the right end; inactive items drawn faint.
    const auto sub = draw(100, 20, [&](juce::Graphics& g) {
        lf.drawPopupMenuItem(g, {0, 0, 100, 20}, false, false, false, false, true, "Duo", {}, nullptr, nullptr);
    });
    EXPECT_TRUE(anyNear(sub, {88, 6, 6, 8}, juce::Colours::black.withAlpha(0.3f), 20));
    EXPECT_FALSE(anyNear(sub, {0, 0, 100, 20}, juce::Colours::black, 10));
}

TEST(LookAndFeel, TooltipIsAnAccentPillWithDarkText)
{
    auto& lf = *currentStreloLookAndFeel();
    const auto image = draw(120, 16, [&](juce::Graphics& g) {
        lf.drawTooltip(g, juce::String::fromUTF8("Pitch 12\xc2\xb0"), 120, 16);
    });
    EXPECT_TRUE(near(image.getPixelAt(10, 8), kAccent, 2));
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
    EXPECT_TRUE(anyNear(image, {20, 2, 80, 12}, juce::Colour(0xff333333), 40));
}

TEST(LookAndFeel, ComboBoxDecorationsByStyle)
{
    struct Case {
        int style;
        int instrument, slot, selectedId;
        bool enabled;
        bool expectArrow;   // the arrow bullet's light triangle at (8, 7)
        bool expectBullet;  // a palette dot near the right end (style 3)
        bool expectPicture; // a curve picture in the middle (style 6)
    } cases[] = {
        {1, -1, -1, 0, true, true, false, false},  {1, -1, -1, 0, false, false, false, false},
        {7, -1, -1, 0, true, false, false, false},  {3, 0, 0, 0, true, true, true, false},
        {3, 2, 3, 0, true, true, true, false},      {3, 1, 4, 0, true, true, false, false},
        {3, -1, 0, 0, true, true, false, false},    {6, -1, -1, 1, true, true, false, true},
        {6, -1, -1, 0, true, true, false, false},   {6, -1, -1, 11, true, true, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(juce::String::formatted("style %d instrument %d slot %d id %d", k.style, k.instrument, k.slot,
                                             k.selectedId).toStdString());
        StreloComboBox box("box", k.style);
        box.setBounds(0, 0, 120, 20);
        for (int i = 1; i <= 11; ++i)
            box.addItem(" ", i);
        box.setSelectedId(k.selectedId, juce::dontSendNotification);
        box.m_instrument_type = k.instrument;
        box.m_slot = k.slot;
        box.setEnabled(k.enabled);
        const auto image = snapshot(box);
        const bool arrow = anyNear(image, {6, 5, 5, 3}, juce::Colour(0xff1e1e1e), 10);
        EXPECT_EQ(arrow, k.expectArrow);
        if (k.style == 3 && k.instrument >= 0 && k.instrument <= 2) {
            // Slot s shows the strip's frame 3 - s, which is shade s of the family.
            bool anyDot = false;
            for (int shade = 0; shade < 4; ++shade) {
                const bool found = anyNear(image, {120 - 21 - 12, 2, 21, 18}, COLOUR_PALETTE[shade + 4 * k.instrument], 2);
                anyDot = anyDot || found;
                if (k.expectBullet) {
                    EXPECT_EQ(found, shade == k.slot) << "shade " << shade;
                }
            }
            EXPECT_EQ(anyDot, k.expectBullet);
        }
        if (k.style == 6) {
            EXPECT_EQ(anyNear(image, {50, 1, 20, 17}, kGrey3, 40), k.expectPicture);
        }
    }
}

// Scroll bars: the thumb built from its three pictures at their natural size,
// centred across the bar, no room for the arrow buttons; the menu bar dark,
// its items light, a lit item a light pill with mid-grey text.
TEST(LookAndFeel, ScrollBarThumbsAndMenuBar)
{
    auto& lf = *currentStreloLookAndFeel();
    juce::ScrollBar horizontal(false);
    horizontal.setSize(200, 14);
    EXPECT_EQ(lf.getScrollbarButtonSize(horizontal), 0);
    const juce::Colour mid(111, 111, 111);
    const auto h = draw(200, 14, [&](juce::Graphics& g) {
        lf.drawScrollbar(g, horizontal, 0, 0, 200, 14, false, 50, 80, false, false);
    });
    // The ends are 6 long and the middle tiled between them; 10 across, centred (rows 2..11).
    for (int x : {51, 53, 90, 126, 128})
        EXPECT_TRUE(near(h.getPixelAt(x, 7), mid, 3)) << x << " " << describe(h.getPixelAt(x, 7));
    for (int x : {45, 49, 131, 150})
        EXPECT_EQ(h.getPixelAt(x, 7).getAlpha(), 0) << x;
    EXPECT_EQ(h.getPixelAt(90, 0).getAlpha(), 0);
    juce::ScrollBar vertical(true);
    vertical.setSize(14, 200);
    const auto v = draw(14, 200, [&](juce::Graphics& g) {
        lf.drawScrollbar(g, vertical, 0, 0, 14, 200, true, 20, 100, false, false);
    });
    for (int y : {22, 70, 117})
        EXPECT_TRUE(near(v.getPixelAt(7, y), mid, 3)) << y << " " << describe(v.getPixelAt(7, y));
    for (int y : {15, 125})
        EXPECT_EQ(v.getPixelAt(7, y).getAlpha(), 0) << y;
    // A thumb shorter than its two ends draws the ends only.
    const auto shortThumb = draw(200, 14, [&](juce::Graphics& g) {
        lf.drawScrollbar(g, horizontal, 0, 0, 200, 14, false, 10, 8, false, false);
    });
    EXPECT_EQ(shortThumb.getPixelAt(30, 7).getAlpha(), 0);

    juce::MenuBarComponent bar;
    bar.setSize(300, 20);
    const juce::Colour dark(45, 45, 45);
    const auto background = draw(300, 20, [&](juce::Graphics& g) { lf.drawMenuBarBackground(g, 300, 20, false, bar); });
    EXPECT_TRUE(near(background.getPixelAt(150, 10), dark, 1));
    const auto plain = draw(80, 20, [&](juce::Graphics& g) {
        g.fillAll(dark);
        lf.drawMenuBarItem(g, 80, 20, 0, "File", false, false, false, bar);
    });
    EXPECT_TRUE(anyNear(plain, {20, 2, 40, 16}, kGrey3, 30));
    EXPECT_TRUE(near(plain.getPixelAt(3, 10), dark, 1)) << "no pill";
    for (bool open : {false, true}) {
        const auto lit = draw(80, 20, [&](juce::Graphics& g) {
            g.fillAll(dark);
            lf.drawMenuBarItem(g, 80, 20, 0, "File", !open, open, true, bar);
        });
        EXPECT_TRUE(near(lit.getPixelAt(6, 10), kGrey3, 2)) << describe(lit.getPixelAt(6, 10));
        EXPECT_TRUE(anyNear(lit, {20, 2, 40, 16}, mid, 30));
    }
    bar.setEnabled(false);
    bar.setColour(juce::PopupMenu::textColourId, juce::Colours::white);
    const auto disabled = draw(80, 20, [&](juce::Graphics& g) {
        g.fillAll(juce::Colours::black);
        lf.drawMenuBarItem(g, 80, 20, 0, "File", true, false, false, bar);
    });
    EXPECT_TRUE(near(disabled.getPixelAt(6, 10), juce::Colours::black, 1)) << "no pill when disabled";
    EXPECT_TRUE(anyNear(disabled, {20, 2, 40, 16}, juce::Colour(128, 128, 128), 20)) << "half-transparent white";
    EXPECT_FALSE(anyNear(disabled, {20, 2, 40, 16}, juce::Colours::white, 40));
}

// The thumb of a linear slider, as JUCE's classic look draws it: a sphere
// at the value for one value, pointers at the limits for two.
TEST(LookAndFeel, SliderThumbs)
{
    auto& lf = *currentStreloLookAndFeel();
    juce::Slider one(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    one.setSize(200, 20);
    one.setColour(juce::Slider::thumbColourId, juce::Colours::red);
    const auto sphere = draw(200, 20, [&](juce::Graphics& g) {
        lf.drawSliderThumb(g, 0, 0, 200, 20, 60.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, one);
    });
    EXPECT_GT(sphere.getPixelAt(60, 10).getAlpha(), 200);
    EXPECT_GT(sphere.getPixelAt(60, 10).getRed(), sphere.getPixelAt(60, 10).getBlue());
    EXPECT_EQ(sphere.getPixelAt(150, 10).getAlpha(), 0);
    juce::Slider two(juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    two.setSize(200, 20);
    const auto pointers = draw(200, 20, [&](juce::Graphics& g) {
        lf.drawSliderThumb(g, 0, 0, 200, 20, 100.0f, 40.0f, 160.0f, juce::Slider::TwoValueHorizontal, two);
    });
    int drawnNear = 0, drawnMiddle = 0;
    for (int y = 0; y < 20; ++y) {
        drawnNear += pointers.getPixelAt(40, y).getAlpha() > 0 ? 1 : 0;
        drawnNear += pointers.getPixelAt(160, y).getAlpha() > 0 ? 1 : 0;
        drawnMiddle += pointers.getPixelAt(100, y).getAlpha() > 0 ? 1 : 0;
    }
    EXPECT_GT(drawnNear, 4);
    EXPECT_EQ(drawnMiddle, 0);
}
