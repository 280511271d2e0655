/*
 * The tests drive a SoundManager through mode switches, saving, loading and destruction, mostly on
 * one owned by a processor from makeProcessor. Live mode and riff mode take turns as the current
 * mode, and a real change raises the processor's sound flag. Saved bytes go back in through
 * readChunk or restoreState, and both leave live mode current, even when the restore is refused.
 * The last test deletes a bare manager on a second thread while its processing flag is set.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "TestEnvironment.h"

namespace OMVELA {
namespace {

using Testing::makeProcessor;

TEST(SoundManager, SwitchingToTheCurrentModeDoesNothing)
{
    auto p = makeProcessor();
    SoundManager& sm = p->soundManager();
    // Takes whatever flag setup left behind, so the next check sees only the switch.
    p->takeSoundFlag();
    sm.switchPlayMode(SoundManager::kLiveMode);
    EXPECT_FALSE(p->takeSoundFlag());
    EXPECT_FALSE(sm.currentMode()->isRiffMode());

    EXPECT_EQ(sm.getCurrentKit(), &sm.liveMode().kit());
    // 7, 3 and 0 all select riff mode in these tests, so going from 7 to 3 is no change and raises
    // no flag.
    sm.switchPlayMode(7);
    EXPECT_TRUE(sm.currentMode()->isRiffMode());
    EXPECT_EQ(sm.getCurrentKit(), sm.riffMode().displayedKit());
    EXPECT_NE(sm.getCurrentKit(), nullptr);
    EXPECT_TRUE(p->takeSoundFlag());
    sm.switchPlayMode(3);
    EXPECT_FALSE(p->takeSoundFlag());
    sm.switchPlayMode(SoundManager::kLiveMode);
    EXPECT_FALSE(sm.currentMode()->isRiffMode());
    EXPECT_TRUE(p->takeSoundFlag());
}

TEST(SoundManager, ChunkSizeMatchesTheBytesWritten)
{
    auto p = makeProcessor();
    p->setParameter(500, 0.0f);
    p->setParameter(503, 1.0f);
    SoundManager& sm = p->soundManager();
    const int32_t size = sm.getChunkSize();
    std::vector<char> bytes(static_cast<size_t>(size));
    EXPECT_EQ(sm.writeChunk(bytes.data(), size), size);
    if (size > 0) {
        // One byte too little room throws instead of cutting the state short.
        EXPECT_THROW(sm.writeChunk(bytes.data(), size - 1), ChunkException);
    }
    EXPECT_EQ(sm.writeChunk(bytes.data(), size), size) << "a failed write leaves the object usable";
}

TEST(SoundManager, ReadingAlwaysEndsInLiveMode)
{
    auto p = makeProcessor();
    SoundManager& sm = p->soundManager();
    p->setParameter(501, 2.0f);
    sm.switchPlayMode(0);
    // Saved while riff mode is current, so the live mode found after reading can't come from the
    // mode at saving.
    const std::vector<char> state = sm.toBytes();
    ASSERT_TRUE(sm.currentMode()->isRiffMode());
    sm.readChunk(state.data(), static_cast<int32_t>(state.size()));
    EXPECT_FALSE(sm.currentMode()->isRiffMode());
    EXPECT_EQ(sm.liveMode().getInstrumentType(1), 2);

    // Only a riff entry: the live mode stays as it was.
    const char riffOnly[] = {'r', 'i', 'f', 'f', '_', 'm', 'a', 'n', 'a', 'g', 'e', 'r', 0, 0, 0, 0, 0};
    // The bytes are a name, its closing zero and four more zeros, a size of 0.
    sm.readChunk(riffOnly, static_cast<int32_t>(sizeof riffOnly));
    EXPECT_FALSE(sm.currentMode()->isRiffMode());
    EXPECT_EQ(sm.liveMode().getInstrumentType(1), 2);
}

TEST(SoundManager, RestoreStateRefusesWhatItCannotReadAndKeepsTheOldState)
{
    auto p = makeProcessor();
    SoundManager& sm = p->soundManager();
    p->setParameter(502, 2.0f);
    const std::vector<char> good = sm.toBytes();
    Testing::reporter().take();

    // "live_manager" holding a controller kind of 9.
    std::vector<char> bad;
    for (const char* part : {"live_manager"})
        bad.insert(bad.end(), part, part + std::strlen(part) + 1);
    const char inner[] = "midi_controller";
    // The name with its closing zero takes 16 bytes, then 4 for the size and 4 for the value: 24,
    // written below low byte first.
    const uint32_t innerSize = sizeof inner + 4 + 4;
    for (int i = 0; i < 4; ++i)
        bad.push_back(static_cast<char>((innerSize >> (8 * i)) & 0xFF));
    bad.insert(bad.end(), inner, inner + sizeof inner);
    for (int v : {4, 0, 0, 0, 9, 0, 0, 0})
        bad.push_back(static_cast<char>(v));

    // Starts from riff mode, so the check after the refusal shows that a failed restore switches
    // to live mode too.
    sm.switchPlayMode(0);
    EXPECT_FALSE(sm.restoreState(bad.data(), static_cast<int32_t>(bad.size())));
    EXPECT_EQ(Testing::reporter().take().size(), 1u);
    EXPECT_FALSE(sm.currentMode()->isRiffMode());
    EXPECT_EQ(sm.liveMode().getInstrumentType(2), 2);
    EXPECT_TRUE(sm.restoreState(good.data(), static_cast<int32_t>(good.size())));
    EXPECT_TRUE(sm.restoreState(nullptr, 12));
    EXPECT_TRUE(Testing::reporter().take().empty());
}

TEST(SoundManager, DestructionWaitsForARunningBlock)
{
    auto* sm = new SoundManager();
    std::atomic<bool>& processing = sm->processingFlag();
    processing.store(true);
    std::atomic<bool> destroyed{false};
    std::thread t([&] {
        delete sm;
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    // The destructor is still waiting, so the flag is still alive.
    processing.store(false);
    // Once the flag is cleared the manager may be freed at any moment, so neither sm nor
    // processing is used again.
    t.join();
    EXPECT_TRUE(destroyed.load());
}

} // namespace
} // namespace OMVELA
