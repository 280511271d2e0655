#include "Sound/SoundBoxes/Effects/Chorus.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
constexpr float kRate = 44100.0f;
constexpr int W = 634; // analysis window at 44100 Hz

// Runs x through the chorus in 64-sample blocks; returns one signal per instance.
std::vector<std::vector<float>> runChorus(Chorus& c, const std::vector<float>& x, int instances)
{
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

double cents(double ratio) { return 1200.0 * std::log2(ratio); }
} // namespace

TEST(Chorus, Tables)
{
    const auto& lag = lagrangeTable();
    EXPECT_FLOAT_EQ(lag[0][0], 0.0f);
    EXPECT_FLOAT_EQ(lag[0][1], 1.0f);
    EXPECT_FLOAT_EQ(lag[0][2], 0.0f);
    EXPECT_FLOAT_EQ(lag[512][0], -0.0625f);
    EXPECT_FLOAT_EQ(lag[512][1], 0.5625f);
    EXPECT_FLOAT_EQ(lag[512][2], 0.5625f);
    EXPECT_FLOAT_EQ(lag[512][3], -0.0625f);
    for (int k = 0; k < 1024; k += 37)
        EXPECT_NEAR(lag[k][0] + lag[k][1] + lag[k][2] + lag[k][3], 1.0f, 1e-6f) << k;
    const auto& hann = hannTable();
    EXPECT_EQ(hann[0], 0.0f);
    EXPECT_FLOAT_EQ(hann[2048], 0.5f);
    EXPECT_FLOAT_EQ(hann[4096], 1.0f);
}

TEST(Chorus, ParkMillerSequence)
{
    setParkMillerSeed(1);
    EXPECT_EQ(nextParkMillerRandom(), 16807);
    EXPECT_EQ(nextParkMillerRandom(), 282475249);
    EXPECT_EQ(nextParkMillerRandom(), 1622650073);
    setParkMillerSeed(1);
    int32_t v = 0;
    for (int i = 0; i < 10000; ++i)
        v = nextParkMillerRandom();
    EXPECT_EQ(v, 1043618065); // the generator's published check value
}

TEST(Chorus, DetuneLimits)
{
    EnsembleKernel* k = ensemble_init(kRate);
    struct Case { double cents, ratio; };
    for (Case c : {Case{1500, 2.0}, Case{-1500, 0.5}, Case{1200, 2.0}, Case{0, 1.0}, Case{-200, 0.8908987}})
    {
        ensemble_set_detune(k, 2, c.cents);
        EXPECT_NEAR(k->voices[2].ratio, c.ratio, 1e-6) << c.cents;
    }
    ensemble_destroy(k);
}

TEST(Chorus, DetectorFindsThePeriodAndRejectsNoise)
{
    const int n = W / 2;
    std::vector<double> r(static_cast<std::size_t>(n));
    // 441 Hz at the decimated rate of 22050 Hz: 50 samples.
    std::vector<float> x = sine(441.0, kRate / 2.0, static_cast<std::size_t>(2 * n), 0.5);
    double value = 0.0;
    const double lag = detectPitchPeriod(x.data(), n, 0.1, 0.3, r.data(), &value);
    EXPECT_NEAR(lag * 2.0, 100.0, 0.5);
    EXPECT_LT(value, 0.3);
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (float& s : x)
        s = dist(gen);
    detectPitchPeriod(x.data(), n, 0.1, 0.3, r.data(), &value);
    EXPECT_GT(value, 0.3);
    std::vector<float> silence(static_cast<std::size_t>(2 * n), 0.0f);
    const double none = detectPitchPeriod(silence.data(), n, 0.1, 0.3, r.data(), &value);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(none, n);
}

