/*
 * Makes noise at a variable rate by generating random samples and interpolating between them with
 * a windowed sinc. For each component, compute() draws new samples through nextSample() as the
 * phase passes whole numbers, stores them in a ring buffer, and sums that history weighted by the
 * kernel table. The derived classes choose what nextSample() returns. They also call initialize(),
 * because their overrides are out of reach during the base constructor.
 */
#include "controllers/ResamplingControllers.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>

namespace Pherin {

namespace {

constexpr double kPi = 3.14159265358979323846264338327950288;

bool wideEnough(const Controller* c, unsigned n) { return c && c->getDimension() >= n; }

} // namespace

// A sinc under a raised-cosine window: the window is 1 at x = 0 and falls to 0 at xMax, so the
// kernel ends without a step. Zero is handled apart because the quotient would be 0 / 0.
double ResamplingController::func(double x, double xMax)
{
    if (x > xMax) return 0.0;
    if (x == 0.0) return 1.0;
    return std::sin(kPi * x) / (kPi * x) * 0.5 * (1.0 + std::cos(kPi * x / xMax));
}

LookupTable* ResamplingController::getLookupTable(int kernelWidth)
{
    if (kernelWidth < 2) return nullptr;
    // A width of 16 gives 7.5. The caller owns the returned table.
    const double xMax = double(kernelWidth / 2) - 0.5;
    return new LookupTable(&ResamplingController::func, xMax, 0.0, double(kernelWidth), kTablePoints);
}

// Once the table is gone, compute() returns early and the value vector keeps its last contents.
void ResamplingController::deleteLookupTable() { table_.reset(); }

ResamplingController::ResamplingController(unsigned dimension, std::vector<Controller*>& inputs,
                                           unsigned kernelWidth, double period)
    : PeriodicController(int(dimension), inputs, period), width_(kernelWidth)
{
    registerSelf();
    // The width must be even so that the 2 * a kernel steps in compute() visit each history entry
    // exactly once.
    const bool widthOk = width_ >= 4 && width_ % 2 == 0 && width_ <= (1u << 16);
    const bool inputsOk = !subControllers_.empty() && subControllers_.size() == inputs.size() &&
                          wideEnough(subControllers_[0], dimension);
    if (!widthOk || !inputsOk) {
        if (context_) context_->errors().error(widthOk ? 15 : kErrInvalidArguments);
        return;
    }
    table_.reset(getLookupTable(int(width_)));
    positions_.assign(dimension, 0);
    // Starting at half the width makes the first compute() draw that many samples, 8 for a width
    // of 16, and leaves the phase at 0.
    phases_.assign(dimension, double(width_ / 2));
    history_.assign(dimension, std::vector<double>(width_, 0.0));
    valid_ = true;
}

ResamplingController::~ResamplingController() = default;

int ResamplingController::draw() { return context_ ? context_->random().next() : ownRandom_.next(); }

void ResamplingController::compute()
{
    if (!valid_ || !table_) return;
    const unsigned d = value_->size();
    const Controller* rates = subControllers_[0];
    if (rates->getDimension() < d) return;
    const int a = int(width_ / 2);
    const double period = 1.0 / sampleRate();
    // More than W generator samples per output sample would only overwrite
    // the history: rates past that (and rates that are not numbers) are held
    // at the limit (at 0).
    const double fastest = double(width_) * sampleRate() / rateFactor_;
    for (unsigned i = 0; i < d; ++i) {
        double& phase = phases_[i];
        std::vector<double>& history = history_[i];
        unsigned& position = positions_[i];
        while (phase >= 1.0) {
            phase -= 1.0;
            history[position] = nextSample(i, subControllers_);
            ++generated_;
            if (++position == width_) position = 0;
        }
        double sum = 0.0;
        // position is the slot to be written next, so the newest sample lies just before it,
        // wrapping to the end of the ring.
        unsigned back = position == 0 ? width_ - 1 : position - 1; // the newest entry
        for (int k = 0; k < 2 * a; ++k) {
            // The newest entry lies a - phase generator samples ahead of the output point, and
            // older ones follow in steps of one. The output therefore trails the generator by
            // about half the width.
            sum += table_->value(std::fabs(double(k - a) + phase)) * history[back];
            back = back == 0 ? width_ - 1 : back - 1;
        }
        value_->set(int(i), sum);
        double rate = std::fabs(rates->component(i));
        // A NaN added to the phase would stay there, and since its comparison with 1.0 is false,
        // no new sample would ever be drawn.
        if (!(rate == rate)) rate = 0.0;
        // At 44100 Hz with a factor of 2, a rate of 11025 advances the phase by 0.5, so every
        // second call draws a sample.
        phase += period * rateFactor_ * std::min(rate, fastest);
    }
}

BandLimitedNoiseController::BandLimitedNoiseController(int dimension, std::vector<Controller*>& inputs,
                                                       int kernelWidth, double period)
    : ResamplingController(unsigned(std::max(dimension, 0)), inputs, unsigned(std::max(kernelWidth, 0)), period)
{
    if (!valid_) return;
    initialize();
    rateFactor_ = 2.0;
}

double BandLimitedNoiseController::nextSample(unsigned, std::vector<Controller*>&)
{
    return double(draw()) * 2.0 / 32767.0 - 1.0;
}

NoiseController::NoiseController(unsigned dimension, std::vector<Controller*>& inputs, int kernelWidth,
                                 double period)
    : ResamplingController(dimension, inputs, unsigned(std::max(kernelWidth, 0)), period)
{
    if (!valid_) return;
    if (subControllers_.size() < 5 ||
        !std::all_of(subControllers_.begin(), subControllers_.begin() + 5,
                     [dimension](const Controller* c) { return wideEnough(c, dimension); })) {
        valid_ = false;
        if (context_) context_->errors().error(15);
        return;
    }
    // The silences must have their size before initialize(), whose compute() already reads them in
    // nextSample().
    silences_.assign(dimension, 0.0);
    initialize();
    rateFactor_ = 2.0;
}

void NoiseController::compute()
{
    if (!valid_) return;
    ResamplingController::compute();
    // When inputs are followed there is no fixed period, and each call counts as one sample. A
    // period of 441 at 44100 Hz takes 0.01 s off each silence.
    const int p = updatePeriod_ >= 1 && updatePeriod_ < kNeverBreaks ? updatePeriod_ : 1;
    const double elapsed = double(p) / sampleRate();
    for (double& s : silences_) s -= elapsed;
}

// Returns zeros until the component's silence has run out, then draws the next silence and after
// it an amplitude. With limits 0.1 and 0.3 s, draw 0 gives 0.1 and draw 32767 gives 0.3. Silences
// shrink only after the whole vector is done, so further samples in the same call are zero once a
// positive silence is set.
double NoiseController::nextSample(unsigned i, std::vector<Controller*>& inputs)
{
    if (silences_[i] > 0.0) return 0.0;
    const double shortest = inputs[1]->component(i), longest = inputs[2]->component(i);
    const double lowest = inputs[3]->component(i), highest = inputs[4]->component(i);
    silences_[i] = std::fabs(double(draw()) * (longest - shortest) / 32767.0 + shortest);
    return double(draw()) * (highest - lowest) / 32767.0 + lowest;
}

} // namespace Pherin
