#include "Sound/SoundBoxes/Effects/Spacializor.h"

#include "Sound/ParameterTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

#include <immintrin.h>

namespace OMVELA
{

namespace
{
constexpr int kMask = RoomLine::kLength - 1;
constexpr float kLeftDelays[6] = {350, 690, 800, 1200, 2200, 3700};
constexpr float kRightDelays[6] = {310, 590, 810, 1190, 2210, 3590};
constexpr float kLeftColour[6] = {150, 155, 160, 165, 170, 175};
constexpr float kRightColour[6] = {152, 157, 162, 167, 172, 177};

// Integer delays are kept inside the line.
int32_t lineDelay(float d)
{
    const int32_t n = static_cast<int32_t>(d);
    return std::clamp<int32_t>(n, 0, kMask);
}

// A left and a right one-pole filter side by side in the two low lanes of a
// vector, each lane computing exactly what one filter does alone.
struct OnePolePair
{
    __m128 c, oneMinusC, state;

    static OnePolePair of(const OnePoleFilter& l, const OnePoleFilter& r)
    {
        return {_mm_setr_ps(l.c, r.c, 0.0f, 0.0f), _mm_setr_ps(l.oneMinusC, r.oneMinusC, 0.0f, 0.0f),
                _mm_setr_ps(l.state, r.state, 0.0f, 0.0f)};
    }
    __m128 step(__m128 x)
    {
        const __m128 tiny = _mm_set1_ps(1e-15f);
        const __m128 y = _mm_add_ps(_mm_mul_ps(oneMinusC, x), _mm_mul_ps(c, state));
        state = _mm_sub_ps(_mm_add_ps(y, tiny), tiny);
        return y;
    }
    // The same step without the denormal flush.
    __m128 stepUnflushed(__m128 x)
    {
        state = _mm_add_ps(_mm_mul_ps(oneMinusC, x), _mm_mul_ps(c, state));
        return state;
    }
    void storeTo(OnePoleFilter& l, OnePoleFilter& r) const
    {
        alignas(16) float st[4];
        _mm_store_ps(st, state);
        l.state = st[0];
        r.state = st[1];
    }
};

// A read position brought into 0..128 by arithmetic, whatever its size.
float wrapShort(float p)
{
    if (!std::isfinite(p))
        return 0.0f;
    const float w = p - 128.0f * std::floor(p / 128.0f);
    return (w >= 0.0f && w < 128.0f) ? w : 0.0f;
}

// Placement values arrive from parameters and saved states: a value that is
// no number keeps the previous one, the rest is held to the unit's range.
float placement(float v, float previous, float low, float high)
{
    return std::isfinite(v) ? std::clamp(v, low, high) : previous;
}

// Where step n of a block reads the recent input's ring at pos (>= 0) taken
// modulo its length, interpolating linearly between ring indices i0 and i0 + 1:
// h holds the ring's kShort samples oldest first followed by the block's
// samples, w is the ring's write index when the block began. At step n the
// ring holds the block's samples up to n and older ones beyond, so a ring
// index reads h at its age back from kShort + n. The whole part of pos wraps
// by the index mask and the fraction is pos minus its whole part: the same
// samples and weights as reducing pos modulo the length first, without a
// division per sample. Positions and fractions come first for the whole
// block, then the samples, then the arithmetic, so that the first and the
// last vectorise. The position moves on by one sample per step, so the reads
// nearly always lie side by side in h: then the samples are h itself, from
// the first read on (*nearRow, *farRow), else they are gathered.
inline void readRecent(const float* __restrict h, int32_t w, float p, int32_t count, int32_t* __restrict near,
                       int32_t* __restrict far, float* __restrict fraction, float* __restrict nearSample,
                       float* __restrict farSample, const float** nearRow, const float** farRow)
{
    constexpr int32_t kShort = RoomProcessor::kShort;
    constexpr int32_t mask = kShort - 1;
    for (int32_t n = 0; n < count; ++n)
    {
        const float pos = p + static_cast<float>(n);
        const int32_t whole = static_cast<int32_t>(pos);
        fraction[n] = pos - static_cast<float>(whole);
        const int32_t age = (w + n - (whole & mask)) & mask;
        near[n] = kShort + n - age;
        far[n] = kShort + n - ((age - 1) & mask);
    }
    int32_t apart = 0;
    for (int32_t n = 0; n < count; ++n)
        apart |= (near[n] - near[0] - n) | (far[n] - far[0] - n);
    if (count > 0 && apart == 0)
    {
        *nearRow = h + near[0];
        *farRow = h + far[0];
        return;
    }
    for (int32_t n = 0; n < count; ++n)
    {
        nearSample[n] = h[near[n]];
        farSample[n] = h[far[n]];
    }
    *nearRow = nearSample;
    *farRow = farSample;
}

// Copies a few floats. Short copies of varying length are frequent here; as
// a plain loop the compiler turns them back into library calls that cost more
// than the copy, so each value passes through a register it cannot see into.
inline void copyFloats(float* __restrict out, const float* __restrict in, int32_t count)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        __m128 v = _mm_loadu_ps(in + i);
        __asm__("" : "+x"(v));
        _mm_storeu_ps(out + i, v);
    }
    for (; i < count; ++i)
    {
        float v = in[i];
        __asm__("" : "+x"(v));
        out[i] = v;
    }
}

