// The chorus's autocorrelation and pitch detector against their plain
// one-sum-at-a-time forms, kept here as the reference.

#include "Sound/SoundBoxes/Effects/Chorus.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
constexpr double kRate = 44100.0;
constexpr double kDecimatedRate = kRate / 2.0;
constexpr int32_t kWindow = 317; // decimated analysis window at 44100 Hz

// ---- reference: one running single-precision sum per lag, in order

double referenceAutocorrelation(const float* x, int32_t n, double* r)
{
    for (int32_t k = 0; k < n; ++k)
    {
        float sum = 0.0f;
        for (int32_t j = 0; j < n; ++j)
            sum += x[j] * x[j + k];
        r[k] = sum;
    }
    return n > 0 ? r[0] : 0.0;
}

double referenceDetect(const float* x, int32_t n, double margin, double threshold, double* r, double* value)
{
    referenceAutocorrelation(x, n, r);
    const double r0 = r[0];
    auto energyStep = [&](double E, int32_t k) {
        return E - static_cast<double>(x[k]) * x[k] + static_cast<double>(x[n + k]) * x[n + k];
    };
    auto d = [&](int32_t k, double Ek) { return r0 + Ek - 2.0 * r[k]; };
    const double E1 = energyStep(r0, 0);
    double dkm1 = d(1, E1);
    double S = dkm1;
    double Ek = energyStep(E1, 1);
    double dk = d(2, Ek);
    S += dk;
    int candidates = 0;
    double bestValue = 0.0, bestLag = static_cast<double>(n);
    bool haveBest = false;
    double candLag[64], candValue[64];
    for (int32_t k = 2; k <= n - 2; ++k)
    {
        const double Ek1 = energyStep(Ek, k);
        const double dk1 = d(k + 1, Ek1);
        if (dkm1 > dk && dk < dk1 && S > 0.0)
        {
            const double w = dkm1 + dk1 - 2.0 * dk;
            const double h = (dk1 - dkm1) / 2.0;
            const double v = k * (dk - h * h / (2.0 * w)) / S;
            const double lag = k - h / w;
            if (v < threshold)
            {
                candLag[candidates] = lag;
                candValue[candidates] = v;
                ++candidates;
                if (!haveBest || v < bestValue)
                {
                    bestValue = v;
                    bestLag = lag;
                    haveBest = true;
                }
                if (candidates == 64)
                    break;
            }
        }
        dkm1 = dk;
        dk = dk1;
        Ek = Ek1;
        S += dk1;
    }
    for (int c = 0; c < candidates; ++c)
    {
        if (candValue[c] < bestValue + margin)
        {
            *value = candValue[c];
            return candLag[c];
        }
    }
    *value = haveBest ? bestValue : 1.0;
    return bestLag;
}

// ---- test signals (at the decimated rate unless said otherwise)

// Harmonics 1..12 falling off as 1/h, fixed phases, the way a bright brass tone looks.
std::vector<float> brassTone(double f0, double rate, std::size_t length, double amp)
{
    std::vector<float> v(length);
    for (std::size_t i = 0; i < length; ++i)
    {
        double s = 0.0;
        for (int h = 1; h <= 12 && h * f0 < rate / 2.0; ++h)
            s += std::sin(2.0 * kPi * h * f0 * static_cast<double>(i) / rate + 0.7 * h) / h;
        v[i] = static_cast<float>(amp * s / 3.0);
    }
    return v;
}

std::vector<float> noise(std::size_t length, double amp, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(length);
    for (float& s : v)
        s = static_cast<float>(amp) * u(gen);
    return v;
}

struct Signal
{
    std::string name;
    std::vector<float> x; // at least 2 x kWindow + 64 samples
};

std::vector<Signal> signals()
{
    const std::size_t length = 2 * kWindow + 200;
    std::vector<Signal> out;
    for (double f : {110.0, 220.0, 441.0, 880.0})
        for (double a : {1e-3, 0.25, 1.0})
            out.push_back({"sine " + std::to_string(f) + " x " + std::to_string(a), sine(f, kDecimatedRate, length, a)});
    for (double f : {58.3, 116.5, 233.1, 466.2})
        for (double a : {0.05, 0.9})
            out.push_back({"brass " + std::to_string(f) + " x " + std::to_string(a), brassTone(f, kDecimatedRate, length, a)});
    out.push_back({"noise 0.5", noise(length, 0.5, 3)});
    out.push_back({"noise 1e-4", noise(length, 1e-4, 4)});
    out.push_back({"silence", std::vector<float>(length, 0.0f)});
    return out;
}

// Runs x through a chorus at 44100 Hz in 64-sample blocks.
std::vector<std::vector<float>> runChorus(const std::vector<float>& x, int instances, PitchDetector detector)
{
    setParkMillerSeed(12345);
    Chorus c;
    c.prepare(64, static_cast<float>(kRate));
    c.kernel()->detector = detector;
    c.setParameter(81, 0.5f);
    c.m_nb_instances = instances;
    std::vector<std::vector<float>> out(static_cast<std::size_t>(instances), std::vector<float>(x.size()));
    std::vector<float> in(64);
    for (std::size_t i = 0; i + 64 <= x.size(); i += 64)
    {
        std::copy(x.begin() + static_cast<long>(i), x.begin() + static_cast<long>(i) + 64, in.begin());
        float* ip = in.data();
        float* ops[4];
        for (int k = 0; k < instances; ++k)
            ops[k] = out[static_cast<std::size_t>(k)].data() + i;
        c.process(&ip, ops, 64);
    }
    return out;
}
} // namespace

