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
// take() on the other (one thread posts at a time, one takes). The taker
// spins (with the pause instruction, giving the core away now and then) for
// a bounded time and then sleeps on a futex; post() makes a system call only
// when the taker sleeps. Every post is taken exactly once.
// What each side writes sits on a line of its own: the count the taker
// spins on, the taker's sleep announcement, the taker's own count and the
// poster's, so that a post moves one line to the taker and a look at the
// sleep announcement finds it in the poster's cache.
class PHERIN_API RoundSignal {
public:
    using Clock = std::chrono::steady_clock;
    void post();
    // A post in two halves, for a poster that signals several takers at
    // once: publish() on each (a store that does not wait for the line),
    // then one publishFence(), then wake() on each. The posts travel to the
    // takers' cores together instead of one after another.
    void publish();
    static void publishFence();
    void wake();
    // wake() before the fence: wakes a taker seen asleep, and can miss one
    // that is just falling asleep (a wake() after the fence is still owed).
    void wakeSeenAsleep();
    // Takes one post when one is pending, without waiting.
    bool tryTake();
    // How many posts were made (the posting side's count) and taken (the
    // taking side's): the number of the round each side is at.
    std::uint32_t posts() const { return count_.load(std::memory_order_relaxed); }
    std::uint32_t taken() const { return taken_; }
    // Waits for one post: spins for `spin`, then sleeps.
    void take(std::chrono::nanoseconds spin);
    // Spins (as take() does) until `until`; true when it took a post.
    bool takeSpinningUntil(Clock::time_point until);
    // The same with a limit; false when nothing was posted in `timeout`.
    bool takeFor(std::chrono::nanoseconds spin, std::chrono::nanoseconds timeout);
    // The posting side's count as far as the posts have arrived: a thread
    // that sees a round here also sees what was written before its post.
    std::uint32_t published() const { return posted_.load(std::memory_order_acquire); }

private:
    bool takeUntil(std::chrono::nanoseconds spin, const Clock::time_point* deadline);
    alignas(64) std::atomic<std::uint32_t> posted_{0};
    alignas(64) std::atomic<std::uint32_t> sleeping_{0};
    alignas(64) std::uint32_t taken_ = 0;          // the taking side's only
    alignas(64) std::atomic<std::uint32_t> count_{0}; // the posting side's only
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
        // False where the process may run on one processor only: the
        // worker only builds its group, and the caller computes it every
        // round.
        bool threaded = true;
        // What the worker builds its sub-context from when it starts
        // (splitContext waits for it; sub stays null when it failed).
        Context* parent = nullptr;
        const std::vector<Root*>* group = nullptr;
        alignas(64) RoundSignal begin;
        alignas(64) RoundSignal end;
        // The number of the last round whose group has been claimed: by the
        // worker when it starts the group, or by a thread that finished its
        // own group before this worker started and takes this one over (the
        // caller, or another worker, which then posts `end` for it). Who
        // moves it from the round before to this round computes the group;
        // a worker that finds its round taken over leaves it and waits for
        // the next.
        alignas(64) std::atomic<std::uint32_t> claimed{0};
        // The round's settings (written by the caller when they change).
        alignas(64) long samples = 0;
        bool bufferMode = true;
        std::atomic<bool> quit{false};
        // The caller's: this round's group is the caller's, and the
        // longest round the worker has computed itself (a round no longer
        // than that allocates nothing, so a takeover leaves the group's
        // buffers where its worker made them, in its own heap arena).
        // (workerSamples is read by the other workers too, before they take
        // a group over.)
        alignas(64) bool takenOver = false;
        // The caller's: this round's group rests (computes nothing).
        bool resting = false;
        std::atomic<long> workerSamples{0};
        // The frames the group's output has room for, as made when the
        // model split (read by the other threads instead of the outputs).
        std::atomic<long> roomFrames{0};
        // Written by the worker, seldom: read by the caller every round.
        alignas(64) std::atomic<bool> finished{false};
        int appliedPolicy = -1;
        int appliedPriority = 0;
        std::atomic<int> schedFailure{0};
        std::atomic<unsigned> mxcsr{0};
        // The worker's only: how late its timed sleeps end (smoothed), for
        // waking ahead of a paced caller's next round.
        alignas(64) long long wakeLateNanos = 0;
        // Written every round (roundNanos by the caller when it computed the
        // group), for whoever measures the rounds.
        // Compute time of the group's last round, on whichever thread ran it.
        alignas(64) std::atomic<long long> roundNanos{0};
        // How long after the caller started the last round this worker began
        // its group (the hand-over's latency).
        std::atomic<long long> startLagNanos{0};
        std::atomic<long> rounds{0}; // rounds run by this worker's thread
        std::atomic<long> takeovers{0}; // rounds of this group another thread took over
        // Groups of other workers that this worker took over, and the time it
        // spent computing them.
        std::atomic<long> steals{0};
        std::atomic<long long> stealNanos{0};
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
    // The thread that last called a round: each worker takes over its
    // scheduling (asking the system itself, so that the caller never does).
    std::atomic<pthread_t> caller{};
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
    std::atomic<bool> callerRunsFirstGroup{true};
    // In those rounds the caller, once done with the first group, also
    // computes every group whose worker has not started it yet (one that
    // was asleep, or lost its core to another thread), instead of waiting
    // for that worker to come; so does every worker once done with its own
    // (on by default).
    std::atomic<bool> takeOverLateGroups{true};
    static void main(Worker* w);
    static void computeLateGroups(Worker& self, std::uint32_t round, long samples, long long roundStart);
};