// Copies count samples of a ring (length mask + 1) from index start on, wrapping.
inline void copyFromRing(const float* ring, int32_t mask, int32_t start, float* out, int32_t count)
{
    const int32_t first = std::min(count, mask + 1 - start);
    copyFloats(out, ring + start, first);
    copyFloats(out + first, ring, count - first);
}

inline void copyToRing(float* ring, int32_t mask, int32_t start, const float* in, int32_t count)
{
    const int32_t first = std::min(count, mask + 1 - start);
    copyFloats(ring + start, in, first);
    copyFloats(ring, in + first, count - first);
}

// What a line read at the given delay before each write gives through a block
// whose input is x: the input itself once the delay reaches back into the
// block, older samples of the line before that. A delay of 0 reads the sample
// the write is about to replace, one line length old.
// The samples come straight from the line where they lie there in one piece,
// else they are gathered into scratch.
const float* readDelayed(const RoomLine& l, int32_t delay, const float* x, float* scratch, int32_t count)
{
    const int32_t age = delay >= 1 ? delay : RoomLine::kLength;
    const int32_t fromLine = std::min(count, age);
    const int32_t start = (l.writeIndex - age) & kMask;
    if (fromLine == count && start + count <= RoomLine::kLength)
        return l.samples + start;
    copyFromRing(l.samples, kMask, start, scratch, fromLine);
    if (fromLine < count)
        copyFloats(scratch + fromLine, x, count - fromLine);
    return scratch;
}

// Asks for the block of samples a line holds from index start on.
inline void prefetchStretch(const float* line, int32_t start)
{
    for (int32_t k = 0; k < RoomProcessor::kBlock; k += 16)
        _mm_prefetch(reinterpret_cast<const char*>(line + ((start + k) & kMask)), _MM_HINT_T1);
    _mm_prefetch(reinterpret_cast<const char*>(line + ((start + RoomProcessor::kBlock - 1) & kMask)), _MM_HINT_T1);
}

// One step of four independent damped-line filters for four consecutive
// samples: reads[k] holds samples t .. t + 3 of lane k's reads, rows[k]
// receives the filter's outputs (it may be the same); each lane multiplies and adds as the one-line form
//   v = (1 - c) read + c state, state = v (with denormals flushed by 1e-15).
inline void dampFour(const float* const reads[4], float* const rows[4], int32_t t, __m128 oneMinusC, __m128 c,
                     __m128& state)
{
    const __m128 tiny = _mm_set1_ps(1e-15f);
    __m128 r0 = _mm_loadu_ps(reads[0] + t), r1 = _mm_loadu_ps(reads[1] + t);
    __m128 r2 = _mm_loadu_ps(reads[2] + t), r3 = _mm_loadu_ps(reads[3] + t);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3); // r_j: the four lanes at sample t + j
    __m128* steps[4] = {&r0, &r1, &r2, &r3};
    for (__m128* v : steps)
    {
        *v = _mm_add_ps(_mm_mul_ps(oneMinusC, *v), _mm_mul_ps(c, state));
        state = _mm_sub_ps(_mm_add_ps(*v, tiny), tiny);
    }
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(rows[0] + t, r0);
    _mm_storeu_ps(rows[1] + t, r1);
    _mm_storeu_ps(rows[2] + t, r2);
    _mm_storeu_ps(rows[3] + t, r3);
}

inline float onePole(OnePoleFilter* f, float x)
{
    const float y = f->oneMinusC * x + f->c * f->state;
    f->state = (y + 1e-15f) - 1e-15f;
    return y;
}

