/*
 * Runs a host callback over arrays of doubles and publishes what it writes. The constructor lays
 * out one array slot per input, compute() refreshes the slots and calls the callback, and tick()
 * decides when that happens and announces the result. Look-aheads go through the same compute(),
 * so output_ and the input buffers are shared between the present value and future ones. The C
 * entry points at the end pass messages to the host and swap callbacks.
 */
#include "controllers/ForeignCallController.h"

#include "controllers/DynamicEnvelopeController.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "objects/Vector.h"
#include "pherin.h"

#include <algorithm>

namespace Pherin {

namespace {
constexpr int K = Controller::kNeverBreaks;
}

ForeignCallController::ForeignCallController(unsigned dimension, double period, Function function,
                                             std::vector<Controller*>& inputs, bool ownsFunction, bool sharesInputs)
    : PeriodicController(int(dimension), inputs, period),
      function_(function),
      ownsFunction_(ownsFunction),
      sharesInputs_(sharesInputs)
{
    lookAhead_ = makeVector(getDimension());
    const std::size_t n = subControllers_.size();
    currentInputs_.assign(n, nullptr);
    inputBuffers_.resize(n);
    output_.assign(getDimension(), 0.0);
    held_.assign(n, nullptr);
    isHeld_.assign(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        // A container's slot carries the address of the entity it holds, cast to double*; it is
        // set once here and compute() skips it.
        if (auto* container = dynamic_cast<ContainerController*>(subControllers_[k])) {
            isHeld_[k] = 1;
            held_[k] = container->getHeld();
            currentInputs_[k] = reinterpret_cast<double*>(held_[k]);
        } else if (!sharesInputs_) {
            // At least one element, so that an input of dimension 0 still gives the callback a
            // non-null pointer.
            inputBuffers_[k].assign(std::max(subControllers_[k]->getDimension(), 1u), 0.0);
            currentInputs_[k] = inputBuffers_[k].data();
        }
    }
    registerSelf();
    if (function_) initialize();
}

ForeignCallController::~ForeignCallController() { delete lookAhead_; }

void ForeignCallController::compute() { compute(0, value_); }

void ForeignCallController::compute(unsigned n, Vector* out)
{
    if (!function_) return;
    for (std::size_t k = 0; k < subControllers_.size(); ++k) {
        if (isHeld_[k]) continue;
        const Vector* v = n == 0 ? subControllers_[k]->getValue() : subControllers_[k]->valueSamplesFromNow(n);
        if (sharesInputs_) {
            // The input's own storage, where it is now (in the context's precision).
            currentInputs_[k] = v ? static_cast<double*>(v->getData()) : nullptr;
            continue;
        }
        std::vector<double>& buffer = inputBuffers_[k];
        // Only what both hold: an input may have been resized since.
        const unsigned count = std::min(v ? v->size() : 0u, unsigned(buffer.size()));
        // Elements past count keep what an earlier call stored.
        for (unsigned j = 0; j < count; ++j) buffer[j] = v->element(int(j));
    }
    {
        const ScriptManager::Ignore ignore; // calls the host makes from here
        function_(currentInputs_.data(), output_.data());
    }
    const unsigned d = std::min(out->size(), unsigned(output_.size()));
    for (unsigned j = 0; j < d; ++j) out->set(int(j), output_[j]);
}

// Calls the callback again for the look-ahead, which overwrites output_ but not value_. The vector
// returned belongs to this controller and is rewritten by the next look-ahead.
Vector* ForeignCallController::valueSamplesFromNow(unsigned n)
{
    compute(n, lookAhead_);
    return lookAhead_;
}

void ForeignCallController::changeBreakpoint(unsigned component, double value)
{
    if (component >= getDimension()) return;
    // The callback is handed output_ on its next run, so it finds the new value there too.
    if (component < output_.size()) output_[component] = value;
    value_->set(int(component), value);
    needsUpdate_ = true;
    announceChange();
}

// countdown_ holds the ticks left; at -1 or K no break is awaited and only needsUpdate_ leads to a
// computation. A period of 4 sets it to 4 after computing, the next three ticks bring it down to
// 1, and the fourth reaches 0 and computes again.
void ForeignCallController::tick()
{
    int c = countdown_;
    const bool special = c == -1 || c == K;
    bool computeNow = false;
    if ((special || updatePeriod_ == -1) && needsUpdate_) {
        c = 0;
        countdown_ = 0;
        needsUpdate_ = false;
        computeNow = special;
    }
    if (special && !computeNow) return;
    if (!computeNow) {
        // Limited to c > 1 because a countdown of 1 reaches 0 below and computes there; without
        // the limit that tick would call the callback twice.
        if (c > 1 && lookAheadEveryTick_) {
            compute();
            announceChange();
        }
        if (c < 0) return;
        if (c != 0) {
            countdown_ = c - 1;
            if (countdown_ != 0) return;
        }
    }
    compute();
    announceChange();
    if (updatePeriod_ == -1) {
        countdown_ = samplesToNextBreak();
        lookAheadEveryTick_ = false;
        if (!subControllers_.empty())
            for (Controller* in : interpolatingInputs_)
                if (in->samplesToNextBreak() > 0) {
                    lookAheadEveryTick_ = true;
                    break;
                }
    } else {
        countdown_ = updatePeriod_;
    }
    if (countdown_ == K || countdown_ == -1) freeze();
    needsUpdate_ = false;
}

// Only the pointer changes; the values follow at each controller's next computation.
void ForeignCallController::replaceForeignFunction(Function old, Function replacement)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return;
    std::vector<Controller*>& list = ctx->registry().controllers();
    for (std::size_t i = 1; i < list.size(); ++i)
        if (auto* f = dynamic_cast<ForeignCallController*>(list[i]); f && f->function_ == old)
            f->function_ = replacement;
}

} // namespace Pherin

using namespace Pherin;

PHERIN_EXTERN_C PHERIN_API int pherin_send_foreign_message(Pherin_Context* ctx, _Pherin_Arguments* args)
{
    if (!ctx) return 0;
    PherinManager& registry = ctx->registry();
    const int result = registry.getForeignMessageSender() ? registry.sendForeignMessage(args) : 0;
    // Recorded after the message has gone out, and also when no sender is set.
    recordCall(ctx, "pherin_send_foreign_message", nullptr, ctx, args);
    return result;
}

PHERIN_EXTERN_C PHERIN_API int pherin_replace_foreign_function(Pherin_Foreign_Function old,
                                                               Pherin_Foreign_Function replacement)
{
    if (Context* ctx = getCurrentContext()) ctx->clearLastError();
    ForeignCallController::replaceForeignFunction(old, replacement);
    return 0;
}
