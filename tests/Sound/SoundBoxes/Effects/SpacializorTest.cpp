/*
 * Tests the room mostly by sending in an impulse and finding where and how loudly it comes out,
 * which checks delays, gains and taps against formulas. Parameters set target values in the
 * wrapper and are passed on to the processor it owns; rendering then moves smoothed copies towards
 * the targets a little with each block, so some tests run long stretches of silence before the
 * impulse. The rest covers the ringing flag, the reset on switching on, and chunks, both intact
 * and damaged.
 */
#include "Sound/SoundBoxes/Effects/Spacializor.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
// Renders one mono instance through the room; returns left and right.
struct Render
{
    std::vector<float> left, right;
};

// Keeps the state in s, so a second call carries on from the first. Only full blocks of 64 are
// rendered; a remainder would stay zero in the result. There is one input pointer, so callers set
// m_nb_instances to 1 first.
Render renderMono(spacializor& s, const std::vector<float>& x)
{
    Render r{std::vector<float>(x.size()), std::vector<float>(x.size())};
    for (std::size_t i = 0; i + 64 <= x.size(); i += 64)
    {
        float* in[1] = {const_cast<float*>(x.data()) + i};
        float* out[2] = {r.left.data() + i, r.right.data() + i};
        s.process(in, out, 64);
    }
    return r;
}

// Searches a up to but not including b; on a tie the earliest index wins.
std::size_t argmaxAbs(const std::vector<float>& v, std::size_t a, std::size_t b)
{
    std::size_t best = a;
    for (std::size_t i = a; i < b; ++i)
        if (std::fabs(v[i]) > std::fabs(v[best]))
            best = i;
    return best;
}
} // namespace

TEST(Spacializor, NoOutputPointersRendersNothing)
{
    RoomProcessor* r = new RoomProcessor;
    room_processor_init(r);
    float x[64] = {1.0f};
    // With an input in place the instance would be processed if the outputs were not checked
    // first. The unchanged pan and write position show that rendering stops before it touches any
    // state.
    r->inputs[0] = x;
    const float before = r->inst[0].smoothedPan;
    EXPECT_FALSE(room_processor_render(r, 64));
    EXPECT_EQ(r->inst[0].smoothedPan, before);
    EXPECT_EQ(r->inst[0].w, 0);
    delete r;
}

TEST(Spacializor, LineCoefficients)
{
    RoomLine* l = new RoomLine;
    room_line_init(l);
    EXPECT_NEAR(l->c, std::pow(200.0, -3200.0 / 44100.0), 1e-6);
    // Pins the number itself: 200 to the power -0.0726 is 0.681.
    EXPECT_NEAR(l->c, 0.681, 1e-3);
    delete l;
}

// Pan 0: both copies arrive 15.33 samples late in the first block (sd 0.5 -> 0.489, K = 30.66).
TEST(Spacializor, CentrePanDelaysBothSidesEqually)
{
    spacializor s;
    s.m_nb_instances = 1;
    s.setParameter(41, 0.0f); // pan 0
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    Render r = renderMono(s, x);
    EXPECT_NEAR(s.room->inst[0].smoothedDepth, 0.489f, 1e-6);
    for (const auto* ch : {&r.left, &r.right})
    {
        EXPECT_EQ(argmaxAbs(*ch, 0, 64), 15u);
        // A delay of 15.33 is made by interpolation, which splits the impulse 0.67 to sample 15
        // and 0.33 to sample 16.
        EXPECT_NEAR((*ch)[16] / (*ch)[15], 0.33 / 0.67, 0.02);
        const double gB = std::pow(10.0, -0.489);
        // The two parts add up to the direct gain, 10^-0.489 = 0.324. The sum is not exact because
        // the late chains also let a little through at once.
        EXPECT_NEAR((*ch)[15] + (*ch)[16], gB, 0.01);
    }
}

