// Services of a context that the engine core only needs in outline: the call
// recorder, plots, progress display, MIDI output and scene visuals.
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"
#include "core/Root.h"

#include <string>
#include <vector>

namespace Pherin {

class Context;

class PHERIN_API ScriptManager {
public:
    explicit ScriptManager(Context* ctx) : context_(ctx) {}
    // Records one call while recording is on; "pherin_clear" and "pherin_new"
    // first empty the list.
    void push(const char* function);
    int count() const { return recording_ ? int(calls_.size()) : 0; }
    int count(const char* function) const;
    bool recordingEnabled() const { return recording_; }
    void enableRecording() { recording_ = true; }
    void disableRecording() { recording_ = false; }
    void clear() { calls_.clear(); }

private:
    Context* context_;
    bool recording_ = false;
    std::vector<std::string> calls_;
};

class PHERIN_API PlotManager {
public:
    explicit PlotManager(Context* ctx) : context_(ctx) {}
    void prepare(unsigned long) {}

private:
    Context* context_;
};

class PHERIN_API ProgressBarManager {
public:
    explicit ProgressBarManager(Context* ctx) : context_(ctx) {}
    void set(double seconds) { position_ = seconds; }
    void setTitle(const char* t) { title_ = t ? t : ""; }
    void start(double duration) { running_ = enabled_; duration_ = duration; }
    void stop() { running_ = false; }
    void enable() { enabled_ = true; }
    void disable() { enabled_ = false; }
    bool is_enabled() const { return enabled_; }
    const std::string& title() const { return title_; }

private:
    Context* context_;
    bool enabled_ = true;
    bool running_ = false;
    double position_ = 0.0;
    double duration_ = 0.0;
    std::string title_;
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
    Context* context_;
    bool enabled_ = false;
    unsigned long flushes_ = 0;
};

// A plot or view ticked once per sample with the step number.
class PHERIN_API Visual : public Root {
public:
    using Root::Root;
    const char* getClassName() const override { return "Visual"; }
    virtual void tick(int step) { (void)step; }
};

} // namespace Pherin
