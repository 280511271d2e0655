/*
 * Exercises the exchange of a model between a message thread, which installs and collects, and an
 * audio thread, which adopts at each render. The first tests play both roles on one thread to fix
 * the order of steps; the last runs them concurrently. A counting model type shows how many
 * instances live and which thread deleted them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Sound/SoundBoxes/ModelHandover.h"

using namespace OMVELA;

namespace {

std::atomic<int> g_alive{0};
std::atomic<int> g_deletedOffMainThread{0};
std::thread::id g_mainThread;

// The destructor overwrites the magic number, so a renderer still holding a deleted model can
// notice it. The field is volatile so that the compiler keeps that last store and every repeated
// read.
struct Model {
    static constexpr unsigned kMagic = 0x5EEDu;
    explicit Model(int i) : id(i) { ++g_alive; }
    ~Model()
    {
        magic = 0;
        --g_alive;
        if (std::this_thread::get_id() != g_mainThread)
            ++g_deletedOffMainThread;
    }
    int id;
    volatile unsigned magic = kMagic;
};

class ModelHandoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_mainThread = std::this_thread::get_id();
        g_alive = 0;
        g_deletedOffMainThread = 0;
    }
    // Runs after the test body, when a local handover has already been destroyed, so it also
    // checks that the handover frees what it still holds.
    void TearDown() override { EXPECT_EQ(g_alive.load(), 0); }
};

} // namespace

TEST_F(ModelHandoverTest, AudioAdoptsAtItsNextRenderAndTheOldModelIsFreedOnTheMessageThread)
{
    ModelHandover<Model> h;
    EXPECT_EQ(h.adopt(), nullptr);
    h.install(new Model(1));
    EXPECT_EQ(h.active()->id, 1);
    EXPECT_EQ(h.rendered(), nullptr); // not before the next render
    EXPECT_EQ(h.adopt()->id, 1);

    h.install(new Model(2));
    EXPECT_EQ(h.adopt()->id, 2);
    EXPECT_EQ(g_alive.load(), 2); // model 1 waits for the message thread
    EXPECT_TRUE(h.collect());
    EXPECT_EQ(g_alive.load(), 1);
    EXPECT_FALSE(h.collect());
}

TEST_F(ModelHandoverTest, AModelReplacedBeforeAdoptionIsNeverRendered)
{
    ModelHandover<Model> h;
    h.install(new Model(1));
    h.install(new Model(2));
    // Model 1 was never adopted, so the second install frees it at once, without a collect.
    EXPECT_EQ(g_alive.load(), 1);
    EXPECT_EQ(h.adopt()->id, 2);
}

TEST_F(ModelHandoverTest, InstallingNoModelEmptiesTheSlot)
{
    ModelHandover<Model> h;
    h.install(new Model(1));
    h.adopt();
    h.install(nullptr);
    EXPECT_EQ(h.active(), nullptr);
    // An empty slot is handed over like a model: it stays pending until the audio side adopts it.
    EXPECT_TRUE(h.pending());
    EXPECT_EQ(h.adopt(), nullptr);
    EXPECT_FALSE(h.pending());
    h.collect();
    EXPECT_EQ(g_alive.load(), 0);
}

TEST_F(ModelHandoverTest, SettleAdoptsWhileNoAudioRuns)
{
    ModelHandover<Model> h;
    h.install(new Model(1));
    h.settle();
    EXPECT_EQ(h.rendered()->id, 1);
    h.install(new Model(2));
    h.settle();
    EXPECT_EQ(h.rendered()->id, 2);
    // Settling also frees the replaced model; no collect is needed.
    EXPECT_EQ(g_alive.load(), 1);
}

// The audio thread renders continuously while the message thread replaces
// the model many times: every rendered model is alive, none is deleted off
// the message thread, and none leaks.
TEST_F(ModelHandoverTest, ConcurrentReplacementNeverFreesARenderedModel)
{
    // On the heap so that it can be deleted after the join but before the final check of which
    // thread did the deleting.
    auto* h = new ModelHandover<Model>;
    std::atomic<bool> stop{false};
    std::atomic<long> renders{0};
    std::atomic<int> badMagic{0};
    std::thread audio([&] {
        while (!stop.load()) {
            if (Model* m = h->adopt()) {
                for (int i = 0; i < 50; ++i)
                    if (m->magic != Model::kMagic)
                        ++badMagic;
            }
            // Counted even when the slot is empty, so the wait below ends either way.
            ++renders;
        }
    });
    for (int i = 0; i < 3000; ++i) {
        h->install((i % 7 == 6) ? nullptr : new Model(i));
        // Collecting only every third time lets installs meet replaced models that are still
        // uncollected.
        if (i % 3 == 0)
            h->collect();
        if (i % 500 == 0)
            std::this_thread::yield();
    }
    // Let the audio thread pick up the last one.
    const long seen = renders.load();
    // The count rises after each adopt, so 100 more renders guarantee an adopt that began after
    // the last install.
    while (renders.load() < seen + 100)
        std::this_thread::yield();
    h->collect();
    stop = true;
    audio.join();
    delete h;
    EXPECT_EQ(badMagic.load(), 0);
    EXPECT_EQ(g_deletedOffMainThread.load(), 0);
}
