// The per-sample loop of a context and its runs: buffer mode (one block for a
// caller), timed mode (a long computation with progress texts) and, once the
// model is split, multi-threaded rounds over the sub-contexts.
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Pherin {

class Context;
class OutputManager;
struct MultiWorkers;

// Sets flush-to-zero and denormals-are-zero (MXCSR 0x8040) on the calling
// thread for its lifetime and restores the previous register afterwards.
class PHERIN_API DenormalGuard {
public:
    DenormalGuard();
    ~DenormalGuard();
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;
    static unsigned current();

private:
    unsigned saved_;
};

// Lets a host redraw its display during long (timed) runs. Process-wide.
class PHERIN_API RefreshManager {
public:
    // A new refresher starts with no request waiting.
    void setRefresher(void (*fn)())
    {
        requested_.store(false);
        refresher_.store(fn);
    }
    void request() { requested_.store(true); }
    // Calls the refresher when one is set and a refresh was requested.
    void tick()
    {
        if (void (*fn)() = refresher_.load(); fn && requested_.exchange(false)) fn();
    }
    // Calls the refresher now (which answers any request made before).
    void refresh()
    {
        if (void (*fn)() = refresher_.load()) {
            requested_.store(false);
            fn();
        }
    }
    void enable() { enabled_ = true; }
    void disable() { enabled_ = false; }
    bool isEnabled() const { return enabled_; }

private:
    bool enabled_ = true;
    std::atomic<bool> requested_{false};
    std::atomic<void (*)()> refresher_{nullptr};
};

PHERIN_API extern RefreshManager RefreshMgr;

class PHERIN_API PHERIN_OWN_LINES SynthesisManager {
public:
    explicit SynthesisManager(Context* ctx);
    SynthesisManager(const SynthesisManager& parent, Context* ctx);
    ~SynthesisManager();
    SynthesisManager& operator=(const SynthesisManager&) = delete;

    // Runs lround(sample rate x seconds) samples; answers 0 or the negative last error.
    int run(double seconds, bool bufferMode);
    // The same for an exact number of samples.
    int runSamples(long samples, bool bufferMode);

    template <class T> void makeSample();

    // Runs in real time through the sound plug-in, whose thread calls
    // realTimeCallback, for the seconds given (negative: until stopped);
    // the caller's thread waits. Answers the last error (the plug-in's
    // loading and play failures reported, never a false success).
    int runRealTime(double seconds);
    // One block of the plug-in's thread: `frames` interleaved input frames
    // in, as many output frames out (two channels for a mono output); 1
    // without computing once a stop was asked.
    static int realTimeCallback(const void* input, void* output, unsigned long frames, double time, void* context);

    void stop();
    void requestStop() { stopRequested_.store(true, std::memory_order_relaxed); }
    bool stopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }
    void clearStopRequest() { stopRequested_.store(false, std::memory_order_relaxed); }
    void reset();
    void clear();
    // Whether a reset since the last round asked for the sub-contexts'
    // output positions to go back to the start (asked once: the next round
    // takes it).
    bool takeSubOutputsReset()
    {
        const bool asked = subOutputsReset_;
        subOutputsReset_ = false;
        return asked;
    }
    // Splits the model into independent groups run by worker threads.
    int multi();
    void mergeOutputs();
    // The end of a merge that summed the groups as they came (mergeFirst
    // and mergeAdd of the output manager): positions and the clock.
    void finishMergedOutputs();
    // The sub-contexts' output managers, gathered once per split.
    void collectSubOutputs();

    bool isRunning() const { return running_; }
    void setRunningState(bool on) { running_ = on; }
    bool isBufferMode() const { return bufferMode_; }
    // A group of a split model at rest (see restOutputChannel in Multi.h):
    // its rounds compute nothing and leave silence.
    bool isResting() const { return resting_; }
    void setResting(bool on) { resting_ = on; }
    void setSignalPolicy(bool on) { signalPolicy_ = on; }
    bool getSignalPolicy() const { return signalPolicy_; }
    void setExternalStopper(void (*fn)()) { externalStopper_ = fn; }
    std::thread::id getRunningThreadID() const;

    MultiWorkers* workers() const { return workers_.get(); }
    MultiWorkers& ensureWorkers();
    void dropWorkers();
    Context* getContext() const { return context_; }

    // Samples computed by this manager since construction (all runs).
    unsigned long long samplesComputed() const { return samples_; }

private:
    friend struct MultiWorkers;
    template <class T> int runT(long n, bool bufferMode);
    int runMulti(double seconds, bool bufferMode);

    Context* context_;
    bool bufferMode_ = false;
    bool resting_ = false;
    bool running_ = false;
    bool signalPolicy_ = false;
    // Read every sample by the thread that runs this context, written only
    // to stop it: on a line of its own, so that another thread that looks
    // at it (a parent before a round) shares the line instead of taking it.
    alignas(kCacheLine) std::atomic<bool> stopRequested_{false};
    alignas(kCacheLine) void (*externalStopper_)() = nullptr;
    bool threadRecorded_ = false;
    std::thread::id runningThread_{};
    unsigned long long samples_ = 0;
    std::unique_ptr<MultiWorkers> workers_;
    std::vector<OutputManager*> subOutputs_; // merged after every multi-threaded round
    // A reset since the last round of the sub-contexts: their output
    // positions go back to the start at the next round (a buffer-mode round
    // does that by itself).
    bool subOutputsReset_ = false;
};

} // namespace Pherin