// The filters' denormal flush, (y + 1e-15) - 1e-15, leaves every value of at
// least 2^26 x 1e-15 (about 6.7e-8) in size as it is: 1e-15 is then less
// than a quarter of the value's last place, so both the sum and the
// difference round back to it. A stretch whose every filter output is at
// least this large therefore comes out the same without the flush, with half
// the steps in each filter's chain; where one is smaller (a tail dying away,
// the odd value right at a zero crossing) the stretch is filtered again with
// it.
constexpr float kFlushLeavesAbove = 1e-7f;

inline bool flushLeaves(float y)
{
    return std::fabs(y) >= kFlushLeavesAbove; // false for NaN too
}

// Lanes of v whose size is below kFlushLeavesAbove (or that are not numbers).
inline __m128 flushChanges(__m128 v)
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
    return _mm_cmpnge_ps(magnitude, _mm_set1_ps(kFlushLeavesAbove));
}

// dampFour without the flush; `changed` collects the lanes where it would
// have changed a state.
inline void dampFourUnflushed(const float* const reads[4], float* const rows[4], int32_t t, __m128 oneMinusC,
                              __m128 c, __m128& state, __m128& changed)
{
    __m128 r0 = _mm_loadu_ps(reads[0] + t), r1 = _mm_loadu_ps(reads[1] + t);
    __m128 r2 = _mm_loadu_ps(reads[2] + t), r3 = _mm_loadu_ps(reads[3] + t);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    __m128* steps[4] = {&r0, &r1, &r2, &r3};
    for (__m128* v : steps)
    {
        *v = _mm_add_ps(_mm_mul_ps(oneMinusC, *v), _mm_mul_ps(c, state));
        state = *v;
        changed = _mm_or_ps(changed, flushChanges(*v));
    }
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(rows[0] + t, r0);
    _mm_storeu_ps(rows[1] + t, r1);
    _mm_storeu_ps(rows[2] + t, r2);
    _mm_storeu_ps(rows[3] + t, r3);
}
} // namespace

void room_line_init(RoomLine* l)
{
    std::fill(std::begin(l->samples), std::end(l->samples), 0.0f);
    l->writeIndex = 0;
    l->lastOutput = 0.0f;
    l->state = 0.0f;
    l->rate = 44100.0f;
    room_line_set_frequency(l, 200.0f);
}

void room_line_set_frequency(RoomLine* l, float f)
{
    l->frequency = f;
    l->c = std::pow(f, -16.0f * f / l->rate);
    l->oneMinusC = 1.0f - l->c;
}

void one_pole_set(OnePoleFilter* f, float frequency)
{
    f->frequency = frequency;
    f->c = std::pow(frequency, -16.0f * frequency / f->rate);
    f->oneMinusC = 1.0f - f->c;
}

float one_pole_process(OnePoleFilter* f, float x)
{
    return onePole(f, x);
}

void room_processor_init(RoomProcessor* r)
{
    for (RoomProcessor::Instance& in : r->inst)
    {
        in.pan = in.smoothedPan = 0.0f;
        in.depth = in.smoothedDepth = in.previousDepth = 0.5f;
        std::fill(std::begin(in.recent), std::end(in.recent), 0.0f);
        in.w = 0;
        in.gA = in.gB = std::pow(10.0f, -0.5f);
        room_line_init(&in.tap);
    }
    r->size = r->smoothedSize = r->colour = 0.5f;
    r->fs = 44100.0f;
    for (int k = 0; k < 6; ++k)
    {
        room_line_init(&r->left[k]);
        room_line_init(&r->right[k]);
    }
    OnePoleFilter* filters[6] = {&r->A2000, &r->B2000, &r->A60, &r->B60, &r->A8000, &r->B8000};
    const float freqs[6] = {2000.0f, 2000.0f, 60.0f, 60.0f, 8000.0f, 8000.0f};
    for (int k = 0; k < 6; ++k)
    {
        filters[k]->rate = 44100.0f;
        filters[k]->state = 0.0f;
        one_pole_set(filters[k], freqs[k]);
    }
    for (float* b : {r->directLeft, r->directRight, r->MA, r->MB, r->MC, r->MD})
        std::fill(b, b + RoomProcessor::kBlock, 0.0f);
    std::fill(std::begin(r->inputs), std::end(r->inputs), nullptr);
    r->outputs[0] = r->outputs[1] = nullptr;
}

void room_processor_set_colour(RoomProcessor* r, float v)
{
    r->colour = v;
    for (int k = 0; k < 6; ++k)
    {
        room_line_set_frequency(&r->left[k], 80.0f + v * kLeftColour[k]);
        room_line_set_frequency(&r->right[k], 80.0f + v * kRightColour[k]);
    }
}

