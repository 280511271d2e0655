// The network's block processing is tuned for speed; this file keeps the plain
// straightforward form of the same filter as the reference and checks, sample
// for sample, that the tuned form computes the same thing.
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
// ---------------------------------------------------------------------------
// Reference form: one section at a time over the whole buffer, one bank after
// the other, one allpass chain step per call. Slow, but obviously right.
// ---------------------------------------------------------------------------
struct ReferenceFirstOrderBank
{
    static constexpr int kMaxSections = 11;
    int n = 0;
    double p[kMaxSections] = {};
    double q[kMaxSections] = {};
    double r[kMaxSections] = {};
    double direct = 0.0;
    double prevIn[kMaxSections] = {};
    double prevOut[kMaxSections] = {};

    // Copies the coefficients and clears the filter history. sections must not exceed
    // kMaxSections, and the three arrays need at least that many entries.
    void set(int sections, const double* poles, const double* qs, const double* rs, double directCoefficient)
    {
        n = sections;
        for (int k = 0; k < sections; ++k)
        {
            p[k] = poles[k];
            q[k] = qs[k];
            r[k] = rs[k];
            prevIn[k] = 0.0;
            prevOut[k] = 0.0;
        }
        direct = directCoefficient;
    }

    // Runs the sections in parallel: each one reads the same source and adds its output to
    // destination. With clearFirst false the bank adds to what destination already holds. source
    // and destination must not overlap, because later sections read source again after destination
    // has been written.
    void process(double* destination, const double* source, int32_t length, bool clearFirst)
    {
        if (clearFirst)
            std::fill(destination, destination + length, 0.0);
        for (int k = 0; k < n; ++k)
        {
            const double pk = p[k], qk = q[k], rk = r[k];
            double xPrev = prevIn[k], yPrev = prevOut[k];
            for (int32_t t = 0; t < length; ++t)
            {
                const double x = source[t];
                // The tiny offset on x keeps the recursion from decaying into subnormal numbers
                // during silence. The order of these operations fixes the rounding, which matters
                // because some forms are compared with it for equality.
                const double y = rk * (x + 1e-15) + pk * yPrev + qk * xPrev;
                destination[t] += y;
                xPrev = x;
                yPrev = y;
            }
            prevIn[k] = xPrev;
            prevOut[k] = yPrev;
        }
        if (direct != 0.0)
            for (int32_t t = 0; t < length; ++t)
                destination[t] += direct * source[t];
    }
};