// Pan 0.99: the right copy comes almost at once and 1.099 / 0.901 times louder
// than the left one, which is delayed by nearly K.
TEST(Spacializor, HardPanPlacesTheInstanceRight)
{
    spacializor s;
    s.m_nb_instances = 1;
    s.setParameter(41, 1.0f);
    // The 398 silent blocks let the smoothing settle: pan and depth close 5 % of the gap per
    // block, and 0.95^398 is about 1e-9.
    std::vector<float> x(64 * 400, 0.0f);
    const std::size_t at = 64 * 398;
    x[at] = 1.0f;
    Render r = renderMono(s, x);
    const float sd = s.room->inst[0].smoothedDepth;
    // Depth settles at 0.56 * 0.5 = 0.28, so K is about 43.2 samples. The left side gets 0.995 of
    // it, the right side 0.005.
    const double K = 60.0 - 60.0 * sd;
    const std::size_t right = argmaxAbs(r.right, at, at + 64);
    const std::size_t left = argmaxAbs(r.left, at, at + 64);
    EXPECT_LE(right - at, 1u);
    EXPECT_NEAR(static_cast<double>(left - at), K, 1.5);
    // Interpolation spreads each copy over neighbouring samples, so the gains are compared by sums
    // around the peak and not by the peak values.
    const double sumR = r.right[right] + r.right[right + 1] + (right > at ? r.right[right - 1] : 0.0f);
    const double sumL = r.left[left - 1] + r.left[left] + r.left[left + 1];
    EXPECT_NEAR(sumR / sumL, 1.099 / 0.901, 0.03);
}

// The right channel carries the tap p' E1 samples late (p' = 0.5 at pan 0), and a
// smaller room brings it closer.
TEST(Spacializor, TapsFollowTheRoomSize)
{
    for (float size : {0.5f, 0.0f})
    {
        spacializor s;
        s.m_nb_instances = 1;
        s.setParameter(41, 0.0f);
        s.setParameter(38, size);
        // The room size moves only 1 % per block, so it needs a longer run-in than pan: 0.99^960
        // is about 6e-5.
        std::vector<float> x(64 * 1000, 0.0f);
        const std::size_t at = 64 * 960;
        x[at] = 1.0f;
        Render r = renderMono(s, x);
        const double E1 = 2000.0 * s.room->smoothedSize + 100.0;
        // The tap is 550 samples late at size 0.5, where E1 is 1100, and 50 late at size 0, where
        // E1 is 100.
        const std::size_t expected = at + static_cast<std::size_t>(0.5 * E1);
        // The window leaves out the louder direct copy, which arrives about 22 samples after the
        // impulse; at size 0 the search starts at 30.
        const std::size_t found = argmaxAbs(r.right, expected - 20, expected + 20);
        EXPECT_NEAR(static_cast<double>(found), static_cast<double>(expected), 1.0) << size;
        EXPECT_GT(std::fabs(r.right[found]), 0.005) << size;
    }
}

TEST(Spacializor, RingsOnAfterInputStopsThenFallsSilent)
{
    spacializor s;
    s.m_nb_instances = 1;
    s.setParameter(40, 1.0f);
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> x(64 * 3000, 0.0f);
    for (std::size_t i = 0; i < 64 * 100; ++i)
        x[i] = dist(gen);
    // Rendered by hand because the ringing flag has to be read after each block.
    Render r{std::vector<float>(x.size()), std::vector<float>(x.size())};
    int lastRinging = -1;
    for (std::size_t b = 0; b < x.size() / 64; ++b)
    {
        float* in[1] = {x.data() + b * 64};
        float* out[2] = {r.left.data() + b * 64, r.right.data() + b * 64};
        s.process(in, out, 64);
        // Works the flag out again from the output. The limits are not symmetric: 2e-7 counts as
        // ringing, while -2e-7 does not until it reaches -1e-5.
        bool expected = false;
        for (int n = 0; n < 64; ++n)
            for (float v : {out[0][n], out[1][n]})
                expected = expected || v >= 1e-7f || v <= -1e-5f;
        ASSERT_EQ(s.ringing, expected) << b;
        if (s.ringing)
            lastRinging = static_cast<int>(b);
    }
    // The noise ends with block 99, so the tail must last more than ten blocks beyond it, yet be
    // over before the last block.
    EXPECT_GT(lastRinging, 110); // rings past the end of the input
    EXPECT_LT(lastRinging, 2999);
    for (const auto* ch : {&r.left, &r.right})
        for (float v : *ch)
            ASSERT_TRUE(std::isfinite(v));
}

