// The audio thread while the editor is open and driven hard: every id dirty
// at 100 Hz, kit changes, notes from the on-screen keyboard. It allocates
// nothing. (How long a refresh holds the callback lock is measured by
// bench_editor.)
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Sound/OmvelaAudioFilter.h"
#include "tests/support/RealtimeAudioLoop.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;

TEST(EditorRealtime, DrivenEditorLeavesTheAudioThreadAlone)
{
    test::TempDataFolder folder("strelo-editor-realtime", test::TempDataFolder::Factory::Shipped);
    std::unique_ptr<OmvelaAudioFilter> p(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
    constexpr int kBlock = 256;
    p->setPlayConfigDetails(0, 2, 44100.0, kBlock);
    p->prepareToPlay(44100.0, kBlock);
    std::unique_ptr<Strelo2EditorComponent> editor(dynamic_cast<Strelo2EditorComponent*>(p->createEditor()));
    Strelo2EditorComponent::setParameterSink(nullptr);

    // Kits with and without slots, chosen in turn.
    auto& combo = editor->tabs().livePage().kitPanel().combo();
    ASSERT_GT(combo.getNumItems(), 2);

    test::RealtimeAudioLoop audio(*p, kBlock, 44100.0, 200, {}, 4096);

    const auto drive = [&](int ticks) {
        auto& keyboard = editor->keyboard();
        for (int t = 0; t < ticks; ++t) {
            for (int id = 0; id < ParamId::kCount; ++id)
                p->parameterChanged(id, (float) ((t + id) % 3));
            if (t % 50 == 0)
                combo.setSelectedItemIndex((t / 50) % combo.getNumItems(), juce::sendNotificationSync);
            int x = 0, w = 0;
            keyboard.getKeyStartPosition(48 + t % 24, x, w);
            const auto event = test::mouseAt(keyboard, {x + w / 2, 60});
            if (t % 4 == 0)
                keyboard.mouseDown(event);
            else if (t % 4 == 2)
                keyboard.mouseUp(event);
            p->deliverPendingNotices();
            test::pumpMessages(10); // 100 Hz
        }
    };
    while (!audio.warm())
        drive(1);
    drive(300); // warm-up: every kind of kit, first notes
    audio.startCounting();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        drive(100);
    audio.stop();
    EXPECT_EQ(audio.allocations(), 0);
    EXPECT_GT(audio.blocks(), 1000) << "the audio thread kept playing";
    editor.reset();
}
