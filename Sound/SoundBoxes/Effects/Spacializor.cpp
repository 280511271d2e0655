#include "Sound/SoundBoxes/Effects/Spacializor.h"

#include "Sound/ParameterTable.h"

#include <algorithm>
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

float readTap(const RoomLine& l, int32_t delay)
{
    return l.samples[(l.writeIndex - delay) & kMask];
}

void writeTap(RoomLine& l, float x)
{
    l.samples[l.writeIndex] = x;
    l.writeIndex = (l.writeIndex + 1) & kMask;
}

// Two damped allpass sections of the late reverberation, one of the left
// chain and the matching one of the right, side by side in the two low lanes
// of a vector; their lines' state is held in locals while a block runs. Each
// lane multiplies and adds in the order of the one-section form
//   v = (1 - c) line[-delay] + c state, w = u + 0.4 v, output v - 0.4 w,
// so both chains come out exactly as they would one section at a time.
struct LatePair
{
    float* left;
    float* right;
    int32_t leftWrite, rightWrite, leftDelay, rightDelay;
    __m128 c, oneMinusC, state, lastOutput;

    static LatePair of(RoomLine& l, RoomLine& r, int32_t leftDelay, int32_t rightDelay)
    {
        return {l.samples,
                r.samples,
                l.writeIndex,
                r.writeIndex,
                leftDelay,
                rightDelay,
                _mm_setr_ps(l.c, r.c, 0.0f, 0.0f),
                _mm_setr_ps(l.oneMinusC, r.oneMinusC, 0.0f, 0.0f),
                _mm_setr_ps(l.state, r.state, 0.0f, 0.0f),
                _mm_setr_ps(l.lastOutput, r.lastOutput, 0.0f, 0.0f)};
    }
    __m128 step(__m128 u)
    {
        const __m128 tiny = _mm_set1_ps(1e-15f);
        const __m128 g = _mm_set1_ps(0.4f);
        const __m128 read =
            _mm_setr_ps(left[(leftWrite - leftDelay) & kMask], right[(rightWrite - rightDelay) & kMask], 0.0f, 0.0f);
        const __m128 v = _mm_add_ps(_mm_mul_ps(oneMinusC, read), _mm_mul_ps(c, state));
        state = _mm_sub_ps(_mm_add_ps(v, tiny), tiny);
        const __m128 w = _mm_add_ps(u, _mm_mul_ps(g, v));
        left[leftWrite] = _mm_cvtss_f32(w);
        right[rightWrite] = _mm_cvtss_f32(_mm_shuffle_ps(w, w, 1));
        leftWrite = (leftWrite + 1) & kMask;
        rightWrite = (rightWrite + 1) & kMask;
        lastOutput = _mm_sub_ps(v, _mm_mul_ps(g, w));
        return lastOutput;
    }
    void storeTo(RoomLine& l, RoomLine& r) const
    {
        alignas(16) float st[4], out[4];
        _mm_store_ps(st, state);
        _mm_store_ps(out, lastOutput);
        l.writeIndex = leftWrite;
        r.writeIndex = rightWrite;
        l.state = st[0];
        r.state = st[1];
        l.lastOutput = out[0];
        r.lastOutput = out[1];
    }
};

// A left and a right one-pole filter side by side, as LatePair.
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

// The short line read at pos (>= 0) taken modulo its length, interpolated
// linearly. The whole part of pos wraps by the index mask and the fraction is
// pos minus its whole part: the same samples and weights as reducing pos
// modulo the length first, without a division per sample.
inline float interpolate(const float* s, float pos)
{
    const int32_t whole = static_cast<int32_t>(pos);
    const float frac = pos - static_cast<float>(whole);
    const int32_t i0 = whole & (RoomProcessor::kShort - 1);
    const int32_t i1 = (i0 + 1) & (RoomProcessor::kShort - 1);
    return s[i0] + frac * (s[i1] - s[i0]);
}

inline float onePole(OnePoleFilter* f, float x)
{
    const float y = f->oneMinusC * x + f->c * f->state;
    f->state = (y + 1e-15f) - 1e-15f;
    return y;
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
        std::fill(std::begin(in.s1), std::end(in.s1), 0.0f);
        std::fill(std::begin(in.s2), std::end(in.s2), 0.0f);
        in.w1 = in.w2 = 0;
        in.gA = in.gB = std::pow(10.0f, -0.5f);
        for (RoomLine& t : in.taps)
            room_line_init(&t);
        std::fill(std::begin(in.directLeft), std::end(in.directLeft), 0.0f);
        std::fill(std::begin(in.directRight), std::end(in.directRight), 0.0f);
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
        for (RoomLine& t : in.taps)
            room_line_init(&t);
        std::fill(std::begin(in.s1), std::end(in.s1), 0.0f);
        std::fill(std::begin(in.s2), std::end(in.s2), 0.0f);
        in.w1 = in.w2 = 0;
        std::fill(std::begin(in.directLeft), std::end(in.directLeft), 0.0f);
        std::fill(std::begin(in.directRight), std::end(in.directRight), 0.0f);
    }
    for (OnePoleFilter* f : {&r->A2000, &r->B2000, &r->A60, &r->B60, &r->A8000, &r->B8000})
        f->state = 0.0f;
    for (float* b : {r->directLeft, r->directRight, r->MA, r->MB, r->MC, r->MD})
        std::fill(b, b + RoomProcessor::kBlock, 0.0f);
}

