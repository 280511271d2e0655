// Controller walk and interpolation costs, side by side in one run:
//  1. the walk per sample (PherinManager::tickControllers) over 10 active
//     controllers alone and among 600 frozen ones (goal: the frozen ones add
//     at most 10 %);
//  2. an arithmetic controller following a ramping 336-component dynamic
//     controller, against one 336-component vector addition (goal: the pair
//     costs at most 3 additions).
// Both in double and float precision. Rounds alternate between the two sides
// and the medians are compared, so a noisy machine affects both alike.
//  3. band-limited noise, 8 components, 32 taps, at 44.1 kHz in float: its
//     real-time factor on the calling thread (reported; the noise is checked
//     to sound).
#include "controllers/ArithmeticController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "controllers/ResamplingControllers.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Vector.h"
#include "bench_timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace Pherin;

namespace {

using benchtiming::context;
using benchtiming::ContextPtr;
using benchtiming::sideBySide;

// A dynamic controller that ramps for as long as the benchmark runs and
// never freezes (period 0: a step every sample).
DynamicEnvelopeController* ramping(unsigned dimension)
{
    DoubleVector zero(dimension);
    auto* d = new DynamicEnvelopeController(dimension, 0.0, &zero, nullptr);
    for (unsigned i = 0; i < dimension; ++i) d->changeBreakpoint(i, 1.0 + i, 1e6);
    return d;
}

bool walkAmongFrozen(bool single)
{
    ContextPtr alone = context(single);
    for (int i = 0; i < 10; ++i) ramping(1);
    ContextPtr crowded = context(single);
    for (int i = 0; i < 610; ++i) {
        if (i % 61 == 30) ramping(1);
        else new ConstantController(DoubleVector(1.0 * i));
    }
    const int activeAlone = alone->registry().getNumActiveControllers();
    const int activeCrowded = crowded->registry().getNumActiveControllers();
    if (activeAlone != 10 || activeCrowded != 10) {
        std::printf("walk: expected 10 active controllers, found %d and %d\n", activeAlone, activeCrowded);
        return false;
    }
    const auto [a, b] = sideBySide([&] { alone->registry().tickControllers(); },
                                   [&] { crowded->registry().tickControllers(); }, 20000);
    const double ratio = b / a;
    std::printf("walk %-6s 10 active: %7.1f ns   among 600 frozen: %7.1f ns   ratio %.3f (goal <= 1.10) %s\n",
                single ? "float" : "double", a, b, ratio, ratio <= 1.10 ? "met" : "MISSED");
    return true;
}

bool arithmeticOverRamp(bool single)
{
    constexpr unsigned kDim = 336;
    ContextPtr ctx = context(single);
    DynamicEnvelopeController* d = ramping(kDim);
    DoubleVector twos(kDim);
    twos.fill(2.0);
    auto* k = new ConstantController(twos);
    std::vector<Controller*> inputs{d, k};
    auto* product = new ArithmeticController(kDim, inputs, ArithmeticController::kMultiply);
    if (ctx->registry().getNumActiveControllers() != 2 || product->isFrozen() || d->isFrozen()) {
        std::printf("arithmetic: expected the dynamic and the product active\n");
        return false;
    }
    std::unique_ptr<Vector> x(ctx->newVector(kDim)), y(ctx->newVector(kDim));
    y->fill(1e-9);
    const auto [pair, add] = sideBySide([&] { ctx->registry().tickControllers(); }, [&] { x->add(y.get()); }, 20000);
    // The product follows its input along the line.
    const double expect = 2.0 * d->component(kDim - 1);
    if (std::abs(product->component(kDim - 1) - expect) > 1e-3 * std::max(1.0, std::abs(expect))) {
        std::printf("arithmetic: the product did not follow its input (%g against %g)\n",
                    product->component(kDim - 1), expect);
        return false;
    }
    const double ratio = pair / add;
    std::printf("ramp   %-6s dynamic + product: %7.1f ns   one addition: %7.1f ns   ratio %.2f (goal <= 3) %s\n",
                single ? "float" : "double", pair, add, ratio, ratio <= 3.0 ? "met" : "MISSED");
    return true;
}

bool bandLimitedNoise()
{
    constexpr unsigned kComponents = 8;
    constexpr double kRate = 44100.0;
    ContextPtr ctx = context(true);
    ctx->time().setSampleRate(kRate, false);
    DoubleVector bands(kComponents);
    for (unsigned i = 0; i < kComponents; ++i) bands.set(int(i), 1000.0 + 500.0 * i);
    std::vector<Controller*> inputs{new ConstantController(bands)};
    auto* noise = new BandLimitedNoiseController(int(kComponents), inputs, 32, 0.0);
    if (!noise->isValid()) {
        std::printf("noise: not made\n");
        return false;
    }
    constexpr int kSamples = 44100;
    double energy = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kSamples; ++n) {
        ctx->registry().tickControllers();
        energy += noise->component(n % kComponents) * noise->component(n % kComponents);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rms = std::sqrt(energy / kSamples);
    if (!(rms > 0.1)) {
        std::printf("noise: silent (rms %g)\n", rms);
        return false;
    }
    std::printf("noise  float  8 components, 32 taps: %.1f x real time (rms %.2f)\n", 1.0 / seconds, rms);
    return true;
}

} // namespace

int main()
{
    bool ok = true;
    for (bool single : {false, true}) {
        ok &= walkAmongFrozen(single);
        ok &= arithmeticOverRamp(single);
    }
    ok &= bandLimitedNoise();
    return ok ? 0 : 1;
}
