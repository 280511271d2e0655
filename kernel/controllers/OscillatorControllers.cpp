/*
 * Computes the value vectors of a random source and a sine bank, while the inherited tick()
 * decides when compute() runs again. Each constructor calls initialize() itself, because compute()
 * cannot reach its override while the base class is being constructed. The sine phases persist
 * between calls, so a frequency change bends the wave without a jump.
 */
#include "controllers/OscillatorControllers.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>

namespace Pherin {

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;
}

RandomController::RandomController(int dimension, double period) : PeriodicController(dimension, period)
{
    registerSelf();
    initialize();
}

void RandomController::compute()
{
    for (int i = int(value_->size()); i-- > 0;) {
        const int r = context_ ? context_->random().next() : ownRandom_.next();
        // Draw 0 gives -1 and draw 32767 gives 1.
        value_->set(i, double(r) * 2.0 / 32767.0 - 1.0);
    }
}

SineController::SineController(int dimension, std::vector<Controller*>& inputs)
    : PeriodicController(dimension, inputs, 0.0), phases_(std::size_t(std::max(dimension, 0)), 0.0)
{
    const unsigned d = value_->size();
    valid_ = subControllers_.size() >= 2 && subControllers_.size() == inputs.size() &&
             subControllers_[0]->getDimension() >= d && subControllers_[1]->getDimension() >= d;
    if (valid_) initialize();
    else if (context_ && subControllers_.size() == inputs.size()) context_->errors().error(kErrBadControllerDimension);
    registerSelf();
}

void SineController::compute()
{
    if (!valid_) return;
    const double step = kTwoPi / sampleRate();
    const Controller* frequencies = subControllers_[0];
    const Controller* offsets = subControllers_[1];
    for (unsigned i = 0; i < value_->size(); ++i) {
        double& phase = phases_[i];
        phase += step * frequencies->component(i);
        // One subtraction is enough while the step stays below a full turn, that is, for
        // frequencies below the sample rate.
        if (phase > kTwoPi) phase -= kTwoPi;
        value_->set(int(i), std::sin(phase + offsets->component(i)));
    }
}

} // namespace Pherin
