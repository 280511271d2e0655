// Image-strip buttons (types 0..56) and the wheels, drawn offscreen and
// probed where the frame rules, highlights and veils put their pixels.
#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/Molette.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloColours.h"

using namespace OMVELA;
using OMVELA::test::anyNear;
using OMVELA::test::describe;
using OMVELA::test::near;
using OMVELA::test::snapshot;

namespace {

const juce::Colour kAccent(225, 250, 97);
const juce::Colour kDarkGrey(45, 45, 45);

struct State {
    bool on = false;
    bool over = false;
    bool down = false;
    bool enabled = true;
};

// A button of its frame size (or the given size) drawn in a state, inside a
// parent so "enabled" can also come from the parent.
juce::Image drawButton(int type, State s, int w = 0, int h = 0, bool disableParent = false)
{
    juce::Component parent;
    StreloButton button("Name", type);
    const auto frame = button.frameSize();
    const int bw = w > 0 ? w : (frame.getWidth() > 0 ? frame.getWidth() : 60);
    const int bh = h > 0 ? h : (frame.getHeight() > 0 ? frame.getHeight() : 21);
    parent.setBounds(0, 0, bw, bh);
    button.setBounds(0, 0, bw, bh);
    parent.addAndMakeVisible(button);
    button.setToggleState(s.on, juce::dontSendNotification);
    button.setState(s.down ? juce::Button::buttonDown : (s.over ? juce::Button::buttonOver : juce::Button::buttonNormal));
    if (disableParent)
        parent.setEnabled(false);
    else
        button.setEnabled(s.enabled);
    return snapshot(button);
}

juce::Image frameOf(int type, int frame)
{
    StreloButton b("f", type);
    const auto fs = b.frameSize();
    return b.getImage().getClippedImage(fs.withY(fs.getHeight() * frame));
}

bool sameImage(const juce::Image& a, const juce::Image& b, int tolerance = 1)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (!near(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance))
                return false;
    return true;
}

} // namespace

// Which frame of the strip shows in each state, by type rule. Text-free
// widgets: compared with the strip's frame itself, away from decorations.
TEST(Buttons, FrameFollowsTheTypeRule)
{
    struct Case {
        int type;
        State state;
        int frame;
    } cases[] = {
        {0, {false}, 0},         {0, {true}, 1},          {6, {true}, 1},          {6, {false}, 0},
        {1, {true}, 0},          {1, {false, true, true}, 1}, // press: frame 1 only while held down
        {11, {true}, 1},         {13, {false}, 0},        {15, {true}, 0},         {15, {false}, 1},
        {22, {false}, 1},        {23, {false}, 0},        {23, {true}, 1},         {23, {false, true}, 2},
        {26, {true, true}, 3},   {39, {false, true}, 2},  {41, {false}, 0},        {47, {true}, 1},
        {48, {false}, 0},        {10, {true}, 1},         {7, {false}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " frame " + std::to_string(c.frame));
        const auto image = drawButton(c.type, c.state);
        const auto expected = frameOf(c.type, c.frame);
        // Compare the frame's centre, which no decoration touches.
        const int cx = expected.getWidth() / 2;
        const int cy = expected.getHeight() / 2;
        EXPECT_TRUE(near(image.getPixelAt(cx, cy), expected.getPixelAt(cx, cy), 2))
            << describe(image.getPixelAt(cx, cy)) << " vs " << describe(expected.getPixelAt(cx, cy));
    }
    // Whole-image compares for text-free widgets without decorations.
    EXPECT_TRUE(sameImage(drawButton(41, {}), frameOf(41, 0)));
    EXPECT_TRUE(sameImage(drawButton(23, {true}), frameOf(23, 1)));
    EXPECT_TRUE(sameImage(drawButton(25, {false, true}), frameOf(25, 2)));
}

TEST(Buttons, HighlightsByType)
{
    // Check box: inset ring in accent when off, one pixel further in and dark grey when on.
    const auto off = drawButton(6, {false, true});
    EXPECT_TRUE(anyNear(off, {3, 2, 1, 9}, kAccent, 60));
    const auto on = drawButton(6, {true, true});
    EXPECT_TRUE(anyNear(on, {4, 3, 1, 9}, kDarkGrey, 40));
    EXPECT_FALSE(anyNear(drawButton(6, {false, false}), {3, 2, 1, 9}, kAccent, 60));
    // Automation "A": a ring at (2, 1, 12, 12).
    EXPECT_TRUE(anyNear(drawButton(0, {false, true}), {2, 6, 1, 2}, kAccent, 60));
    // Picker wash: the whole button is lighter under the pointer.
    const auto plain = drawButton(17, {false});
    const auto washed = drawButton(17, {false, true});
    EXPECT_GT(washed.getPixelAt(30, 10).getBrightness(), plain.getPixelAt(30, 10).getBrightness());
    // Piano-roll toggles: a permanent accent outline, a 2-pixel frame under the pointer.
    EXPECT_TRUE(near(drawButton(47, {false}).getPixelAt(23, 1), kAccent, 70));
    EXPECT_TRUE(near(drawButton(50, {false, true}).getPixelAt(23, 1), kAccent, 40));
    EXPECT_FALSE(anyNear(drawButton(50, {false, false}), {20, 0, 6, 2}, kAccent, 70));
    // LED and preset buttons have no decoration: over equals not over for the LED.
    EXPECT_TRUE(sameImage(drawButton(11, {true, true}), drawButton(11, {true, false})));
}

