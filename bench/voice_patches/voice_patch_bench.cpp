// Costs of the saxophone voices.
//
// Builds: the physical patch alone and the whole voice (`buildVoicePatch`)
// into a fresh context, against the time of 20 blocks of 64 samples at
// 44.1 kHz: the counter "of_20_blocks" is the build's share of that span
// (below 1 meets the goal). The two-part voice (jazz mouthpiece: both halves
// on one block) is built side by side with the one-piece voice in the same
// iterations, each against the same span.
//
// Decoded access: the mouthpiece access of the two-part voice's tube (501
// modes over 188 points) takes new weights from its breakpoint; the update
// with the location's vector limit (8 of the 188 points can be non-zero)
// against the same update without it, side by side, over the sample that
// carries it less a sample that carries none.
//
// Sounding: one voice holding a note (raw engine messages), rendered in blocks
// of 64 samples, side by side with two reduced models rendered in turn in the
// same iterations: the tube alone (its modes driven by a steady force at the
// mouthpiece) and the physical patch without the control network (the valve
// fed by constants, holding the voice's fingering), in turns of 32 blocks. "rtf" is the voice's time per block over the block's
// span; the shares split it into the tube, the reed, valve and couplings with
// their solver, and the control network.
#include "voice_patches/JazzSteps.h"
#include "voice_patches/SaxophoneSteps.h"
#include "voice_patches/VoicePatch.h"

#include "pherin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace OMVELA;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
constexpr unsigned kBlock = 64;

Pherin_Context* freshContext()
{
    Pherin_Context* ctx = pherin_make_context();
    pherin_set_precision(ctx, "float");
    pherin_set_sample_rate(ctx, kRate);
    return ctx;
}

void physicalPatchBuild(benchmark::State& state)
{
    std::vector<Step> steps;
    for (const Step& s : saxophonePatchSteps())
        if (s.number < 428) steps.push_back(s);
    Pherin_Context* own = pherin_get_current_context();
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Pherin_Context* ctx = freshContext();
        state.ResumeTiming();
        const auto start = Clock::now();
        const StepRun run = runPatchSteps(enginePherinCalls(), ctx, steps, 0);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        pherin_destroy_context(ctx);
        pherin_set_current_context(own);
        state.ResumeTiming();
        if (run.firstFailedStep != 0) {
            state.SkipWithError("a step of the physical patch failed");
            return;
        }
    }
    const double budget = 20.0 * kBlock / kRate;
    state.counters["of_20_blocks"] = seconds / double(state.iterations()) / budget;
    state.counters["steps"] = double(steps.size());
}
BENCHMARK(physicalPatchBuild)->Unit(benchmark::kMillisecond);

void voiceBuild(benchmark::State& state)
{
    if (!saxophonePatchComplete()) {
        state.SkipWithError("the step table is incomplete: the builder builds nothing");
        return;
    }
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Pherin_Context* ctx = freshContext();
        state.ResumeTiming();
        const auto start = Clock::now();
        const int result = buildVoicePatch(ctx, 0);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        const int registered = pherin_num_ctrllist(ctx);
        pherin_destroy_context(ctx);
        state.ResumeTiming();
        if (result != 0 || registered < 100) {
            state.SkipWithError("the voice was not built");
            return;
        }
    }
    const double budget = 20.0 * kBlock / kRate;
    state.counters["of_20_blocks"] = seconds / double(state.iterations()) / budget;
    state.counters["steps"] = double(saxophonePatchSteps().size());
}
BENCHMARK(voiceBuild)->Unit(benchmark::kMillisecond);