TEST(Chorus, OneInstanceIsAnIdentity)
{
    Chorus c;
    float in[64], out[64];
    float* ip = in;
    float* op = out;
    for (int i = 0; i < 64; ++i)
        in[i] = static_cast<float>(i) * 0.01f;
    c.process(&ip, &op, 64); // not prepared
    EXPECT_EQ(std::vector<float>(out, out + 64), std::vector<float>(in, in + 64));
    c.prepare(64, kRate);
    EXPECT_TRUE(c.m_activated);
    EXPECT_EQ(c.m_nb_instances, 1);
    std::vector<float> x = sine(441.0, kRate, 64 * 100);
    EXPECT_EQ(runChorus(c, x, 1)[0], x);
}

TEST(Chorus, SilenceStaysSilentAndToneArrivesAfterTheLatency)
{
    Chorus c;
    c.prepare(64, kRate);
    c.m_nb_instances = 2;
    std::vector<float> x(64 * 200, 0.0f);
    const std::size_t onset = 64 * 40;
    std::vector<float> tone = sine(441.0, kRate, x.size() - onset);
    std::copy(tone.begin(), tone.end(), x.begin() + static_cast<long>(onset));
    auto out = runChorus(c, x, 2);
    for (const auto& ch : out)
    {
        std::size_t first = 0;
        while (first < ch.size() && ch[first] == 0.0f)
            ++first;
        std::printf("first non-zero output %zu samples after the onset (4 W = %d)\n", first - onset, 4 * W);
        EXPECT_EQ(peak(ch.data(), onset + 4 * W - 300), 0.0);
        EXPECT_GT(rms(ch.data() + onset + 4 * W + 1500, 1024), 0.1);
        EXPECT_TRUE(allFiniteNormal(ch.data(), ch.size()));
    }
}

// With spread 0 every instance reproduces the input: same level, same pitch.
TEST(Chorus, ZeroSpreadReproducesTheInput)
{
    Chorus c;
    c.prepare(64, kRate);
    c.setParameter(81, 0.0f);
    EnsembleKernel* k = c.kernel();
    EXPECT_EQ(k->timingRange, 0.0);
    EXPECT_DOUBLE_EQ(k->timingSlopeMin, 0.05);
    EXPECT_DOUBLE_EQ(k->timingSlopeMax, 0.1);
    EXPECT_EQ(k->pitchDepth, 0.0);
    for (const auto& v : k->voices)
        EXPECT_EQ(v.ratio, 1.0);
    c.m_nb_instances = 2;
    std::vector<float> x = sine(441.0, kRate, 64 * 400, 0.5);
    auto out = runChorus(c, x, 2);
    for (const auto& ch : out)
    {
        const std::size_t from = 64 * 200;
        EXPECT_NEAR(dB(rms(ch.data() + from, 8192) / rms(x.data() + from, 8192)), 0.0, 1.0);
        const double period = periodByAutocorrelation(ch.data() + from, 8192, 80, 120);
        EXPECT_NEAR(cents(100.0 / period), 0.0, 5.0);
    }
}

// Two and four instances at the usual spread keep the pitch of a sine within
// 25 cents in every window, at a low and a middle pitch.
TEST(Chorus, InstancesKeepThePitchWithin25Cents)
{
    setParkMillerSeed(12345);
    for (double f : {110.0, 441.0})
    {
        for (int instances : {2, 4})
        {
            Chorus c;
            c.prepare(64, kRate);
            c.setParameter(82, 0.5f);
            c.m_nb_instances = instances;
            std::vector<float> x = sine(f, kRate, 64 * 2400, 0.5);
            auto out = runChorus(c, x, instances);
            const double p = kRate / f;
            for (const auto& ch : out)
            {
                for (std::size_t from = 64 * 200; from + 8192 < ch.size(); from += 22050)
                {
                    const double period = periodByAutocorrelation(ch.data() + from, 8192,
                                                                  static_cast<int>(p * 0.9), static_cast<int>(p * 1.1));
                    ASSERT_LT(std::fabs(cents(p / period)), 25.0) << f << " Hz, " << instances << " instances";
                }
                EXPECT_GT(rms(ch.data() + 64 * 200, 44100), 0.1);
            }
        }
    }
}

