// Services of a context that the engine core only needs in outline: the call
// recorder, plots, MIDI output and scene visuals (the progress display is
// services/Progress.h).
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"
#include "core/Root.h"
#include "pherin.h"
#include "services/Progress.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Pherin {

class Context;

// The call recorder. Calls may come from several threads at once (parameter
// messages are sent from any thread), so the recording branch takes a lock;
// with recording off nothing is locked or allocated.
class PHERIN_API ScriptManager {
public:
    explicit ScriptManager(Context* ctx) : context_(ctx) {}
    ~ScriptManager();
    ScriptManager(const ScriptManager&) = delete;
    ScriptManager& operator=(const ScriptManager&) = delete;
    // Records one call while recording is on; "pherin_clear" and "pherin_new"
    // first empty the list. value: the call's number, when it has one (the
    // seconds of a "pherin_run").
    void push(const char* function, double value = 0.0);
    int count() const;
    int count(const char* function) const;
    // Whether the last recorded call is `function`.
    bool isLast(const char* function) const;
    // The number recorded with the last call of `function` (0 when none).
    double lastValue(const char* function) const;
    bool recordingEnabled() const { return recording_.load(std::memory_order_relaxed); }
    void enableRecording() { recording_.store(true); }
    void disableRecording() { recording_.store(false); }
    void clear();
    // Separator between values in the engine's script language (',').
    char delimiter() const { return delimiter_.load(std::memory_order_relaxed); }
    void setDelimiter(char c) { delimiter_.store(c, std::memory_order_relaxed); }
    // An entity is gone: every script variable that holds it as its first
    // value loses its values and keeps its name.
    void notifyDelete(const void* entity);

    // Script variables: names bound to value records by a replay. Replaces
    // the record of a variable of that name (taking ownership of record, which
    // may be null). Not locked: one thread replays and clears at a time.
    void setVariable(const char* name, _Pherin_Arguments* record);
    // The handle a variable holds when its record begins with a handle that is
    // still a live entity of the context; null otherwise.
    Root* getNamedVariable(const char* name) const;
    int getNumVariables() const { return static_cast<int>(variables_.size()); }
    // The name of variable i, at most length characters, NUL-terminated when
    // it fits; an index out of range fills the buffer with zeros.
    void getIthVariableName(int i, char* buffer, int length) const;

    // Writes the recorded calls as a script, one call a line, to `path`: into a
    // new file beside it first, which then replaces `path` in one step, so a
    // reader never sees half a script. 0, or -1 when the file cannot be written.
    int save(const std::string& path) const;
    // Folder of the session file written when the context is destroyed while
    // recording (empty: the working directory).
    void setSaveDirectory(const std::string& directory);
    std::string saveDirectory() const;

    // Elapsed synthesis time between recorded messages: when recording is on,
    // `now` differs from the sample index recorded last and the last call is
    // not already a run, records "pherin_run" with the seconds elapsed since
    // (now - previous) x period, unless `onlyCheck` is set, and moves the mark
    // to now. Answers whether a run was due.
    bool recordElapsed(std::int64_t now, double period, bool onlyCheck);
    // Back to sample 0 (the model was cleared).
    void resetElapsed();

private:
    struct Call {
        std::string function;
        double value;
    };
    [[maybe_unused]] Context* context_; // kept for the services these shells stand in for
    std::atomic<bool> recording_{false};
    std::atomic<char> delimiter_{','};
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    struct Variable {
        std::string name;
        _Pherin_Arguments* record;
    };
    std::vector<Variable> variables_;
    void dropVariables();
    std::string saveDirectory_;
    std::int64_t previousStep_ = 0;
};

struct PlotInterface;

// How a context's plots are shown: the plug-in "plot", or with the remote
// switch on the plotter program (PHERIN_PLOTTER), started once, that reads
// dump files from the output directory.
class PHERIN_API PlotManager {
public:
    explicit PlotManager(Context* ctx) : context_(ctx) {}
    // Room in every plot of the context for a run of that many samples.
    void prepare(unsigned long samples);
    void setRemoteness(bool on) { remote_ = on; }
    // Whether a plotter program is in use (not the switch).
    bool getRemoteness() const { return plotter_ > 0; }
    void setWindowOwnershiper(int (*fn)(void*)) { windowOwner_ = fn; }
    // Has no effect on this platform.
    void setExternalPlotter(int) {}
    void load_functions();
    void view(void** handle, PlotInterface* plot);
    void freeExternal(void** handle, PlotInterface* plot);

private:
    Context* context_;
    int (*create_)(void**, PlotInterface*, int (*)(void*)) = nullptr;
    void (*delete_)(void**) = nullptr;
    bool plotterTried_ = false;
    bool remote_ = false;
    long plotter_ = 0;
    int (*windowOwner_)(void*) = nullptr;
};

class MIDIController;
struct MIDIEvent;

// The MIDI events pending in a context, handed to the MIDI controllers
// registered for them once per sample (at most one event per controller and
// sample, in the order pushed). The ring holds kRingSize events; an event
// pushed while its slot is taken is dropped (one warning per flush that
// follows). Runs on the context's synthesis thread: no lock, and the
// per-sample flush allocates nothing.
class PHERIN_API PHERIN_OWN_LINES MIDIManager {
public:
    static constexpr unsigned kRingSize = 2048;

    explicit MIDIManager(Context* ctx);
    // A sub-context's copy: the listening flag and the registrations; the
    // ring starts empty.
    MIDIManager(const MIDIManager& parent, Context* ctx);
    ~MIDIManager();
    MIDIManager& operator=(const MIDIManager&) = delete;

    // Whether the per-sample loop flushes (raised by listen and by the first
    // registration, never lowered).
    bool isEnabled() const { return listening_; }
    void listen() { listening_ = true; }
    // The input callback of a live MIDI source (there is none).
    static void listener(void*, void*, void*) {}

    void registerController(unsigned long key, MIDIController* controller);
    // Removes the controller's registrations and its pending events.
    void forget(const MIDIController* controller);
    // Queues a copy of the event for every registration whose key shares a
    // bit with mask, in the manager of that controller's context.
    void push_event(unsigned mask, const MIDIEvent* event);
    void flush();
    // No registrations and no pending events; the listening flag stays.
    void reset();

    unsigned pending() const;
    std::size_t registrations() const { return registrations_.size(); }
    unsigned long dropped() const { return droppedTotal_; }

private:
    struct Registration {
        unsigned long key;
        MIDIController* controller;
    };
    bool enqueue(const MIDIEvent& event, MIDIController* target);

    Context* context_;
    bool listening_ = false;
    std::vector<Registration> registrations_;
    MIDIEvent* ring_ = nullptr; // kRingSize events
    bool* full_ = nullptr;
    unsigned write_ = 0;
    unsigned read_ = 0;
    std::vector<const MIDIController*> served_;
    std::vector<unsigned> deferred_;
    unsigned long dropped_ = 0; // since the last flush's warning
    unsigned long droppedTotal_ = 0;
};

// A plot or view ticked once per sample with the step number.
class PHERIN_API Visual : public Root {
public:
    using Root::Root;
    const char* getClassName() const override { return "Visual"; }
    virtual void tick(std::int64_t step) { (void)step; }
};

} // namespace Pherin