TEST(Spacializor, Parameters)
{
    spacializor s;
    s.setParameter(49, 0.5f);
    EXPECT_FLOAT_EQ(s.mPan[1], 0.495f);
    EXPECT_FLOAT_EQ(s.room->inst[1].pan, 0.495f);
    // Four ids lead to the pan of the first instance. Each gets a different value, so one that did
    // nothing would leave the previous pan and fail.
    for (int id : {41, 42, 43, 44})
    {
        s.setParameter(id, 0.2f * static_cast<float>(id - 40));
        EXPECT_FLOAT_EQ(s.mPan[0], 0.99f * 0.2f * static_cast<float>(id - 40));
        EXPECT_FLOAT_EQ(s.getParameter(id), s.mPan[0]);
    }
    s.setParameter(53, 0.25f);
    // Depth is stored inverted and scaled: 0.25 gives 0.99 * 0.75 = 0.7425, and the room gets 0.95
    // of that. Reading the parameter returns 1 - 0.7425 = 0.2575, not the 0.25 that was set.
    EXPECT_FLOAT_EQ(s.mDepth[1], 0.99f * 0.75f);
    EXPECT_FLOAT_EQ(s.room->inst[1].depth, 0.95f * 0.99f * 0.75f);
    EXPECT_FLOAT_EQ(s.getParameter(53), 1.0f - 0.99f * 0.75f);
    s.setParameter(108, 3.7f);
    // The fraction is dropped, so 3.7 becomes 3.
    EXPECT_EQ(s.m_nb_instances, 3);
    EXPECT_EQ(s.getParameter(106), 3.0f);
    // Cleared by hand to show that a pan change does not raise the flag while a colour change
    // does.
    s.m_changed = false;
    s.setParameter(41, 0.1f);
    EXPECT_FALSE(s.m_changed);
    s.setParameter(39, 1.0f);
    EXPECT_TRUE(s.m_changed);
    EXPECT_NEAR(s.room->left[5].frequency, 255.0f, 1e-4);
    EXPECT_NEAR(s.room->right[0].frequency, 232.0f, 1e-4);
}

TEST(Spacializor, SwitchingOnResetsTheRoomOffKeepsIt)
{
    spacializor s;
    s.m_nb_instances = 1;
    // Sets a colour before the reset so that its loss can be seen in the line's frequency
    // afterwards.
    s.setParameter(39, 1.0f);
    renderMono(s, sine(300.0, 44100.0, 64 * 20));
    EXPECT_NE(s.room->left[0].writeIndex, 0);
    s.setParameter(40, 0.0f);
    EXPECT_NE(s.room->left[0].writeIndex, 0);
    s.setParameter(40, 1.0f);
    EXPECT_EQ(s.room->left[0].writeIndex, 0);
    EXPECT_EQ(s.room->left[0].frequency, 200.0f); // colour lost until set again
    renderMono(s, sine(300.0, 44100.0, 64 * 20));
    // The room is already on here; setting it on again clears the lines all the same.
    s.setParameter(40, 1.0f);
    EXPECT_EQ(s.room->left[0].writeIndex, 0);
    EXPECT_EQ(peak(s.room->left[3].samples, RoomLine::kLength), 0.0);
}

