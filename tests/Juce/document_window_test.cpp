// The look-and-feel's document windows: the title-bar buttons it makes,
// where it puts them (from the close button's picture, 5 pixels from the
// top), the title bar it draws, and the resizable window's border.
#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloLookAndFeel.h"

using namespace OMVELA;
using OMVELA::test::near;

namespace {

// Expected colours, given apart from the look-and-feel's own code so that a change there shows up
// as a failure.
const juce::Colour kTitleBar(0xff6f6f6f);
const juce::Colour kTitleText(0xff333333);
const juce::Colour kBorder(0xff808080);

juce::Image draw(int w, int h, const std::function<void(juce::Graphics&)>& f)
{
    // The image starts cleared to transparent; the border test relies on that when it reads alpha
    // 0 in the corners.
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    f(g);
    return image;
}

// The first and last columns holding the title's dark text.
std::pair<int, int> textColumns(const juce::Image& image)
{
    // Both stay -1 when no column is dark. The limit of 0.35 lies between the text's brightness of
    // 0.2 (0x33 of 255) and the title bar's of about 0.44 (0x6f of 255), so paler edge pixels of
    // the letters may not count.
    int first = -1, last = -1;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(x, y).getBrightness() < 0.35f) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

} // namespace

// JUCE's button kinds are bit flags: 3 is minimise and maximise together, 0 is none and 8 is
// beyond the three. Each of these must give null and not a button that matches in part.
TEST(DocumentWindowLook, MakesTheThreeTitleBarButtonsAndNoOther)
{
    StreloLookAndFeel& lf = StreloLookAndFeelUser().get();
    const struct {
        int kind;
        const char* name;
        int type;
    } cases[] = {{juce::DocumentWindow::closeButton, "close", 1},
                 {juce::DocumentWindow::minimiseButton, "minimise", 40},
                 {juce::DocumentWindow::maximiseButton, "maximise", 39},
                 {3, nullptr, 0},
                 {0, nullptr, 0},
                 {8, nullptr, 0}};
    for (const auto& c : cases) {
        // The caller owns the button that the look-and-feel returns.
        std::unique_ptr<juce::Button> button(lf.createDocumentWindowButton(c.kind));
        if (c.name == nullptr) {
            EXPECT_EQ(button, nullptr) << c.kind;
            continue;
        }
        auto* strelo = dynamic_cast<StreloButton*>(button.get());
        ASSERT_NE(strelo, nullptr) << c.kind;
        EXPECT_EQ(strelo->getName(), c.name);
        EXPECT_EQ(strelo->getType(), c.type);
    }
}

TEST(DocumentWindowLook, PlacesTheButtonsFromTheClosePicture)
{
    StreloLookAndFeel& lf = StreloLookAndFeelUser().get();
    // Made without buttons and off the desktop; the positions below come from the numbers passed
    // in, not from this window's size.
    juce::DocumentWindow window("Strelo 2", juce::Colours::grey, 0, false);
    std::unique_ptr<juce::Button> close(lf.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    std::unique_ptr<juce::Button> minimise(lf.createDocumentWindowButton(juce::DocumentWindow::minimiseButton));
    std::unique_ptr<juce::Button> maximise(lf.createDocumentWindowButton(juce::DocumentWindow::maximiseButton));
    const auto frame = dynamic_cast<StreloButton&>(*close).frameSize();
    ASSERT_EQ(frame.getWidth(), 25); // the close picture: two 25 x 25 states
    ASSERT_EQ(frame.getHeight(), 25);
    // On the right: close, then maximise, then minimise; title bar y and height unused.
    lf.positionDocumentWindowButtons(window, 10, 40, 400, 60, minimise.get(), maximise.get(), close.get(), false);
    // The bar's right end is 10 + 400 = 410; less a gap of 6 and the width of 25, close starts at
    // 379.
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(10 + 400 - 6 - 25, 5, 25, 25));
    // The step of 31 is the width of 25 and another gap of 6, which sets maximise apart from
    // close. Minimise then touches maximise at 348 - 25 = 323.
    EXPECT_EQ(maximise->getBounds(), juce::Rectangle<int>(379 - 31, 5, 25, 25));
    EXPECT_EQ(minimise->getBounds(), juce::Rectangle<int>(348 - 25, 5, 25, 25));
    // On the left: close, then minimise, then maximise.
    lf.positionDocumentWindowButtons(window, 10, 40, 400, 60, minimise.get(), maximise.get(), close.get(), true);
    // The left side has a margin of 4 from x = 10, and the buttons follow at 25-pixel steps with
    // no gap.
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(14, 5, 25, 25));
    EXPECT_EQ(minimise->getBounds(), juce::Rectangle<int>(39, 5, 25, 25));
    EXPECT_EQ(maximise->getBounds(), juce::Rectangle<int>(64, 5, 25, 25));
    // Without a close button nothing moves.
    minimise->setBounds(1, 2, 3, 4);
    lf.positionDocumentWindowButtons(window, 0, 0, 400, 30, minimise.get(), maximise.get(), nullptr, false);
    EXPECT_EQ(minimise->getBounds(), juce::Rectangle<int>(1, 2, 3, 4));
    // A window with its own title bar gets these buttons, so placed.
    juce::DocumentWindow titled("Strelo 2", juce::Colours::grey, juce::DocumentWindow::allButtons, false);
    // Setting the look makes JUCE build the title-bar buttons again, so the close button is
    // fetched after this.
    titled.setLookAndFeel(&lf);
    titled.setTitleBarHeight(30);
    titled.setBounds(0, 0, 500, 300);
    auto* own = dynamic_cast<StreloButton*>(titled.getCloseButton());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->getType(), 1);
    EXPECT_EQ(own->getY(), 5);
    EXPECT_EQ(own->getRight(), titled.getWidth() - titled.getBorderThickness().getRight() - 6);
    // This rebuilds the buttons once more, so own must not be used past this line.
    titled.setLookAndFeel(nullptr);
}