void room_processor_reset(RoomProcessor* r)
{
    for (int k = 0; k < 6; ++k)
    {
        room_line_init(&r->left[k]);
        room_line_init(&r->right[k]);
    }
    for (RoomProcessor::Instance& in : r->inst)
    {
        room_line_init(&in.tap);
        std::fill(std::begin(in.recent), std::end(in.recent), 0.0f);
        in.w = 0;
    }
    for (OnePoleFilter* f : {&r->A2000, &r->B2000, &r->A60, &r->B60, &r->A8000, &r->B8000})
        f->state = 0.0f;
    for (float* b : {r->directLeft, r->directRight, r->MA, r->MB, r->MC, r->MD})
        std::fill(b, b + RoomProcessor::kBlock, 0.0f);
}

namespace
{
// The render, built twice: for the baseline processor and with 256-bit
// vectors (without fused multiply-adds, so every lane computes exactly what
// the baseline form computes: the same output bit for bit).
__attribute__((always_inline)) inline bool renderRoom(RoomProcessor* r, int32_t count)
{
    if (r->outputs[0] == nullptr || r->outputs[1] == nullptr)
        return false;
    count = std::clamp<int32_t>(count, 0, RoomProcessor::kBlock);
    const float ratio = r->fs / 44100.0f;
    constexpr int32_t kShort = RoomProcessor::kShort;

    for (float* b : {r->directLeft, r->directRight, r->MA, r->MB, r->MC, r->MD})
        std::fill(b, b + count, 0.0f);

    // Direct stage: inter-channel delay and level from the pan. The block is
    // written to the recent ring at once; the reads take it from history,
    // where step n finds what the ring held at that step.
    float* const history = r->history;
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
        const int32_t w = in.w;
        const float p1 = wrapShort(static_cast<float>(w) - K * b);
        const float p2 = wrapShort(static_cast<float>(w) - K * a);
        if (in.smoothedDepth != in.previousDepth)
        {
            in.gA = std::pow(10.0f, in.smoothedDepth - 1.0f);
            in.gB = std::pow(10.0f, -in.smoothedDepth);
        }
        in.previousDepth = in.smoothedDepth;

        copyFromRing(in.recent, kShort - 1, w, history, kShort);
        copyFloats(history + kShort, x, count);
        copyToRing(in.recent, kShort - 1, w, x, count);
        in.w = (w + count) & (kShort - 1);

        const float* rows[4];
        readRecent(history, w, p1, count, r->readNear[0], r->readFar[0], r->readFrac[0], r->nearSample[0],
                   r->farSample[0], &rows[0], &rows[1]);
        readRecent(history, w, p2, count, r->readNear[1], r->readFar[1], r->readFrac[1], r->nearSample[1],
                   r->farSample[1], &rows[2], &rows[3]);
        const float scaleL = 1.0f - 0.1f * in.pan;
        const float scaleR = 1.0f + 0.1f * in.pan;
        const float gA = in.gA, gB = in.gB;
        float* __restrict mc = r->MC;
        float* __restrict md = r->MD;
        float* __restrict dl = r->directLeft;
        float* __restrict dr = r->directRight;
        const float* __restrict s0L = rows[0];
        const float* __restrict s1L = rows[1];
        const float* __restrict fL = r->readFrac[0];
        const float* __restrict s0R = rows[2];
        const float* __restrict s1R = rows[3];
        const float* __restrict fR = r->readFrac[1];
        for (int32_t n = 0; n < count; ++n)
        {
            const float eL = (s0L[n] + fL[n] * (s1L[n] - s0L[n])) * scaleL;
            const float eR = (s0R[n] + fR[n] * (s1R[n] - s0R[n])) * scaleR;
            mc[n] += gA * eL;
            md[n] += gA * eR;
            dl[n] += gB * eL;
            dr[n] += gB * eR;
        }
    }

