// Message ring throughput: 1 to 3 writer threads against one reader, 10^7
// mixed one-slot and multi-slot messages per run. Counts corrupted messages
// (wrong values; must be 0), messages neither delivered nor counted as
// dropped (must be 0) and, separately, messages dropped because the ring was
// full (0 when the writers are paced) and survivors applied out of order
// (possible only while the ring overflows).
#include "bench_model.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace benchmodel;

namespace {

// The targets array gives each writer its own run of eight controllers, so a controller receives
// from one thread only. That makes its sequence numbers comparable: with two writers on one
// controller, interleaving alone would look like reordering.
constexpr int kControllersPerWriter = 8;
constexpr unsigned kDim = 20;

// Checks every message it receives: values base, base + 1, ... and a
// sequence number that only grows.
class CheckingController : public Controller {
public:
    CheckingController(Context* ctx) : Controller(ctx, kDim) {}
    void changeBreakpoint(double, const Vector* v) override
    {
        // Element 0 carries both the sequence number and the length, as seq * 64 + n. For seq 3
        // and 12 values it is 204: 204 / 64 gives 3 and 204 % 64 gives 12. This needs n to stay
        // below 64.
        const double base = v->element(0);
        const long seq = long(base) / 64;
        const unsigned n = unsigned(long(base) % 64);
        if (n == 0 || n > kDim) ++corrupted;
        // A repeated number counts here as well as an older one. A gap does not, because messages
        // the ring refused also use up a number.
        if (seq <= lastSeq) ++reordered;
        // Element 0 defined base, so checking starts at 1. Exact comparison works because the
        // writer computes the same expression, base + i * 0.001, in double.
        for (unsigned i = 1; i < n && i < v->size(); ++i)
            if (v->element(int(i)) != base + i * 0.001) {
                ++corrupted;
                break;
            }
        lastSeq = seq;
        received.fetch_add(1, std::memory_order_relaxed);
    }
    long lastSeq = -1;
    long corrupted = 0;
    long reordered = 0;
    // The only field the writer threads read while the run is on, hence atomic. Relaxed order is
    // enough since it is only a count and publishes no other data.
    std::atomic<long> received{0};
};

void BM_MessageRing(benchmark::State& state)
{
    const int writers = int(state.range(0));
    const bool paced = state.range(1) != 0;
    const long total = 10'000'000;
    // Integer division: three writers send 3,333,333 each, 9,999,999 in all, so the sums below use
    // perWriter * writers and not total.
    const long perWriter = total / writers;
    long corrupted = 0, reordered = 0, lost = 0, dropped = 0, delivered = 0;
    double seconds = 0;
    for (auto _ : state) {
        ContextPtr ctx(makeContext());
        std::vector<CheckingController*> targets;
        std::vector<std::string> names;
        // All names are stored before any c_str() is taken. Growing the vector later could move
        // the strings and leave those pointers dangling.
        for (int i = 0; i < writers * kControllersPerWriter; ++i) names.push_back(std::string(1, 'c').append(std::to_string(i)));
        for (int i = 0; i < writers * kControllersPerWriter; ++i) {
            auto* c = new CheckingController(ctx.get());
            ctx->registry().registerController(c, names[std::size_t(i)].c_str(), false);
            targets.push_back(c);
        }
        PherinManager& reg = ctx->registry();
        std::atomic<int> finished{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                std::vector<double> v(kDim);
                std::vector<long> seq(kControllersPerWriter, 0);
                std::vector<long> refused(kControllersPerWriter, 0);
                while (!go.load()) std::this_thread::yield();
                for (long k = 0; k < perWriter; ++k) {
                    const int slot = int(k % kControllersPerWriter);
                    CheckingController* t = targets[std::size_t(w * kControllersPerWriter + slot)];
                    // Refused messages are subtracted because they will never be received;
                    // otherwise the writer would wait for them forever. With 20 sent, 2 refused
                    // and 10 received, 8 are in flight and it waits.
                    if (paced) // at most 8 messages in flight per controller: far below the ring
                        while (seq[std::size_t(slot)] - refused[std::size_t(slot)] -
                                   t->received.load(std::memory_order_relaxed) >= 8)
                            std::this_thread::yield();
                    // Mixed sizes: 1 slot (4 values), 2 slots (12) and 3 slots (20).
                    const unsigned n = (k % 5 == 0) ? 20u : (k % 3 == 0) ? 12u : 4u;
                    const double base = double(seq[std::size_t(slot)]++ * 64 + n);
                    for (unsigned i = 0; i < n; ++i) v[i] = base + i * 0.001;
                    if (!reg.message(names[std::size_t(w * kControllersPerWriter + slot)].c_str(), n, v.data()))
                        ++refused[std::size_t(slot)];
                }
                finished.fetch_add(1);
            });
        }
        const auto t0 = std::chrono::steady_clock::now();
        go = true;
        while (finished.load() < writers) reg.flushMessages();
        // Drains what was still in the ring when the last writer finished. The count is fixed, so
        // anything left after it would show up as lost.
        for (int i = 0; i < 4096; ++i) reg.flushMessages();
        const auto t1 = std::chrono::steady_clock::now();
        for (auto& t : threads) t.join();
        seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        corrupted = reordered = delivered = 0;
        for (CheckingController* c : targets) {
            corrupted += c->corrupted;
            reordered += c->reordered;
            delivered += c->received.load();
        }
        dropped = long(reg.droppedMessages());
        // The absolute value makes a surplus, such as a message delivered twice, show up as well
        // as a shortfall.
        lost = std::labs(perWriter * writers - delivered - dropped);
    }
    state.counters["messages"] = double(perWriter * writers);
    state.counters["corrupted"] = double(corrupted);
    state.counters["dropped_full"] = double(dropped);
    state.counters["reordered"] = double(reordered);
    state.counters["lost"] = double(lost);
    state.counters["msgs_per_s"] = double(delivered) / seconds;
    state.SetLabel(paced ? "paced" : "unpaced");
}

} // namespace

// One iteration already sends the full load. Manual time keeps the creation of controllers and
// threads, and the joins, out of the result.
BENCHMARK(BM_MessageRing)
    ->ArgsProduct({{1, 2, 3}, {1, 0}})
    ->ArgNames({"writers", "paced"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
