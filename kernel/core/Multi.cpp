#include "core/Multi.h"

#include "connections/Connection.h"
#include "connections/ConnectionManager.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/SynthesisManager.h"
#include "core/TimeManager.h"
#include "services/Shells.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Pherin {

std::vector<std::vector<Root*>> findGroups(Context* ctx)
{
    PherinManager& reg = ctx->registry();
    reg.flushMessages();
    std::vector<Root*> seeds;
    for (PointOutput* p : ctx->outputs().pointOutputs())
        if (p) seeds.push_back(p);
    for (Connection* c : reg.connections()) seeds.push_back(c);
    for (Controller* c : reg.controllers())
        if (c && c->getUserDefined()) seeds.push_back(c);

    std::vector<std::vector<Root*>> groups;
    for (Root* seed : seeds) {
        std::vector<Root*> all;
        seed->getDependents(all);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        std::vector<std::vector<Root*>> kept;
        for (auto& g : groups) {
            std::vector<Root*> common;
            std::set_intersection(g.begin(), g.end(), all.begin(), all.end(), std::back_inserter(common));
            if (common.empty()) {
                kept.push_back(std::move(g));
            } else {
                std::vector<Root*> merged;
                std::set_union(g.begin(), g.end(), all.begin(), all.end(), std::back_inserter(merged));
                all.swap(merged);
            }
        }
        kept.push_back(std::move(all));
        groups.swap(kept);
    }
    return groups;
}

// ------------------------------------------------------------------ RoundSignal

namespace {

using Clock = std::chrono::steady_clock;

long futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* relative)
{
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, relative,
                   nullptr, 0);
}

