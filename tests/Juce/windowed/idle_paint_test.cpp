// An open editor with nothing changing draws nothing after its first second:
// a see-through component laid over the whole editor is painted whenever any
// part of the editor is, so its paint count is the editor's.
#include <memory>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Waiting.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

class PaintCounter : public juce::Component {
public:
    PaintCounter()
    {
        setInterceptsMouseClicks(false, false);
        setOpaque(false);
    }
    void paint(juce::Graphics&) override { ++paints; }
    int paints = 0;
};

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

} // namespace

TEST(IdleEditor, PaintsNothingAfterItsFirstSecond)
{
    OMVELA::test::TempDataFolder folder("strelo-idle", OMVELA::test::TempDataFolder::Factory::Shipped);
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setPlayConfigDetails(0, 2, 44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    auto* editor = processor->createEditor();
    PaintCounter counter;
    editor->addAndMakeVisible(counter);
    counter.setBounds(editor->getLocalBounds());
    juce::DocumentWindow window("idle", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(0);
    window.setContentOwned(editor, true);
    window.setTopLeftPosition(0, 0);
    window.setVisible(true);
    // The first second counts from the first paint: a loaded machine may
    // take longer to map the window.
    ASSERT_TRUE(OMVELA::test::pumpUntil([&counter] { return counter.paints > 0; })) << "the window was never drawn";
    pump(1000);
    const int afterFirstSecond = counter.paints;
    pump(3000);
    EXPECT_EQ(counter.paints, afterFirstSecond);
    editor->removeChildComponent(&counter);
    window.clearContentComponent();
    processor->releaseResources();
}