// Both voices, each into a fresh context, in the same iterations.
void voiceBuildsSideBySide(benchmark::State& state)
{
    if (!saxophonePatchComplete()) {
        state.SkipWithError("the step table is incomplete: the builder builds nothing");
        return;
    }
    Pherin_Context* own = pherin_get_current_context();
    double onePiece = 0.0, exciter = 0.0, resonator = 0.0;
    int registered[2] = {};
    for (auto _ : state) {
        state.PauseTiming();
        Pherin_Context* one = freshContext();
        Pherin_Context* two = freshContext();
        auto block = std::make_unique<VoicePatchHandles>();
        VoicePatchHandles* handles = block.get();
        pherin_set_current_context(own);
        state.ResumeTiming();
        auto start = Clock::now();
        const int a = buildVoicePatch(one, 0);
        auto mid = Clock::now();
        const int b = buildVoicePatchExciter(two, &handles, 0);
        auto mid2 = Clock::now();
        const int c = buildVoicePatchResonator(two, &handles, 0);
        auto end = Clock::now();
        onePiece += std::chrono::duration<double>(mid - start).count();
        exciter += std::chrono::duration<double>(mid2 - mid).count();
        resonator += std::chrono::duration<double>(end - mid2).count();
        state.PauseTiming();
        registered[0] = pherin_num_ctrllist(one);
        registered[1] = pherin_num_ctrllist(two);
        pherin_destroy_context(one);
        pherin_destroy_context(two);
        pherin_set_current_context(own);
        state.ResumeTiming();
        // What the counters name: both voices were built whole.
        // (The two-part voice names 111 controllers with its digit, and "tube_freqs".)
        if (a != 0 || b != 0 || c != 0 || registered[0] < 100 || registered[1] != 112) {
            state.SkipWithError("a voice was not built");
            return;
        }
    }
    const double budget = 20.0 * kBlock / kRate * double(state.iterations());
    state.counters["one_piece_of_20_blocks"] = onePiece / budget;
    state.counters["two_part_of_20_blocks"] = (exciter + resonator) / budget;
    state.counters["exciter_of_20_blocks"] = exciter / budget;
    state.counters["two_part_over_one_piece"] = (exciter + resonator) / onePiece;
}
BENCHMARK(voiceBuildsSideBySide)->Unit(benchmark::kMillisecond);

// The two-part voice's tube and its mouthpiece coupling alone: the exciter
// half's shapes, then the resonator half up to the access's admittance, with
// or without the location's vector limit.
struct DecodedTube {
    Pherin_Context* ctx = nullptr;
    std::unique_ptr<VoicePatchHandles> block = std::make_unique<VoicePatchHandles>();
    std::vector<float> out = std::vector<float>(1);
    double seconds = 0.0;
    bool built = false;