TEST(DocumentWindowLook, DrawsTheTitleBarWithItsNameCentredOrOnTheLeft)
{
    StreloLookAndFeel& lf = StreloLookAndFeelUser().get();
    juce::DocumentWindow window("Strelo 2", juce::Colours::grey, 0, false);
    const int w = 400, h = 26;
    // The title's font is 0.65 of the bar's height, 16.9 for 26; the same font is measured here to
    // work out where the text should start.
    const int textW = juce::roundToInt(StreloFonts::bold(h * 0.65f).getStringWidthFloat("Strelo 2"));
    for (const bool onLeft : {false, true}) {
        const auto image = draw(w, h, [&](juce::Graphics& g) {
            // The title space runs from 30 to 330.
            lf.drawDocumentWindowTitleBar(window, g, w, h, 30, 300, nullptr, onLeft);
        });
        EXPECT_TRUE(near(image.getPixelAt(2, 2), kTitleBar));
        EXPECT_TRUE(near(image.getPixelAt(w - 2, h - 2), kTitleBar));
        const auto [first, last] = textColumns(image);
        // Centring is over the whole bar of 400 and not over the title space, whose middle would
        // be 180 instead of 200.
        const int start = onLeft ? 30 : (w - textW) / 2;
        EXPECT_GE(first, start) << onLeft;
        // The 4 pixels of slack allow for the blank edge before the first letter's dark part.
        EXPECT_LE(first, start + 4) << onLeft;
        EXPECT_LE(last, start + textW) << onLeft;
        // Rules out a title cut down to a few letters.
        EXPECT_GT(last - first, textW / 2) << onLeft;
    }
    // A name wider than the title space ends with an ellipsis inside it.
    juce::DocumentWindow wide("Strelo 2 with a name much longer than the title space", juce::Colours::grey, 0, false);
    const auto image = draw(w, h, [&](juce::Graphics& g) {
        lf.drawDocumentWindowTitleBar(wide, g, w, h, 30, 200, nullptr, false);
    });
    const auto [first, last] = textColumns(image);
    EXPECT_GE(first, 30);
    // The title space ends at 30 + 200 = 230. An empty bar would already fail above, where first
    // would be -1.
    EXPECT_LE(last, 230);
}

TEST(DocumentWindowLook, TheResizableBorderIsARoundedGreyFill)
{
    StreloLookAndFeel& lf = StreloLookAndFeelUser().get();
    juce::ResizableWindow window("w", juce::Colours::black, false);
    const auto image = draw(200, 120, [&](juce::Graphics& g) {
        lf.drawResizableWindowBorder(g, 200, 120, juce::BorderSize<int>(4), window);
    });
    // The middle of the window is grey too, although the border is 4 wide: the whole area is
    // filled, not just a frame.
    EXPECT_TRUE(near(image.getPixelAt(100, 60), kBorder));
    EXPECT_TRUE(near(image.getPixelAt(100, 1), kBorder));
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);     // the corners are rounded off
    EXPECT_EQ(image.getPixelAt(199, 119).getAlpha(), 0);
}
