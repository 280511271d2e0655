// Four independent voices with real work in each (96 modes: one voice's
// 256-frame block costs tens of microseconds on one thread), three ways, for
// blocks of 32, 64, 256 and 1024 frames:
//   - single: the whole model on one thread;
//   - split: the same model split into its four groups (splitContext);
//   - processes: four forked processes, one voice each, on the same cores,
//     all running the same blocks at once: the most this machine allows a
//     four-way split of the work to gain (its ceiling).
// The three alternate in batches of 16 blocks (their order rotating), so that
// a change of load on the machine hits all alike. Each of the five
// repetitions gives the speed-up of the split (single / split), the ceiling
// (single / slowest process of each batch) and the split as a fraction of
// the ceiling (split_vs_ceiling); the counters are the medians of the
// repetitions. Every batch starts with blocks that are not timed: the
// workers and the processes went to sleep while the other forms ran (the
// split's first block, which has to wake them, is reported apart as
// multi_wake_block_us).
//
// The benchmark checks that it measures what it names: the split made four
// groups, its workers computed their groups in every round, the split's
// output equals the single thread's sample for sample, and all four
// processes ran their blocks; otherwise it fails with an error.
//
// Where the split loses against the ceiling: group_us is one group's share of
// the single-thread block, process_us one voice alone in its process (the
// mean of the four), worker_us a group inside a worker, slowest_group_us the
// slowest group of each round (the caller's own included; it bounds the
// block), start_lag_us how long after the start of a round the workers began
// (hand-over), the rest of multi_mean_us is waiting for the end and merging.
// group_median_us is the median of every group's time in every round of the
// split, process_median_us a voice's median block time in its process (the
// four running at once), and group_vs_process their ratio: what the split
// costs a group's own computation (its memory, its outputs), apart from the
// rounds' lockstep, where the slowest of four cores bounds every block;
// groupN_us and groupN_vs_process are the same for each voice apart (on a
// machine whose cores differ in speed they tell the cores apart more than
// the voices). last_group_end_us is the median time from a round's start to
// the end of its last group, tail_us the median time after that (the
// hand-back, the last merge, the end of the round). takeover_pct is the share
// of the workers' groups that another thread computed because their worker
// had not started them when that thread was done with its own (the caller
// or, worker_takeover_pct of them, another worker).
//
// Last, the split runs paced as a host calls it (one block per block period,
// the host idle in between): worker_wait_cpu_pct is the CPU time its workers
// spent outside the computation of groups (theirs or others' they took
// over), in percent of a core (the most of any worker), paced_block_us the
// median block time and paced_start_lag_us the workers' median start lag in
// that run, paced_slowest_group_us and paced_last_group_end_us as above;
// paced_single_block_us is the single thread's median block run the same
// way (after an idle time every thread's caches and core start cold),
// paced_speedup the ratio of the two.
//
// The second argument chooses who computes the first group in a buffer-mode
// round: 1 the calling thread (the default), 0 a worker like the others.
// Run it on free cores, e.g. `taskset -c 24-28 kernel_multi_bench`.
#include "bench_model.h"

#include "core/Multi.h"
#include "core/SynthesisManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace benchmodel;

namespace {

constexpr int kVoices = 4;
constexpr unsigned kModes = 96;
constexpr int kRepeats = 5;
constexpr int kBatch = 16;
constexpr int kWarm = 2; // untimed blocks that start every batch

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::size_t(double(v.size() - 1) * p)];
}

double microsSince(Clock::time_point a) { return std::chrono::duration<double, std::micro>(Clock::now() - a).count(); }

// Runs `count` blocks, appends each block's time in microseconds, answers their sum.
double runBatch(Context* ctx, unsigned frames, int count, std::vector<double>& times)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const auto a = Clock::now();
        ctx->runBlock(frames);
        const double t = microsSince(a);
        times.push_back(t);
        sum += t;
    }
    return sum;
}

