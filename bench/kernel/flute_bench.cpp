// The flute patch (a closed-open modal cylinder of 40 modes, a jet and the
// labium between them), blown at 300 Pa in single precision at 44.1 kHz:
// its real-time factor on one core, in 64-sample blocks as a host renders.
// Goal: at least 20. The run checks that the flute sounds.
#include "pherin.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One argument as a type letter with its value; a parenthesis is an Arg too, but its value is
// never read.
struct Arg {
    char letter;
    _Pherin_Value v;
};
// The format string takes every letter while data takes only real values, so i advances separately
// from the loop. S, I, open, three D and close give "si(ddd)" with five data slots filled.
_Pherin_Arguments* record(const std::vector<Arg>& args)
{
    std::string format;
    for (const Arg& a : args) format += a.letter;
    _Pherin_Arguments* r = pherin_alloc_arguments(format.c_str());
    int i = 0;
    for (const Arg& a : args)
        if (a.letter != '(' && a.letter != ')') r->data[i++] = a.v;
    return r;
}
// Only the pointer is stored, so the text must stay alive until the call using the record is over;
// the string literals passed below do.
Arg S(const char* s)
{
    Arg a{'s', {}};
    a.v._string = const_cast<char*>(s);
    return a;
}
Arg D(double d)
{
    Arg a{'d', {}};
    a.v._double = d;
    return a;
}
Arg I(int i)
{
    Arg a{'i', {}};
    a.v._int = i;
    return a;
}
Arg P(void* p)
{
    Arg a{'p', {}};
    a.v._ptr = p;
    return a;
}
// The record lives just for the one call: it is freed after f has returned, and f's handle is
// passed on unchecked, null included.
template <class F> Pherin_Root* call(F f, const std::vector<Arg>& args)
{
    _Pherin_Arguments* r = record(args);
    Pherin_Root* h = f(r);
    pherin_free_arguments(r);
    return h;
}

} // namespace

int main()
{
    Pherin_Context* ctx = pherin_make_context();
    pherin_set_precision(ctx, "float");
    pherin_set_sample_rate(ctx, 44100.0);
    const double rho = 1.2, c = 340.0;
    // The fourth argument is the compressibility of air, 1 / (1.2 * 340^2), about 7.2e-6 per
    // pascal.
    Pherin_Root* pipe = call(pherin_make_object, {S("closed-open-tube"), I(40), D(0.3), D(1.0 / (rho * c * c)), D(rho),
                                                  D(0.008), D(0.008), D(0.3), D(1.0)});
    Pherin_Root* zero = call(pherin_make_controller, {S("constant"), I(1), D(0.0)});
    Pherin_Root* mouth = pherin_make_access(pipe, zero, "long");
    Pherin_Root* jet = call(pherin_make_object, {S("jet"), D(300.0), D(rho), D(c), D(0.02), D(0.012), D(0.001),
                                                 D(0.004), D(0.0002), D(1.0)});
    Arg open{'(', {}}, close{')', {}};
    Pherin_Root* factors = call(pherin_make_controller, {S("constant"), I(3), open, D(1.0), D(1.0), D(0.0), close});
    Pherin_Root* time = call(pherin_make_controller, {S("constant"), I(1), D(0.001)});
    Pherin_Root* labium =
        call(pherin_make_connection, {S("labium"), P(mouth), P(jet), P(zero), P(factors), P(time)});
    // The output is made last, through short-circuit evaluation, once the four handles before it
    // are known to be non-null.
    if (!pipe || !mouth || !jet || !labium ||
        !call(pherin_make_point_output, {P(mouth), I(0)})) {
        std::printf("flute: the patch was not built\n");
        return 1;
    }
    std::vector<float> block(64);
    // Points into block's storage, so block must not be resized while rendering goes on.
    float* out[1] = {block.data()};
    for (int b = 0; b < 689; ++b) pherin_max_synthesis(ctx, 64, 0, 1, nullptr, out); // a second to speak
    constexpr int kBlocks = 6890;                                                      // ten seconds
    double energy = 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocks; ++b) {
        pherin_max_synthesis(ctx, 64, 0, 1, nullptr, out);
        // Summed inside the timed loop, so this small cost counts against the factor.
        for (float x : block) energy += double(x) * x;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rms = std::sqrt(energy / (64.0 * kBlocks));
    // The negated comparison also catches NaN, which a plain rms <= 0.0 would let through.
    if (!(rms > 0.0) || !std::isfinite(rms)) {
        std::printf("flute: silent (rms %g)\n", rms);
        return 1;
    }
    // Seconds of sound over seconds spent: 440960 samples are about 10 s, so rendering them in 0.4
    // s gives 25. A missed goal is only printed; the exit code stays 0.
    const double factor = kBlocks * 64 / 44100.0 / seconds;
    std::printf("flute  float  40 modes, jet, labium: %.1f x real time (goal >= 20) %s\n", factor,
                factor >= 20.0 ? "met" : "MISSED");
    pherin_destroy_context(ctx);
    return 0;
}
