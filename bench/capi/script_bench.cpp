// Engine scripts: replaying a recorded session of 10,000 statements, the
// cost of one pherin_message with recording off and on (alone, and while
// another thread records make calls into the same recorder), and the bytes a
// recording grows by per minute of play at a host's message rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/Context.h"
#include "pherin.h"
#include "services/Scripts.h"

namespace {

void quiet(const char*) {}

int setInfo(Pherin_Context* ctx, const char* keyword, int value)
{
    _Pherin_Arguments* args = pherin_alloc_arguments("si");
    args->data[0]._string = const_cast<char*>(keyword);
    args->data[1]._int = value;
    const int code = pherin_set_info(ctx, args);
    pherin_free_arguments(args);
    return code;
}

// A small model with a named gain, then timed messages: `lines` statements.
std::string session(int lines)
{
    std::string s = "clear()\nset_precision('double')\nset_sample_rate(44100)\n"
                    "SinglePoint_1 = make_object('single-point', 1, 220, 2, 1)\n"
                    "ConstantController_5 = make_controller('constant', 1, 1)\n"
                    "Access_1 = make_access(SinglePoint_1, ConstantController_5, 'normal')\n"
                    "DynamicController_1 = make_controller('dynamic', 1, -1, [0], 'gain')\n"
                    "ForceConnection_1 = make_connection('force', Access_1, DynamicController_1)\n";
    int n = 8;
    for (int k = 0; n < lines; ++k) {
        char line[96];
        std::snprintf(line, sizeof line, "send_message('gain', [%g])\n", 0.001 * (k % 997));
        s += line;
        ++n;
        if (n < lines) {
            s += "run(2.26757e-05)\n"; // one sample
            ++n;
        }
    }
    return s;
}

int lineCount(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

void BM_ReplaySession(benchmark::State& state)
{
    pherin_redirect_stderr_to_function(quiet);
    const std::string script = session(10000);
    if (lineCount(script) != 10000) {
        state.SkipWithError("the session is not 10,000 statements");
        return;
    }
    Pherin_Context* ctx = pherin_make_context();
    pherin_set_current_context(ctx);
    for (auto _ : state) {
        const int code = pherin_execute_script(ctx, script.c_str());
        if (code != 0) {
            state.SkipWithError("the replay stopped with an error");
            break;
        }
    }
    state.counters["statements/s"] =
        benchmark::Counter(10000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    pherin_destroy_context(ctx);
}
BENCHMARK(BM_ReplaySession)->Unit(benchmark::kMillisecond);

// One pherin_message per iteration, timed alone; p50, p99 and the worst of
// the run as counters. range(0): 0 recording off, 1 on, 2 on while another
// thread records make calls into the same recorder.
void BM_RecordedMessage(benchmark::State& state)
{
    const int mode = int(state.range(0));
    Pherin_Context* ctx = pherin_make_context();
    pherin_set_current_context(ctx);
    pherin_clear(ctx);
    setInfo(ctx, "record", mode > 0 ? 1 : 0);
    if (ctx->script().recordingEnabled() != (mode > 0)) {
        state.SkipWithError("recording is not in the state measured");
        pherin_destroy_context(ctx);
        return;
    }
    std::atomic<bool> stop{false};
    std::thread other;
    if (mode == 2)
        other = std::thread([&] {
            _Pherin_Arguments* args = pherin_alloc_arguments("sdddd");
            args->data[0]._string = const_cast<char*>("single-point");
            for (int i = 1; i < 5; ++i)
                args->data[i]._double = 1.0 + i;
            while (!stop.load(std::memory_order_relaxed))
                ctx->script().push("pherin_make_object", nullptr, args);
            pherin_free_arguments(args);
        });
    std::vector<double> ns;
    ns.reserve(1 << 20);
    const double value = 0.5;
    long calls = 0;
    int recorded = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        pherin_message(ctx, "gain", 1, &value);
        const auto t1 = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        ++calls;
        // Keep the recording bounded: a clear every 50,000 statements.
        if (mode > 0 && calls % 50000 == 0) {
            state.PauseTiming();
            recorded += ctx->script().count("pherin_send_message");
            ctx->script().clear();
            state.ResumeTiming();
        }
    }
    stop.store(true);
    if (other.joinable())
        other.join();
    recorded += ctx->script().count("pherin_send_message");
    if (mode > 0 && recorded != calls)
        state.SkipWithError("not every message was recorded");
    if (mode == 0 && ctx->script().count() != 0)
        state.SkipWithError("a message was recorded with recording off");
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        state.counters["p50_ns"] = ns[ns.size() / 2];
        state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
        state.counters["max_ns"] = ns.back();
    }
    ctx->script().disableRecording();
    pherin_destroy_context(ctx);
}
BENCHMARK(BM_RecordedMessage)->Arg(0)->Arg(1)->Arg(2)->Iterations(200000)->UseRealTime();

// A minute of play at 48 kHz in blocks of 128 with eight parameter messages
// per block (a kit's slots and effects), recorded: bytes of script text.
void BM_BytesPerMinute(benchmark::State& state)
{
    double bytes = 0.0;
    for (auto _ : state) {
        Pherin_Context* ctx = pherin_make_context();
        pherin_set_current_context(ctx);
        pherin_clear(ctx);
        pherin_set_sample_rate(ctx, 48000.0);
        setInfo(ctx, "record", 1);
        const int blocks = 60 * 48000 / 128;
        float out[128];
        float* outs[1] = {out};
        for (int b = 0; b < blocks; ++b) {
            for (int m = 0; m < 8; ++m) {
                const double v = 0.001 * ((b * 8 + m) % 1000);
                const std::string name = "param_" + std::to_string(m);
                pherin_message(ctx, name.c_str(), 1, &v);
            }
            pherin_max_synthesis(ctx, 128, 0, 1, nullptr, outs);
        }
        bytes = double(ctx->script().text().size());
        if (ctx->script().count("pherin_send_message") != blocks * 8)
            state.SkipWithError("not every message was recorded");
        ctx->script().disableRecording();
        pherin_destroy_context(ctx);
    }
    state.counters["bytes_per_minute"] = bytes;
}
BENCHMARK(BM_BytesPerMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