// Four processes, one voice each, forked before any worker thread exists
// (fork copies only the calling thread). On each command they all run kWarm
// untimed blocks and then `count` timed ones, and answer the time of those.
class Processes {
public:
    explicit Processes(unsigned frames)
    {
        if (pipe(result_) != 0) return;
        for (int v = 0; v < kVoices; ++v) {
            int cmd[2];
            if (pipe(cmd) != 0) break;
            const pid_t pid = fork();
            if (pid < 0) {
                close(cmd[0]);
                close(cmd[1]);
                break;
            }
            if (pid == 0) {
                close(cmd[1]);
                child(frames, v, cmd[0]);
            }
            close(cmd[0]);
            commands_.push_back(cmd[1]);
            children_.push_back(pid);
        }
    }
    ~Processes()
    {
        for (int fd : commands_) close(fd); // each child ends at the end of its pipe
        for (pid_t pid : children_) waitpid(pid, nullptr, 0);
        for (int fd : result_)
            if (fd >= 0) close(fd);
    }
    bool started() const { return children_.size() == std::size_t(kVoices); }
    // Every process's time for `count` blocks, all at once; empty on a
    // failure. `medians[v]` gets voice v's median block time.
    std::vector<double> run(int count, std::vector<std::vector<double>>& medians)
    {
        for (int fd : commands_)
            if (write(fd, &count, sizeof count) != sizeof count) return {};
        std::vector<double> sums;
        for (std::size_t i = 0; i < commands_.size(); ++i) {
            double r[3] = {0.0, 0.0, -1.0};
            if (read(result_[0], r, sizeof r) != sizeof r || !(r[0] > 0.0)) return {};
            const int v = int(r[2]);
            if (v < 0 || v >= kVoices) return {};
            sums.push_back(r[0]);
            medians[std::size_t(v)].push_back(r[1]);
        }
        return sums;
    }

private:
    [[noreturn]] void child(unsigned frames, int v, int commands)
    {
        ContextPtr ctx(makeContext());
        addVoice(ctx.get(), kModes, 110.0 * (v + 1), v);
        std::vector<double> times;
        runBatch(ctx.get(), frames, 4 * kBatch, times);
        int count = 0;
        while (read(commands, &count, sizeof count) == sizeof count && count > 0) {
            runBatch(ctx.get(), frames, kWarm, times);
            times.clear();
            const double r[3] = {runBatch(ctx.get(), frames, count, times), median(times), double(v)};
            if (write(result_[1], r, sizeof r) != sizeof r) _exit(1); // one write: the four do not interleave
        }
        _exit(0);
    }

    std::vector<int> commands_;
    std::vector<pid_t> children_;
    int result_[2] = {-1, -1};
};