TEST(Buttons, VeilOfDisabledButtons)
{
    struct Case {
        int type;
        juce::Point<int> probe; // a point the full veil covers
        bool veiled;
        bool fromParent;
    } cases[] = {
        {6, {19, 10}, true, false},  {6, {19, 10}, true, true}, {23, {24, 13}, true, false},
        {40, {24, 13}, false, false}, // small veil only over (3, 2, w/2 + 1, h/2 + 1)
        {1, {12, 12}, false, false},  {41, {74, 9}, false, false}, {52, {4, 9}, false, false},
        {8, {30, 10}, true, false},   {3, {30, 10}, true, false},   {99, {30, 10}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        const auto enabled = drawButton(c.type, {});
        const auto disabled = drawButton(c.type, {false, false, false, false}, 0, 0, c.fromParent);
        const bool changed = !near(enabled.getPixelAt(c.probe.x, c.probe.y), disabled.getPixelAt(c.probe.x, c.probe.y), 2);
        EXPECT_EQ(changed, c.veiled);
    }
    // Type 40's small veil does change its top-left quarter.
    EXPECT_FALSE(sameImage(drawButton(40, {}), drawButton(40, {false, false, false, false})));
}

TEST(Buttons, DrawnTypesAndEdgeTypes)
{
    // Type 2 turns accent while held down although it does not toggle.
    EXPECT_TRUE(near(drawButton(2, {false, true, true}, 60, 21).getPixelAt(30, 3), kAccent, 2));
    EXPECT_TRUE(near(drawButton(2, {true}, 60, 21).getPixelAt(30, 3), COLOUR_PALETTE[16], 2));
    // Types 3 and 4 change with the toggle state only.
    EXPECT_TRUE(near(drawButton(4, {true}, 60, 21).getPixelAt(30, 3), kAccent, 2));
    EXPECT_TRUE(near(drawButton(4, {false, true, true}, 60, 21).getPixelAt(30, 3), COLOUR_PALETTE[16], 2));
    // Drawn captions: some white text inside the dark pill.
    EXPECT_TRUE(anyNear(drawButton(3, {}, 60, 21), {10, 4, 40, 13}, juce::Colours::white, 40));
    // Type 8 is invisible; codes outside 0..56 and type 9 (no picture) draw nothing.
    for (int type : {8, 9, 57, -1, 1000}) {
        const auto image = drawButton(type, {true, true}, 40, 21);
        EXPECT_FALSE(anyNear(image, image.getBounds(), juce::Colours::transparentBlack.withAlpha(1.0f), 254))
            << "type " << type;
        EXPECT_EQ(image.getPixelAt(20, 10).getAlpha(), 0) << "type " << type;
    }
    // Slider arrows: the right half stays transparent.
    const auto arrow = drawButton(52, {}, 32, 18);
    EXPECT_TRUE(anyNear(arrow, {0, 0, 16, 18}, juce::Colour(0xffdadada), 10));
    EXPECT_FALSE(anyNear(arrow, {16, 0, 16, 18}, juce::Colour(0xffdadada), 250));
}

TEST(Wheels, FrameFromValueAndMarkerClimbs)
{
    Molette wheel("Pitch", 0);
    wheel.setRange(0.0, 1.0, 0.0);
    ASSERT_EQ(wheel.frameSize(), juce::Rectangle<int>(0, 0, 21, 82));
    wheel.setBounds(0, 0, 21, 82);
    struct Case {
        double value;
        int frame;
    } cases[] = {{0.0, 0}, {1.0, 63}, {0.5, 31}, {0.99, 62}, {0.01, 0}, {-3.0, 0}, {7.0, 63}};
    int lastMarker = 1000;
    for (const auto& c : cases) {
        wheel.setValue(c.value, juce::dontSendNotification);
        EXPECT_EQ(wheel.currentFrame(), c.frame) << c.value;
    }
    for (double v : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        wheel.setValue(v, juce::dontSendNotification);
        const auto image = snapshot(wheel);
        int marker = -1;
        for (int y = 0; y < 82 && marker < 0; ++y)
            if (near(image.getPixelAt(10, y), juce::Colour(226, 251, 97), 3))
                marker = y;
        ASSERT_GE(marker, 9) << v;
        EXPECT_LT(marker, lastMarker) << v;
        lastMarker = marker;
        EXPECT_EQ(image.getPixelAt(0, 40).getAlpha(), 0); // transparent beside the slot
    }
    // A wheel of another size shows the whole frame scaled.
    Molette big("Modulation", 1);
    big.setRange(0.0, 1.0, 0.0);
    big.setBounds(0, 0, 42, 164);
    big.setValue(0.0, juce::dontSendNotification);
    const auto image = snapshot(big);
    EXPECT_TRUE(anyNear(image, {10, 130, 20, 20}, juce::Colour(226, 251, 97), 6));
}
