// lipvalve-kernel-search: voices the lip-valve reflection kernel by rendering.
//
//   lipvalve-kernel-search probe  [PRESSURE LOGGAIN RATE]
//       renders every note row with the built-in kernel and prints pitch,
//       cents off the target, level and periodicity per row.
//   lipvalve-kernel-search shape SIGN CENTRE WIDTH DEPTH [PRESSURE LOGGAIN]
//       the same with a kernel built from the given lobe.
//   lipvalve-kernel-search search [THREADS] [fine]
//       grid search over lobe sign, centre, width and depth (coarse: both
//       signs over the far part; fine: the negative lobe near its optimum);
//       prints the best shapes by the number of note rows that sustain within
//       100 cents of their target at two timbres.
//
// Notes are rendered for 1.5 s at 44.1 kHz in 64-sample blocks and measured
// over 0.5 .. 1.5 s.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LipValveProbe.h"
#include "PitchEstimate.h"
#include "ReflectionKernel.h"
#include "tools/ToolHelp.h"

namespace {

constexpr int kRows = 45;

struct RowResult {
    double hz = 0.0;
    double fftHz = 0.0;
    double cents = 0.0;
    double db = -300.0;
    double periodicity = 0.0;
    bool speaks = false;
};

double g_rate = 44100.0;

RowResult measure_row(int row, double pressure, double logGain, const std::vector<double>* kernel)
{
    voicing::ProbeSettings s;
    s.rate = g_rate;
    s.note = 40 + row;
    s.pressure = pressure;
    s.logGain = logGain;
    if (kernel) {
        s.kernel = kernel->data();
        s.kernelLength = static_cast<int>(kernel->size());
    }
    const std::vector<float> x = voicing::probe_note(s);
    const voicing::PitchResult p = voicing::measure_pitch(x, s.rate, static_cast<std::size_t>(0.5 * s.rate), static_cast<std::size_t>(s.rate));
    RowResult r;
    r.db = p.rmsDb;
    r.periodicity = p.acfPeak;
    r.hz = p.acfHz;
    r.fftHz = p.fftHz;
    const double target = voicing::model_note_hz(s.note);
    if (p.acfHz > 0.0)
        r.cents = voicing::cents(p.acfHz, target);
    r.speaks = p.finite && p.rmsDb > -60.0 && p.acfPeak > 0.8 && p.acfHz > 0.0;
    return r;
}

void print_rows(const std::vector<double>* kernel, double pressure, double logGain)
{
    std::printf("row note target_hz acf_hz fft_hz cents level_db periodicity\n");
    int good = 0;
    for (int row = 0; row < kRows; ++row) {
        const RowResult r = measure_row(row, pressure, logGain, kernel);
        const bool ok = r.speaks && std::fabs(r.cents) <= 100.0;
        good += ok;
        std::printf("%2d %2d %8.2f %8.2f %8.2f %+8.1f %7.1f %5.3f%s\n", row, 40 + row,
            voicing::model_note_hz(40 + row), r.hz, r.fftHz, r.cents, r.db, r.periodicity, ok ? "" : "  *");
    }
    std::printf("rows within 100 cents: %d of %d\n", good, kRows);
}

struct Candidate {
    voicing::KernelShape shape;
    int good = 0;       // rows speaking within 100 cents (both timbres)
    double cost = 1e9;  // mean capped |cents|
};

Candidate score(const voicing::KernelShape& shape)
{
    Candidate c;
    c.shape = shape;
    std::vector<double> k;
    if (!voicing::build_kernel_44k(shape, k))
        return c;
    if (voicing::check_kernel(k, voicing::kernel_rates()[3])[0] != '\0')
        return c;
    const double gains[2] = {0.05, 0.2};
    double cost = 0.0;
    int good = 0;
    for (double g : gains)
        for (int row = 0; row < kRows; ++row) {
            const RowResult r = measure_row(row, 18000.0, g, &k);
            const bool ok = r.speaks && std::fabs(r.cents) <= 100.0;
            good += ok;
            cost += r.speaks ? std::min(std::fabs(r.cents), 300.0) : 300.0;
        }
    c.good = good;
    c.cost = cost / (2 * kRows);
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: lipvalve-kernel-search probe|shape|search ...\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    const std::string mode = argc > 1 ? argv[1] : "probe";
    if (mode == "probe") {
        const double p = argc > 2 ? std::atof(argv[2]) : 18000.0;
        const double g = argc > 3 ? std::atof(argv[3]) : 0.1;
        g_rate = argc > 4 ? std::atof(argv[4]) : 44100.0;
        print_rows(nullptr, p, g);
        return 0;
    }
    if (mode == "shape" && argc >= 6) {
        voicing::KernelShape s;
        s.lobeSign = std::atof(argv[2]) < 0.0 ? -1.0 : 1.0;
        s.lobeCentre = std::atof(argv[3]);
        s.lobeWidth = std::atof(argv[4]);
        s.lobeDepth = std::atof(argv[5]);
        std::vector<double> k;
        double tau = 0.0;
        if (!voicing::build_kernel_44k(s, k, &tau)) {
            std::fprintf(stderr, "no kernel meets the sum for this lobe\n");
            return 1;
        }
        std::printf("near recovery %.3f\n", tau);
        const double p = argc > 6 ? std::atof(argv[6]) : 18000.0;
        const double g = argc > 7 ? std::atof(argv[7]) : 0.1;
        print_rows(&k, p, g);
        return 0;
    }
    if (mode == "search") {
        const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
        // Coarse pass: both signs over the whole far part; fine pass: the
        // negative lobe around the coarse optimum (pass "fine").
        const bool fine = argc > 3 && std::string(argv[3]) == "fine";
        std::vector<voicing::KernelShape> grid;
        auto add = [&grid](double sign, double centre, double width, double depth) {
            voicing::KernelShape s;
            s.lobeSign = sign;
            s.lobeCentre = centre;
            s.lobeWidth = width;
            s.lobeDepth = depth;
            grid.push_back(s);
        };
        if (!fine) {
            for (double sign : {-1.0, 1.0})
                for (double centre = 110.0; centre <= 250.0; centre += 6.0)
                    for (double width : {2.5, 4.0, 6.0})
                        for (double depth : {3.0, 6.0, 10.0, 14.0})
                            add(sign, centre, width, depth);
        } else {
            for (double centre = 136.0; centre <= 166.0; centre += 3.0)
                for (double width : {6.0, 8.0, 10.0, 12.0, 15.0})
                    for (double depth : {10.0, 12.0, 14.0, 14.5})
                        add(-1.0, centre, width, depth);
        }
        std::vector<Candidate> results(grid.size());
        std::atomic<std::size_t> next{0};
        std::mutex printLock;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (std::size_t i = next++; i < grid.size(); i = next++) {
                    results[i] = score(grid[i]);
                    std::lock_guard<std::mutex> lock(printLock);
                    const Candidate& c = results[i];
                    std::printf("%+.0f %6.1f %4.1f %5.1f  good %2d  cost %6.1f\n", c.shape.lobeSign,
                        c.shape.lobeCentre, c.shape.lobeWidth, c.shape.lobeDepth, c.good, c.cost);
                    std::fflush(stdout);
                }
            });
        for (std::thread& t : pool)
            t.join();
        std::sort(results.begin(), results.end(), [](const Candidate& a, const Candidate& b) {
            return a.good != b.good ? a.good > b.good : a.cost < b.cost;
        });
        std::printf("best:\n");
        for (std::size_t i = 0; i < std::min<std::size_t>(15, results.size()); ++i) {
            const Candidate& c = results[i];
            std::printf("%+.0f %6.1f %4.1f %5.1f  good %2d  cost %6.1f\n", c.shape.lobeSign, c.shape.lobeCentre,
                c.shape.lobeWidth, c.shape.lobeDepth, c.good, c.cost);
        }
        return 0;
    }
    std::fputs(usage, stderr);
    return 2;
}
