// Real windows on an X display (run under Xvfb with a window manager by
// run_windowed.sh): a dialog opens centred on the screen, and a clicked
// combo box shows its popup at the box, checked on a screenshot.
#include <cstdlib>

#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Screenshot.h"
#include "Waiting.h"

#include "Juce/StreloComboBox.h"
#include "Juce/StreloDialogs.h"
#include "Juce/StreloFileChooser.h"
#include "Juce/StreloLookAndFeel.h"
#include "utils/FileIO.h"

using namespace OMVELA;

namespace {

class Windowed : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        m_lf = std::make_unique<StreloLookAndFeelUser>();
    }
    void TearDown() override
    {
        m_lf.reset();
        m_juce.reset();
    }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_juce;
    std::unique_ptr<StreloLookAndFeelUser> m_lf;
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Windowed);

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

using OMVELA::test::pumpUntil;
using OMVELA::test::screenshot;

} // namespace

TEST(Windowed, DialogOpensCentredOnTheScreen)
{
    bool answered = false;
    showSaveAsDialog(nullptr, "Instrument", "Trumpet", [&answered](int, const std::string&) { answered = true; });
    ASSERT_TRUE(pumpUntil([] {
        const auto open = StreloDialogWindow::openDialogs();
        return open.size() == 1 && open.getFirst()->isShowing();
    }));
    auto* window = StreloDialogWindow::openDialogs().getFirst();
    ASSERT_TRUE(window->isOnDesktop());
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto bounds = window->getScreenBounds();
    EXPECT_NEAR(bounds.getCentreX(), screen.getCentreX(), 30);
    EXPECT_NEAR(bounds.getCentreY(), screen.getCentreY(), 40);
    window->closeButtonPressed();
    EXPECT_TRUE(pumpUntil([&answered] { return answered; }));
}

TEST(Windowed, ClickedComboShowsItsPopupAtTheBox)
{
    // The box outlives the window that shows it (the content does not own it).
    auto owned = std::make_unique<StreloComboBox>("box", 2);
    auto* box = owned.get();
    juce::DocumentWindow host("host", juce::Colours::darkgrey, 0, true);
    box->setSize(160, 20);
    for (int i = 1; i <= 5; ++i)
        box->addItem("Item " + juce::String(i), i);
    auto* content = new juce::Component();
    content->setSize(400, 300);
    content->addAndMakeVisible(box);
    box->setTopLeftPosition(100, 100);
    host.setContentOwned(content, true);
    host.setUsingNativeTitleBar(true);
    host.setTopLeftPosition(200, 150);
    host.setVisible(true);
    // Mapped, placed by the window manager and drawn.
    ASSERT_TRUE(pumpUntil([box] { return box->isShowing() && box->getScreenBounds().getX() >= 200; }));
    pump(100);
    const auto centre = box->getScreenBounds().getCentre();
    const auto click = juce::String::formatted("xdotool mousemove %d %d click 1", centre.x, centre.y);
    ASSERT_EQ(std::system(click.toRawUTF8()), 0);
    juce::Component* menu = nullptr;
    ASSERT_TRUE(pumpUntil([&menu] {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent(i);
                c != nullptr && c->getName() == "menu" && c->isShowing())
                menu = c;
        return menu != nullptr;
    }));
    const auto m = menu->getScreenBounds();
    const auto b = box->getScreenBounds();
    EXPECT_NEAR(m.getX(), b.getX(), 8);
    EXPECT_TRUE(std::abs(m.getY() - b.getBottom()) <= 8 || m.intersects(b)) << m.toString() << " " << b.toString();
    // On the screenshot the popup shows the dark fill of a type-2 box (once
    // the X server has drawn it).
    float brightness = 1.0f;
    pumpUntil([&] {
        const auto shot = screenshot();
        brightness = shot.isValid() ? shot.getPixelAt(m.getX() + 8, m.getCentreY()).getBrightness() : 1.0f;
        return brightness < 0.35f;
    });
    EXPECT_LT(brightness, 0.35f);
    juce::Component::SafePointer<juce::Component> shownMenu(menu);
    [[maybe_unused]] const int escaped = std::system("xdotool key Escape");
    pumpUntil([&shownMenu] { return shownMenu == nullptr || !shownMenu->isShowing(); }, 3000);
    // A popup menu is modal: on a loaded machine the Escape may not have
    // reached it yet, and the next test would find it still open.
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE(pumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
}

// The real chooser opens as its own window without blocking the caller, and
// closing the last editor (here: its registration and owner) closes it.
TEST(Windowed, FileChooserOpensAsynchronouslyAndGoesWithTheLastEditor)
{
    auto registration = std::make_unique<GuiFileDialogs::Registration>();
    auto owner = std::make_unique<juce::Component>();
    int runs = 0;
    GuiFileDialogs::runWithFileDialog(owner.get(), [&runs] {
        ++runs;
        createFileIO()->showSaveDialog("Export Kit File", ".zlk", "Kit File (*.zlk)|*.zlk||", "Pkit");
    });
    EXPECT_EQ(runs, 1); // returned at once: the chooser has not answered
    ASSERT_TRUE(pumpUntil([] {
        auto* shown = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        return GuiFileDialogs::chooserOpen() && shown != nullptr && shown->isShowing();
    }));
    auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    ASSERT_NE(modal, nullptr);
    EXPECT_NE(dynamic_cast<juce::FileChooserDialogBox*>(modal), nullptr);
    EXPECT_TRUE(modal->isShowing());
    owner.reset();
    registration.reset();
    EXPECT_TRUE(pumpUntil([] {
        return !GuiFileDialogs::chooserOpen() && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
    }));
    EXPECT_FALSE(GuiFileDialogs::chooserOpen());
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ(runs, 1);
}
