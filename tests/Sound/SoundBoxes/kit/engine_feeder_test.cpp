/*
 * Checks that requests of 64 samples are served without a gap from engine blocks of the host's
 * length. A counting engine supplies samples whose value is their own position, so the tests can
 * compare what comes out with a running index. The feeder computes a block when its carry runs
 * short and keeps the rest for the next request; resize sets the capacity and drops that rest. The
 * last test resizes from one thread while another fills.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Sound/SoundBoxes/EngineBlockFeeder.h"

using namespace OMVELA;

namespace {

// An engine whose channel c carries the running sample index plus c x 1e6,
// so any gap, repeat or stray read shows in the handed-out samples.
struct RampEngine {
    long next = 0;
    int calls = 0;
    std::vector<int> frames;
    int failOnCall = -1;
    int operator()(int n, float** out)
    {
        frames.push_back(n);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < n; ++i)
                out[c][i] = static_cast<float>(next + i + c * 1000000L);
        next += n;
        // calls is compared before it is incremented, so failOnCall counts from 0 and -1 never
        // matches. A failing call has still written its samples and moved the ramp on.
        return calls++ == failOnCall ? -1 : 0;
    }
};

} // namespace

TEST(EngineBlockFeeder, GapFreeAndInBoundsForEveryHostBlockLength)
{
    for (int host : {1, 2, 7, 32, 63, 64, 65, 100, 127, 256, 1000, 4096}) {
        EngineBlockFeeder feeder;
        feeder.resize(host);
        RampEngine engine;
        float a[64], b[64], c[64], d[64];
        float* dst[4] = {a, b, c, d};
        long expected = 0;
        // Enough requests to go past two engine blocks: host 4096 gives 2 * (64 + 2) + 5 = 137
        // requests, or 8768 samples, against 8192 in two blocks.
        const int calls = 2 * (host / 64 + 2) + 5;
        for (int call = 0; call < calls; ++call) {
            feeder.fill(dst, 64, host, engine);
            for (int i = 0; i < 64; ++i, ++expected) {
                ASSERT_EQ(a[i], static_cast<float>(expected)) << "host " << host << " call " << call;
                ASSERT_EQ(d[i], static_cast<float>(expected + 3000000L)) << "host " << host;
            }
        }
        // The engine never computes less than one request, nor more than the host block when that is larger.
        for (int n : engine.frames)
            EXPECT_EQ(n, host < 64 ? 64 : host) << host;
    }
}

TEST(EngineBlockFeeder, HostBlockOfOneHundredFollowsTheCarry)
{
    EngineBlockFeeder feeder;
    feeder.resize(100);
    RampEngine engine;
    float a[64];
    // The engine writes four channels regardless, so with null destinations it must be given the
    // feeder's own buffers.
    float* dst[4] = {a, nullptr, nullptr, nullptr};
    struct Step { int calls; int carry; };
    // 100 - 64 leaves 36; 36 + 100 - 64 leaves 72; 72 - 64 leaves 8 without an engine call; 8 +
    // 100 - 64 leaves 44.
    const Step steps[] = {{1, 36}, {2, 72}, {2, 8}, {3, 44}};
    for (const auto& s : steps) {
        feeder.fill(dst, 64, 100, engine);
        EXPECT_EQ(engine.calls, s.calls);
        EXPECT_EQ(feeder.carry(), s.carry);
        EXPECT_EQ(feeder.lastEngineBlock(), 100);
    }
}

TEST(EngineBlockFeeder, HostBlockOf256CallsTheEngineEveryFourthRequest)
{
    EngineBlockFeeder feeder;
    feeder.resize(256);
    RampEngine engine;
    float a[64];
    float* dst[4] = {a, nullptr, nullptr, nullptr};
    std::vector<int> callsAfter;
    for (int i = 0; i < 9; ++i) {
        feeder.fill(dst, 64, 256, engine);
        callsAfter.push_back(engine.calls);
    }
    // 256 samples serve four requests of 64, so calls fall on the first, fifth and ninth.
    EXPECT_EQ(callsAfter, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3}));
}

TEST(EngineBlockFeeder, AFailedEngineBlockIsSilenceAndTheNextOneSoundsAgain)
{
    EngineBlockFeeder feeder;
    feeder.resize(64);
    RampEngine engine;
    engine.failOnCall = 1;
    float a[64];
    float* dst[4] = {a, nullptr, nullptr, nullptr};
    feeder.fill(dst, 64, 64, engine);
    EXPECT_EQ(a[10], 10.0f);
    feeder.fill(dst, 64, 64, engine);
    for (float v : a)
        EXPECT_EQ(v, 0.0f);
    feeder.fill(dst, 64, 64, engine);
    // The failed call used up 64 to 127 of the ramp, so the third block starts at 128.
    EXPECT_EQ(a[0], 128.0f);
}

TEST(EngineBlockFeeder, HostBlockAboveCapacityIsServedInPieces)
{
    EngineBlockFeeder feeder;
    feeder.resize(64);
    RampEngine engine;
    float a[64];
    float* dst[4] = {a, nullptr, nullptr, nullptr};
    for (int call = 0; call < 4; ++call) {
        feeder.fill(dst, 64, 5000, engine);
        EXPECT_EQ(a[63], static_cast<float>(call * 64 + 63));
    }
    // The capacity of 64 limits the engine calls, not the host length of 5000.
    for (int n : engine.frames)
        EXPECT_EQ(n, 64);
}

TEST(EngineBlockFeeder, ResizeDropsTheCarry)
{
    EngineBlockFeeder feeder;
    feeder.resize(100);
    RampEngine engine;
    float a[64];
    float* dst[4] = {a, nullptr, nullptr, nullptr};
    feeder.fill(dst, 64, 100, engine);
    EXPECT_EQ(feeder.carry(), 36);
    feeder.resize(10);
    EXPECT_EQ(feeder.carry(), 0);
    // A size below one request is raised to 64.
    EXPECT_EQ(feeder.capacity(), 64);
    feeder.fill(dst, 64, 10, engine);
    EXPECT_EQ(a[0], 100.0f); // a fresh engine block, not the dropped carry
}

// The message thread re-sizes the buffers while the audio thread keeps
// filling: the old buffers are freed only once no fill uses them.
TEST(EngineBlockFeeder, ResizingWhileFillingIsSafe)
{
    EngineBlockFeeder feeder;
    feeder.resize(256);
    std::atomic<bool> stop{false};
    std::atomic<long> fills{0};
    std::thread audio([&] {
        RampEngine engine;
        // Logging must not reallocate in the loop: the list is emptied past half of the reserved
        // room, and clear keeps that room.
        engine.frames.reserve(1 << 20);
        float a[64], b[64];
        float* dst[4] = {a, b, nullptr, nullptr};
        int host = 1;
        while (!stop.load()) {
            feeder.fill(dst, 64, host, engine);
            // After the first pass the length stays between 37 and 736, while the capacity asked
            // for runs from 1 to 1500, so blocks both above and below capacity occur.
            host = host % 700 + 37;
            ++fills;
            if (engine.frames.size() > (1u << 19))
                engine.frames.clear();
        }
    });
    for (int i = 0; i < 200; ++i) {
        feeder.resize(1 + (i * 97) % 1500);
        if (i % 20 == 0) {
            const long seen = fills.load();
            // Waiting for a further fill makes the two threads really overlap; the wait at i = 0
            // also keeps the resizes from finishing before the audio thread has started.
            while (fills.load() == seen)
                std::this_thread::yield();
        }
    }
    stop = true;
    audio.join();
    EXPECT_GE(feeder.capacity(), 64);
}
