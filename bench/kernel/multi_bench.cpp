// Four independent voices with real work in each (96 modes: one voice's
// 256-frame block costs tens of microseconds on one thread): the whole model
// on one thread against the split model, for blocks of 32, 64, 256 and 1024
// frames. Reports the speed-up, the mean and the 99th percentile of the block
// time, and what one group costs on one thread against inside a worker (on a
// machine whose cores differ in speed, the slowest group bounds the round).
//
// The two runs alternate in batches of 16 blocks, so that a change of load on
// the machine hits both alike; each of the five repetitions gives a mean per
// side and a speed-up, and the counters are the medians of the repetitions.
// The measured blocks run back to back; the block that wakes the workers
// after a single-thread batch is reported apart (multi_wake_block_us).
// Run it on free cores, e.g. `taskset -c 24-31 kernel_multi_bench`.
//
// The second argument chooses who computes the first group in a buffer-mode
// round: 1 the calling thread (the default), 0 a worker like the others.
//
// In the same run, four independent single-thread processes (one voice each,
// forked before any worker exists, inheriting the same cores) run the same
// blocks at once: the whole model on one thread against the slowest of them
// is the speed-up this machine allows (ceiling_speedup), and
// split_vs_ceiling is the split's speed-up as a fraction of it. Last, the
// split runs paced as a host calls it (one block per block period) and
// worker_wait_cpu_pct is the CPU time its workers spent outside their groups'
// computation, in percent of a core (the most of any worker).
#include "bench_model.h"

#include "core/Multi.h"
#include "core/SynthesisManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace benchmodel;

namespace {

constexpr int kVoices = 4;
constexpr unsigned kModes = 96;
constexpr int kRepeats = 5;
constexpr int kBatch = 16;

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::size_t(double(v.size() - 1) * p)];
}

// Runs `count` blocks, appends each block's time in microseconds, answers their sum.
double runBatch(Context* ctx, unsigned frames, int count, std::vector<double>& times)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const auto a = Clock::now();
        ctx->runBlock(frames);
        const double t = std::chrono::duration<double, std::micro>(Clock::now() - a).count();
        times.push_back(t);
        sum += t;
    }
    return sum;
}

// Mean block time of each of four forked processes running one voice each,
// all at once: each warms up, reports ready, waits for the common start,
// times `blocks` blocks and writes its mean. Empty when a fork failed.
std::vector<double> independentProcesses(unsigned frames, int blocks)
{
    int ready[2], go[2], result[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(result) != 0) return {};
    std::vector<pid_t> children;
    for (int v = 0; v < kVoices; ++v) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            ContextPtr ctx(makeContext());
            addVoice(ctx.get(), kModes, 110.0 * (v + 1), v);
            std::vector<double> times;
            runBatch(ctx.get(), frames, 4 * kBatch, times);
            char c = 1;
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
            times.clear();
            const double sum = runBatch(ctx.get(), frames, blocks, times);
            const double mean = sum / blocks;
            _exit(write(result[1], &mean, sizeof mean) == sizeof mean ? 0 : 1);
        }
        children.push_back(pid);
    }
    std::vector<double> means;
    char c = 1;
    for (std::size_t i = 0; i < children.size(); ++i)
        if (read(ready[0], &c, 1) != 1) break;
    for (std::size_t i = 0; i < children.size(); ++i)
        if (write(go[1], &c, 1) != 1) break;
    for (std::size_t i = 0; i < children.size(); ++i) {
        double mean = 0.0;
        if (read(result[0], &mean, sizeof mean) == sizeof mean) means.push_back(mean);
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1], result[0], result[1]}) close(fd);
    if (means.size() != std::size_t(kVoices)) return {};
    return means;
}

double threadCpuSeconds(std::thread& t)
{
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0.0;
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Runs the split paced like a host (one block every frames / rate seconds)
// for `seconds`; answers the largest share of a core, in percent, that a
// worker spent outside its group's computation.
double pacedWaitCpuPercent(Context* split, unsigned frames, double seconds)
{
    MultiWorkers& mw = *split->synthesis().workers();
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(frames / split->time().getSampleRate()));
    std::vector<double> cpu0, compute(mw.workers.size(), 0.0);
    for (auto& w : mw.workers) cpu0.push_back(threadCpuSeconds(w->thread));
    const auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        split->runBlock(frames);
        for (std::size_t k = 0; k < mw.workers.size(); ++k)
            compute[k] += double(mw.workers[k]->roundNanos.load()) * 1e-9;
        next += period;
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double most = 0.0;
    for (std::size_t k = 0; k < mw.workers.size(); ++k) {
        if (k == 0 && mw.callerRunsFirstGroup) continue; // the caller's own thread
        const double waiting = threadCpuSeconds(mw.workers[k]->thread) - cpu0[k] - compute[k];
        most = std::max(most, 100.0 * waiting / wall);
    }
    return most;
}