double threadCpuSeconds(std::thread& t)
{
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0.0;
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

struct Paced {
    double waitCpuPercent = 0.0;
    double blockUs = 0.0;
    double startLagUs = 0.0;
    double slowestGroupUs = 0.0;
    double lastGroupEndUs = 0.0;
};

// Runs the split paced like a host (one block every frames / rate seconds)
// for `seconds`: the largest share of a core, in percent, that a worker spent
// outside its group's computation, the median block time and start lag.
Paced runPaced(Context* split, unsigned frames, double seconds)
{
    MultiWorkers& mw = *split->synthesis().workers();
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(frames / split->time().getSampleRate()));
    std::vector<double> cpu0, compute(mw.workers.size(), 0.0), blocks, lags, slowest, ends;
    std::vector<long> rounds; // a group the caller took over was not the worker's computation
    std::vector<long long> stolen0;
    for (auto& w : mw.workers) {
        cpu0.push_back(threadCpuSeconds(w->thread));
        rounds.push_back(w->rounds.load());
        stolen0.push_back(w->stealNanos.load());
    }
    const auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        const auto a = Clock::now();
        split->runBlock(frames);
        blocks.push_back(microsSince(a));
        double most = 0.0, finish = 0.0;
        for (std::size_t k = 0; k < mw.workers.size(); ++k) {
            const double g = double(mw.workers[k]->roundNanos.load()) * 1e-3;
            most = std::max(most, g);
            finish = std::max(finish, g + double(mw.workers[k]->startLagNanos.load()) * 1e-3);
        }
        slowest.push_back(most);
        ends.push_back(finish);
        for (std::size_t k = 0; k < mw.workers.size(); ++k) {
            const long r = mw.workers[k]->rounds.load();
            if (r == rounds[k]) continue;
            rounds[k] = r;
            compute[k] += double(mw.workers[k]->roundNanos.load()) * 1e-9;
            if (k > 0 || !mw.callerRunsFirstGroup) lags.push_back(double(mw.workers[k]->startLagNanos.load()) * 1e-3);
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    Paced p;
    for (std::size_t k = 0; k < mw.workers.size(); ++k) {
        if (k == 0 && mw.callerRunsFirstGroup) continue; // the caller's own thread
        const double stolen = double(mw.workers[k]->stealNanos.load() - stolen0[k]) * 1e-9;
        const double waiting = threadCpuSeconds(mw.workers[k]->thread) - cpu0[k] - compute[k] - stolen;
        p.waitCpuPercent = std::max(p.waitCpuPercent, 100.0 * waiting / wall);
    }
    p.blockUs = median(blocks);
    p.startLagUs = median(lags);
    p.slowestGroupUs = median(slowest);
    p.lastGroupEndUs = median(ends);
    return p;
}

// The median block time of a context run paced like a host for `seconds`.
double pacedBlock(Context* ctx, unsigned frames, double seconds)
{
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(frames / ctx->time().getSampleRate()));
    std::vector<double> blocks;
    const auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        const auto a = Clock::now();
        ctx->runBlock(frames);
        blocks.push_back(microsSince(a));
        next += period;
        std::this_thread::sleep_until(next);
    }
    return median(blocks);
}

ContextPtr makeVoices()
{
    ContextPtr ctx(makeContext());
    for (int v = 0; v < kVoices; ++v) addVoice(ctx.get(), kModes, 110.0 * (v + 1), v);
    return ctx;
}

// The last block's output of every channel, frame by frame.
std::vector<float> lastBlock(Context* ctx, unsigned frames)
{
    std::vector<float> out(std::size_t(frames) * kVoices, 0.0f);
    ctx->outputs().copy(out.data(), kVoices, 0, frames);
    return out;
}

