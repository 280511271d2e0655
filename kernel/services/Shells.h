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

class PHERIN_API PlotManager {
public:
    explicit PlotManager(Context* ctx) : context_(ctx) {}
    void prepare(unsigned long) {}

private:
    [[maybe_unused]] Context* context_; // kept for the services these shells stand in for
};

class PHERIN_API PHERIN_OWN_LINES MIDIManager {
public:
    explicit MIDIManager(Context* ctx) : context_(ctx) {}
    MIDIManager(const MIDIManager& parent, Context* ctx) : context_(ctx), enabled_(parent.enabled_) {}
    MIDIManager& operator=(const MIDIManager&) = delete;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    void flush() { ++flushes_; }
    void reset() { flushes_ = 0; }
    unsigned long flushes() const { return flushes_; }

private:
    [[maybe_unused]] Context* context_; // kept for the services these shells stand in for
    bool enabled_ = false;
    unsigned long flushes_ = 0;
};

// A plot or view ticked once per sample with the step number.
class PHERIN_API Visual : public Root {
public:
    using Root::Root;
    const char* getClassName() const override { return "Visual"; }
    virtual void tick(std::int64_t step) { (void)step; }
};

} // namespace Pherin
