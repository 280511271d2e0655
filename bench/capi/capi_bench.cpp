// Block synthesis through the C API: the cost of one pherin_max_synthesis
// call per host block, for block sizes of 32 to 1024 frames, on an empty
// model and on a small model of four damped oscillators with named gains.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"
#include "pherin.h"

namespace {

using namespace Pherin;

// Two-mode damped oscillator driven by the first component of a controller.
class Oscillator : public ModalObject {
public:
    Oscillator(Context* ctx, double freq, Controller* drive)
        : ModalObject(ctx), drive_(drive), speed_(ctx->newVector(2u))
    {
        // The phase step is fixed at construction: 220 Hz at 44100 Hz gives about 0.0313 radians
        // per sample. The context must already hold its final sample rate, as a later change would
        // not reach c_ and s_.
        const double w = 2.0 * M_PI * freq / ctx->time().getSampleRate();
        c_ = std::cos(w);
        s_ = std::sin(w);
    }
    ~Oscillator() override { delete speed_; }
    void computeEvolution() override { step(); }
    void computeEvolution_float() override { step(); }
    Vector* getSpeed() override { return speed_; }
    unsigned getNumModes() const override { return 2; }

private:
    // Rotates (x_, y_) by one phase step and shrinks it by 0.9999, so an undriven state falls to
    // about 37% in 10,000 steps. Both new values come from the old pair, hence the temporaries.
    void step()
    {
        const double a = drive_->component(0);
        const double x = 0.9999 * (c_ * x_ - s_ * y_) + 0.001 * a;
        const double y = 0.9999 * (s_ * x_ + c_ * y_);
        x_ = x;
        y_ = y;
        speed_->set(0, x_);
        speed_->set(1, y_);
    }
    Controller* drive_;
    Vector* speed_;
    double c_ = 1.0, s_ = 0.0, x_ = 0.0, y_ = 0.0;
};

// Registered by name so that runBlocks can address the gain through pherin_message.
Controller* constant(Context* ctx, double v, const char* name)
{
    auto* c = new Controller(ctx, 1u);
    c->getValue()->set(0, v);
    ctx->registry().registerController(c, name, false);
    return c;
}

void build(Context* ctx, bool withModel)
{
    pherin_clear(ctx);
    pherin_set_precision(ctx, "float");
    // Must come before the oscillators are built, because their constructor reads the rate.
    pherin_set_sample_rate(ctx, 44100.0);
    if (!withModel) {
        pherin_set_number_of_channels(2);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        // Gives gain_t01 to gain_t04 at 220, 440, 660 and 880 Hz, sent alternately to channels 0
        // and 1.
        const std::string name = "gain_t0" + std::to_string(k + 1);
        Controller* drive = constant(ctx, 1.0, name.c_str());
        auto* o = new Oscillator(ctx, 220.0 * (k + 1), drive);
        new PointOutput(o, nullptr, k % 2, std::vector<int>{}, ctx);
    }
}

void runBlocks(benchmark::State& state, bool withModel)
{
    const auto frames = static_cast<unsigned>(state.range(0));
    Context* ctx = pherin_make_context();
    build(ctx, withModel);
    std::vector<float> left(frames), right(frames);
    float* out[2] = {left.data(), right.data()};
    const double value = 0.5;
    // A non-zero return is counted and the run goes on, so read the timings only when this counter
    // is 0.
    int failures = 0;
    for (auto _ : state) {
        // Sent inside the timed loop, so each iteration costs one message plus one block.
        pherin_message(ctx, "gain_t01", 1, &value);
        if (pherin_max_synthesis(ctx, frames, 0, 2, nullptr, out) != 0)
            ++failures;
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
    // Rate and invert together yield seconds per frame: 5 ns is stored as 5e-9 and printed with a
    // nano suffix.
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["failures"] = failures;
    pherin_destroy_context(ctx);
}

void BM_MaxSynthesisEmpty(benchmark::State& state) { runBlocks(state, false); }
void BM_MaxSynthesisFourOscillators(benchmark::State& state) { runBlocks(state, true); }

BENCHMARK(BM_MaxSynthesisEmpty)->RangeMultiplier(2)->Range(32, 1024);
BENCHMARK(BM_MaxSynthesisFourOscillators)->RangeMultiplier(2)->Range(32, 1024);

} // namespace

BENCHMARK_MAIN();
