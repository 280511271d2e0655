/*
 * Computes a context's sound one sample at a time, in makeSample(), and drives that step as a
 * block filling a buffer, as a timed run with progress reports, or from an audio device's
 * callback. Runs pass through run() or runSamples(), which set the floating-point mode, record the
 * running thread, and send a split context to its workers and an unsplit one to the float or
 * double loop of runT(). The stop request and the context's error state are shared by these paths:
 * loops test them between samples, and reset() clears the stop request, so it must be read before
 * a reset.
 */
#include "core/SynthesisManager.h"

#include <chrono>

#include "connections/ConnectionManager.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/InputManager.h"
#include "core/MessageManager.h"
#include "core/Multi.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Object.h"
#include "services/Audio.h"
#include "services/Shells.h"

#include <chrono>
#include <cmath>
#include <type_traits>
#include <xmmintrin.h>

namespace Pherin {

// Defined ahead of the initializer below, because the hook installed there uses it and objects in
// one file are constructed in order.
RefreshManager RefreshMgr;

namespace {
// Every console flush asks the host for a refresh.
const bool g_flushRefreshes = [] {
    // Runs once during static initialization; the bool exists only to give this call a place to
    // run.
    ConsoleMgr.setFlushHook([] { RefreshMgr.request(); });
    return true;
}();
} // namespace

// The control register belongs to the calling thread, so each computing thread needs its own
// guard. Restoring the saved word, rather than clearing the added bits, lets guards nest: an inner
// one leaves the outer one's mode in place.
DenormalGuard::DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
DenormalGuard::~DenormalGuard() { _mm_setcsr(saved_); }
unsigned DenormalGuard::current() { return _mm_getcsr(); }

SynthesisManager::SynthesisManager(Context* ctx) : context_(ctx) {}

// Only the buffer mode and signal policy are inherited. Workers, the recorded thread and the
// collected outputs stay with the parent.
SynthesisManager::SynthesisManager(const SynthesisManager& parent, Context* ctx)
    : context_(ctx), bufferMode_(parent.bufferMode_), signalPolicy_(parent.signalPolicy_)
{
}

SynthesisManager::~SynthesisManager() = default;

MultiWorkers& SynthesisManager::ensureWorkers()
{
    if (!workers_) workers_ = std::make_unique<MultiWorkers>();
    return *workers_;
}

void SynthesisManager::dropWorkers()
{
    workers_.reset();
    subOutputs_.clear();
}

std::thread::id SynthesisManager::getRunningThreadID() const
{
    // Before a run has recorded its thread, the caller's own id is answered, so a comparison with
    // the current thread succeeds.
    return threadRecorded_ ? runningThread_ : std::this_thread::get_id();
}

void SynthesisManager::stop() { requestStop(); }

void SynthesisManager::reset()
{
    context_->inputs().reset();
    context_->outputs().reset();
    // A sub-context's state is written every sample by the thread that
    // computes its group: only what needs it is written here, so that a
    // block does not start with that thread fetching back every line the
    // caller touched. Its input position only when it moved, its stop
    // request only when set; its output position at its next round (a
    // buffer-mode round starts at the beginning by itself).
    for (Context* sub : context_->getSubContexts()) {
        if (sub->inputs().readPos_ != 0) sub->inputs().reset();
        if (sub->synthesis().stopRequested()) sub->synthesis().clearStopRequest();
    }
    subOutputsReset_ = !context_->getSubContexts().empty();
    clearStopRequest();
}

void SynthesisManager::clear()
{
    // Workers stop first, so that none is computing while the output list is emptied and the
    // positions are rewound.
    stopWorkers(context_);
    subOutputs_.clear();
    if (!context_->getParent()) reset();
}

int SynthesisManager::multi() { return splitContext(context_); }

void SynthesisManager::collectSubOutputs()
{
    subOutputs_.clear();
    for (Context* sub : context_->getSubContexts()) subOutputs_.push_back(&sub->outputs());
}

void SynthesisManager::finishMergedOutputs()
{
    // The list is rebuilt only when its length differs from the number of sub-contexts. Code that
    // replaces sub-contexts by equally many others must empty it first, as dropWorkers() and
    // clear() do, or the merge would use old pointers.
    if (subOutputs_.size() != context_->getSubContexts().size()) collectSubOutputs();
    context_->outputs().mergeFinish(subOutputs_);
    if (!context_->getSubContexts().empty())
        context_->time().copyClockFrom(context_->getSubContexts().front()->time());
}

void SynthesisManager::mergeOutputs()
{
    if (subOutputs_.size() != context_->getSubContexts().size()) collectSubOutputs();
    context_->outputs().merge(subOutputs_);
    if (!context_->getSubContexts().empty())
        context_->time().copyClockFrom(context_->getSubContexts().front()->time());
}

// Advances the context by one sample. The order carries the data: inputs feed the physics,
// measuring controllers and outputs read the resulting state, and queued messages are applied only
// afterwards. The controller walk comes last, so it sees those messages and the advanced clock,
// and its changes reach the physics in the next sample.
template <class T> void SynthesisManager::makeSample()
{
    constexpr bool single = std::is_same_v<T, float>;
    Context* ctx = context_;
    PherinManager& reg = ctx->registry();
    ConnectionManager& cm = ctx->connections();
    OutputManager& out = ctx->outputs();
    // Taken before the clock ticks, so visuals receive the step of the sample being computed, not
    // the next one.
    const std::int64_t step = ctx->time().getStep();

    // 1-2: inputs
    if (Context* parent = ctx->getParent()) ctx->inputs().read(parent);
    else ctx->inputs().read();
    for (PointInput* p : reg.pointInputs()) p->tick();

    // 3-7: physics
    auto& objects = reg.objects();
    if constexpr (single) {
        cm.setKnownForces_float();
        reg.objectRunList().walk([&](std::size_t q) { objects[q]->computeFreeEvolution_float(); });
        cm.solveUnknownForces_float();
        // A true answer calls for a second solve. Interpolation must follow that solve, and the
        // objects' evolution must wait for both, since it completes the step begun by the free
        // evolution.
        if (cm.updateStateAfterSolve_float()) {
            cm.solveUnknownForces_float();
            cm.interpolateUnknownForces_float();
        }
        reg.objectRunList().walk([&](std::size_t q) { objects[q]->computeEvolution_float(); });
    } else {
        cm.setKnownForces();
        reg.objectRunList().walk([&](std::size_t q) { objects[q]->computeFreeEvolution(); });
        cm.solveUnknownForces();
        if (cm.updateStateAfterSolve()) {
            cm.solveUnknownForces();
            cm.interpolateUnknownForces();
        }
        reg.objectRunList().walk([&](std::size_t q) { objects[q]->computeEvolution(); });
    }

    // 8: measuring controllers
    for (Controller* c : reg.measuringControllers()) c->tick();

    // 9-10: outputs
    if constexpr (single) out.tick_float();
    else out.tick();
    out.append();

    // 11: visuals
    for (Root* v : reg.visuals()) static_cast<Visual*>(v)->tick(step);

    // 12-14: messages, MIDI, clock
    reg.flushMessages();
    if (ctx->midi().isEnabled()) ctx->midi().flush();
    ctx->time().tick();

    // 15: controller walk
    reg.lockControllersList();
    reg.tickControllers();
    reg.unlockControllersList();
    ++samples_;
}

// The template body is visible only here, so both precisions are instantiated for callers
// elsewhere.
template void SynthesisManager::makeSample<double>();
template void SynthesisManager::makeSample<float>();

int SynthesisManager::run(double seconds, bool bufferMode)
{
    // Rounds to the nearest whole sample: 0.0101 s at 44100 Hz is 445.41, giving 445. The split
    // path below passes the seconds on instead of this count.
    const long n = std::lround(context_->time().getSampleRate() * seconds);
    if (!context_->getSubContexts().empty()) {
        DenormalGuard guard;
        if (!threadRecorded_) {
            threadRecorded_ = true;
            runningThread_ = std::this_thread::get_id();
        }
        return runMulti(seconds, bufferMode);
    }
    return runSamples(n, bufferMode);
}

int SynthesisManager::runSamples(long n, bool bufferMode)
{
    DenormalGuard guard;
    if (!threadRecorded_) {
        threadRecorded_ = true;
        runningThread_ = std::this_thread::get_id();
    }
    // Workers take a duration, so the count is converted back: 128 samples at 44100 Hz become
    // about 0.0029 s.
    if (!context_->getSubContexts().empty())
        return runMulti(double(n) / context_->time().getSampleRate(), bufferMode);
    return context_->isDoublePrecision() ? runT<double>(n, bufferMode) : runT<float>(n, bufferMode);
}

// Computes one device block in buffer mode. It answers 1 without writing output when a pointer is
// missing, a stop is requested or an error is pending, and 0 after a block. An error raised during
// the block is noticed at the next call.
int SynthesisManager::realTimeCallback(const void* input, void* output, unsigned long frames, double, void* data)
{
    auto* ctx = static_cast<Context*>(data);
    if (ctx == nullptr || output == nullptr)
        return 1;
    SynthesisManager& synthesis = ctx->synthesis();
    if (synthesis.stopRequested() || ctx->errors().hasError())
        return 1;
    const unsigned n = unsigned(std::min<unsigned long>(frames, OutputManager::kReservedFrames));
    synthesis.reset();
    InputManager& in = ctx->inputs();
    if (input != nullptr && in.getNum() > 0) {
        in.copy(static_cast<const float*>(input), in.getNum(), 0, n);
        // Rewinds after the copy, so the run reads this block from its first frame.
        in.reset();
    }
    OutputManager& out = ctx->outputs();
    synthesis.runSamples(long(n), true);
    const unsigned channels = out.getNum();
    // A single output is requested as two channels; other counts are copied as they are.
    out.copy(static_cast<float*>(output), channels == 1 ? 2 : channels, 0, n);
    out.reset();
    return 0;
}

int SynthesisManager::runRealTime(double seconds)
{
    using Clock = std::chrono::steady_clock;
    AudioMgr.setFramesPerBuffer(128);
    AudioMgr.setCallback(&SynthesisManager::realTimeCallback, context_);
    clearStopRequest();
    const int started = AudioMgr.play(true);
    if (started < 0) {
        AudioMgr.setCallback(nullptr, nullptr);
        // The context's own error, when there is one, takes precedence over the start code.
        return context_->errors().getLastError() != 0 ? context_->errors().getLastError() : started;
    }
    // A negative duration runs until a stop or an error. Others are capped at 1e7 s, because a
    // huge value would overflow the clock's integer duration.
    const Clock::time_point end =
        seconds >= 0.0 ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                            std::min(seconds, 1e7)))
                       : Clock::time_point::max();
    while (!stopRequested() && !context_->errors().hasError()) {
        const Clock::time_point now = Clock::now();
        if (now >= end)
            break;
        // Sleeping at most 100 ms bounds how late a stop or error is noticed. A 0.25 s run sleeps
        // about 100, 100 and 50 ms.
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), end - now));
    }
    // The request goes out before the device is stopped, so a callback still arriving can decline
    // to compute. It is cleared once the callback is detached, or it would end the next run at
    // once.
    requestStop();
    AudioMgr.stop();
    AudioMgr.setCallback(nullptr, nullptr);
    clearStopRequest();
    return context_->errors().getLastError();
}