    // Tap stage: three long taps per instance following size, pan and depth,
    // read from the instance's line before the block is written to it.
    const float E1 = (2000.0f * r->smoothedSize + 100.0f) * ratio;
    for (int i = 0; i < RoomProcessor::kInstances; ++i)
    {
        const float* x = r->inputs[i];
        if (x == nullptr)
            continue;
        RoomProcessor::Instance& in = r->inst[i];
        const float p = (in.smoothedPan + 1.0f) * 0.5f;
        const float q = 1.0f - p;
        const int32_t delays[3] = {lineDelay((in.smoothedDepth + 1.0f) * E1), lineDelay((p + 1.0f) * E1),
                                   lineDelay(p * E1)};
        const float* y0 = readDelayed(in.tap, delays[0], x, r->tapReads[0], count);
        const float* y1 = readDelayed(in.tap, delays[1], x, r->tapReads[1], count);
        const float* y2 = readDelayed(in.tap, delays[2], x, r->tapReads[2], count);

        // The two filters and the sums stay in registers through the loop
        // (the stores to the sums could otherwise alias them). First without
        // the filters' flush, the outputs kept aside; then with it only where
        // it would have changed a state (see kFlushLeavesAbove).
        OnePoleFilter fa = r->A2000, fb = r->B2000;
        bool changed = false;
        {
            float sa = fa.state, sb = fb.state;
            float* __restrict ya = r->lateRows[0];
            float* __restrict yb = r->lateRows[1];
            for (int32_t n = 0; n < count; ++n)
            {
                const float a = fa.oneMinusC * ((r->MA[n] + y0[n]) + (q + p) * y1[n]) + fa.c * sa;
                const float b = fb.oneMinusC * ((r->MB[n] + y0[n]) + (q + p) * y2[n]) + fb.c * sb;
                sa = a;
                sb = b;
                ya[n] = a;
                yb[n] = b;
                changed = changed | !flushLeaves(a) | !flushLeaves(b);
            }
            if (!changed)
            {
                for (int32_t n = 0; n < count; ++n)
                {
                    const float ma = 0.1f * ya[n];
                    const float mb = 0.1f * yb[n];
                    r->MA[n] = ma;
                    r->MB[n] = mb;
                    r->MC[n] += p * ma;
                    r->MD[n] += q * mb;
                }
                fa.state = sa;
                fb.state = sb;
            }
        }
        if (changed)
        {
            for (int32_t n = 0; n < count; ++n)
            {
                const float ma = 0.1f * onePole(&fa, (r->MA[n] + y0[n]) + (q + p) * y1[n]);
                const float mb = 0.1f * onePole(&fb, (r->MB[n] + y0[n]) + (q + p) * y2[n]);
                r->MA[n] = ma;
                r->MB[n] = mb;
                r->MC[n] += p * ma;
                r->MD[n] += q * mb;
            }
        }
        r->A2000.state = fa.state;
        r->B2000.state = fb.state;
        // Written only now: the reads above may lie in the part of the line the block replaces.
        copyToRing(in.tap.samples, kMask, in.tap.writeIndex, x, count);
        in.tap.writeIndex = (in.tap.writeIndex + count) & kMask;
        for (int t = 0; t < 3; ++t)
            prefetchStretch(in.tap.samples, (in.tap.writeIndex - std::max(delays[t], 1)) & kMask);
        prefetchStretch(in.tap.samples, in.tap.writeIndex);
    }