// Six second-order allpass sections in series, each with the response (a + z^-2) / (1 + a z^-2),
// which changes phase but not level. Since only values two calls back enter, alternate calls form
// two independent streams that share the coefficients.
struct ReferenceAllpassChain
{
    double a[6] = {};
    double x1[6] = {}, x2[6] = {}, y1[6] = {}, y2[6] = {};
    double process(double x)
    {
        for (int k = 0; k < 6; ++k)
        {
            const double y = x2[k] + a[k] * (x - y2[k]);
            x2[k] = x1[k];
            x1[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
            x = y;
        }
        return x;
    }
};

// destination may be the same buffer as a and b, as each element is read before it is written; the
// squares of T0 and T1 rely on this.
void referenceMultiply(double* destination, const double* a, const double* b, int32_t length, double scale)
{
    if (scale == 1.0)
        for (int32_t t = 0; t < length; ++t)
            destination[t] = a[t] * b[t];
    else if (scale == -1.0)
        for (int32_t t = 0; t < length; ++t)
            destination[t] = -(a[t] * b[t]);
    else
        for (int32_t t = 0; t < length; ++t)
            destination[t] = scale * (a[t] * b[t]);
}

// Poles shared by the banks: kP8 serves A and F, kP11 serves B, C, D and E. They all lie between 0
// and 1, so each section's response decays; the nearer to 1, the longer it lasts.
const double kP8[8] = {0.9985762559135825, 0.9961316529062665, 0.9895117075834055, 0.9717248856207523,
                       0.9249397144736664, 0.8087541217022538, 0.5613428732380543, 0.20787957635076187};
const double kP11[11] = {0.999960070583304,     0.9997963281707215,   0.9989614602140269,
                         0.9947134564355903,    0.9733229634786126,   0.8711567130472798,
                         0.45466662103253586,   0.042733876251090666, 0.0008303049902506647,
                         3.334948657249843e-06, 2.769024512344298e-09};
const double kAq[8] = {8.796311756717524e-05,  -4.3009370097173774e-05, 0.00011850102891060553,
                       5.7150656554233743e-05, 9.294704957031621e-05,   0.00046242216570878175,
                       -0.0003576459518138647, 0.0011016494025319079};
// With pole p a section's gain for constant input is (r + q) / (1 - p). A's first section gives
// 0.00017597 / 0.00142374, about 0.124.
const double kAr[8] = {8.80049028923044e-05,    -4.306497193512092e-05, 0.00011891824035789376,
                       5.769968253645452e-05,   9.539610069555556e-05,  0.0004963136559194279,
                       -0.00043334947707745754, 0.0018424772715175115};
const double kBq[11] = {3.759687572509051e-07, 3.12354204970124e-06, 2.8996455195242947e-05,
                        0.0003547589042113158, 0.0037693701383552363, 0.03108386471347345,
                        0.07502124087218193,   -2.067926438399807,    14.394478187716759,
                        -28.21910924386093,    15.979587988001816};
const double kBr[11] = {3.759737546344894e-07,  3.123754139791924e-06, 2.9006500145521766e-05,
                        0.00035538626590247817, 0.003803497261410969,  0.03254618590318324,
                        0.09744629505587946,    -5.519667094926068,    88.32137704882693,
                        -327.66854846457295,    298.89454702176636};
// B's r values add up to about 54.162, so with this direct term only about -0.032 of a new input
// sample reaches the output at once. Such a small difference of large numbers makes the result
// sensitive to rounding.
const double kBdirect = -54.19386254167739;
const double kCq[11] = {2.9667854461901315e-05, -1.4263726391251362e-05, 3.743436554220862e-05,
                        5.549130260963766e-05,  0.0001298313318175823,   3.628704649533058e-05,
                        -0.00042943431767215407, 0.001468812533913493,   -0.004843595001090872,
                        0.005465849183089837,   -0.0019992590837595177};
const double kCr[11] = {2.9668248807499886e-05, -1.4264694905514497e-05, 3.7447333552862315e-05,
                        5.558943437472518e-05,  0.0001310067987191582,   3.7994148153738744e-05,
                        -0.0005577991344917608, 0.003920524473941579,    -0.02971924197489902,
                        0.0634671651919328,     -0.03739568496184839};
const double kEq[11] = {-5.224279003285283e-05, 0.00012812880459393694, -0.0017153700292057558,
                        -0.012971369175371412,  -0.15481533243874834,   -0.2207291241353413,
                        14.926800094834535,     -204.21909151804724,    1515.2361158984334,
                        -3039.8181886253883,    1737.317000342081};
const double kEr[11] = {-5.2243484444971586e-05, 0.000128137504604807, -0.001715964267588935,
                        -0.012994307965648275,   -0.15621699948314127, -0.23111318925673152,
                        19.388660456304596,      -545.0974360964801,   9297.158157804204,
                        -35297.103280458075,     32496.118062640577};
const double kEdirect = -5973.183317952469;
const double kFq[8] = {0.005526885678717269, -0.007351373093579581, 0.05510018000231686, 0.07228990173618131,
                       0.31982877371278096,  4.328586312372604,     -9.107229191457076,  76.31358741965596};
const double kFr[8] = {0.005529511128127522, -0.007360876833218235, 0.0552941734727228, 0.07298436504943605,
                       0.32825590530830884,  4.6458337358538175,    -11.034971842199054, 127.63230298634726};
const double kFdirect = -286.7365394774055;
const double kGp[1] = {0.7304026910486456};
const double kGq[1] = {-2073.5617236468834};
const double kGr[1] = {-2302.305597160471};
// For constant input the section of G settles at -4375.867 / 0.269597, about -16231.12 times the
// input, which this term cancels: G passes almost no DC.
const double kGdirect = 16231.123885576051;
const double kChain1[6] = {0.036681502163648017, 0.2746317593794541, 0.5610989697879195,
                           0.769741833862266,    0.8922608180038789, 0.962094548378084};
const double kChain2[6] = {0.13654762463195771, 0.42313861743656667, 0.6775400499741616,
                           0.839889624849638,   0.9315419599631839,  0.9878163707328971};

// Doubles the rate, adds to a linear path (B) the products of filtered signals, shaped by D, E and
// F and then G, and returns to the input rate through two allpass chains. The banks and chains
// keep their history between calls; the buffers are scratch space, rewritten for each piece.
class ReferenceOversampledFilterNetwork
{
public:
    static constexpr int kMaxBlock = 128;