ContextPtr makeVoices()
{
    ContextPtr ctx(makeContext());
    for (int v = 0; v < kVoices; ++v) addVoice(ctx.get(), kModes, 110.0 * (v + 1), v);
    return ctx;
}

void BM_MultiVoices(benchmark::State& state)
{
    const unsigned frames = unsigned(state.range(0));
    const bool callerComputes = state.range(1) != 0;
    const int batches = std::max(16, int(262144u / frames) / kBatch);

    // Before any worker thread exists (fork copies only the calling thread).
    const std::vector<double> independent = independentProcesses(frames, batches * kBatch);

    ContextPtr single = makeVoices();
    ContextPtr split = makeVoices();
    if (splitContext(split.get()) != kVoices) {
        state.SkipWithError("the model did not split into four groups");
        return;
    }
    MultiWorkers& mw = *split->synthesis().workers();
    mw.callerRunsFirstGroup = callerComputes;

    std::vector<double> singleMeans, multiMeans, speedups, workerMeans, slowestMeans;
    std::vector<double> singleTimes, multiTimes;
    for (auto _ : state) {
        std::vector<double> warm, wakeTimes;
        runBatch(single.get(), frames, 4 * kBatch, warm);
        runBatch(split.get(), frames, 4 * kBatch, warm);
        for (int r = 0; r < kRepeats; ++r) {
            double s = 0.0, m = 0.0, w = 0.0, slowest = 0.0;
            long workerRounds = 0;
            for (int b = 0; b < batches; ++b) {
                runBatch(single.get(), frames, 2, warm);
                s += runBatch(single.get(), frames, kBatch, singleTimes);
                // The workers went to sleep during the single-thread batch:
                // the first block wakes them (timed apart), the second lets
                // them settle; the batch measures back-to-back blocks.
                runBatch(split.get(), frames, 1, wakeTimes);
                runBatch(split.get(), frames, 1, warm);
                for (int i = 0; i < kBatch; ++i) {
                    const auto a = Clock::now();
                    split->runBlock(frames);
                    const double t = std::chrono::duration<double, std::micro>(Clock::now() - a).count();
                    multiTimes.push_back(t);
                    m += t;
                    double most = 0.0;
                    for (std::size_t k = 0; k < mw.workers.size(); ++k) {
                        const double g = double(mw.workers[k]->roundNanos.load()) * 1e-3;
                        most = std::max(most, g);
                        if (k == 0 && callerComputes) continue;
                        w += g;
                        ++workerRounds;
                    }
                    slowest += most;
                }
            }
            const double blocks = double(batches) * kBatch;
            singleMeans.push_back(s / blocks);
            multiMeans.push_back(m / blocks);
            speedups.push_back(s / m);
            workerMeans.push_back(workerRounds ? w / double(workerRounds) : 0.0);
            slowestMeans.push_back(slowest / blocks);
        }
        state.SetIterationTime(median(multiMeans) * 1e-6);
        // A block that first has to wake the workers (as after a pause
        // between audio callbacks): its cost depends on the platform's wake-up latency.
        state.counters["multi_wake_block_us"] = median(wakeTimes);
    }
    state.counters["single_mean_us"] = median(singleMeans);
    state.counters["single_p99_us"] = percentile(singleTimes, 0.99);
    state.counters["multi_mean_us"] = median(multiMeans);
    state.counters["multi_p99_us"] = percentile(multiTimes, 0.99);
    state.counters["speedup"] = median(speedups);
    // The same for the median block, which a rare late wake-up does not move.
    state.counters["speedup_median_block"] = median(singleTimes) / median(multiTimes);
    // One group on one thread (a quarter of the whole model) against one group inside a worker.
    state.counters["group_us"] = median(singleMeans) / kVoices;
    state.counters["worker_us"] = median(workerMeans);
    // The slowest group of each round (the caller's own included) bounds the
    // block; the rest of multi_mean_us is hand-over and merging.
    state.counters["slowest_group_us"] = median(slowestMeans);
    if (!independent.empty()) {
        const double slowestProcess = *std::max_element(independent.begin(), independent.end());
        const double ceiling = median(singleMeans) / slowestProcess;
        state.counters["process_us_max"] = slowestProcess;
        state.counters["ceiling_speedup"] = ceiling;
        state.counters["split_vs_ceiling"] = median(speedups) / ceiling;
    }
    state.counters["worker_wait_cpu_pct"] = pacedWaitCpuPercent(split.get(), frames, 0.5);
}

} // namespace

BENCHMARK(BM_MultiVoices)
    ->Args({32, 1})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Args({1024, 1})
    ->Args({256, 0})
    ->ArgNames({"frames", "caller"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