    // Late stage: two chains of six damped allpass sections and a band limit.
    // A section's damped read does not depend on the block's input as long
    // as its delay reaches back before the block, so the block goes in pieces
    // no longer than the shortest delay: in each piece the twelve damped reads
    // run first, side by side, then the sections pass the piece along.
    const float E2 = (0.5f * r->smoothedSize + 0.2f) * ratio;
    // The band limit's coefficients follow the filters' rate: designed again
    // only when it (or the frequency) has changed since the last block.
    for (OnePoleFilter* f : {&r->A8000, &r->B8000})
        if (f->frequency != 8000.0f || f->rate != f->designedRate)
        {
            one_pole_set(f, 8000.0f);
            f->designedRate = f->rate;
        }
    RoomLine* lines[12];
    int32_t delays[12];
    int32_t piece = count;
    for (int k = 0; k < 6; ++k)
    {
        lines[2 * k] = &r->left[k];
        lines[2 * k + 1] = &r->right[k];
        delays[2 * k] = lineDelay(E2 * kLeftDelays[k]);
        delays[2 * k + 1] = lineDelay(E2 * kRightDelays[k]);
    }
    alignas(16) float c[12], oneMinusC[12], state[12];
    for (int j = 0; j < 12; ++j)
    {
        if (delays[j] >= 1)
            piece = std::min(piece, delays[j]);
        c[j] = lines[j]->c;
        oneMinusC[j] = lines[j]->oneMinusC;
        state[j] = lines[j]->state;
    }
    OnePolePair low = OnePolePair::of(r->A60, r->B60), high = OnePolePair::of(r->A8000, r->B8000);
    for (int32_t start = 0; start < count; start += piece)
    {
        const int32_t len = std::min(piece, count - start);
        // Reads straight from the lines where they lie in one piece, else
        // gathered into the line's row (which the damped reads then replace).
        const float* reads[12];
        const auto gather = [&] {
            for (int j = 0; j < 12; ++j)
            {
                const int32_t from = (lines[j]->writeIndex - delays[j]) & kMask;
                if (from + len <= RoomLine::kLength)
                    reads[j] = lines[j]->samples + from;
                else
                {
                    copyFromRing(lines[j]->samples, kMask, from, r->lateRows[j], len);
                    reads[j] = r->lateRows[j];
                }
            }
        };
        gather();
        // Twelve lanes in three vectors, four samples at a time, then the rest one by one.
        __m128 s0 = _mm_load_ps(state), s1 = _mm_load_ps(state + 4), s2 = _mm_load_ps(state + 8);
        const __m128 c0 = _mm_load_ps(c), c1 = _mm_load_ps(c + 4), c2 = _mm_load_ps(c + 8);
        const __m128 m0 = _mm_load_ps(oneMinusC), m1 = _mm_load_ps(oneMinusC + 4), m2 = _mm_load_ps(oneMinusC + 8);
        float* const rows0[4] = {r->lateRows[0], r->lateRows[1], r->lateRows[2], r->lateRows[3]};
        float* const rows1[4] = {r->lateRows[4], r->lateRows[5], r->lateRows[6], r->lateRows[7]};
        float* const rows2[4] = {r->lateRows[8], r->lateRows[9], r->lateRows[10], r->lateRows[11]};
        int32_t t = 0;
        {
            // Without the flush first (see kFlushLeavesAbove), again with it
            // where it would have changed a state.
            const __m128 from0 = s0, from1 = s1, from2 = s2;
            __m128 changed = _mm_setzero_ps();
            for (; t + 4 <= len; t += 4)
            {
                dampFourUnflushed(reads, rows0, t, m0, c0, s0, changed);
                dampFourUnflushed(reads + 4, rows1, t, m1, c1, s1, changed);
                dampFourUnflushed(reads + 8, rows2, t, m2, c2, s2, changed);
            }
            if (_mm_movemask_ps(changed) != 0)
            {
                gather();
                s0 = from0;
                s1 = from1;
                s2 = from2;
                for (t = 0; t + 4 <= len; t += 4)
                {
                    dampFour(reads, rows0, t, m0, c0, s0);
                    dampFour(reads + 4, rows1, t, m1, c1, s1);
                    dampFour(reads + 8, rows2, t, m2, c2, s2);
                }
            }
        }
        _mm_store_ps(state, s0);
        _mm_store_ps(state + 4, s1);
        _mm_store_ps(state + 8, s2);
        for (; t < len; ++t)
        {
            for (int j = 0; j < 12; ++j)
            {
                const float v = oneMinusC[j] * reads[j][t] + c[j] * state[j];
                state[j] = (v + 1e-15f) - 1e-15f;
                r->lateRows[j][t] = v;
            }
        }
        // The sections in turn, each over the whole piece:
        //   w = u + 0.4 v (written to the line), output v - 0.4 w.
        for (int j = 0; j < 12; ++j)
        {
            float* __restrict u = (j % 2 == 0 ? r->MC : r->MD) + start;
            const float* __restrict v = r->lateRows[j];
            RoomLine& l = *lines[j];
            // Written straight into the line where the piece fits before its end.
            const bool inPlace = l.writeIndex + len <= RoomLine::kLength;
            float* __restrict w = inPlace ? l.samples + l.writeIndex : r->lateWrites;
            for (int32_t n = 0; n < len; ++n)
            {
                w[n] = u[n] + 0.4f * v[n];
                u[n] = v[n] - 0.4f * w[n];
            }
            if (!inPlace)
                copyToRing(l.samples, kMask, l.writeIndex, w, len);
            l.writeIndex = (l.writeIndex + len) & kMask;
            l.lastOutput = u[len - 1];
        }
        // The band limit, without the flush first (see kFlushLeavesAbove):
        // its outputs go aside and replace the piece only when no state of
        // either filter would have changed; else again with it.
        {
            const OnePolePair lowFrom = low, highFrom = high;
            __m128 changed = _mm_setzero_ps();
            for (int32_t n = start; n < start + len; ++n)
            {
                const __m128 u = _mm_setr_ps(r->MC[n], r->MD[n], 0.0f, 0.0f);
                const __m128 h = low.stepUnflushed(u);
                const __m128 y = high.stepUnflushed(_mm_sub_ps(u, h));
                changed = _mm_or_ps(changed, _mm_or_ps(flushChanges(h), flushChanges(y)));
                _mm_storel_pi(reinterpret_cast<__m64*>(r->bandLimited + 2 * (n - start)), y);
            }
            if ((_mm_movemask_ps(changed) & 3) == 0)
            {
                for (int32_t n = start; n < start + len; ++n)
                {
                    r->MC[n] = r->bandLimited[2 * (n - start)];
                    r->MD[n] = r->bandLimited[2 * (n - start) + 1];
                }
            }
            else
            {
                low = lowFrom;
                high = highFrom;
                for (int32_t n = start; n < start + len; ++n)
                {
                    const __m128 u = _mm_setr_ps(r->MC[n], r->MD[n], 0.0f, 0.0f);
                    const __m128 h = low.step(u);
                    const __m128 y = high.step(_mm_sub_ps(u, h));
                    r->MC[n] = _mm_cvtss_f32(y);
                    r->MD[n] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
                }
            }
        }
    }
    for (int j = 0; j < 12; ++j)
    {
        lines[j]->state = state[j];
        // The next block's stretches of the line, asked for now: a kit runs
        // other slots between two blocks of this room and the lines are too
        // long to stay in the nearest caches.
        prefetchStretch(lines[j]->samples, (lines[j]->writeIndex - delays[j]) & kMask);
        prefetchStretch(lines[j]->samples, lines[j]->writeIndex);
    }
    low.storeTo(r->A60, r->B60);
    high.storeTo(r->A8000, r->B8000);