TEST(Spacializor, ChunkRoundTripAndChecks)
{
    spacializor a;
    a.setParameter(40, 1.0f);
    a.setParameter(38, 0.3f);
    a.setParameter(39, 0.8f);
    a.setParameter(57, 0.9f);
    a.setParameter(61, 0.1f);
    a.m_nb_instances = 3;
    std::vector<char> bytes = a.toBytes();
    spacializor b;
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(b.m_is_active);
    EXPECT_EQ(b.m_nb_instances, 3);
    EXPECT_FLOAT_EQ(b.mSize, 0.3f);
    EXPECT_FLOAT_EQ(b.room->size, 0.5f); // the room itself is unchanged
    EXPECT_FLOAT_EQ(b.room->colour, 0.5f);
    EXPECT_FLOAT_EQ(b.room->inst[2].pan, 0.99f * 0.9f);
    // Id 61 was set to 0.1, stored as 0.99 * 0.9; unlike size and colour, pan and depth do reach
    // the processor on reading.
    EXPECT_FLOAT_EQ(b.room->inst[2].depth, 0.95f * 0.99f * 0.9f);
    EXPECT_EQ(b.toBytes(), bytes);

    spacializor c;
    // Length zero puts the defaults in place and is not treated as damage.
    c.readChunk(bytes.data(), 0);
    EXPECT_EQ(c.m_nb_instances, 1);
    EXPECT_FALSE(c.m_is_active);
    EXPECT_FLOAT_EQ(c.mPan[0], 0.5f);
}

namespace
{
// Writes a room chunk with a chosen instance count and pan list length.
struct OddRoom : spacializor
{
    // Sixteen is the only list length that is accepted, whatever the instance count. The other
    // fields are left out of this chunk, and it still loads when these two are good.
    int32_t instances = 1;
    int pans = 16;
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeInt("m_nb_instances", instances);
        beginList("mPan");
        for (int i = 0; i < pans; ++i)
            writeFloatElement(0.25f);
        endList();
        return scope.finish();
    }
};
} // namespace

TEST(Spacializor, DamagedChunksAreRejectedWithoutChanges)
{
    struct Case { int32_t instances; int pans; bool ok; };
    // Counts from 0 to 16 load, both ends included; 17 and -1 do not, nor does a list one pan too
    // short or too long.
    for (Case c : {Case{17, 16, false}, Case{-1, 16, false}, Case{2, 15, false}, Case{2, 17, false},
                   Case{16, 16, true}, Case{0, 16, true}})
    {
        OddRoom w;
        w.instances = c.instances;
        w.pans = c.pans;
        std::vector<char> bytes = w.toBytes();
        spacializor s;
        // Four is in none of the cases, and the written pan of 0.25 differs from the initial 0.5,
        // so a partial read would be visible.
        s.m_nb_instances = 4;
        if (c.ok)
        {
            s.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
            EXPECT_EQ(s.m_nb_instances, c.instances);
            EXPECT_EQ(s.mPan[15], 0.25f);
        }
        else
        {
            EXPECT_THROW(s.readChunk(bytes.data(), static_cast<int32_t>(bytes.size())), ChunkException)
                << c.instances << " " << c.pans;
            EXPECT_EQ(s.m_nb_instances, 4);
            EXPECT_EQ(s.mPan[0], 0.5f);
            EXPECT_TRUE(s.isIdle());
        }
    }
}

TEST(Spacializor, ManyInstancesAndHighRatesStayInsideTheLines)
{
    spacializor s;
    // At this rate the delay between the ears can reach about 261 samples, more than the 128 of
    // the short ring, so its positions have to wrap.
    s.setSampleRate(192000.0f);
    s.setParameter(38, 1.0f);
    // Only 16 input pointers are supplied, so the clamp also keeps the reads inside the array.
    s.m_nb_instances = 40; // clamped to 16
    std::vector<std::vector<float>> ins(16, sine(220.0, 192000.0, 64));
    float* in[16];
    for (int i = 0; i < 16; ++i)
        in[i] = ins[static_cast<std::size_t>(i)].data();
    std::vector<float> l(64), r(64);
    float* out[2] = {l.data(), r.data()};
    for (int b = 0; b < 500; ++b)
        s.process(in, out, 64);
    EXPECT_TRUE(std::isfinite(l[10]));
    // A NaN in the left block would fail here too, since comparing with NaN is false.
    EXPECT_GT(rms(l.data(), 64), 0.0);
}
