// The plug-in's editor on screen wakes JUCE's loop for X events a round trip
// left in Xlib's queue (a host's loop reads the plug-in's display only when
// its socket is readable): a click on the "Riff" tab, sent to the editor's
// window and drawn into Xlib's queue by a round trip, still switches tabs.
// Offscreen the editor runs no waker. And a riff dragged over the editor is
// kept for its own drop targets.
#include <memory>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "Juce/PianoRollPage.h"
#include "Juce/RiffPage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Waiting.h"
#include "XQueue.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

} // namespace

TEST(EditorXEvents, AClickLeftInXlibsQueueReachesTheEditor)
{
    OMVELA::test::TempDataFolder folder("strelo-x-wake", OMVELA::test::TempDataFolder::Factory::Shipped);
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no X display";
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setPlayConfigDetails(0, 2, 44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    {
        std::unique_ptr<juce::AudioProcessorEditor> offscreen(processor->createEditor());
        auto* editor = dynamic_cast<OMVELA::Strelo2EditorComponent*>(offscreen.get());
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(editor->wakesXEvents());
    }
    auto* editor = dynamic_cast<OMVELA::Strelo2EditorComponent*>(processor->createEditor());
    ASSERT_NE(editor, nullptr);
    juce::DocumentWindow window("x wake", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(0);
    window.setContentOwned(editor, true);
    window.setTopLeftPosition(0, 0);
    window.setVisible(true);
    EXPECT_TRUE(editor->wakesXEvents());
    pump(1500); // mapped, exposed and painted: nothing more is on its way
    ASSERT_EQ(editor->tabs().getCurrentTabIndex(), 0);
    ASSERT_NE(window.getPeer(), nullptr);
    const auto riffTab = editor->getLocalPoint(&editor->tabs().getTabbedButtonBar(),
                                               editor->tabs().getTabbedButtonBar().getTabButton(1)->getBounds().getCentre());
    ASSERT_TRUE(OMVELA::test::queueClick(window.getPeer()->getNativeHandle(), riffTab.x, riffTab.y));
    EXPECT_TRUE(OMVELA::test::pumpUntil([&] { return editor->tabs().getCurrentTabIndex() == 1; }, 3000))
        << "the click waited in Xlib's queue";
    window.clearContentComponent();
    processor->releaseResources();
}

// JUCE asks the piano roll page for a drag's files once, at the first place
// it finds no component of its own under the pointer, which in a VST3 host
// is anywhere. Over the editor the page keeps the drag for the editor's own
// targets and watches for the pointer to leave; outside it offers the riff.
TEST(EditorXEvents, ARiffDragOverTheEditorStaysInsideIt)
{
    OMVELA::test::TempDataFolder folder("strelo-drag-out", OMVELA::test::TempDataFolder::Factory::Shipped);
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no X display";
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setPlayConfigDetails(0, 2, 44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    auto* editor = dynamic_cast<OMVELA::Strelo2EditorComponent*>(processor->createEditor());
    ASSERT_NE(editor, nullptr);
    juce::DocumentWindow window("drag out", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(0);
    window.setContentOwned(editor, true);
    window.setTopLeftPosition(0, 0);
    window.setVisible(true);
    editor->tabs().setCurrentTabIndex(1);
    pump(500);
    auto& page = editor->tabs().riffPage().pianoRollPage();
    const juce::DragAndDropTarget::SourceDetails details("riff", &page.riffList(), {});
    const auto bounds = editor->getScreenBounds();
    juce::StringArray files;
    bool canMove = true;
    juce::Desktop::setMousePosition(bounds.getCentre());
    ASSERT_TRUE(OMVELA::test::pumpUntil([&] { return bounds.contains(juce::Desktop::getMousePosition()); }, 3000));
    EXPECT_FALSE(page.shouldDropFilesWhenDraggedExternally(details, files, canMove)) << "over the editor";
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(page.watchingDragOut());
    pump(100); // no drag is active: the watch ends, offering nothing
    EXPECT_FALSE(page.watchingDragOut());
    juce::Desktop::setMousePosition(bounds.getBottomRight() + juce::Point<int>(100, 100));
    ASSERT_TRUE(OMVELA::test::pumpUntil([&] { return !bounds.contains(juce::Desktop::getMousePosition()); }, 3000));
    EXPECT_TRUE(page.shouldDropFilesWhenDraggedExternally(details, files, canMove)) << "outside the editor";
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(juce::File(files[0]).existsAsFile());
    EXPECT_TRUE(files[0].endsWith("_riff.mid")) << files[0];
    EXPECT_FALSE(canMove);
    window.clearContentComponent();
    processor->releaseResources();
}
