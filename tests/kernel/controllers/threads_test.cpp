// Parameter messages from several threads while the session is recorded: the
// recorder takes every call once, and every message arrives.
#include "fixture.h"

#include <atomic>
#include <thread>

using namespace ctrltest;

TEST(ControllerThreads, RecordedMessagesFromManyThreads)
{
    Context* ctx = pherin_make_context();
    ctx->script().enableRecording();
    const char* names[4] = {"a_t01", "a_t02", "a_t03", "a_t04"};
    Controller* targets[4];
    for (int i = 0; i < 4; ++i) {
        targets[i] = make({S("dynamic"), I(1), D(-1.0), D(0.0), S(names[i])});
        ASSERT_NE(targets[i], nullptr);
    }
    constexpr int kEach = 300;
    std::atomic<int> start{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            start.fetch_add(1);
            while (start.load() < 4) std::this_thread::yield();
            for (int k = 1; k <= kEach; ++k) {
                const double v = k;
                pherin_message(ctx, names[t], 1, &v);
            }
        });
    }
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(ctx->script().count("pherin_send_message"), 4 * kEach);
    // One message per controller per sample: kEach samples deliver them all, in order.
    ASSERT_EQ(ctx->runBlock(kEach), 0);
    for (Controller* c : targets) EXPECT_EQ(c->component(0), double(kEach));
    pherin_destroy_context(ctx);
}