void futexWakeOne(std::atomic<std::uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

constexpr std::chrono::microseconds kYieldEvery{10};

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

void RoundSignal::post()
{
    const std::uint32_t c = count_.load(std::memory_order_relaxed) + 1;
    count_.store(c, std::memory_order_relaxed);
    posted_.store(c, std::memory_order_seq_cst);
    wake();
}

void RoundSignal::publish()
{
    // A plain store: it does not wait for the taker's line to come over.
    const std::uint32_t c = count_.load(std::memory_order_relaxed) + 1;
    count_.store(c, std::memory_order_relaxed);
    posted_.store(c, std::memory_order_release);
}

// Orders the publishes before the looks at the sleep announcements, as the
// sequentially consistent store of post() does (the taker announces its
// sleep before its last look at the count).
void RoundSignal::publishFence()
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not model a standalone fence (and warns of one); a
    // sequentially consistent read-modify-write is a full barrier as well.
    static std::atomic<std::uint32_t> barrier{0};
    barrier.fetch_add(0, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

void RoundSignal::wake()
{
    if (sleeping_.load(std::memory_order_seq_cst) != 0) futexWakeOne(&posted_);
}

void RoundSignal::wakeSeenAsleep()
{
    if (sleeping_.load(std::memory_order_relaxed) != 0) futexWakeOne(&posted_);
}

bool RoundSignal::tryTake()
{
    if (posted_.load(std::memory_order_acquire) == taken_) return false;
    ++taken_;
    return true;
}

void RoundSignal::take(std::chrono::nanoseconds spin) { takeUntil(spin, nullptr); }

bool RoundSignal::takeFor(std::chrono::nanoseconds spin, std::chrono::nanoseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    return takeUntil(spin, &deadline);
}

bool RoundSignal::takeSpinningUntil(Clock::time_point until)
{
    if (tryTake()) return true;
    // Another thread of the same round may have been woken onto this core; a
    // pure spin would hold the core for a whole time slice (or for ever under
    // SCHED_FIFO), so the spin gives the core away now and then. With nobody
    // else to run the yield returns at once.
    Clock::time_point now = Clock::now();
    Clock::time_point nextYield = now + kYieldEvery;
    while (now < until) {
        for (int i = 0; i < 32; ++i) {
            if (posted_.load(std::memory_order_acquire) != taken_) {
                ++taken_;
                return true;
            }
            cpuRelax();
        }
        now = Clock::now();
        if (now >= nextYield) {
            sched_yield();
            nextYield = now + kYieldEvery;
        }
    }
    return tryTake();
}

bool RoundSignal::takeUntil(std::chrono::nanoseconds spin, const Clock::time_point* deadline)
{
    if (tryTake()) return true;
    if (spin.count() > 0 && takeSpinningUntil(Clock::now() + spin)) return true;
    for (;;) {
        // Announce the sleep before the last look: a poster either sees the
        // announcement and wakes us, or its post is seen here.
        sleeping_.store(1, std::memory_order_seq_cst);
        const std::uint32_t seen = posted_.load(std::memory_order_seq_cst);
        if (seen != taken_) {
            sleeping_.store(0, std::memory_order_relaxed);
            ++taken_;
            return true;
        }
        timespec rel{};
        const timespec* relp = nullptr;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                sleeping_.store(0, std::memory_order_relaxed);
                return tryTake();
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            rel.tv_sec = time_t(ns / 1000000000);
            rel.tv_nsec = long(ns % 1000000000);
            relp = &rel;
        }
        futexWait(&posted_, seen, relp); // returns at once when the word moved on
        sleeping_.store(0, std::memory_order_relaxed);
        if (tryTake()) return true;
    }
}

// ------------------------------------------------------------------ workers

namespace {

// How a worker waits for its next round.
// Back-to-back rounds (a render, or a host busy for nearly all the time
// between its calls): the worker spins for the next round before it sleeps,
// so that the next block starts without a wake-up (which can cost far more
// than a short block). How long the others still compute grows with the
// length of a round (cores do not all run at the same speed), so the spin is
// twice the last round's duration, within bounds.
// A host that calls at its own pace and sits idle in between (a plug-in host
// between its audio callbacks, idle for more than a fourteenth of the time
// between them): a spin through the idle time would burn the core, and one
// that ends sooner would end before the next call, so the worker sleeps
// until shortly before the next call is due and spins around it (wakeAhead),
// then sleeps until it is posted. A waiting worker thus spins through at most
// a fourteenth of the host's time between rounds. (Which of the two a host is
// comes from its smoothed pace, so that a pause, or a host catching up
// after one, changes nothing.)
// The caller spins longer for the end of a round it is waiting for anyway.
constexpr std::chrono::microseconds kWorkerSpinMin{100};
constexpr std::chrono::microseconds kWorkerSpinMax{1000};
constexpr std::chrono::microseconds kCallerSpin{2000};
constexpr int kIdleShare = 14;

long long nanosOf(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

std::chrono::nanoseconds workerSpin(long long periodNanos, long long idleNanos, long long roundNanos)
{
    using ns = std::chrono::nanoseconds;
    if (periodNanos > 0 && idleNanos > periodNanos / kIdleShare) return ns(0);
    return std::clamp<ns>(ns(2 * roundNanos), kWorkerSpinMin, kWorkerSpinMax);
}

// A paced worker's spin ahead of the next round, as a share of the period,
// and its longest (how late sleeps end varies by about 100 us, whatever the
// period).
constexpr long long kWakeAheadShare = 20;
constexpr std::chrono::microseconds kWakeAheadSpinMax{250};

WakeAhead wakeAhead(long long periodNanos, long long idleNanos, long long wakeLateNanos)
{
    using ns = std::chrono::nanoseconds;
    if (periodNanos <= 0 || workerSpin(periodNanos, idleNanos, 0).count() != 0) return {};
    const long long spin =
        std::min<long long>(periodNanos / kWakeAheadShare, std::chrono::nanoseconds(kWakeAheadSpinMax).count());
    const long long lead = std::min(std::max(0LL, wakeLateNanos) + spin / 2, periodNanos / 2);
    return {ns(lead), ns(spin)};
}

namespace {

// How much of one timed sleep's lateness the worker's estimate takes in, and
// the most one sleep counts for (a worker that lost its core for a while
// says nothing about its wake-ups).
constexpr long long kLateSmoothing = 8;
constexpr std::chrono::microseconds kLateSampleMax{500};
// A worker that expects no round sleeps this long at first, and at most
// the longest slice while none comes (a group whose worker sleeps through a
// round's start is computed by the caller).
constexpr std::chrono::microseconds kFirstSlice{200};
constexpr std::chrono::milliseconds kLongestSlice{10};

void waitForRound(MultiWorkers::Worker& w)
{
    // Nobody wakes a worker for a buffer-mode round (the caller makes no
    // system call): it spins, or sleeps for as long as it expects no round,
    // and the caller computes the group of a worker that is not there.
    const MultiWorkers& mw = *w.owner;
    std::chrono::nanoseconds slice = kFirstSlice;
    for (;;) {
        if (w.begin.tryTake()) return;
        const long long period = mw.roundPeriodNanos.load(std::memory_order_relaxed);
        const long long idle = mw.roundIdleNanos.load(std::memory_order_relaxed);
        const std::chrono::nanoseconds spin =
            workerSpin(period, idle, mw.roundWallNanos.load(std::memory_order_relaxed));
        const WakeAhead ahead = wakeAhead(period, idle, w.wakeLateNanos);
        const Clock::time_point now = Clock::now();
        if (ahead.spin.count() > 0) {
            // Paced: the next round due after now (the one expected, or the
            // one after it once that one is overdue by more than the spin).
            long long due = mw.roundStartNanos.load(std::memory_order_relaxed) + period;
            const long long nowNanos = nanosOf(now);
            const long long spinNanos = ahead.spin.count();
            if (due + spinNanos < nowNanos) due += period * ((nowNanos - due - spinNanos) / period + 1);
            const Clock::time_point wakeAt{
                std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(due) - ahead.lead)};
            if (wakeAt > now) {
                if (w.begin.takeFor(std::chrono::nanoseconds(0), wakeAt - now)) return;
                const Clock::time_point woke = Clock::now();
                const long long late = std::min<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(woke - wakeAt).count(),
                    std::chrono::nanoseconds(kLateSampleMax).count());
                w.wakeLateNanos += (late - w.wakeLateNanos) / kLateSmoothing;
                if (w.begin.takeSpinningUntil(woke + ahead.spin)) return;
            } else if (w.begin.takeSpinningUntil(now + ahead.spin)) {
                return;
            }
            slice = kFirstSlice;
            continue;
        }
        // Back to back, or no pace known yet: spin for the next round, then
        // sleep in slices that grow while none comes.
        if (spin.count() > 0 && w.begin.takeSpinningUntil(now + spin)) return;
        if (w.begin.takeFor(std::chrono::nanoseconds(0), slice)) return;
        slice = std::min(slice * 2, std::chrono::nanoseconds(kLongestSlice));
    }
}

} // namespace

namespace {

// Makes the group's sub-context and moves the group's entities into it. Run
// by the group's worker thread, so that what the sub-context allocates (its
// managers, lists and buffers, all written as the group computes) comes from
// that thread's own heap arena: apart from the other groups' and from the
// caller's, rather than next to them in the order one thread made them.
Context* buildGroup(Context* parent, const std::vector<Root*>& group)
{
    setCurrentContext(parent);
    auto* sub = new Context(*parent);
    try {
        sub->registry().intersect(group);
        setCurrentContext(sub);
        sub->outputs().intersect(group);
        setCurrentContext(parent);
        sub->connections().intersect(group);
        sub->progress().disable();
        for (Root* r : group) r->moveToContext(sub);
    } catch (...) {
        setCurrentContext(parent);
        for (Root* r : group) r->moveToContext(parent);
        delete sub;
        throw;
    }
    return sub;
}

} // namespace

namespace {

// Whether a thread done with its own group may compute `w`'s group of this
// buffer-mode round: takeovers are on, and the round is no longer than one
// the group's worker has computed itself (a longer one may grow the group's
// buffers, which stay in the worker's own heap arena).
bool mayTakeOver(const MultiWorkers& mw, const MultiWorkers::Worker& w, long samples)
{
    return mw.takeOverLateGroups && mw.callerRunsFirstGroup &&
           (samples <= w.workerSamples.load(std::memory_order_relaxed) ||
            samples <= w.roomFrames.load(std::memory_order_relaxed));
}

// Claims `w`'s group for `round` when its worker has not yet; true when
// the calling thread now computes it.
bool claimLate(MultiWorkers::Worker& w, std::uint32_t round)
{
    // A look first: a started worker's line is only read.
    if (w.claimed.load(std::memory_order_relaxed) == round) return false;
    std::uint32_t before = round - 1;
    return w.claimed.compare_exchange_strong(before, round, std::memory_order_acq_rel, std::memory_order_relaxed);
}

} // namespace

// A worker done with its own group computes the groups of this round whose
// workers have not started (one that sleeps, or lost its core to another
// thread), as the caller does once done with its own, and posts their end
// for them: with two workers late the caller no longer computes three
// groups while the others wait. Only a round whose posts it sees (the
// round's settings are the same for every worker) is taken.
void MultiWorkers::computeLateGroups(Worker& self, std::uint32_t round, long samples, long long roundStart)
{
    MultiWorkers& mw = *self.owner;
    if (!mw.takeOverLateGroups || !mw.callerRunsFirstGroup) return;
    for (std::size_t i = 1; i < mw.workers.size(); ++i) {
        Worker& w = *mw.workers[i];
        if (&w == &self || !mayTakeOver(mw, w, samples)) continue;
        if (w.claimed.load(std::memory_order_relaxed) == round || w.begin.published() != round) continue;
        if (!claimLate(w, round)) continue;
        const auto t0 = Clock::now();
        w.startLagNanos.store(nanosOf(t0) - roundStart, std::memory_order_relaxed);
        setCurrentContext(w.sub);
        w.sub->synthesis().runSamples(samples, true);
        setCurrentContext(self.sub);
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        w.roundNanos.store(ns, std::memory_order_relaxed);
        w.takeovers.fetch_add(1, std::memory_order_relaxed);
        self.steals.fetch_add(1, std::memory_order_relaxed);
        self.stealNanos.fetch_add(ns, std::memory_order_relaxed);
        w.end.post();
    }
}

void MultiWorkers::main(Worker* w)
{
    // Timed sleeps (waking ahead of a paced caller) end as soon as the
    // system can make them, not up to the default 50 us late.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    if (w->group) {
        try {
            w->sub = buildGroup(w->parent, *w->group);
        } catch (const std::exception&) {
            w->sub = nullptr;
        }
        const bool built = w->sub != nullptr;
        w->end.post(); // splitContext waits for the build
        if (!built) {
            setCurrentContext(nullptr);
            return;
        }
    }
    // Errors reported while the group computes reach the group's context.
    setCurrentContext(w->sub);
    if (!w->threaded) {
        // The caller computes this group: wait only for the end.
        while (!w->quit.load()) w->begin.take(std::chrono::nanoseconds(0));
        setCurrentContext(nullptr);
        w->finished.store(true);
        w->end.post();
        return;
    }
    for (;;) {
        if (!w->begin.tryTake()) waitForRound(*w);
        const auto woke = Clock::now();
        if (w->quit.load()) break;
        // Claimed before anything of the round is read: a round the caller
        // took over is left at once (its settings may already be the next
        // round's).
        const std::uint32_t round = w->begin.taken();
        std::uint32_t before = round - 1;
        if (!w->claimed.compare_exchange_strong(before, round, std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
            continue;
        // The caller's scheduling, asked here (the caller asks nothing of
        // the system in a round): the caller is inside the round, waiting
        // for this group, so its thread is alive.
        if (const pthread_t caller = w->owner->caller.load(std::memory_order_relaxed); caller != pthread_t{}) {
            int policy = SCHED_OTHER;
            sched_param param{};
            if (pthread_getschedparam(caller, &policy, &param) == 0 &&
                (policy != w->appliedPolicy || param.sched_priority != w->appliedPriority)) {
                const int rc = pthread_setschedparam(pthread_self(), policy, &param);
                if (rc != 0) {
                    w->schedFailure.store(rc);
                    w->appliedPolicy = policy; // asked once for this setting
                    w->appliedPriority = param.sched_priority;
                } else {
                    w->appliedPolicy = policy;
                    w->appliedPriority = param.sched_priority;
                }
            }
        }
        // The round's settings, read before its end is posted (the caller
        // writes the next round's once every group's end has come).
        const long samples = w->samples;
        const bool bufferMode = w->bufferMode;
        {
            const auto t0 = Clock::now();
            DenormalGuard guard; // each worker sets its own FTZ/DAZ (the run does too)
            const unsigned csr = DenormalGuard::current();
            if (w->mxcsr.load(std::memory_order_relaxed) != csr) w->mxcsr.store(csr, std::memory_order_relaxed);
            w->sub->synthesis().runSamples(samples, bufferMode);
            w->roundNanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count(),
                                std::memory_order_relaxed);
            w->rounds.fetch_add(1, std::memory_order_relaxed);
        }
        // The caller's line is read after the group, not before it.
        const long long roundStart = w->owner->roundStartNanos.load(std::memory_order_relaxed);
        w->startLagNanos.store(nanosOf(woke) - roundStart, std::memory_order_relaxed);
        w->end.post();
        if (bufferMode) computeLateGroups(*w, round, samples, roundStart);
    }
    setCurrentContext(nullptr);
    w->finished.store(true);
    w->end.post();
}

// Times between rounds far from the estimate that make a new pace when they
// come this many in a row (fewer are a pause, or a host catching up after one).
constexpr int kNewPaceAfter = 16;

void MultiWorkers::Pace::update(long long start)
{
    if (lastStart != 0) {
        const long long p = start - lastStart;
        const long long gap = std::max(0LL, start - lastEnd);
        if (period == 0) {
            period = p;
            idle = gap;
        } else if (p > 4 * period || 4 * p < period) {
            if (++outliers >= kNewPaceAfter) {
                period = p;
                idle = gap;
                outliers = 0;
            }
        } else {
            outliers = 0;
            period += (p - period) / 8;
            idle += (gap - idle) / 8;
        }
    }
    lastStart = start;
}

namespace {
std::atomic<bool> workerThreadsWanted{true};
} // namespace

bool useWorkerThreads(bool on)
{
    return workerThreadsWanted.exchange(on);
}

int processorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 2; // unknown: threads as usual
    return CPU_COUNT(&set);
}