    ReferenceOversampledFilterNetwork()
    {
        A.set(8, kP8, kAq, kAr, 0.0);
        B.set(11, kP11, kBq, kBr, kBdirect);
        C.set(11, kP11, kCq, kCr, 0.0);
        D.set(11, kP11, kBq, kBr, kBdirect);
        E.set(11, kP11, kEq, kEr, kEdirect);
        F.set(8, kP8, kFq, kFr, kFdirect);
        G.set(1, kGp, kGq, kGr, kGdirect);
        std::copy(std::begin(kChain1), std::end(kChain1), chain1.a);
        std::copy(std::begin(kChain2), std::end(kChain2), chain2.a);
    }

    // Splits the input into pieces of at most 128 samples, which is what the doubled buffers hold:
    // 300 samples become 128, 128 and 44. Filter history carries over, so the cut points do not
    // affect the result.
    void process(const float* in, float* out, int32_t count)
    {
        int32_t done = 0;
        while (done < count)
        {
            const int32_t n = std::min<int32_t>(kMaxBlock, count - done);
            processPiece(in + done, out + done, n);
            done += n;
        }
    }

private:
    void processPiece(const float* in, float* out, int32_t count)
    {
        // c is about 0.357. The linear path gets c on the way in and 1 / c on the way out, so it
        // keeps its level, while the products carry c twice and come out scaled by c.
        const double c = std::pow(1.41, -3.0);
        const int32_t N = 2 * count;
        // Each input sample is written twice to double the rate. All of in is read before out is
        // written, so the two may be the same buffer.
        for (int32_t i = 0; i < count; ++i)
            X[2 * i] = X[2 * i + 1] = c * static_cast<double>(in[i]);
        A.process(T0, X, N, true);
        B.process(Y, X, N, true);
        C.process(T1, X, N, true);
        // Order matters here: T0 is needed unsquared for T2, and T1 unsquared for T3, before each
        // is overwritten by its own square.
        referenceMultiply(T2, X, T0, N, 1.0);
        referenceMultiply(T0, T0, T0, N, 1.0);
        referenceMultiply(T3, Y, T1, N, -1.0);
        referenceMultiply(T1, T1, T1, N, 1.0);
        // T3 already holds minus Y times T1, so these three banks add to it and must not clear it.
        // G then adds its output to the linear signal in Y.
        D.process(T3, T2, N, false);
        E.process(T3, T0, N, false);
        F.process(T3, T1, N, false);
        G.process(Y, T3, N, false);
        for (int32_t j = 0; j < count; ++j)
        {
            // Both chains take both samples of the pair, even where the result is dropped, because
            // their history counts calls. The output is the mean of chain1 on the second sample
            // and chain2 on the first.
            chain1.process(Y[2 * j]);
            const double u = chain2.process(Y[2 * j]);
            const double v = chain1.process(Y[2 * j + 1]);
            chain2.process(Y[2 * j + 1]);
            out[j] = static_cast<float>((1.0 / c) * 0.5 * (v + u));
        }
    }

