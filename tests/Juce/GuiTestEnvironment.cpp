/*
 * Brings JUCE up once for the whole test run and offers helpers that render components, compare
 * colours, build mouse events and run the message loop. The environment registers itself during
 * static initialisation, and GoogleTest calls its SetUp before the first test, so the helpers are
 * for use inside tests.
 */
#include "GuiTestEnvironment.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "Juce/StreloLookAndFeel.h"

namespace OMVELA::test {

namespace {

// JUCE's GUI without an X display; the shared look-and-feel stays the default
// for the whole run, as it does while an editor is open.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::unsetenv("DISPLAY");
        // DISPLAY has to be gone by now, because JUCE looks for the display as it starts. The
        // look-and-feel comes after, since it needs a running JUCE, and TearDown releases the two
        // in reverse.
        m_juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        m_lookAndFeel = std::make_unique<StreloLookAndFeelUser>();
    }
    void TearDown() override
    {
        m_lookAndFeel.reset();
        m_juce.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_juce;
    std::unique_ptr<StreloLookAndFeelUser> m_lookAndFeel;
};

// GoogleTest takes ownership and deletes the environment; the variable exists only to make the
// registration run.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

// At scale 1 the image's pixel coordinates equal the component's local ones.
juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

juce::Colour pixel(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y);
}

// The tolerance applies to each channel separately, alpha included, and is inclusive: with 2, a
// red of 10 matches 12 but not 13.
bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    auto d = [](int p, int q) { return std::abs(p - q); };
    return d(a.getRed(), b.getRed()) <= tolerance && d(a.getGreen(), b.getGreen()) <= tolerance
           && d(a.getBlue(), b.getBlue()) <= tolerance && d(a.getAlpha(), b.getAlpha()) <= tolerance;
}

std::string describe(juce::Colour c)
{
    return juce::String::formatted("(%d, %d, %d, a %d)", c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha())
        .toStdString();
}

// The point is given in c's coordinates and converted when another component is to receive the
// event. A drag pretends that the press was 10 pixels further left: at (50, 20) the mouse went
// down at (40, 20).
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods, bool dragged,
                         juce::Component* eventComponent)
{
    const auto now = juce::Time::getCurrentTime();
    auto* target = eventComponent != nullptr ? eventComponent : &c;
    const auto pos = target->getLocalPoint(&c, p).toFloat();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, target, target, now,
                            dragged ? pos.translated(-10.0f, 0.0f) : pos, now, 1, dragged);
}

bool anyNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour c, int tolerance)
{
    // Clipping keeps the scan inside the image; an area wholly outside becomes empty and gives
    // false.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near(image.getPixelAt(x, y), c, tolerance))
                return true;
    return false;
}

// Runs the message loop for the given time so that queued callbacks, such as a triggered click,
// get delivered before the test checks their effect.
void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

} // namespace OMVELA::test