bool room_processor_render(RoomProcessor* r, int32_t count)
{
    if (r->outputs[0] == nullptr || r->outputs[1] == nullptr)
        return false;
    count = std::clamp<int32_t>(count, 0, RoomProcessor::kBlock);
    const float ratio = r->fs / 44100.0f;

    for (float* b : {r->directLeft, r->directRight, r->MA, r->MB, r->MC, r->MD})
        std::fill(b, b + count, 0.0f);

    // Direct stage: inter-channel delay and level from the pan.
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
        float p1 = static_cast<float>(in.w1) - K * b;
        float p2 = static_cast<float>(in.w2) - K * a;
        p1 = wrapShort(p1);
        p2 = wrapShort(p2);
        if (in.smoothedDepth != in.previousDepth)
        {
            in.gA = std::pow(10.0f, in.smoothedDepth - 1.0f);
            in.gB = std::pow(10.0f, -in.smoothedDepth);
        }
        in.previousDepth = in.smoothedDepth;

        const float scaleL = 1.0f - 0.1f * in.pan;
        const float scaleR = 1.0f + 0.1f * in.pan;
        for (int32_t n = 0; n < count; ++n)
        {
            in.s1[in.w1] = x[n];
            in.s2[in.w2] = x[n];
            in.w1 = (in.w1 + 1) & (RoomProcessor::kShort - 1);
            in.w2 = (in.w2 + 1) & (RoomProcessor::kShort - 1);
            const float eL = interpolate(in.s1, p1 + static_cast<float>(n)) * scaleL;
            const float eR = interpolate(in.s2, p2 + static_cast<float>(n)) * scaleR;
            r->MC[n] += in.gA * eL;
            r->MD[n] += in.gA * eR;
            r->directLeft[n] += in.gB * eL;
            r->directRight[n] += in.gB * eR;
        }
    }

    // Tap stage: three long taps per instance following size, pan and depth.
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
        // The two filters and the sums stay in registers through the loop
        // (the stores to the sums could otherwise alias them).
        OnePoleFilter fa = r->A2000, fb = r->B2000;
        for (int32_t n = 0; n < count; ++n)
        {
            const float xn = x[n];
            const float y0 = readTap(in.taps[0], d0);
            writeTap(in.taps[0], xn);
            const float y1 = readTap(in.taps[1], d1);
            writeTap(in.taps[1], xn);
            const float y2 = readTap(in.taps[2], d2);
            writeTap(in.taps[2], xn);
            const float ma = 0.1f * onePole(&fa, (r->MA[n] + y0) + (q + p) * y1);
            const float mb = 0.1f * onePole(&fb, (r->MB[n] + y0) + (q + p) * y2);
            r->MA[n] = ma;
            r->MB[n] = mb;
            r->MC[n] += p * ma;
            r->MD[n] += q * mb;
        }
        r->A2000.state = fa.state;
        r->B2000.state = fb.state;
    }

    // Late stage: two chains of six damped allpass sections and a band limit.
    const float E2 = (0.5f * r->smoothedSize + 0.2f) * ratio;
    for (OnePoleFilter* f : {&r->A8000, &r->B8000})
        one_pole_set(f, 8000.0f);
    int32_t dl[6], dr[6];
    for (int k = 0; k < 6; ++k)
    {
        dl[k] = lineDelay(E2 * kLeftDelays[k]);
        dr[k] = lineDelay(E2 * kRightDelays[k]);
    }
    // Sections and filters as locals for the same reason; the lines' samples stay in place.
    LatePair late[6];
    for (int k = 0; k < 6; ++k)
        late[k] = LatePair::of(r->left[k], r->right[k], dl[k], dr[k]);
    OnePolePair low = OnePolePair::of(r->A60, r->B60), high = OnePolePair::of(r->A8000, r->B8000);
    for (int32_t n = 0; n < count; ++n)
    {
        __m128 u = _mm_setr_ps(r->MC[n], r->MD[n], 0.0f, 0.0f);
        for (LatePair& section : late)
            u = section.step(u);
        const __m128 h = low.step(u);
        const __m128 y = high.step(_mm_sub_ps(u, h));
        r->MC[n] = _mm_cvtss_f32(y);
        r->MD[n] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
    }
    for (int k = 0; k < 6; ++k)
        late[k].storeTo(r->left[k], r->right[k]);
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