TEST(Chorus, NoiseIsCutEvery128Samples)
{
    Chorus c;
    c.prepare(64, kRate);
    c.m_nb_instances = 2;
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> x(64 * 200);
    for (float& s : x)
        s = dist(gen);
    auto out = runChorus(c, x, 2);
    EnsembleKernel* k = c.kernel();
    ASSERT_NE(k->newest, nullptr);
    EXPECT_EQ(k->newest->nextPeriod, 128.0);
    EXPECT_TRUE(allFiniteNormal(out[1].data(), out[1].size()));
    EXPECT_GT(rms(out[1].data() + 64 * 100, 4096), 0.05);
}

TEST(Chorus, SpreadSetsWalkBounds)
{
    Chorus c;
    c.prepare(64, kRate);
    EnsembleKernel* k = c.kernel();
    EXPECT_EQ(k->timingRange, 120.0);
    EXPECT_NEAR(k->voices[1].ratio, std::pow(2.0, -200.0 / 1200.0), 1e-9);
    c.m_changed = false;
    c.setParameter(84, 1.0f);
    EXPECT_TRUE(c.m_changed);
    EXPECT_EQ(k->timingRange, 400.0);
    EXPECT_NEAR(k->timingSlopeMin, 0.25, 1e-12);
    EXPECT_NEAR(k->timingSlopeMax, 0.5, 1e-12);
    EXPECT_EQ(k->pitchDepth, 40.0);
    EXPECT_NEAR(k->pitchLegMin, 0.5 * kRate, 1e-6);
    EXPECT_NEAR(k->pitchLegMax, 1.5 * kRate, 1e-6);
    for (const auto& v : k->voices)
        EXPECT_LE(std::fabs(cents(v.ratio)), 400.0 + 1e-9);
    c.setParameter(85, 0.3f); // not the chorus's id
    EXPECT_EQ(k->pitchDepth, 40.0);
}

TEST(Chorus, ChunkRoundTripAndInstanceClamp)
{
    Chorus a;
    a.m_nb_instances = 3;
    std::vector<char> bytes = a.toBytes();
    Chorus b;
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(b.m_nb_instances, 3);
    EXPECT_EQ(b.toBytes(), bytes);
    b.readChunk(bytes.data(), 0);
    EXPECT_EQ(b.m_nb_instances, 1);
    // Nine instances from a damaged chunk address only the four that exist.
    b.prepare(64, kRate);
    b.m_nb_instances = 9;
    auto out = runChorus(b, sine(200.0, kRate, 64 * 80), 4);
    EXPECT_TRUE(allFiniteNormal(out[3].data(), out[3].size()));
}

// Re-preparing while the audio side runs never frees a kernel it is using.
TEST(Chorus, PrepareWhileProcessing)
{
    Chorus c;
    c.prepare(64, kRate);
    c.m_nb_instances = 2;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> in = sine(300.0, kRate, 64);
        float o0[64], o1[64];
        float* ip = in.data();
        float* ops[2] = {o0, o1};
        while (!stop.load())
        {
            c.m_nb_instances = 2;
            c.process(&ip, ops, 64);
        }
    });
    for (int i = 0; i < 6; ++i)
    {
        c.prepare(64, i % 2 ? 48000.0f : kRate);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    audio.join();
    c.collectRetired();
    EXPECT_EQ(c.kernel()->rate, kRate * 0 + 48000.0);
}