// Every lag within 1e-5 of r[0], for the analysis window and for window lengths
// around the unrolled widths (tails of 0..7 terms and 0..3 lags).
TEST(ChorusEquivalence, AutocorrelationMatchesTheReference)
{
    std::vector<double> r(1024), ref(1024);
    double worst = 0.0;
    for (bool wide : {false, true})
    for (const Signal& s : signals())
    {
        if (setChorusWideVectors(wide) != wide)
            continue; // no eight-lane vectors here
        for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 200, kWindow})
        {
            for (int32_t offset : {0, 3, 64})
            {
                const float* x = s.x.data() + offset;
                ASSERT_LE(static_cast<std::size_t>(offset + 2 * n), s.x.size());
                const double r0 = ensemble_autocorrelation(x, n, r.data());
                referenceAutocorrelation(x, n, ref.data());
                EXPECT_EQ(r0, r[0]);
                for (int32_t k = 0; k < n; ++k)
                {
                    const double diff = std::fabs(r[static_cast<std::size_t>(k)] - ref[static_cast<std::size_t>(k)]);
                    if (ref[0] > 0.0)
                        worst = std::max(worst, diff / ref[0]);
                    ASSERT_LE(diff, 1e-5 * ref[0])
                        << s.name << " n " << n << " offset " << offset << " lag " << k << " wide " << wide;
                }
            }
        }
    }
    setChorusWideVectors(true);
    RecordProperty("worst_difference_of_r0", std::to_string(worst));
}

// Where the reference finds a period, the detector finds the same one within
// 0.01 samples with nearly the same value; voicing decisions agree everywhere.
TEST(ChorusEquivalence, DetectedPeriodMatchesTheReference)
{
    std::vector<double> r(kWindow), ref(kWindow);
    const double margin = 0.1, threshold = 0.3;
    double worstLag = 0.0;
    for (bool wide : {false, true})
    for (const Signal& s : signals())
    {
        if (setChorusWideVectors(wide) != wide)
            continue;
        for (int32_t offset = 0; offset < 200; offset += 7)
        {
            const float* x = s.x.data() + offset;
            double value = 0.0, refValue = 0.0;
            const double lag = detectPitchPeriod(x, kWindow, margin, threshold, r.data(), &value);
            const double refLag = referenceDetect(x, kWindow, margin, threshold, ref.data(), &refValue);
            EXPECT_EQ(value > threshold, refValue > threshold) << s.name << " offset " << offset;
            if (refValue < threshold)
            {
                EXPECT_NEAR(lag, refLag, 0.01) << s.name << " offset " << offset;
                EXPECT_NEAR(value, refValue, 1e-3) << s.name << " offset " << offset;
                worstLag = std::max(worstLag, std::fabs(lag - refLag));
            }
        }
    }
    setChorusWideVectors(true);
    RecordProperty("worst_lag_difference", std::to_string(worstLag));
}

// Two seconds through two and four instances: the outputs follow the reference
// detector's outputs closely (peaks near 0.5).
TEST(ChorusEquivalence, ChorusOutputMatchesTheReferenceDetector)
{
    const std::size_t length = static_cast<std::size_t>(2.0 * kRate);
    struct Case
    {
        const char* name;
        std::vector<float> x;
    };
    const Case cases[] = {
        {"sine 110", sine(110.0, kRate, length, 0.5)},
        {"sine 441", sine(441.0, kRate, length, 0.5)},
        {"brass 233", brassTone(233.08, kRate, length, 0.5)},
        {"noise", noise(length, 0.5, 9)},
    };
    for (const Case& c : cases)
    {
        for (int instances : {2, 4})
        {
            const auto fast = runChorus(c.x, instances, detectPitchPeriod);
            const auto ref = runChorus(c.x, instances, referenceDetect);
            double worst = 0.0, level = 0.0;
            for (int i = 0; i < instances; ++i)
            {
                const auto& a = fast[static_cast<std::size_t>(i)];
                const auto& b = ref[static_cast<std::size_t>(i)];
                ASSERT_TRUE(allFiniteNormal(a.data(), a.size()));
                level = std::max(level, peak(b.data(), b.size()));
                for (std::size_t j = 0; j < a.size(); ++j)
                    worst = std::max(worst, std::fabs(static_cast<double>(a[j]) - b[j]));
            }
            EXPECT_GT(level, 0.1) << c.name;
            EXPECT_LE(worst, 1e-4) << c.name << " instances " << instances;
            RecordProperty(std::string("max_difference_") + std::to_string(instances) + "_" + c.name,
                           std::to_string(worst));
        }
    }
}
