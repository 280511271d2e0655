#pragma once
#include <atomic>
#include <functional>
#include <mutex>

#include "Sound/SoundBoxes/KitEngine.h"

namespace OMVELA {

// What the engine set-up needs to know of one kit slot.
struct SlotEngineInfo {
    int code = -1;          // instrument code; 1 and 3..6 get an engine patch
    float mouthpiece = 0.0f; // the slot's parameter 111 (0 = classic); 0 without a model
};

inline bool isEngineCode(int code) { return code == 1 || (code >= 3 && code <= 6); }

// A kit's link to the shared engine context: start, settings, the rebuild of
// the engine script and the per-block synthesis call. Every engine call is
// made under the engine lock (held per call, and per slot for a voice build);
// the audio thread only ever tries the lock.
class KitEngineLink {
public:
    static constexpr const char* kErrorTitle = "Pherin Error";

    KitEngineLink() = default;
    KitEngineLink(const KitEngineLink&) = delete;
    KitEngineLink& operator=(const KitEngineLink&) = delete;

    void setEngine(KitEngine* engine) { m_engine = engine ? engine : &defaultKitEngine(); }
    KitEngine& engine() const { return *m_engine; }

    // Kit start: initialises the engine and takes the context. Returns true
    // when the kit has an engine context afterwards. Failures are reported;
    // the caller sets its slots up either way.
    bool start(Pherin::Context* context, std::mutex* lock);

    Pherin::Context* context() const { return m_context.load(); }
    std::mutex* lock() const { return m_lock; }

    void clearScript();
    void applySettings(float sampleRate);
    // Clear, settings, one voice patch per engine slot, then the split into
    // worker threads unless slot 0 holds code 3 or 6. `beforeSlot(i)` runs
    // before engine slot i is built, outside the lock. `afterRebuild` runs
    // once everything is built, under the lock, so what it sends through the
    // engine's message ring reaches the new patches before their first block
    // (it must not take the engine lock itself).
    void rebuild(const SlotEngineInfo (&slots)[4], float sampleRate,
                 const std::function<void(int)>& beforeSlot = {},
                 const std::function<void()>& afterRebuild = {});

    // Audio thread: one engine call into out[0..3]. Answers 0 on success,
    // kBusy when the lock was held elsewhere (set-up in progress), kNoContext
    // without engine, else the engine's error. A failed call clears the
    // context's error, so the next block runs again, and is reported once
    // per set-up through deliverReports().
    static constexpr int kBusy = 1;
    static constexpr int kNoContext = 2;
    int synthesize(unsigned frames, float** out);

    // Message thread: shows the report of a failed engine block, if one is due.
    void deliverReports();

    // Audio thread: the voice on engine channel `channel` rests (computes
    // nothing) or wakes, from the next engine call on (made then, under the
    // same lock). resting() answers what took effect: a voice the engine
    // cannot rest on its own (an unsplit model) stays awake. Every set-up
    // wakes them all.
    void setResting(int channel, bool rest);
    bool resting(int channel) const;

    // Engine calls that failed on the audio thread since the last set-up.
    int failedBlocks() const { return m_failedBlocks.load(); }

private:
    template <class F>
    auto locked(F&& f)
    {
        if (m_lock) {
            std::lock_guard<std::mutex> guard(*m_lock);
            return f();
        }
        return f();
    }

    KitEngine* m_engine = &defaultKitEngine();
    std::mutex* m_lock = nullptr;
    std::atomic<Pherin::Context*> m_context{nullptr};
    std::atomic<bool> m_reportDue{false};
    std::atomic<bool> m_reportedThisSetUp{false};
    std::atomic<int> m_failedBlocks{0};
    // Per engine channel: the state wanted, and the one the engine has.
    std::atomic<bool> m_restWanted[4] = {};
    std::atomic<bool> m_restApplied[4] = {};
    // A set-up made since the last engine call: the new voices are awake.
    std::atomic<bool> m_rebuilt{false};
    // Per engine channel: whether the model made has a voice of its own
    // there that can rest (asked when it is made; an unsplit model has none,
    // and is never asked to rest, which would fail with an error message).
    std::atomic<bool> m_canRest[4] = {};
    void applyRests(Pherin::Context* context);
};

// True when the environment asks for the recording of engine calls
// ("STRELO_DEBUG" set to exactly "1").
bool engineRecordingRequested();

} // namespace OMVELA