int SynthesisManager::runMulti(double seconds, bool bufferMode)
{
    bufferMode_ = bufferMode;
    return runWorkers(context_, seconds, bufferMode);
}

template <class T> int SynthesisManager::runT(long n, bool bufferMode)
{
    bufferMode_ = bufferMode;
    ErrorManager& errors = context_->errors();
    OutputManager& out = context_->outputs();
    if (n < 0) n = 0;
    if (bufferMode) {
        out.reset();
        out.open((unsigned long)n);
        // A group of a split context: the parent read these lines at the
        // last merge; they are claimed back for writing all at once.
        if (context_->getParent()) out.claimBlock((unsigned long)n);
        for (long k = 0; k < n; ++k) {
            if (errors.hasError() || stopRequested()) break;
            makeSample<T>();
        }
        // A failing group asks all its siblings to stop, itself included. They notice before their
        // next sample, and the parent's reset() clears the requests later.
        if (Context* parent = context_->getParent(); parent && errors.hasError())
            for (Context* sib : parent->getSubContexts()) sib->synthesis().requestStop();
        return errors.getLastError();
    }
    if (n == 0) return errors.getLastError();

    // Timed mode.
    MessageManager& msg = context_->messages();
    TimeManager& time = context_->time();
    const bool topLevel = context_->getParent() == nullptr;
    running_ = true;
    msg.print(32, "\n");
    msg.print(32, "Generating samples...\n");
    // The target grows from the previous target, so consecutive runs add up: 1 s followed by 0.5 s
    // gives 1.5 s from zero.
    time.setTargetTime(time.getTargetTime() + double(n) * time.getSamplePeriod());
    ProgressBarManager& progress = context_->progress();
    progress.set(0.0);
    progress.setTitle("Pherin Synthesis");
    progress.start(double(n) * time.getSamplePeriod());
    context_->plots().prepare((unsigned long)n);
    out.open((unsigned long)n);
    // At least 1, because a sample rate below 1 would otherwise make the modulo below divide by
    // zero.
    const long perSecond = std::max(1L, long(time.getSampleRate()));
    bool stopped = false;
    for (long k = 0; k < n; ++k) {
        if (k % 1000 == 0) {
            progress.set(double(k) * time.getSamplePeriod());
            if (errors.hasError()) break;
        }
        if (stopRequested()) {
            stopped = true;
            break;
        }
        makeSample<T>();
        if (errors.hasError()) break;
        // Counts finished samples, so at 44100 Hz the first report follows k = 44099.
        if ((k + 1) % perSecond == 0) {
            time.print(0);
            msg.print(32, " ... %8.2f seconds until end", std::fabs(time.getTargetTime() - time.getTime()));
            msg.print(32, " (load = %3d)\n", context_->connections().getNumActiveConnections());
        }
        // Only a top-level context drives the refresh; sub-contexts leave it alone.
        if (topLevel) RefreshMgr.tick();
    }
    progress.stop();
    running_ = false;
    // An interrupted run reports -2 and consumes the request so that the next run can start. The
    // target falls back to the time reached: halted at 3 s of 10, a following 2 s run aims for 5
    // s, not 12. The external stopper is called last, when this state is settled.
    if (stopped) {
        time.print(16);
        msg.print(16, "** Interrupt caught - halted at previous sample! **\n");
        errors.setLastError(-2);
        clearStopRequest();
        time.setTargetTime(time.getTime());
        if (externalStopper_) externalStopper_();
    } else if (!errors.hasError()) {
        msg.print(32, " ........... finished computing %.2f second(s) of sound.\n", time.getTime());
    }
    ConsoleMgr.flushStdOut();
    if (topLevel) RefreshMgr.refresh();
    return errors.getLastError();
}

} // namespace Pherin
