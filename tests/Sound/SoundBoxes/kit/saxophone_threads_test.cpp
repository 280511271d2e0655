// The saxophone voice between two threads: notes arrive on the audio thread
// while the message thread tells the voice that the kit rebuilt its engine
// patch (under the engine lock, which the audio thread never takes). Both
// run the voice's send-on-change updates; built and run under
// ThreadSanitizer, this test fails on any unsynchronised access between them.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"

namespace OMVELA {
namespace {

int countMessage(void* user, Pherin::Context*, const char*, int, const double*)
{
    static_cast<std::atomic<long>*>(user)->fetch_add(1, std::memory_order_relaxed);
    return 0;
}

TEST(SaxophoneThreads, NotesOnTheAudioThreadBesideTheRebuildNotice)
{
    std::atomic<long> messages{0};
    ZaviVuzClass saxophone(nullptr, {&countMessage, &messages});
    saxophone.prepare(nullptr, 0, 44100.0f, 64, 0);
    // Settings away from the records' start values, so every update sends.
    for (int kind = 0; kind < 9; ++kind)
        saxophone.setParameter(4 * kind, 0.3f + 0.05f * static_cast<float>(kind));

    std::mutex engineLock;
    std::atomic<bool> stop{false};
    std::atomic<int> notes{0};
    std::thread audio([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed) || i < 200; ++i) {
            const int note = ZaviVuzClass::kLowestNote + i % 41;
            saxophone.noteOn(note, 20 + i % 100);
            saxophone.noteOff(note);
            notes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int k = 0; k < 500; ++k) {
        const std::lock_guard<std::mutex> guard(engineLock);
        saxophone.afterEngineRebuild();
    }
    stop.store(true);
    audio.join();
    EXPECT_GE(notes.load(), 200);
    EXPECT_GT(messages.load(), 500 * 10) << "each notice sends at least the preparation";
}

} // namespace
} // namespace OMVELA