// How long a worker spins for its next round before it sleeps, from the
// caller's pace (the smoothed time between the starts of rounds and outside
// them, 0 when not known yet) and the last round's duration: twice the round
// (within 0.1 and 1 ms) while the caller calls back to back, nothing while
// it sits idle for more than a fourteenth of the time between rounds (then
// the worker wakes ahead of the next round instead, see wakeAhead).
PHERIN_API std::chrono::nanoseconds workerSpin(long long periodNanos, long long idleNanos, long long roundNanos);

// While the caller calls at its own pace and sits idle in between (when
// workerSpin answers 0), a worker waits for the next round by sleeping until
// `lead` before the round is due (the last start and the period after it)
// and spinning from when it wakes for at most `spin`, then sleeping until it
// is posted: the round then finds it awake instead of waking it, which on
// some machines costs more than a short block. `spin` is a twentieth of the
// period, at most 250 us (a waiting worker burns at most that share of a
// core, besides its two system calls a round); `lead` is how late the worker's timed sleeps
// end (smoothed) and half the spin, so that the spin straddles the round's
// start (at most half the period). Both are 0 while the caller calls back to
// back or its pace is not known.
struct WakeAhead {
    std::chrono::nanoseconds lead{0};
    std::chrono::nanoseconds spin{0};
};
PHERIN_API WakeAhead wakeAhead(long long periodNanos, long long idleNanos, long long wakeLateNanos);

// The processors this process may run on (its affinity).
PHERIN_API int processorsAvailable();
// Whether later splits give their groups worker threads at all (where more
// than one processor is there to run them; on by default): off, the caller
// computes every group. Process-wide, for tests and benchmarks; answers the
// previous setting.
PHERIN_API bool useWorkerThreads(bool on);
// Finds the independent groups of the context's model and gives each one a
// sub-context and, where this process may run on more than one processor, a
// worker thread. Answers the number of groups.
PHERIN_API int splitContext(Context* ctx);
// The groups (connected components of the dependency relation) of a model.
PHERIN_API std::vector<std::vector<Root*>> findGroups(Context* ctx);
// One multi-threaded round; answers 0 or the negative last error.
PHERIN_API int runWorkers(Context* ctx, double seconds, bool bufferMode);
// Puts at rest (or wakes) the groups of a split context whose outputs all
// go to `channel`: a resting group computes nothing in buffer-mode rounds
// and leaves silence on its channel; its clock still moves with the others,
// and the messages sent to it are applied as they come, so that it wakes
// where it left off with everything sent meanwhile. Answers 0, or -1 when
// no group writes that channel alone (an unsplit context, a shared channel).
PHERIN_API int restOutputChannel(Context* ctx, int channel, bool rest);
// 1 when every group writing `channel` alone rests, 0 when one is awake,
// -1 when no group writes that channel alone (it cannot rest).
PHERIN_API int outputChannelRests(Context* ctx, int channel);
// Stops the workers and destroys the sub-contexts.
PHERIN_API void stopWorkers(Context* ctx);

} // namespace Pherin