int splitContext(Context* ctx)
{
    if (!ctx) return -133;
    if (!ctx->getSubContexts().empty()) return int(ctx->getSubContexts().size());
    const std::vector<std::vector<Root*>> groups = findGroups(ctx);
    MultiWorkers& mw = ctx->synthesis().ensureWorkers();
    // With one processor to run on, threads would only take turns on it:
    // the groups are computed one after another by the caller.
    const bool threaded = workerThreadsWanted.load() && processorsAvailable() > 1;
    for (const auto& group : groups) {
        auto w = std::make_unique<MultiWorkers::Worker>();
        w->owner = &mw;
        w->parent = ctx;
        w->group = &group;
        // Every group is built by a thread of its own (see buildGroup), also
        // one that then computes nothing and only waits to end.
        w->threaded = threaded;
        try {
            w->thread = std::thread(&MultiWorkers::main, w.get());
        } catch (const std::system_error& e) {
            ctx->errors().error(-1, "could not create the worker thread\n%s", e.what());
            break;
        }
        // The worker builds the group's sub-context first; the groups are
        // built one at a time, in group order (a sub-context's seed is its
        // index), while this thread leaves the model alone.
        w->end.take(std::chrono::nanoseconds(0));
        if (!w->sub) {
            w->thread.join();
            ctx->errors().error(-1, "could not build a group's sub-context");
            break;
        }
        w->group = nullptr;
        w->roomFrames.store(long(w->sub->outputs().getCapacity()), std::memory_order_relaxed);
        ctx->getSubContexts().push_back(w->sub);
        mw.workers.push_back(std::move(w));
    }
    setCurrentContext(ctx);
    ctx->synthesis().collectSubOutputs();
    ctx->messages().print(2, "Successfuly splitted in %i groups\n", int(ctx->getSubContexts().size()));
    return int(ctx->getSubContexts().size());
}