// A high tone cycles through the whole grain pool more than twice; recycled
// grains keep the output clean and in tune.
TEST(Chorus, GrainPoolRecycling)
{
    setParkMillerSeed(77);
    Chorus c;
    c.prepare(64, kRate);
    c.setParameter(81, 0.5f);
    c.m_nb_instances = 3;
    const double f = 1500.0;
    std::vector<float> x = sine(f, kRate, 64 * 2500, 0.5);
    auto out = runChorus(c, x, 3);
    EnsembleKernel* k = c.kernel();
    EXPECT_GT(k->T / (kRate / f), 2.0 * k->grainCount);
    for (const auto& ch : out)
    {
        EXPECT_TRUE(allFiniteNormal(ch.data(), ch.size()));
        const std::size_t from = ch.size() - 8192;
        const double period = periodByAutocorrelation(ch.data() + from, 8192, 26, 33);
        EXPECT_LT(std::fabs(cents((kRate / f) / period)), 25.0);
        EXPECT_GT(rms(ch.data() + from, 8192), 0.1);
    }
}

// A held note keeps only the grains its voices can still reach: after two
// seconds of a 233 Hz tone (about 470 grains cut) with the widest spread, a
// few dozen grains of the pool have ever been used, so the ones in use stay
// in the caches (they used to walk through the whole pool, 10 MB, writing
// each new grain to memory not touched for seconds).
TEST(Chorus, AHeldNoteCyclesThroughFewGrains)
{
    setParkMillerSeed(78);
    Chorus c;
    c.prepare(64, kRate);
    c.setParameter(81, 1.0f);
    c.m_nb_instances = 4;
    std::vector<float> x = sine(233.08, kRate, static_cast<std::size_t>(2.0 * kRate), 0.5);
    auto out = runChorus(c, x, 4);
    EnsembleKernel* k = c.kernel();
    int32_t neverUsed = 0;
    for (const EnsembleGrain* g = k->freeHead; g != nullptr; g = g->freeNext)
        ++neverUsed;
    const int32_t used = k->grainCount - neverUsed;
    EXPECT_GT(k->T / (kRate / 233.08), 400.0);
    EXPECT_LT(used, 40) << "of " << k->grainCount;
    for (const auto& ch : out)
        EXPECT_GT(rms(ch.data() + ch.size() / 2, ch.size() / 2), 0.1);
}

// Other rates size the kernel from the rate; unusable rates leave the chorus as it was.
TEST(Chorus, SampleRates)
{
    // The pitch analysis averages the input in groups of 2^shift samples so that
    // it runs at 22-26 kHz at high rates, where its window keeps the same
    // number of analysed samples.
    struct Case { float rate; int W; int shift; };
    for (Case r : {Case{8000.0f, 120, 1}, Case{48000.0f, 690, 1}, Case{96000.0f, 1380, 2},
                   Case{192000.0f, 2760, 3}})
    {
        Chorus c;
        c.prepare(64, r.rate);
        ASSERT_NE(c.kernel(), nullptr) << r.rate;
        EXPECT_EQ(c.kernel()->W, r.W) << r.rate;
        EXPECT_EQ(c.kernel()->decimationShift, r.shift) << r.rate;
        c.m_nb_instances = 2;
        const double f = 330.0;
        std::vector<float> x = sine(f, r.rate, 64 * 400, 0.5);
        auto out = runChorus(c, x, 2);
        const double p = r.rate / f;
        const std::size_t from = x.size() - 4096;
        const double period = periodByAutocorrelation(out[1].data() + from, 4096, static_cast<int>(p * 0.9),
                                                      static_cast<int>(p * 1.1));
        EXPECT_LT(std::fabs(cents(p / period)), 25.0) << r.rate;
    }
    for (float bad : {0.0f, -44100.0f, 1e9f, std::nanf("")})
    {
        Chorus c;
        c.prepare(64, bad);
        EXPECT_FALSE(c.m_activated);
        EXPECT_EQ(c.kernel(), nullptr);
        std::vector<float> x = sine(300.0, 44100.0, 64 * 4);
        c.m_nb_instances = 2;
        EXPECT_EQ(runChorus(c, x, 2)[0], x);
    }
}
