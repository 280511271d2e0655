// Services of a context that the engine core only needs in outline: plots,
// MIDI output and scene visuals (the progress display is services/Progress.h,
// the call recorder services/Scripts.h).
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"
#include "core/Root.h"
#include "pherin.h"
#include "services/Progress.h"
#include "services/Scripts.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Pherin {

class Context;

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