namespace {
// Whether every point output of the group goes to `channel` (and it has one).
bool writesOnly(Context* sub, int channel)
{
    bool any = false;
    for (PointOutput* p : sub->outputs().pointOutputs()) {
        if (!p) continue;
        if (p->getChannel() != channel) return false;
        any = true;
    }
    return any;
}
} // namespace

int restOutputChannel(Context* ctx, int channel, bool rest)
{
    if (!ctx) return -1;
    bool found = false;
    for (Context* sub : ctx->getSubContexts()) {
        if (!writesOnly(sub, channel)) continue;
        sub->synthesis().setResting(rest);
        found = true;
    }
    return found ? 0 : -1;
}

int outputChannelRests(Context* ctx, int channel)
{
    if (!ctx) return 0;
    bool found = false;
    for (Context* sub : ctx->getSubContexts()) {
        if (!writesOnly(sub, channel)) continue;
        if (!sub->synthesis().isResting()) return 0;
        found = true;
    }
    return found ? 1 : -1;
}

int runWorkers(Context* ctx, double seconds, bool bufferMode)
{
    MultiWorkers* mw = ctx->synthesis().workers();
    if (!mw || mw->workers.empty()) return ctx->lastError();
    const long n = std::max(0L, std::lround(ctx->time().getSampleRate() * seconds));

    // The round makes no system call on this thread: the workers ask for
    // its scheduling themselves, are never woken from here (a worker asleep
    // when the round starts has its group computed here instead), and are
    // waited for by spinning only while they compute.
    if (!pthread_equal(mw->caller.load(std::memory_order_relaxed), pthread_self()))
        mw->caller.store(pthread_self(), std::memory_order_relaxed);
    const auto roundStart = Clock::now();
    mw->pace.update(nanosOf(roundStart));
    mw->roundPeriodNanos.store(mw->pace.period, std::memory_order_relaxed);
    mw->roundIdleNanos.store(mw->pace.idle, std::memory_order_relaxed);
    mw->roundStartNanos.store(nanosOf(roundStart), std::memory_order_relaxed);
    if (bufferMode) ctx->outputs().reset();
    // A buffer-mode round starts every group's output at the beginning by
    // itself; a timed round continues where the last one ended, unless a
    // reset came between.
    if (ctx->synthesis().takeSubOutputsReset() && !bufferMode)
        for (Context* sub : ctx->getSubContexts()) sub->outputs().reset();
    // In a buffer-mode round the caller computes the first group itself
    // rather than sit idle until the workers are done.
    const std::size_t first = (bufferMode && mw->callerRunsFirstGroup) ? 1 : 0;
    // A resting group (buffer mode) computes nothing: its block is silence,
    // its clock moves on and what was sent to it is applied.
    for (std::size_t i = 0; i < mw->workers.size(); ++i) {
        MultiWorkers::Worker& w = *mw->workers[i];
        w.resting = bufferMode && w.sub->synthesis().isResting();
        if (!w.resting) continue;
        Context* const current = CurrentContext;
        CurrentContext = w.sub;
        w.sub->registry().flushMessages();
        w.sub->outputs().writeSilence(std::size_t(n));
        w.sub->time().setStep(w.sub->time().getStep() + n);
        CurrentContext = current;
    }
    for (std::size_t i = first; i < mw->workers.size(); ++i) {
        MultiWorkers::Worker& w = *mw->workers[i];
        if (!w.threaded || w.resting) continue;
        if (w.samples != n) w.samples = n;
        if (w.bufferMode != bufferMode) w.bufferMode = bufferMode;
        w.begin.publish();
    }
    // The posts leave together (the fence waits for them). A timed round
    // (never the audio thread's) wakes the workers; a buffer-mode round
    // leaves them to come by themselves.
    RoundSignal::publishFence();
    if (!bufferMode || first == 0)
        for (std::size_t i = first; i < mw->workers.size(); ++i)
            if (mw->workers[i]->threaded && !mw->workers[i]->resting) mw->workers[i]->begin.wake();
    auto compute = [&](MultiWorkers::Worker& g) {
        Context* const current = CurrentContext;
        CurrentContext = g.sub;
        const auto t0 = Clock::now();
        g.startLagNanos.store(nanosOf(t0) - nanosOf(roundStart), std::memory_order_relaxed);
        g.sub->synthesis().runSamples(n, bufferMode);
        g.roundNanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count(),
                           std::memory_order_relaxed);
        CurrentContext = current;
    };
    // The caller's own group first, then the groups without a thread.
    if (first == 1 && !mw->workers[0]->resting) compute(*mw->workers[0]);
    for (std::size_t i = first; i < mw->workers.size(); ++i) {
        MultiWorkers::Worker& w = *mw->workers[i];
        w.takenOver = !w.threaded || w.resting;
        if (!w.threaded && !w.resting) compute(w);
    }
    if (bufferMode) {
        if (first == 1) {
            // Then every group whose worker has not started yet: a worker
            // that comes late (asleep, or waiting for a core another thread
            // holds) does not hold up the block; it finds its round claimed
            // and waits for the next. Only a group the caller may not take
            // over (takeovers off, or a block longer than the room made for
            // it) has its worker woken.
            for (std::size_t i = first; i < mw->workers.size(); ++i) {
                MultiWorkers::Worker& w = *mw->workers[i];
                if (w.threaded && !w.resting && !mayTakeOver(*mw, w, n)) w.begin.wake();
            }
            for (std::size_t i = first; i < mw->workers.size(); ++i) {
                MultiWorkers::Worker& w = *mw->workers[i];
                if (!w.threaded || w.resting || !mayTakeOver(*mw, w, n) || !claimLate(w, w.begin.posts())) continue;
                w.takenOver = true;
                compute(w);
                w.takeovers.fetch_add(1, std::memory_order_relaxed);
            }
        }
        // Each group's output is summed in as soon as the group is done (in
        // group order, as a merge after the round would), while the later
        // groups may still compute.
        OutputManager& out = ctx->outputs();
        const std::size_t from = out.getWritePosition();
        for (std::size_t i = 0; i < mw->workers.size(); ++i) {
            MultiWorkers::Worker& w = *mw->workers[i];
            if (i >= first && !w.takenOver) {
                // A group its worker has claimed is being computed: spin
                // for it (in a round of the caller's without ever sleeping).
                if (first == 1) {
                    while (!w.end.tryTake()) cpuRelax();
                } else {
                    w.end.take(kCallerSpin);
                }
                if (n > w.workerSamples.load(std::memory_order_relaxed))
                    w.workerSamples.store(n, std::memory_order_relaxed);
            }
            const OutputManager& sub = w.sub->outputs();
            if (i == 0) out.mergeFirst(sub, from);
            else out.mergeAdd(sub, from);
        }
        mw->roundWallNanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - roundStart).count(),
                                 std::memory_order_relaxed);
    } else {
        std::vector<bool> done(mw->workers.size(), false);
        std::size_t remaining = 0;
        for (std::size_t i = 0; i < done.size(); ++i) {
            done[i] = mw->workers[i]->takenOver;
            remaining += done[i] ? 0 : 1;
        }
        const auto slice = std::chrono::milliseconds(100 / int(done.size()) + 1);
        while (remaining > 0) {
            if (ctx->synthesis().stopRequested())
                for (Context* sub : ctx->getSubContexts()) sub->synthesis().requestStop();
            ctx->registry().flushMessages();
            for (std::size_t i = 0; i < done.size(); ++i) {
                if (done[i]) continue;
                if (mw->workers[i]->end.takeFor(std::chrono::nanoseconds(0), slice)) {
                    done[i] = true;
                    --remaining;
                }
            }
        }
    }
    // Only now, with every worker waiting again, read what the rounds left.
    for (Context* sub : ctx->getSubContexts()) {
        const int e = sub->lastError();
        if (e != 0 && ctx->lastError() == 0) ctx->setLastError(e);
    }
    for (std::size_t i = first; i < mw->workers.size(); ++i) {
        std::atomic<int>& failure = mw->workers[i]->schedFailure;
        if (failure.load(std::memory_order_relaxed) != 0 && failure.exchange(0) != 0 && !mw->schedFailureReported) {
            mw->schedFailureReported = true;
            ctx->messages().print(16, "could not match thread priority\n");
        }
    }
    ctx->registry().flushMessages();
    if (bufferMode) ctx->synthesis().finishMergedOutputs();
    else ctx->synthesis().mergeOutputs();
    mw->pace.lastEnd = nanosOf(Clock::now());
    return ctx->lastError();
}

void stopWorkers(Context* ctx)
{
    MultiWorkers* mw = ctx->synthesis().workers();
    std::vector<Context*> leaked;
    if (mw) {
        for (auto& w : mw->workers) {
            w->sub->synthesis().requestStop();
            w->quit.store(true);
            w->begin.post();
        }
        for (auto& w : mw->workers) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
            while (!w->finished.load() &&
                   w->end.takeFor(std::chrono::nanoseconds(0), deadline - std::chrono::steady_clock::now())) {
            }
            if (w->finished.load()) {
                w->thread.join();
            } else {
                ctx->errors().error(-1, "timed out when merging on children thread");
                w->thread.detach(); // the worker still holds its sub-context: keep it alive
                leaked.push_back(w->sub);
                w.release();
            }
        }
    }
    for (Context* sub : ctx->getSubContexts()) {
        if (std::find(leaked.begin(), leaked.end(), sub) != leaked.end()) continue;
        if (CurrentContext == sub) setCurrentContext(ctx);
        delete sub;
    }
    ctx->getSubContexts().clear();
    ctx->synthesis().dropWorkers();
}

} // namespace Pherin