    explicit DecodedTube(bool limited)
    {
        ctx = freshContext();
        Pherin_Context* own = pherin_get_current_context();
        VoicePatchHandles* handles = block.get();
        const bool exciter = buildVoicePatchExciter(ctx, &handles, 0) == 0;
        std::vector<Step> steps;
        for (const Step& s : jazzResonatorSteps())
            if (s.number <= kJazzMouthpieceAdmittanceStep && (limited || s.call != StepCall::SetInfo)) steps.push_back(s);
        pherin_set_current_context(ctx);
        const StepRun run =
            runPatchStepsInto(enginePherinCalls(), ctx, steps, 0, block->handles.data(), int(block->handles.size()));
        pherin_set_current_context(own);
        built = exciter && run.firstFailedStep == 0;
    }
    ~DecodedTube() { pherin_destroy_context(ctx); }
    Pherin_Root* at(int step) const { return static_cast<Pherin_Root*>(block->handles[std::size_t(jazzResonatorEntry(step))]); }
    // One sample, after a move of the breakpoint when `breakpoint` is positive.
    void sample(double breakpoint)
    {
        if (breakpoint > 0.0) pherin_message(ctx, "mouthpiece-breakpoint_t01", 1, &breakpoint);
        float* channels[1] = {out.data()};
        const auto start = Clock::now();
        pherin_max_synthesis(ctx, 1, 0, 1, nullptr, channels);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    double admittance()
    {
        Pherin_Context* own = pherin_get_current_context();
        pherin_set_current_context(ctx);
        const double y = pherin_get_value(at(kJazzMouthpieceAdmittanceStep), 0);
        pherin_set_current_context(own);
        return y;
    }
};

void decodedAccessUpdate(benchmark::State& state)
{
    DecodedTube limited(true), full(false), idleLimited(true), idleFull(false);
    for (DecodedTube* t : {&limited, &full, &idleLimited, &idleFull})
        if (!t->built) {
            state.SkipWithError("the tube was not built");
            return;
        }
    // What the counters name: each update moves the access's weights, and the
    // limit leaves the result as it was.
    double before = limited.admittance();
    limited.sample(0.3);
    full.sample(0.3);
    if (!(limited.admittance() != before) || std::fabs(limited.admittance() / full.admittance() - 1.0) > 1e-5) {
        state.SkipWithError("the update did not move the admittance alike with and without the limit");
        return;
    }
    for (DecodedTube* t : {&limited, &full, &idleLimited, &idleFull}) t->seconds = 0.0;
    long n = 0;
    for (auto _ : state) {
        const double c = n % 2 ? 0.4 : 0.7;
        limited.sample(c);
        full.sample(c);
        idleLimited.sample(0.0);
        idleFull.sample(0.0);
        ++n;
    }
    const double updateLimited = (limited.seconds - idleLimited.seconds) / double(state.iterations());
    const double updateFull = (full.seconds - idleFull.seconds) / double(state.iterations());
    state.counters["limited_update_us"] = updateLimited * 1e6;
    state.counters["full_update_us"] = updateFull * 1e6;
    state.counters["full_over_limited"] = updateFull / updateLimited;
}
BENCHMARK(decodedAccessUpdate)->Unit(benchmark::kMicrosecond)->Iterations(4000);

StepArg word(const char* t)
{
    return {StepArg::Text, t};
}
StepArg integer(int v)
{
    return {StepArg::Int, nullptr, double(v)};
}
StepArg number(double v)
{
    return {StepArg::Double, nullptr, v};
}
StepArg slot(int s)
{
    return {StepArg::Slot, nullptr, 0.0, s};
}
Step constant(int s, double v)
{
    return {0, StepCall::Controller, s, {word("CONSTANT"), integer(1), number(v)}};
}

// The tube with its mouthpiece access, pushed there by a steady force and
// heard there.
std::vector<Step> tubeAlone()
{
    std::vector<Step> steps;
    for (const Step& s : saxophonePatchSteps())
        if (s.number <= 373) steps.push_back(s);
    steps.push_back(constant(730, 1.0));
    steps.push_back({0, StepCall::Connection, 729, {word("FORCE"), slot(kMouthpieceAccessSlot), slot(730)}});
    steps.push_back({0, StepCall::PointOutput, 728, {slot(kMouthpieceAccessSlot), {StepArg::Voice}, slot(730)}});
    return steps;
}

// The physical patch and the valve, with constants in place of what the
// control network computes (mouth pressure, flow factor): no script runs.
std::vector<Step> physicsAlone(double mouthPressure, double flowFactor)
{
    std::vector<Step> steps;
    for (const Step& s : saxophonePatchSteps())
        if (s.number < 428 || (s.number >= 630 && s.number != 635)) {
            if (s.number == 630) {
                steps.push_back(constant(717, mouthPressure));
                steps.push_back(constant(564, flowFactor));
            }
            steps.push_back(s);
        }
    return steps;
}

struct Model {
    Pherin_Context* ctx = nullptr;
    std::vector<float> out = std::vector<float>(kBlock);
    double seconds = 0.0;
    double energy = 0.0;

