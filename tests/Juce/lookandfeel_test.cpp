// The shared look-and-feel, the palette lookup and the look-and-feel's own
// drawing (slider bars, menu items, combo boxes, tooltips), probed at the
// documented coordinates.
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
