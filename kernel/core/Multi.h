// Multi-threaded synthesis: a context splits into sub-contexts, one per
// independent group of entities, each run by its own worker thread; every
// later run of the context runs the groups in parallel and sums their outputs.
//
//   int n = Pherin::splitContext(ctx);   // number of groups (0 for an empty model), or a
//                                        // negative error; a split context is left as it is
//   ctx->synthesis().run(seconds, true)  // one round: the workers run their groups (in a
//                                        // buffer-mode round the caller runs the first group
//                                        // itself), the caller waits for all, then the
//                                        // outputs are merged
//   Pherin::stopWorkers(ctx);            // ends the workers (3 s timeout each) and destroys
//                                        // the sub-contexts; run by the registry's clear
#pragma once

#include "pherin_export.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

namespace Pherin {

class Context;
class Root;

// A counting signal from one thread to one other: post() on one side,
// take() on the other. The taker spins (with the pause instruction, giving
// the core away now and then) for a bounded time and then sleeps on a futex;
// post() makes a system call only when the taker sleeps. Every post is taken
// exactly once.
class PHERIN_API RoundSignal {
public:
    using Clock = std::chrono::steady_clock;
    void post();
    // Takes one post when one is pending, without waiting.
    bool tryTake();
    // Waits for one post: spins for `spin`, then sleeps.
    void take(std::chrono::nanoseconds spin);
    // The same with a limit; false when nothing was posted in `timeout`.
    bool takeFor(std::chrono::nanoseconds spin, std::chrono::nanoseconds timeout);

private:
    // Spins until `until`; true when it took a post.
    bool spinUntil(Clock::time_point until);
    bool takeUntil(std::chrono::nanoseconds spin, const Clock::time_point* deadline);
    std::atomic<std::uint32_t> posted_{0};
    std::atomic<std::uint32_t> sleeping_{0};
    std::uint32_t taken_ = 0; // touched by the taking side only
};

struct MultiWorkers {
    // One per group, on its own cache lines: the caller writes a worker's
    // round settings and signals, the worker its own state, nothing else.
    // What the other side only reads is written only when it changes, so
    // that a round moves no line between the two cores that it need not.
    struct alignas(64) Worker {
        Context* sub = nullptr;
        MultiWorkers* owner = nullptr;
        std::thread thread;
        alignas(64) RoundSignal begin;
        alignas(64) RoundSignal end;
        // The round's settings (written by the caller when they change).
        alignas(64) long samples = 0;
        bool bufferMode = true;
        std::atomic<bool> quit{false};
        // Scheduling of the calling thread, taken over at the start of a round.
        int policy = SCHED_OTHER;
        sched_param param{};
        bool schedValid = false;
        // Written by the worker, seldom: read by the caller every round.
        alignas(64) std::atomic<bool> finished{false};
        int appliedPolicy = -1;
        int appliedPriority = 0;
        std::atomic<int> schedFailure{0};
        std::atomic<unsigned> mxcsr{0};
        // Written every round (roundNanos by the caller when it computed the
        // group), for whoever measures the rounds.
        // Compute time of the group's last round, on whichever thread ran it.
        alignas(64) std::atomic<long long> roundNanos{0};
        // How long after the caller started the last round this worker began
        // its group (the hand-over's latency).
        std::atomic<long long> startLagNanos{0};
        std::atomic<long> rounds{0}; // rounds run by this worker's thread
    };
    std::vector<std::unique_ptr<Worker>> workers;
    // The caller's pace, published for the workers to choose how they wait
    // for the next round (written before the round's posts, so a worker that
    // took its post sees the values of that round): when the round started
    // (steady clock), how long the last buffer-mode round took from start to
    // merge, the time between the starts of rounds and the time the caller
    // spends outside them, between the end of one and the start of the next
    // (both smoothed; 0 until known).
    alignas(64) std::atomic<long long> roundStartNanos{0};
    std::atomic<long long> roundWallNanos{0};
    std::atomic<long long> roundPeriodNanos{0};
    std::atomic<long long> roundIdleNanos{0};
    // The caller's own record of its pace.
    struct PHERIN_API Pace {
        long long lastStart = 0;
        long long lastEnd = 0;
        long long period = 0;
        long long idle = 0;
        int outliers = 0;
        // Takes the start of a new round (lastEnd is set at the end of
        // each): a time between rounds far from the estimate (a pause, a
        // host catching up after one, or the first of a new pace) is left
        // out, unless many come in a row: then it is the new pace.
        void update(long long start);
    } pace;
    bool schedFailureReported = false;
    // Buffer-mode rounds: the calling thread runs the first group itself
    // instead of handing it over and waiting (on by default).
    bool callerRunsFirstGroup = true;
    static void main(Worker* w);
};

// How long a worker spins for its next round before it sleeps, from the
// caller's pace (the smoothed time between the starts of rounds and outside
// them, 0 when not known yet) and the last round's duration: twice the round
// (within 0.1 and 1 ms) while the caller calls back to back, nothing while
// it sits idle for more than a fourteenth of the time between rounds.
PHERIN_API std::chrono::nanoseconds workerSpin(long long periodNanos, long long idleNanos, long long roundNanos);

// Finds the independent groups of the context's model and gives each one a
// sub-context and a worker thread. Answers the number of groups.
PHERIN_API int splitContext(Context* ctx);
// The groups (connected components of the dependency relation) of a model.
PHERIN_API std::vector<std::vector<Root*>> findGroups(Context* ctx);
// One multi-threaded round; answers 0 or the negative last error.
PHERIN_API int runWorkers(Context* ctx, double seconds, bool bufferMode);
// Stops the workers and destroys the sub-contexts.
PHERIN_API void stopWorkers(Context* ctx);

} // namespace Pherin