    bool ringing = false;
    float* outL = r->outputs[0];
    float* outR = r->outputs[1];
    for (int32_t n = 0; n < count; ++n)
    {
        outL[n] = 0.2f * r->MA[n] + r->directLeft[n] + r->MC[n];
        outR[n] = 0.2f * r->MB[n] + r->directRight[n] + r->MD[n];
        if (outL[n] >= 1e-7f || outL[n] <= -1e-5f || outR[n] >= 1e-7f || outR[n] <= -1e-5f)
            ringing = true;
    }
    return ringing;
}

__attribute__((target("avx2"))) bool renderRoomWide(RoomProcessor* r, int32_t count)
{
    return renderRoom(r, count);
}

bool renderRoomBaseline(RoomProcessor* r, int32_t count)
{
    return renderRoom(r, count);
}

bool detectWideVectors()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Decided once at load time, so the audio thread never takes an initialisation guard.
const bool kWideVectorsPresent = detectWideVectors();
std::atomic<bool> g_wideVectors{kWideVectorsPresent};
} // namespace

bool room_processor_render(RoomProcessor* r, int32_t count)
{
    return g_wideVectors.load(std::memory_order_relaxed) ? renderRoomWide(r, count) : renderRoomBaseline(r, count);
}

bool setRoomWideVectors(bool enabled)
{
    const bool used = enabled && kWideVectorsPresent;
    g_wideVectors.store(used, std::memory_order_relaxed);
    return used;
}

spacializor::spacializor() : room(std::make_unique<RoomProcessor>())
{
    std::fill(std::begin(mPan), std::end(mPan), 0.5f);
    std::fill(std::begin(mDepth), std::end(mDepth), 0.5f);
    room_processor_init(room.get());
}

int32_t spacializor::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeInt("m_is_active", m_is_active ? 1 : 0);
    writeInt("m_nb_instances", m_nb_instances);
    writeFloat("mSize", mSize);
    writeFloat("mColour", mColour);
    beginList("mPan");
    for (float v : mPan)
        writeFloatElement(v);
    endList();
    beginList("mDepth");
    for (float v : mDepth)
        writeFloatElement(v);
    endList();
    return scope.finish();
}

void spacializor::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    const bool active = readInt("m_is_active", 0) != 0;
    const int32_t instances = readInt("m_nb_instances", 1);
    if (instances < 0 || instances > kInstances)
        throwChunkException("spacializor: instance count out of range");
    const float sizeValue = readFloat("mSize", 0.5f);
    const float colourValue = readFloat("mColour", 0.5f);
    float pans[kInstances], depths[kInstances];
    bool havePans = false, haveDepths = false;
    if (openList("mPan"))
    {
        if (countElements() != kInstances)
            throwChunkException("spacializor: mPan must hold 16 elements");
        for (float& v : pans)
            v = readFloatElement();
        closeList();
        havePans = true;
    }
    if (openList("mDepth"))
    {
        if (countElements() != kInstances)
            throwChunkException("spacializor: mDepth must hold 16 elements");
        for (float& v : depths)
            v = readFloatElement();
        closeList();
        haveDepths = true;
    }
    m_is_active = active;
    m_nb_instances = instances;
    mSize = placement(sizeValue, mSize, 0.0f, 1.0f);
    mColour = placement(colourValue, mColour, 0.0f, 1.0f);
    for (int k = 0; k < kInstances; ++k)
    {
        if (havePans)
            mPan[k] = room->inst[k].pan = placement(pans[k], mPan[k], -1.0f, 1.0f);
        if (haveDepths)
        {
            mDepth[k] = placement(depths[k], mDepth[k], 0.0f, 1.0f);
            room->inst[k].depth = 0.95f * mDepth[k];
        }
    }
}