    void block()
    {
        float* channels[1] = {out.data()};
        const auto start = Clock::now();
        pherin_max_synthesis(ctx, kBlock, 0, 1, nullptr, channels);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        for (float v : out) energy += double(v) * v;
    }
};

void soundingVoice(benchmark::State& state)
{
    if (!saxophonePatchComplete()) {
        state.SkipWithError("the step table is incomplete: the builder builds nothing");
        return;
    }
    Pherin_Context* own = pherin_get_current_context();
    Model voice{freshContext()}, tube{freshContext()}, physics{freshContext()};
    if (buildVoicePatch(voice.ctx, 0) != 0) {
        state.SkipWithError("the voice was not built");
        return;
    }
    const double note[3] = {0.0, 60.0, 90.0};
    pherin_message(voice.ctx, "midi-note-on_t01", 3, note);
    for (int i = 0; i < 200; ++i) voice.block(); // past the attack
    // The reduced physics blows with the voice's own steady values.
    pherin_set_current_context(voice.ctx);
    auto value = [&](const char* name) {
        return pherin_get_value(pherin_get_controller_for_message(voice.ctx, name), 0);
    };
    const double gamma = value("gamma_t01"), flow = 0.7 * 1.42 * value("zeta-scaler_t01");
    pherin_set_current_context(tube.ctx);
    const StepRun tubeRun = runPatchSteps(enginePherinCalls(), tube.ctx, tubeAlone(), 0);
    pherin_set_current_context(physics.ctx);
    std::vector<Pherin_Root*> handles;
    const StepRun physicsRun = runPatchSteps(enginePherinCalls(), physics.ctx, physicsAlone(0.0, flow), 0, &handles);
    // The mouth pressure the voice's network would give: gamma times the closing pressure.
    if (physicsRun.firstFailedStep == 0) pherin_set_value(handles[717], 0, gamma * pherin_get_value(handles[716], 0));
    // The note's fingering: every one-value parameter of the physical patch
    // (hole and speaker positions and weights, reed frequency and loss) as the
    // voice's note mapping left it, so that the same connections take part.
    int copied = 0;
    for (const Step& s : saxophonePatchSteps()) {
        if (s.number >= 428 || s.call != StepCall::Controller || std::string(s.args[0].text) != "DYNAMIC" ||
            s.args[1].number != 1.0)
            continue;
        const std::string name = s.args[4].text;
        pherin_set_current_context(voice.ctx);
        const double v = pherin_get_value(pherin_get_controller_for_message(voice.ctx, name.c_str()), 0);
        pherin_set_current_context(physics.ctx);
        if (std::isfinite(v) && pherin_set_value(handles[std::size_t(s.slot)], 0, v) == 0) ++copied;
    }
    pherin_set_current_context(own);
    if (tubeRun.firstFailedStep != 0 || physicsRun.firstFailedStep != 0) {
        state.SkipWithError("a reduced model was not built");
        return;
    }
    for (Model* m : {&voice, &tube, &physics}) {
        m->seconds = 0.0;
        m->energy = 0.0;
    }
    // The models take turns in batches of 32 blocks: block by block, each
    // would find the caches full of the other two's state.
    Model* const turns[3] = {&voice, &tube, &physics};
    long n = 0;
    for (auto _ : state) {
        turns[(n / 32) % 3]->block();
        ++n;
    }
    // What the counters name: each model sounds.
    if (!(voice.energy > 0.0) || !(tube.energy > 0.0) || !(physics.energy > 0.0) || !std::isfinite(voice.energy)) {
        state.SkipWithError("a model is silent");
        return;
    }
    const double span = double(state.iterations()) / 3.0 * kBlock / kRate;
    state.counters["rtf"] = voice.seconds / span;
    state.counters["tube_share"] = tube.seconds / voice.seconds;
    state.counters["physics_share"] = physics.seconds / voice.seconds;
    state.counters["couplings_share"] = (physics.seconds - tube.seconds) / voice.seconds;
    state.counters["network_share"] = (voice.seconds - physics.seconds) / voice.seconds;
    state.counters["fingering_values"] = double(copied);
    for (Model* m : {&voice, &tube, &physics}) pherin_destroy_context(m->ctx);
    pherin_set_current_context(own);
}
BENCHMARK(soundingVoice)->Unit(benchmark::kMicrosecond)->Iterations(60000);

} // namespace

BENCHMARK_MAIN();
