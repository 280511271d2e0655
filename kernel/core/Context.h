// One engine world: the context and its managers.
//
// API summary (for the C API layer and the tests):
//   Context* ctx = Pherin::makeContext();  // new top-level context, becomes the calling
//                                           // thread's current context (Pherin::CurrentContext)
//   Pherin::destroyContext(ctx);            // clears the registry, then deletes the context;
//                                           // the current context falls back to null (or to
//                                           // the parent when a current sub-context goes)
//   Pherin::CurrentContext                  // thread-local Context*; Pherin::setCurrentContext
//   ctx->getPrecision()                     // 1 double (default), 0 float
//   ctx->setVectorPrecision(Vector::FloatPrecision)  // error 135 when not first after a clear
//   ctx->time().setSampleRate(48000, false) / ctx->time().getSampleRate()
//   ctx->registry()                         // PherinManager: exists(), named controllers,
//                                           // message(name, n, values) (any thread; false when
//                                           // dropped: unknown name, or a full ring, counted by
//                                           // droppedMessages()), clear()
//   ctx->synthesis().run(seconds, true)     // one buffer-mode block on the calling thread
//   ctx->runBlock(frames)                   // the same for a frame count; returns 0 or the
//                                           // negative last error
//   ctx->outputs().copy(...)                // planar or interleaved copy-out (clip level)
//   ctx->inputs().copy(...)                 // planar or interleaved copy-in
//   ctx->errors() / ctx->messages()         // ErrorManager / MessageManager
//   ctx->error(code) / ctx->lastError() / ctx->clearLastError()   // exported shortcuts
//   ctx->synthesis().multi()                // split into worker sub-contexts (core/Multi.h)
//   ctx->random()                           // the context's own 15-bit generator
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"
#include "objects/Vector.h"
#include "pherin_rand15.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Pherin {

class Matrix;
class InputManager;
class OutputManager;
class SynthesisManager;
class PherinManager;
class ConnectionManager;
class TimeManager;
class MessageManager;
class ErrorManager;
class ScriptManager;
class PlotManager;
class ProgressBarManager;
class FiniteElementManager;
class MIDIManager;

class PHERIN_API PHERIN_OWN_LINES Context {
public:
    Context();
    explicit Context(Context& parent);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    struct Managers {
        std::unique_ptr<InputManager> input;
        std::unique_ptr<OutputManager> output;
        std::unique_ptr<SynthesisManager> synthesis;
        std::unique_ptr<PherinManager> registry;
        std::unique_ptr<ConnectionManager> connections;
        std::unique_ptr<TimeManager> time;
        std::unique_ptr<MessageManager> messages;
        std::unique_ptr<ErrorManager> errors;
        std::unique_ptr<ScriptManager> script;
        std::unique_ptr<PlotManager> plots;
        std::unique_ptr<ProgressBarManager> progress;
        std::unique_ptr<FiniteElementManager> finiteElements;
        std::unique_ptr<MIDIManager> midi;
    };

    InputManager& inputs() { return *managers_.input; }
    OutputManager& outputs() { return *managers_.output; }
    SynthesisManager& synthesis() { return *managers_.synthesis; }
    PherinManager& registry() { return *managers_.registry; }
    const PherinManager& registry() const { return *managers_.registry; }
    ConnectionManager& connections() { return *managers_.connections; }
    TimeManager& time() { return *managers_.time; }
    MessageManager& messages() { return *managers_.messages; }
    ErrorManager& errors() { return *managers_.errors; }
    ScriptManager& script() { return *managers_.script; }
    PlotManager& plots() { return *managers_.plots; }
    ProgressBarManager& progress() { return *managers_.progress; }
    FiniteElementManager& finiteElements() { return *managers_.finiteElements; }
    MIDIManager& midi() { return *managers_.midi; }

    int getPrecision() const { return precision_; }
    bool isDoublePrecision() const { return precision_ == 1; }
    void setVectorPrecision(Vector::Precision p);
    // Back to double precision without the recorder's check (model cleared).
    void forceDoublePrecision();

    Vector* newVector() const;
    Vector* newVector(unsigned n) const;
    Vector* newVector(const Vector* v) const;
    Matrix* newMatrix() const;
    Matrix* newMatrix(unsigned rows, unsigned cols) const;
    Matrix* newMatrix(const Matrix* m) const;

    Context* getParent() const { return parent_; }
    std::vector<Context*>& getSubContexts() { return subContexts_; }
    const std::vector<Context*>& getSubContexts() const { return subContexts_; }
    int getIndex() const;

    // Exported shortcuts over the error manager.
    int error(int code);
    int lastError() const;
    void setLastError(int value);
    void clearLastError();

    // The context's own 15-bit generator (0..32767), for formulas written as
    // rand() / 32767. A top-level context starts from seed 1; a sub-context
    // from its parent's seed and its group's index, so a split model draws the
    // same numbers in every run. Clearing the model reseeds it.
    Rand15& random() { return random_; }
    std::uint32_t getRandomSeed() const { return seed_; }
    void reseedRandom() { random_.seed(seed_); }

    // One buffer-mode block of `frames` samples: resets the stop request and
    // the in/out positions, runs, and answers 0 or the negative last error.
    int runBlock(unsigned frames);

private:
    void wireMessageRoutes();

    int precision_ = 1;
    void* savedSimdState_ = nullptr;
    Context* parent_ = nullptr;
    std::vector<Context*> subContexts_;
    std::uint32_t seed_ = 1;
    Rand15 random_{1};
    Managers managers_;
};

// The calling thread's current context (several engines may run in one
// process on different threads, each with its own current context).
PHERIN_API extern thread_local Context* CurrentContext;
PHERIN_API Context* getCurrentContext();
PHERIN_API void setCurrentContext(Context* ctx);

PHERIN_API Context* makeContext();
// Clears the model (registry, workers) and deletes the context; null is ignored.
PHERIN_API void destroyContext(Context* ctx);

} // namespace Pherin