void spacializor::setSampleRate(float rate)
{
    m_sample_rate = rate;
    const float field = std::trunc(rate);
    for (OnePoleFilter* f : {&room->A2000, &room->B2000, &room->A60, &room->B60, &room->A8000, &room->B8000})
        f->rate = field;
    room->fs = rate;
    m_changed = true;
}

void spacializor::process(float** in, float** out, int32_t count)
{
    const int32_t nb = std::clamp<int32_t>(m_nb_instances, 0, kInstances);
    int32_t done = 0;
    while (done < count)
    {
        const int32_t n = std::min<int32_t>(RoomProcessor::kBlock, count - done);
        for (int i = 0; i < kInstances; ++i)
            room->inputs[i] = i < nb ? in[i] + done : nullptr;
        room->outputs[0] = out[0] ? out[0] + done : nullptr;
        room->outputs[1] = out[1] ? out[1] + done : nullptr;
        ringing = room_processor_render(room.get(), n);
        done += n;
    }
}

void spacializor::placeInstance(int k, float pan, float depth)
{
    if (k < 0 || k >= kInstances)
        return;
    mPan[k] = room->inst[k].pan = placement(pan, mPan[k], -1.0f, 1.0f);
    mDepth[k] = placement(depth, mDepth[k], 0.0f, 1.0f);
    room->inst[k].depth = 0.95f * mDepth[k];
}

namespace
{
using ParamId::Range;

// A position id: pan and depth alternate per instance in each slot's entries.
bool isPanId(const ParamId::Descriptor& d)
{
    return d.range == Range::Position && d.index % 2 == 0;
}
bool isDepthId(const ParamId::Descriptor& d)
{
    return d.range == Range::Position && d.index % 2 == 1;
}
int instanceOf(const ParamId::Descriptor& d)
{
    return d.index / 2;
}
} // namespace

void spacializor::setParameter(int32_t id, float v)
{
    if (!std::isfinite(v))
        return;
    const ParamId::Descriptor& d = ParamId::describe(id);
    if (id == ParamId::kRoomSize || id == ParamId::kRoomColour || isDepthId(d))
        v = std::clamp(v, 0.0f, 1.0f);
    else if (isPanId(d))
        v = std::clamp(v, -1.0f / 0.99f, 1.0f / 0.99f);
    if (id == ParamId::kRoomSize)
    {
        mSize = v;
        room->size = v;
        m_changed = true;
    }
    else if (id == ParamId::kRoomColour)
    {
        mColour = v;
        room_processor_set_colour(room.get(), v);
        m_changed = true;
    }
    else if (id == ParamId::kRoomSwitch)
    {
        m_is_active = (v != 0.0f);
        if (v != 0.0f)
            room_processor_reset(room.get());
    }
    else if (isPanId(d))
    {
        const int k = instanceOf(d);
        mPan[k] = room->inst[k].pan = 0.99f * v;
    }
    else if (isDepthId(d))
    {
        const int k = instanceOf(d);
        mDepth[k] = 0.99f * (1.0f - v);
        room->inst[k].depth = 0.95f * mDepth[k];
    }
    else if (d.range == Range::EffectInstances)
    {
        m_nb_instances = static_cast<int32_t>(std::trunc(std::clamp(v, 0.0f, static_cast<float>(kInstances))));
    }
}

float spacializor::getParameter(int32_t id)
{
    const ParamId::Descriptor& d = ParamId::describe(id);
    if (id == ParamId::kRoomSize)
        return mSize;
    if (id == ParamId::kRoomColour)
        return mColour;
    if (id == ParamId::kRoomSwitch)
        return m_is_active ? 1.0f : 0.0f;
    if (isPanId(d))
        return mPan[instanceOf(d)];
    if (isDepthId(d))
        return 1.0f - mDepth[instanceOf(d)];
    if (d.range == Range::EffectInstances)
        return static_cast<float>(m_nb_instances);
    return 0.0f;
}

void spacializor::getParameterName(int32_t, char*) {}
void spacializor::getParameterText(int32_t, char*) {}

} // namespace OMVELA