void BM_MultiVoices(benchmark::State& state)
{
    const unsigned frames = unsigned(state.range(0));
    const bool callerComputes = state.range(1) != 0;
    const int batches = std::max(16, int(262144u / frames) / kBatch);

    Processes processes(frames); // before any worker thread exists
    if (!processes.started()) {
        state.SkipWithError("the four processes did not start");
        return;
    }
    ContextPtr single = makeVoices();
    ContextPtr split = makeVoices();
    if (splitContext(split.get()) != kVoices) {
        state.SkipWithError("the model did not split into four groups");
        return;
    }
    MultiWorkers& mw = *split->synthesis().workers();
    mw.callerRunsFirstGroup = callerComputes;
    const std::size_t firstWorker = callerComputes ? 1 : 0;

    std::vector<double> singleMeans, multiMeans, processMeans, speedups, ceilings, fractions;
    std::vector<double> workerMeans, slowestMeans, callerGroupMeans, lagMeans;
    std::vector<double> singleTimes, multiTimes, wakeTimes, warm;
    // Per block: each group's time in the split, each voice's in its process.
    std::vector<std::vector<double>> groupTimes(kVoices), processTimes(kVoices);
    // Per split block: when its last group ended (from the round's start)
    // and the time after that (the hand-back, the last merge, the round's end).
    std::vector<double> lastTimes, tailTimes;
    bool workersRan = true;
    // The workers' groups' rounds, those another thread took over, and those of them another worker took.
    long groupRounds = 0, takenOver = 0, stolenRounds = 0;
    for (auto _ : state) {
        runBatch(single.get(), frames, 4 * kBatch, warm);
        runBatch(split.get(), frames, 4 * kBatch, warm);
        for (int r = 0; r < kRepeats; ++r) {
            double s = 0.0, m = 0.0, p = 0.0, w = 0.0, slowest = 0.0, own = 0.0, lag = 0.0, pmean = 0.0;
            long workerRounds = 0;
            for (int b = 0; b < batches; ++b) {
                for (int form = 0; form < 3; ++form) {
                    switch ((form + b) % 3) {
                    case 0:
                        runBatch(single.get(), frames, kWarm, warm);
                        s += runBatch(single.get(), frames, kBatch, singleTimes);
                        break;
                    case 1: {
                        runBatch(split.get(), frames, 1, wakeTimes);
                        runBatch(split.get(), frames, kWarm - 1, warm);
                        // Every group's rounds: its worker's and those the caller took over.
                        std::vector<long> rounds0, takeovers, steals0;
                        for (auto& wk : mw.workers) {
                            steals0.push_back(wk->steals.load());
                            rounds0.push_back(wk->rounds.load() + wk->takeovers.load());
                            takeovers.push_back(wk->takeovers.load());
                        }
                        for (int i = 0; i < kBatch; ++i) {
                            const auto a = Clock::now();
                            split->runBlock(frames);
                            const double t = microsSince(a);
                            multiTimes.push_back(t);
                            m += t;
                            double most = 0.0, finish = 0.0;
                            for (std::size_t k = 0; k < mw.workers.size(); ++k) {
                                const double g = double(mw.workers[k]->roundNanos.load()) * 1e-3;
                                most = std::max(most, g);
                                finish = std::max(finish, g + double(mw.workers[k]->startLagNanos.load()) * 1e-3);
                                groupTimes[std::size_t(k)].push_back(g);
                                if (k < firstWorker) {
                                    own += g;
                                    continue;
                                }
                                ++groupRounds;
                                const long tk = mw.workers[k]->takeovers.load();
                                if (tk != takeovers[std::size_t(k)]) {
                                    takeovers[std::size_t(k)] = tk;
                                    ++takenOver;
                                    continue;
                                }
                                w += g;
                                lag += double(mw.workers[k]->startLagNanos.load()) * 1e-3;
                                ++workerRounds;
                            }
                            slowest += most;
                            lastTimes.push_back(finish);
                            tailTimes.push_back(t - finish);
                        }
                        for (std::size_t k = firstWorker; k < mw.workers.size(); ++k)
                            stolenRounds += mw.workers[k]->steals.load() - steals0[k];
                        for (std::size_t k = firstWorker; k < mw.workers.size(); ++k)
                            workersRan = workersRan && mw.workers[k]->rounds.load() + mw.workers[k]->takeovers.load() -
                                                                   rounds0[k] ==
                                                               kBatch;
                        break;
                    }
                    default: {
                        const std::vector<double> sums = processes.run(kBatch, processTimes);
                        if (sums.size() != std::size_t(kVoices)) {
                            state.SkipWithError("the four processes did not answer");
                            return;
                        }
                        p += *std::max_element(sums.begin(), sums.end());
                        for (double x : sums) pmean += x / kVoices;
                        break;
                    }
                    }
                }
            }
            const double blocks = double(batches) * kBatch;
            singleMeans.push_back(s / blocks);
            multiMeans.push_back(m / blocks);
            processMeans.push_back(pmean / blocks);
            speedups.push_back(s / m);
            ceilings.push_back(s / p);
            fractions.push_back(p / m);
            workerMeans.push_back(workerRounds ? w / double(workerRounds) : 0.0);
            lagMeans.push_back(workerRounds ? lag / double(workerRounds) : 0.0);
            slowestMeans.push_back(slowest / blocks);
            callerGroupMeans.push_back(own / blocks);
        }
        state.SetIterationTime(median(multiMeans) * 1e-6);
    }
    if (!workersRan) {
        state.SkipWithError("a group was not computed in every round");
        return;
    }
    // Both models computed the same blocks: one more each, compared sample for sample.
    single->runBlock(frames);
    split->runBlock(frames);
    if (lastBlock(single.get(), frames) != lastBlock(split.get(), frames)) {
        state.SkipWithError("the split's output differs from the single thread's");
        return;
    }
    state.counters["single_mean_us"] = median(singleMeans);
    state.counters["single_p99_us"] = percentile(singleTimes, 0.99);
    state.counters["multi_mean_us"] = median(multiMeans);
    state.counters["multi_p99_us"] = percentile(multiTimes, 0.99);
    // A block that first has to wake the workers (as after a pause between
    // audio callbacks): its cost depends on the platform's wake-up latency.
    state.counters["multi_wake_block_us"] = median(wakeTimes);
    state.counters["speedup"] = median(speedups);
    // The same for the median block, which a rare late wake-up does not move.
    state.counters["speedup_median_block"] = median(singleTimes) / median(multiTimes);
    state.counters["ceiling_speedup"] = median(ceilings);
    state.counters["split_vs_ceiling"] = median(fractions);
    state.counters["group_us"] = median(singleMeans) / kVoices;
    state.counters["process_us"] = median(processMeans);
    state.counters["worker_us"] = median(workerMeans);
    state.counters["takeover_pct"] = groupRounds ? 100.0 * double(takenOver) / double(groupRounds) : 0.0;
    state.counters["worker_takeover_pct"] = groupRounds ? 100.0 * double(stolenRounds) / double(groupRounds) : 0.0;
    if (callerComputes) state.counters["caller_group_us"] = median(callerGroupMeans);
    state.counters["slowest_group_us"] = median(slowestMeans);
    state.counters["start_lag_us"] = median(lagMeans);
    // The cleaner figure where the machine is noisy: a group's median time
    // inside the split against a voice's in a process of its own (both run
    // beside three others): 1 when the split costs a group nothing.
    std::vector<double> allGroups, allProcesses;
    for (int v = 0; v < kVoices; ++v) {
        const std::size_t k = std::size_t(v);
        allGroups.insert(allGroups.end(), groupTimes[k].begin(), groupTimes[k].end());
        allProcesses.insert(allProcesses.end(), processTimes[k].begin(), processTimes[k].end());
        // Each voice apart: the caller's group (0) against the workers'.
        const std::string n = std::to_string(v);
        state.counters["group" + n + "_us"] = median(groupTimes[k]);
        state.counters["group" + n + "_vs_process"] = median(groupTimes[k]) / median(processTimes[k]);
    }
    state.counters["group_median_us"] = median(allGroups);
    state.counters["process_median_us"] = median(allProcesses);
    state.counters["group_vs_process"] = median(allGroups) / median(allProcesses);
    state.counters["last_group_end_us"] = median(lastTimes);
    state.counters["tail_us"] = median(tailTimes);
    const Paced paced = runPaced(split.get(), frames, 0.5);
    state.counters["worker_wait_cpu_pct"] = paced.waitCpuPercent;
    state.counters["paced_block_us"] = paced.blockUs;
    state.counters["paced_start_lag_us"] = paced.startLagUs;
    state.counters["paced_slowest_group_us"] = paced.slowestGroupUs;
    state.counters["paced_last_group_end_us"] = paced.lastGroupEndUs;
    const double pacedSingle = pacedBlock(single.get(), frames, 0.25);
    state.counters["paced_single_block_us"] = pacedSingle;
    state.counters["paced_speedup"] = pacedSingle / paced.blockUs;
}

} // namespace

BENCHMARK(BM_MultiVoices)
    ->Args({32, 1})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Args({1024, 1})
    ->Args({64, 0})
    ->Args({256, 0})
    ->ArgNames({"frames", "caller"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
