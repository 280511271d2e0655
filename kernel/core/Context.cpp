/*
 * Builds and tears down an engine context and its managers, either as a top-level world or as the
 * sub-context of one group of a parent. Managers refer to each other, so the order in which they
 * are made, wired and reset matters. Once they exist, wireMessageRoutes() links messages to the
 * model clock and the parent, and errors to the synthesis stop. The precision kept here is handed
 * on to the managers and decides which kind of vector and matrix the factories make. Each thread
 * has its own current context, which a new top-level context takes over.
 */
#include "core/Context.h"

#include "connections/ConnectionManager.h"
#include "core/Errors.h"
#include "core/InputManager.h"
#include "core/MessageManager.h"
#include "core/Multi.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/SynthesisManager.h"
#include "core/TimeManager.h"
#include "objects/Matrix.h"
#include "physics/FiniteElementManager.h"
#include "services/Shells.h"
#include "services/UnixPack.h"

#include <cmath>
#include <cstdint>

namespace Pherin {

thread_local Context* CurrentContext = nullptr;

Context* getCurrentContext() { return CurrentContext; }
void setCurrentContext(Context* ctx) { CurrentContext = ctx; }

namespace {

// The owner must be the SynthesisManager pointer that wireMessageRoutes() registers with this
// hook, since the cast is unchecked.
void stopThunk(void* owner) { static_cast<SynthesisManager*>(owner)->stop(); }

// Seed of the sub-context of a group: a mix of the parent's seed and the
// group's index (finaliser of a well-known 32-bit hash).
std::uint32_t subContextSeed(std::uint32_t parent, std::size_t group)
{
    // Adding 1 keeps group 0 from multiplying to zero: parent seed 1 and group 0 start from 1 ^
    // 0x9E3779B9 = 0x9E3779B8. The factor is odd and each later step can be inverted, so different
    // groups of one parent get different seeds. Unsigned overflow wraps, which the mix relies on.
    std::uint32_t x = parent ^ (0x9E3779B9u * std::uint32_t(group + 1));
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

} // namespace

Context::Context()
{
    Managers& m = managers_;
    m.input = std::make_unique<InputManager>(this);
    m.output = std::make_unique<OutputManager>(this);
    m.synthesis = std::make_unique<SynthesisManager>(this);
    m.registry = std::make_unique<PherinManager>(this);
    m.connections = std::make_unique<ConnectionManager>(this);
    m.time = std::make_unique<TimeManager>(this);
    m.messages = std::make_unique<MessageManager>(this);
    // Takes a reference to the message manager, which must therefore be made first.
    m.errors = std::make_unique<ErrorManager>(this, *m.messages);
    m.script = std::make_unique<ScriptManager>(this);
    m.plots = std::make_unique<PlotManager>(this);
    m.progress = std::make_unique<ProgressBarManager>(this);
    m.finiteElements = std::make_unique<FiniteElementManager>(this);
    m.midi = std::make_unique<MIDIManager>(this);
    m.output->setNum(1);
    wireMessageRoutes();
    // Only a top-level context makes itself current; the sub-context constructor leaves the
    // thread's pointer alone.
    CurrentContext = this;
    // setVectorPrecision() hands this state back when it switches to floats, and sub-contexts copy
    // it from their parent.
    UnixPack::Process::get_current_simd_policy(&savedSimdState_);
}

Context::Context(Context& parent)
    : precision_(parent.precision_), savedSimdState_(parent.savedSimdState_), parent_(&parent),
      // Sub-contexts are made in group order: the next index is the group's.
      seed_(subContextSeed(parent.seed_, parent.subContexts_.size())), random_(seed_)
{
    // Most managers are made from the parent's counterpart. Errors, script, plots, progress and
    // finite elements start fresh, so a sub-context has its own last error and its own recorder.
    // The new context does not add itself to the parent's list.
    Managers& m = managers_;
    const Managers& p = parent.managers_;
    m.input = std::make_unique<InputManager>(*p.input, this);
    m.output = std::make_unique<OutputManager>(*p.output, this);
    m.synthesis = std::make_unique<SynthesisManager>(*p.synthesis, this);
    m.registry = std::make_unique<PherinManager>(*p.registry, this);
    m.connections = std::make_unique<ConnectionManager>(*p.connections, this);
    m.time = std::make_unique<TimeManager>(*p.time, this);
    m.messages = std::make_unique<MessageManager>(*p.messages, this);
    m.errors = std::make_unique<ErrorManager>(this, *m.messages);
    m.script = std::make_unique<ScriptManager>(this);
    m.plots = std::make_unique<PlotManager>(this);
    m.progress = std::make_unique<ProgressBarManager>(this);
    m.finiteElements = std::make_unique<FiniteElementManager>(this);
    m.midi = std::make_unique<MIDIManager>(*p.midi, this);
    wireMessageRoutes();
}

Context::~Context()
{
    // The workers must stop before the managers go.
    if (!subContexts_.empty()) stopWorkers(this);
    Managers& m = managers_;
    m.midi.reset();
    m.finiteElements.reset();
    m.progress.reset();
    m.plots.reset();
    m.script.reset();
    // Errors go before messages because the error manager holds a reference to the message
    // manager.
    m.errors.reset();
    m.messages.reset();
    m.time.reset();
    m.connections.reset();
    m.output.reset();
    m.synthesis.reset();
    m.input.reset();
    m.registry.reset();
    // Adjusts the pointer of the destroying thread only; parent_ is null for a top-level context.
    if (CurrentContext == this) CurrentContext = parent_;
}

void Context::wireMessageRoutes()
{
    // The callbacks are plain function pointers without captures, so the context travels as the
    // owner pointer.
    MessageRoutes routes;
    routes.owner = this;
    routes.clock = [](void* owner, double* seconds, long long* step) {
        auto* ctx = static_cast<Context*>(owner);
        *seconds = ctx->time().getTime();
        *step = ctx->time().getStep();
    };
    // Only a sub-context forwards its text, through its parent's registry; a top-level context has
    // no forward route.
    if (parent_) {
        routes.forward = [](void* owner, int stream, const char* text) {
            auto* ctx = static_cast<Context*>(owner);
            return ctx->getParent()->registry().message(stream, text);
        };
    }
    managers_.messages->setRoutes(routes);
    managers_.errors->setStopHook(&stopThunk, managers_.synthesis.get());
}

void Context::setVectorPrecision(Vector::Precision p)
{
    ScriptManager& script = *managers_.script;
    // One recorded call besides the precision calls is tolerated. With 1 precision call among 2 in
    // all, 2 < 2 is false and the change goes on; among 3, 2 < 3 gives error 135. With recording
    // off there is no such check.
    if (script.recordingEnabled() && script.count("pherin_set_precision") + 1 < script.count()) {
        managers_.errors->error(135);
        return;
    }
    if (p == Vector::FloatPrecision) {
        // Without SIMD the request is only reported as a message: the precision stays as it was
        // and no error is set.
        if (!UnixPack::Process::has_floating_point_simd()) {
            managers_.messages->print(1, "ignoring request to switch \nto float precision as a SIMD instruction set is not available on this processor");
            return;
        }
        UnixPack::Process::set_fast_simd_policy(savedSimdState_);
        precision_ = 0;
    } else {
        precision_ = 1;
    }
    managers_.connections->setVectorPrecision(precision_);
    managers_.output->setVectorPrecision(precision_);
    managers_.registry->setVectorPrecision(precision_);
}

void Context::forceDoublePrecision()
{
    precision_ = 1;
    managers_.connections->setVectorPrecision(1);
    managers_.output->setVectorPrecision(1);
    managers_.registry->setVectorPrecision(1);
}

Vector* Context::newVector() const
{
    // The cast gives both branches one pointer type. The caller owns the result, as with the other
    // factories here.
    return precision_ == 1 ? static_cast<Vector*>(new DoubleVector()) : new FloatVector();
}

Vector* Context::newVector(unsigned n) const
{
    return precision_ == 1 ? static_cast<Vector*>(new DoubleVector(n)) : new FloatVector(n);
}

Vector* Context::newVector(const Vector* v) const
{
    // A null source gives a vector of size 0. The copy has this context's precision, whatever that
    // of the source.
    Vector* out = newVector(v ? v->size() : 0u);
    if (v) out->copyFrom(v);
    return out;
}

Matrix* Context::newMatrix() const
{
    return precision_ == 1 ? static_cast<Matrix*>(new DoubleMatrix()) : new FloatMatrix();
}

Matrix* Context::newMatrix(unsigned rows, unsigned cols) const
{
    return precision_ == 1 ? static_cast<Matrix*>(new DoubleMatrix(int(rows), int(cols)))
                           : new FloatMatrix(int(rows), int(cols));
}

Matrix* Context::newMatrix(const Matrix* m) const
{
    if (!m) return newMatrix();
    // Copied element by element, because the source may hold the other precision.
    Matrix* out = newMatrix(m->getRows(), m->getColumns());
    for (unsigned i = 0; i < m->getRows(); ++i)
        for (unsigned j = 0; j < m->getColumns(); ++j) out->set(i, j, m->element(i, j));
    return out;
}

int Context::getIndex() const
{
    // A top-level context answers 0, and so does the first group. A sub-context not yet in its
    // parent's list answers the list's size, the index it gets if appended next.
    if (!parent_) return 0;
    const auto& subs = parent_->subContexts_;
    for (std::size_t i = 0; i < subs.size(); ++i)
        if (subs[i] == this) return int(i);
    return int(subs.size());
}

int Context::error(int code) { return managers_.errors->error(code); }
int Context::lastError() const { return managers_.errors->getLastError(); }
void Context::setLastError(int value) { managers_.errors->setLastError(value); }
void Context::clearLastError() { managers_.errors->clearLastError(); }

int Context::runBlock(unsigned frames)
{
    managers_.synthesis->reset();
    return managers_.synthesis->runSamples(long(frames), true);
}

Context* makeContext() { return new Context(); }

void destroyContext(Context* ctx)
{
    if (!ctx) return;
    // The model is cleared while all managers still exist; the destructor then resets them one by
    // one.
    ctx->registry().clear();
    delete ctx;
}

} // namespace Pherin