    ReferenceFirstOrderBank A, B, C, D, E, F, G;
    ReferenceAllpassChain chain1, chain2;
    double X[2 * kMaxBlock] = {};
    double Y[2 * kMaxBlock] = {};
    double T0[2 * kMaxBlock] = {};
    double T1[2 * kMaxBlock] = {};
    double T2[2 * kMaxBlock] = {};
    double T3[2 * kMaxBlock] = {};
};

// ---------------------------------------------------------------------------

constexpr std::size_t kLength = 32768;

// Block lengths cycled through while feeding a signal: single samples, odd
// lengths, lengths around the internal piece size and one very long block.
const int32_t kPieces[] = {1, 2, 3, 7, 64, 127, 128, 129, 255, 500, 1, 8192, 64, 1024, 33};

struct Comparison
{
    double maxAbs = 0.0;
    std::size_t worstIndex = 0;
    bool newOutputClean = true;
};

// The tuned form's vector kinds: two-wide, 256-bit and 256-bit with fused
// multiply-adds (the last two fall back to the one before where the processor
// lacks them). The first two run the reference's operations in its order and
// must equal it; the fused form rounds less often, rewrites each section so a
// bank's direct terms add up to one and sums the sections in another order,
// so it is compared by tolerance: a bound far below anything audible (about
// one unit in the last place of a float near full scale).
struct Form
{
    const char* name;
    bool wide;
    bool fused;
    double bound;
};
constexpr Form kForms[] = {{"two-wide", false, false, 0.0}, {"wide", true, false, 0.0}, {"fused", true, true, 3e-7}};

// Runs a fresh reference and a fresh tuned network over x with identical cuts and returns the
// largest difference and where it occurred. pieceOffset chooses the first entry of kPieces; in
// place, the tuned network overwrites a copy of x.
Comparison compare(const std::vector<float>& x, std::size_t pieceOffset, bool inPlace, const Form& form)
{
    auto reference = std::make_unique<ReferenceOversampledFilterNetwork>();
    auto tuned = std::make_unique<OversampledFilterNetwork>(form.wide, form.fused);
    std::vector<float> yRef(x.size()), yNew(inPlace ? x : std::vector<float>(x.size()));
    std::size_t i = 0, piece = pieceOffset;
    while (i < x.size())
    {
        // One pass through kPieces covers 10530 samples, so a signal of 32768 goes through the
        // list a little over three times; the last piece is cut to what remains.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(kPieces[piece % std::size(kPieces)]),
                                                     x.size() - i);
        reference->process(x.data() + i, yRef.data() + i, static_cast<int32_t>(n));
        if (inPlace)
            tuned->process(yNew.data() + i, yNew.data() + i, static_cast<int32_t>(n));
        else
            tuned->process(x.data() + i, yNew.data() + i, static_cast<int32_t>(n));
        i += n;
        ++piece;
    }
    Comparison c;
    for (std::size_t k = 0; k < x.size(); ++k)
    {
        const double d = std::fabs(static_cast<double>(yNew[k]) - static_cast<double>(yRef[k]));
        if (!(d <= c.maxAbs)) // NaN lands here too
        {
            // A NaN is stored as infinity, so that the bound is exceeded and no later finite
            // difference replaces it.
            c.maxAbs = std::isnan(d) ? HUGE_VAL : d;
            c.worstIndex = k;
        }
    }
    c.newOutputClean = allFiniteNormal(yNew.data(), yNew.size());
    return c;
}
} // namespace

TEST(OversampledFilterNetworkEquivalence, MatchesTheReferenceFormSampleForSample)
{
    struct Case
    {
        std::string name;
        std::vector<float> x;
    };
    std::vector<Case> cases;
    // The networks are not told a sample rate; it only changes the phase step of the sine, so the
    // 27 cases differ in normalised frequency and amplitude.
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (double f : {100.0, 1000.0, 5000.0})
            for (double amp : {0.01, 0.3, 1.0})
            {
                char name[64];
                std::snprintf(name, sizeof name, "sine %.0f Hz amp %.2f at %.0f Hz", f, amp, rate);
                cases.push_back({name, sine(f, rate, kLength, amp)});
            }
    {
        std::mt19937 gen(5);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<float> noise(kLength);
        for (float& v : noise)
            v = d(gen);
        cases.push_back({"white noise", noise});
    }
    {
        std::vector<float> impulse(kLength, 0.0f);
        // The impulse comes after 100 silent samples, so the response starts from a network that
        // has already been running.
        impulse[100] = 1.0f;
        cases.push_back({"impulse", impulse});
    }
    cases.push_back({"silence", std::vector<float>(kLength, 0.0f)});

    // Every vector form the processor has, each within its bound.
    for (const Form& form : kForms)
    {
        double worst = 0.0;
        for (std::size_t k = 0; k < cases.size(); ++k)
        {
            // The case number selects the first piece length, so the cuts fall differently from
            // case to case, and every fifth of the 30 cases is processed in place.
            const Comparison c = compare(cases[k].x, k, k % 5 == 0, form);
            worst = std::max(worst, c.maxAbs);
            EXPECT_LE(c.maxAbs, form.bound) << cases[k].name << ", " << form.name << ", worst at sample " << c.worstIndex;
            EXPECT_TRUE(c.newOutputClean) << cases[k].name;
        }
        std::printf("largest difference from the reference form (%s): %.3g\n", form.name, worst);
    }
}
