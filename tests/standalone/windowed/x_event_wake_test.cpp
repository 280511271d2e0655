// Events a round trip has moved into Xlib's queue reach their window once
// the program's waker runs; without it they wait for the next event on the
// display's socket. A press and a release sent to a window of our own, then
// a round trip (XSync) made outside JUCE's reading of the socket, leave both
// in Xlib's queue with nothing more to come.
#include <gtest/gtest.h>

// Xlib's macros come after the test framework's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/XEventWake.h"

namespace {

struct Clicked : juce::Component {
    void mouseDown(const juce::MouseEvent&) override { ++downs; }
    void mouseUp(const juce::MouseEvent&) override { ++ups; }
    int downs = 0;
    int ups = 0;
};

void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// A press and release of the left button at (20, 20) of the window, sent to it
// and drawn into Xlib's queue by a round trip.
void queueClick(Display* d, ::Window w)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = d;
        e.xbutton.window = w;
        e.xbutton.root = DefaultRootWindow(d);
        e.xbutton.x = e.xbutton.y = 20;
        e.xbutton.button = Button1;
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        e.xbutton.same_screen = True;
        e.xbutton.time = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    XSync(d, False);
}

} // namespace

TEST(XEventWake, EventsLeftInXlibsQueueReachTheirWindow)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    Display* d = juce::XWindowSystem::getInstance()->getDisplay();
    if (d == nullptr)
        GTEST_SKIP() << "no X display";
    Clicked target;
    target.setBounds(100, 100, 200, 120);
    target.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    target.setVisible(true);
    pump(1000); // mapped, exposed and painted: nothing more is on its way
    ASSERT_NE(target.getPeer(), nullptr);
    const auto w = reinterpret_cast<::Window>(target.getPeer()->getNativeHandle());

    queueClick(d, w);
    pump(500);
    EXPECT_EQ(target.ups, 0) << "the click was read without the waker: the case below shows nothing";

    OMVELA::XEventWake wake;
    for (int i = 0; i < 100 && target.ups == 0; ++i)
        pump(10);
    EXPECT_EQ(target.downs, 1);
    EXPECT_EQ(target.ups, 1);
    EXPECT_GE(wake.wakes(), 1);

    // Nothing waiting: the waker sends nothing.
    pump(100);
    const int wakes = wake.wakes();
    pump(200);
    EXPECT_EQ(wake.wakes(), wakes);
    target.removeFromDesktop();
}
