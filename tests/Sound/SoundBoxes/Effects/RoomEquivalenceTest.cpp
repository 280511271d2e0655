// The room's block-wise render against its plain form, one sample at a time
// through every stage, kept here as the reference. Both run on copies of one
// processor state; the block-wise form only reorders independent work, so the
// two must agree bit for bit.

#include "Sound/SoundBoxes/Effects/Spacializor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace OMVELA;

namespace
{
constexpr int32_t kMask = RoomLine::kLength - 1;
constexpr int32_t kShortMask = RoomProcessor::kShort - 1;
constexpr float kLeftDelays[6] = {350, 690, 800, 1200, 2200, 3700};
constexpr float kRightDelays[6] = {310, 590, 810, 1190, 2210, 3590};

int32_t lineDelay(float d)
{
    return std::clamp<int32_t>(static_cast<int32_t>(d), 0, kMask);
}

float wrapShort(float p)
{
    if (!std::isfinite(p))
        return 0.0f;
    const float w = p - 128.0f * std::floor(p / 128.0f);
    return (w >= 0.0f && w < 128.0f) ? w : 0.0f;
}

float onePole(OnePoleFilter& f, float x)
{
    const float y = f.oneMinusC * x + f.c * f.state;
    f.state = (y + 1e-15f) - 1e-15f;
    return y;
}

// A line read before the write of each sample.
float readThenWrite(RoomLine& l, int32_t delay, float x)
{
    const float y = l.samples[(l.writeIndex - delay) & kMask];
    l.samples[l.writeIndex] = x;
    l.writeIndex = (l.writeIndex + 1) & kMask;
    return y;
}

// One damped allpass section of the late chains.
float section(RoomLine& l, int32_t delay, float u)
{
    const float v = l.oneMinusC * l.samples[(l.writeIndex - delay) & kMask] + l.c * l.state;
    l.state = (v + 1e-15f) - 1e-15f;
    const float w = u + 0.4f * v;
    l.samples[l.writeIndex] = w;
    l.writeIndex = (l.writeIndex + 1) & kMask;
    l.lastOutput = v - 0.4f * w;
    return l.lastOutput;
}

bool referenceRender(RoomProcessor* r, int32_t count)
{
    if (r->outputs[0] == nullptr || r->outputs[1] == nullptr)
        return false;
    count = std::clamp<int32_t>(count, 0, RoomProcessor::kBlock);
    const float ratio = r->fs / 44100.0f;
    float directL[64] = {}, directR[64] = {}, MA[64] = {}, MB[64] = {}, MC[64] = {}, MD[64] = {};

    for (int i = 0; i < RoomProcessor::kInstances; ++i)
    {
        const float* x = r->inputs[i];
        if (x == nullptr)
            continue;
        RoomProcessor::Instance& in = r->inst[i];
        in.smoothedPan += (in.pan - in.smoothedPan) * 0.05f;
        in.smoothedDepth += (0.56f * in.depth - in.smoothedDepth) * 0.05f;
        r->smoothedSize += (r->size - r->smoothedSize) * 0.01f;
        const float a = std::max(0.0f, (1.0f - in.smoothedPan) * 0.5f);
        const float b = std::max(0.0f, 1.0f - a);
        const float K = r->fs * 0.001360544f - 60.0f * in.smoothedDepth;
        const float p1 = wrapShort(static_cast<float>(in.w) - K * b);
        const float p2 = wrapShort(static_cast<float>(in.w) - K * a);
        if (in.smoothedDepth != in.previousDepth)
        {
            in.gA = std::pow(10.0f, in.smoothedDepth - 1.0f);
            in.gB = std::pow(10.0f, -in.smoothedDepth);
        }
        in.previousDepth = in.smoothedDepth;
        auto interpolate = [&](float pos) {
            const int32_t whole = static_cast<int32_t>(pos);
            const float frac = pos - static_cast<float>(whole);
            const int32_t i0 = whole & kShortMask;
            const int32_t i1 = (i0 + 1) & kShortMask;
            return in.recent[i0] + frac * (in.recent[i1] - in.recent[i0]);
        };
        for (int32_t n = 0; n < count; ++n)
        {
            in.recent[in.w] = x[n];
            in.w = (in.w + 1) & kShortMask;
            const float eL = interpolate(p1 + static_cast<float>(n)) * (1.0f - 0.1f * in.pan);
            const float eR = interpolate(p2 + static_cast<float>(n)) * (1.0f + 0.1f * in.pan);
            MC[n] += in.gA * eL;
            MD[n] += in.gA * eR;
            directL[n] += in.gB * eL;
            directR[n] += in.gB * eR;
        }
    }

    const float E1 = (2000.0f * r->smoothedSize + 100.0f) * ratio;
    for (int i = 0; i < RoomProcessor::kInstances; ++i)
    {
        const float* x = r->inputs[i];
        if (x == nullptr)
            continue;
        RoomProcessor::Instance& in = r->inst[i];
        const float p = (in.smoothedPan + 1.0f) * 0.5f;
        const float q = 1.0f - p;
        const int32_t d0 = lineDelay((in.smoothedDepth + 1.0f) * E1);
        const int32_t d1 = lineDelay((p + 1.0f) * E1);
        const int32_t d2 = lineDelay(p * E1);
        for (int32_t n = 0; n < count; ++n)
        {
            // Three taps on one line: each reads before the sample is written.
            const float y0 = in.tap.samples[(in.tap.writeIndex - d0) & kMask];
            const float y1 = in.tap.samples[(in.tap.writeIndex - d1) & kMask];
            const float y2 = readThenWrite(in.tap, d2, x[n]);
            const float ma = 0.1f * onePole(r->A2000, (MA[n] + y0) + (q + p) * y1);
            const float mb = 0.1f * onePole(r->B2000, (MB[n] + y0) + (q + p) * y2);
            MA[n] = ma;
            MB[n] = mb;
            MC[n] += p * ma;
            MD[n] += q * mb;
        }
    }

    const float E2 = (0.5f * r->smoothedSize + 0.2f) * ratio;
    for (OnePoleFilter* f : {&r->A8000, &r->B8000})
        one_pole_set(f, 8000.0f);
    for (int32_t n = 0; n < count; ++n)
    {
        float uL = MC[n], uR = MD[n];
        for (int k = 0; k < 6; ++k)
        {
            uL = section(r->left[k], lineDelay(E2 * kLeftDelays[k]), uL);
            uR = section(r->right[k], lineDelay(E2 * kRightDelays[k]), uR);
        }
        MC[n] = onePole(r->A8000, uL - onePole(r->A60, uL));
        MD[n] = onePole(r->B8000, uR - onePole(r->B60, uR));
    }

    bool ringing = false;
    for (int32_t n = 0; n < count; ++n)
    {
        const float outL = 0.2f * MA[n] + directL[n] + MC[n];
        const float outR = 0.2f * MB[n] + directR[n] + MD[n];
        r->outputs[0][n] = outL;
        r->outputs[1][n] = outR;
        if (outL >= 1e-7f || outL <= -1e-5f || outR >= 1e-7f || outR <= -1e-5f)
            ringing = true;
    }
    return ringing;
}

struct Case
{
    const char* name;
    float rate;
    float size;
    float colour;
    int instances;
    float pan; // of the first instance; the others spread from it
    float depth;
    std::vector<int32_t> blocks; // block lengths, repeated
    float level = 0.3f;          // of the noise
};

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

// Rates from 8 kHz (late delays of 11 samples: the block goes in short pieces)
// to 192 kHz (delays clamped to the line, the ears' delay wrapping the short
// ring); rooms so small that late and tap delays fall inside a block; hard pans
// (one ear without delay); blocks of every length the render takes, including
// none. Noise with gaps of silence, so the tails ring down into denormal
// range, and noise so faint that the filters' states are flushed throughout.
// Both builds of the render, with 256-bit vectors and the baseline's.
TEST(RoomEquivalence, BlockWiseRenderMatchesThePlainFormBitForBit)
{
    const std::vector<Case> cases = {
        {"kit room 44.1k", 44100.0f, 0.5f, 0.5f, 2, -0.891f, 0.855f, {64}},
        {"kit room 96k", 96000.0f, 0.5f, 0.5f, 2, -0.891f, 0.855f, {64}},
        {"smallest room", 44100.0f, 0.0f, 1.0f, 4, 0.0f, 0.5f, {64}},
        {"8 kHz", 8000.0f, 0.3f, 0.0f, 3, 0.5f, 0.2f, {64, 7}},
        {"192 kHz, all instances", 192000.0f, 1.0f, 0.7f, 16, 0.99f, 0.0f, {64}},
        {"hard pans", 48000.0f, 0.1f, 0.2f, 2, 1.0f, 1.0f, {64, 1, 33}},
        {"odd blocks", 44100.0f, 0.7f, 0.4f, 1, -1.0f, 0.6f, {1, 13, 0, 63, 64, 2}},
        // Levels where the filters' denormal flush starts to change their states.
        {"faint", 44100.0f, 0.5f, 0.5f, 2, -0.891f, 0.855f, {64}, 3e-8f},
        {"fainter", 96000.0f, 0.2f, 0.9f, 2, 0.3f, 0.3f, {64, 5}, 1e-12f},
    };
  for (const bool wide : {true, false})
  {
    if (setRoomWideVectors(wide) != wide)
        continue; // no 256-bit vectors here
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (const Case& c : cases)
    {
        auto fast = std::make_unique<RoomProcessor>();
        room_processor_init(fast.get());
        fast->fs = c.rate;
        for (OnePoleFilter* f : {&fast->A2000, &fast->B2000, &fast->A60, &fast->B60, &fast->A8000, &fast->B8000})
            f->rate = std::trunc(c.rate);
        fast->size = c.size;
        room_processor_set_colour(fast.get(), c.colour);
        for (int i = 0; i < c.instances; ++i)
        {
            fast->inst[i].pan = std::clamp(c.pan - 0.4f * static_cast<float>(i), -1.0f, 1.0f);
            fast->inst[i].depth = std::fmod(c.depth + 0.3f * static_cast<float>(i), 1.0f);
        }
        auto plain = std::make_unique<RoomProcessor>(*fast);

        std::vector<std::vector<float>> inputs(static_cast<std::size_t>(c.instances), std::vector<float>(64));
        float fastOut[2][64], plainOut[2][64];
        int64_t samples = 0, mismatches = 0;
        std::string first;
        const int64_t total = static_cast<int64_t>(c.rate) / 2; // half a second, then silence
        for (int b = 0; samples < 2 * total; ++b)
        {
            const int32_t n = c.blocks[static_cast<std::size_t>(b) % c.blocks.size()];
            for (int i = 0; i < c.instances; ++i)
                for (int32_t k = 0; k < n; ++k)
                {
                    const bool sounding = samples + k < total && ((samples + k) / 3000) % 4 != 3;
                    inputs[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = sounding ? c.level * noise(rng) : 0.0f;
                }
            for (RoomProcessor* r : {fast.get(), plain.get()})
            {
                for (int i = 0; i < RoomProcessor::kInstances; ++i)
                    r->inputs[i] = i < c.instances ? inputs[static_cast<std::size_t>(i)].data() : nullptr;
            }
            fast->outputs[0] = fastOut[0];
            fast->outputs[1] = fastOut[1];
            plain->outputs[0] = plainOut[0];
            plain->outputs[1] = plainOut[1];
            const bool fastRings = room_processor_render(fast.get(), n);
            const bool plainRings = referenceRender(plain.get(), n);
            if (fastRings != plainRings)
            {
                ++mismatches;
                if (first.empty())
                    first = "ringing differs at block " + std::to_string(b);
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int32_t k = 0; k < n; ++k)
                    if (!sameBits(fastOut[ch][k], plainOut[ch][k]))
                    {
                        ++mismatches;
                        if (first.empty())
                            first = "sample " + std::to_string(samples + k) + " channel " + std::to_string(ch) + ": " +
                                    std::to_string(fastOut[ch][k]) + " vs " + std::to_string(plainOut[ch][k]);
                    }
            samples += std::max(n, 1);
        }
        EXPECT_EQ(mismatches, 0) << c.name << (wide ? " (256-bit vectors)" : " (baseline vectors)") << ", first: "
                                 << first;
        // The case exercised the room: the plain form's state moved.
        EXPECT_NE(plain->left[0].writeIndex, 0) << c.name;
    }
  }
    setRoomWideVectors(true);
}
