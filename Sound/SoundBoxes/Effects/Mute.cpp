/*
 * Filters one channel of audio through cascades of five second-order sections that imitate a brass
 * mute. Parameter changes pick a kind, and that kind decides which of three filters runs: a fixed
 * cascade, a crossfade between two cascades, or a cascade whose coefficients glide between two
 * presets. Processing cuts the buffer into pieces of at most 64 samples, and the crossfade and the
 * glide advance once per piece. Filter memory persists between calls, so consecutive buffers join
 * without a break.
 */
#include "Sound/SoundBoxes/Effects/Mute.h"

#include "Sound/ParameterTable.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

namespace OMVELA
{

// A section with these values outputs its input unchanged, so it pads presets that need fewer than
// five sections.
#define IDENTITY {1, 0, 0, 0, 0}

// Each entry is an output gain and five rows of b0, b1, b2, a1, a2, with a0 taken as 1. Callers
// pick entries by number, so the order must stay: 0 to 2 serve the fixed kinds, 4 and 5 the glide,
// 6 and 7 the crossfade.
const BiquadPreset BIQUAD_CASCADE_PRESETS[kBiquadPresetCount] = {
    {9.6015,
     {{0.181774, -0.345916, 0.165475, -1.959901, 0.961234},
      {1, 2, 1, 2, 1},
      {1, 2, 1, 2, 1},
      {0.986323, 1.972647, 0.986323, 1.972283, 0.973011},
      {0.847224, -1.502646, 0.697063, -1.405048, 0.641885}}},
    {2.6967,
     {{0.194521, -0.323785, 0.143146, -1.863928, 0.87781},
      {0.08621, 0, -0.08621, -1.819428, 0.82758},
      {0.025979, 0.051958, 0.025979, -1.818294, 0.922211},
      {0.207704, 0.415407, 0.207704, -0.535818, 0.366632},
      {0.929541, -1.746065, 0.830602, -1.720181, 0.786028}}},
    {0.9536,
     {{3.771365, -7.071778, 3.377474, -1.726681, 0.803741},
      {0.453745, 0, -0.453745, -0.608306, 0.092509},
      IDENTITY, IDENTITY, IDENTITY}},
    {6.0619,
     {{0.018599, 0, -0.018599, -1.941276, 0.989046},
      {0.472513, 0, -0.472513, -0.46893, 0.054974},
      IDENTITY, IDENTITY, IDENTITY}},
    {1.3395,
     {{0.039977, 0, -0.039977, -1.969025, 0.980151},
      {0.123769, 0, -0.123769, -1.734891, 0.752461},
      IDENTITY, IDENTITY, IDENTITY}},
    {0.5307,
     {{0.164333, 0, -0.164333, -1.88895, 0.953147},
      {0.15814, 0, -0.15814, -1.653748, 0.683721},
      IDENTITY, IDENTITY, IDENTITY}},
    {2.2676,
     {{0.008446, 0, -0.008446, -1.981746, 0.986709},
      {0.123769, 0, -0.123769, -1.734891, 0.752461},
      IDENTITY, IDENTITY, IDENTITY}},
    {0.8818,
     {{0.447637, 0, -0.447637, 0.647229, 0.104726},
      {1.050012, 0, -1.050012, -1.931553, 0.932725},
      IDENTITY, IDENTITY, IDENTITY}},
    {0.1523,
     {{1.42717, -1.792177, 0.479241, -1.847877, 0.850711},
      {0.433231, -0.676243, 0.330857, -0.676243, -0.235913},
      {1.189275, -1.87255, 0.790292, -1.87255, 0.979567},
      {4.625673, -0.563984, -2.952916, -0.563984, 0.672757},
      {1, -1.733577, 0.751322, -1.733577, 0.751322}}},
    {0.2067,
     {{1, -1.971706, 0.971906, -1.971706, 0.971906},
      {2.03263, -1.739996, -0.192955, -1.739996, 0.839675},
      {1.247365, -0.270569, 0.646633, -0.270569, 0.893998},
      {0.290836, 0.302016, 0.195112, 0.302016, -0.514052},
      {1, -1.733577, 0.751322, -1.733577, 0.751322}}},
    {0.1,
     {{1.214492, -1.907336, 0.722455, -1.921775, 0.922509},
      {1.021351, -1.253284, 0.377744, -1.253284, 0.399095},
      {1.025892, -1.862472, 0.959635, -1.862472, 0.985528},
      {5.247445, -0.884893, -3.504907, -0.884893, 0.742538},
      {1, -1.733577, 0.751322, -1.733577, 0.751322}}},
};

#undef IDENTITY

// Leaves a working pass-through: b0 is 1, the other coefficients and the delays are 0, and the
// gain is 1.
void biquad_cascade_init(BiquadCascade* c)
{
    for (auto& s : c->section)
    {
        std::fill(std::begin(s), std::end(s), 0.0);
        s[0] = 1.0;
    }
    c->gain = 1.0;
    c->count = BiquadCascade::kSections;
}

void biquad_cascade_free(BiquadCascade*) {}

// Zeroes just the four delay values of each section; coefficients and gain stay.
void biquad_cascade_clear(BiquadCascade* c)
{
    for (auto& s : c->section)
        s[5] = s[6] = s[7] = s[8] = 0.0;
}

// Returns 0 on success, or -1 with the cascade left untouched. The section count is not set here,
// so biquad_cascade_init must have run before.
int32_t biquad_cascade_load_preset(BiquadCascade* c, int32_t preset)
{
    // The unsigned cast turns negative numbers into huge ones, so one comparison rejects both ends
    // of the range.
    if (static_cast<uint32_t>(preset) > 10u)
        return -1;
    // Delay values built up under the old coefficients must not feed the new filter, so it
    // restarts from silence.
    biquad_cascade_clear(c);
    const BiquadPreset& p = BIQUAD_CASCADE_PRESETS[preset];
    for (int k = 0; k < BiquadCascade::kSections; ++k)
        for (int j = 0; j < 5; ++j)
            c->section[k][j] = p.coeff[k][j];
    c->gain = p.gain;
    return 0;
}

// Each section's output is the next one's input. Since in[i] is read before out[i] is written,
// both may be the same buffer.
void biquad_cascade_process(int32_t count, BiquadCascade* c, const float* in, float* out)
{
    for (int32_t i = 0; i < count; ++i)
    {
        double x = in[i];
        for (int k = 0; k < c->count; ++k)
        {
            double* s = c->section[k];
            const double y = s[0] * x + s[1] * s[5] + s[2] * s[6] - s[3] * s[7] - s[4] * s[8];
            // The older value moves first; storing x or y beforehand would overwrite the sample
            // that belongs in the second delay.
            s[6] = s[5];
            s[5] = x;
            s[8] = s[7];
            s[7] = y;
            x = y;
        }
        out[i] = static_cast<float>(x * c->gain);
    }
}

double ramp_value(const Ramp* r, int32_t n)
{
    if (n <= 0)
        return r->start;
    if (n < r->steps)
        return r->start + n * r->increment;
    return r->end;
}

void mute_crossfader_init(MuteCrossfader* m)
{
    biquad_cascade_init(&m->a);
    biquad_cascade_init(&m->b);
    biquad_cascade_load_preset(&m->a, 6);
    biquad_cascade_load_preset(&m->b, 7);
    std::fill(std::begin(m->scratch1), std::end(m->scratch1), 0.0f);
    std::fill(std::begin(m->scratch2), std::end(m->scratch2), 0.0f);
    m->ramp = Ramp{0.0, 0.0, 100, 0.0};
    m->counter = 0;
    m->fading = false;
    m->wA = 1.0;
    m->wB = 0.0;
}

// The new ramp starts at the value the next piece would have used, so a change in mid-fade does
// not jump. Halfway from 0 to 1, a new target of 0 gives start 0.5 and increment -0.005.
void mute_crossfader_set_position(MuteCrossfader* m, float x)
{
    const double current = ramp_value(&m->ramp, m->counter);
    m->ramp.start = current;
    m->ramp.end = x;
    // The divisor must equal the step count that mute_crossfader_init puts in the ramp.
    m->ramp.increment = (x - current) / 100.0;
    m->counter = 0;
    m->fading = true;
}

// Needs count to be at most kBlock, the size of the scratch buffers. Both cascades run even when
// one has weight 0, which keeps their delays current for the next fade.
void mute_crossfader_process(MuteCrossfader* m, const float* in, float* out, int32_t count)
{
    if (m->fading)
    {
        const double u = ramp_value(&m->ramp, m->counter);
        m->counter += 1;
        m->wA = 1.0 - u;
        m->wB = u;
        // Counter values 0 to 100 are all used, so the last pass applies the exact end value
        // before the fade stops.
        if (m->counter > 100)
            m->fading = false;
    }
    biquad_cascade_process(count, &m->a, in, m->scratch1);
    biquad_cascade_process(count, &m->b, in, m->scratch2);
    for (int32_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(m->wB * m->scratch2[i] + m->wA * m->scratch1[i]);
}

// Here a and b just hold the end-point coefficients, while c is the cascade that filters audio.
void mute_morpher_init(MuteMorpher* m)
{
    biquad_cascade_init(&m->a);
    biquad_cascade_init(&m->b);
    biquad_cascade_init(&m->c);
    biquad_cascade_load_preset(&m->a, 4);
    biquad_cascade_load_preset(&m->b, 5);
    biquad_cascade_load_preset(&m->c, 4);
    m->ramp = Ramp{0.0, 0.0, 10, 0.0};
    m->counter = 0;
    m->morphing = false;
}

void mute_morpher_set_position(MuteMorpher* m, float x)
{
    const double current = ramp_value(&m->ramp, m->counter);
    m->ramp.start = current;
    m->ramp.end = x;
    m->ramp.increment = (x - current) / 10.0;
    m->counter = 0;
    m->morphing = true;
}

// Position 1 gives a's coefficients and position 0 gives b's. At 0.5 the gain is 0.5 * 0.5307 +
// 0.5 * 1.3395 = 0.9351. The delays of c are not touched, so the sound carries on through the
// glide.
void mute_morpher_step(MuteMorpher* m)
{
    if (!m->morphing)
        return;
    const double u = ramp_value(&m->ramp, m->counter);
    for (int k = 0; k < BiquadCascade::kSections; ++k)
        for (int j = 0; j < 5; ++j)
            m->c.section[k][j] = (1.0 - u) * m->b.section[k][j] + u * m->a.section[k][j];
    m->c.gain = (1.0 - u) * m->b.gain + u * m->a.gain;
    m->counter += 1;
    if (m->counter > 10)
        m->morphing = false;
}

Mute::Mute()
{
    biquad_cascade_init(&m_fixed);
    biquad_cascade_load_preset(&m_fixed, 0);
    mute_morpher_init(&m_wahwah);
    mute_crossfader_init(&m_plunger);
}

// The key strings must match those in readChunk.
int32_t Mute::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeInt("m_mute_activated", m_activated ? 1 : 0);
    writeInt("m_current_mute_kind", m_current_mute_kind);
    return scope.finish();
}

void Mute::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    m_activated = readInt("m_mute_activated", 0) != 0;
    m_current_mute_kind = readInt("m_current_mute_kind", 0);
}

void Mute::setSampleRate(float rate)
{
    m_sample_rate = rate;
}

void Mute::process(float** in, float** out, int32_t count)
{
    const float* src = in[0];
    float* dst = out[0];
    // Kinds outside 1..5 (a stored chunk can switch the mute on with kind 0) copy the input.
    if (!m_activated || m_current_mute_kind < 1 || m_current_mute_kind > 5)
    {
        // memmove copes with buffers that partly overlap.
        if (src != dst)
            std::memmove(dst, src, sizeof(float) * static_cast<std::size_t>(count));
        return;
    }
    int32_t done = 0;
    while (done < count)
    {
        // A count of 150 runs as 64, 64 and 22. The short piece also counts as a full ramp step,
        // so fade time depends on the caller's buffer size.
        const int32_t n = std::min<int32_t>(MuteCrossfader::kBlock, count - done);
        switch (m_current_mute_kind)
        {
        case 4:
            mute_crossfader_process(&m_plunger, src + done, dst + done, n);
            break;
        case 5:
            // Stepping first lets this piece already use the new coefficients.
            mute_morpher_step(&m_wahwah);
            biquad_cascade_process(n, &m_wahwah.c, src + done, dst + done);
            break;
        default:
            biquad_cascade_process(n, &m_fixed, src + done, dst + done);
            break;
        }
        done += n;
    }
}

void Mute::setParameter(int32_t id, float v)
{
    if (ParamId::describe(id).range == ParamId::Range::MuteKind)
    {
        const float t = std::trunc(v);
        // Written as a negated test so that NaN, which fails every comparison, is rejected too.
        if (!(t >= 0.0f && t <= 5.0f))
            return;
        const int32_t k = static_cast<int32_t>(t);
        if (k == 0)
        {
            // Switching off keeps the kind number, and the change flag is raised just when the
            // state really alters.
            if (m_activated)
            {
                m_activated = false;
                m_changed = true;
            }
            return;
        }
        // Choosing the running kind again must not reload its preset, which would clear the
        // delays, or restart its ramp.
        if (m_activated && k == m_current_mute_kind)
            return;
        m_activated = true;
        m_current_mute_kind = k;
        m_changed = true;
        // Kinds 1 to 3 map to presets 0 to 2. The other two kinds ramp from where they last stood
        // to the stored position.
        if (k <= 3)
            biquad_cascade_load_preset(&m_fixed, k - 1);
        else if (k == 4)
            mute_crossfader_set_position(&m_plunger, m_mute_position);
        else
            mute_morpher_set_position(&m_wahwah, m_mute_position);
        return;
    }
    if (id == ParamId::kAdvancedMuteChoice)
    {
        const float t = std::trunc(v);
        if (m_activated && t == static_cast<float>(m_current_mute_kind))
            return;
        m_activated = true;
        // Kind 1 sends process to the fixed cascade, which receives the chosen preset below.
        m_current_mute_kind = 1;
        const float a = std::trunc(11.0f * v);
        // The range is tested before the cast because converting NaN or an oversized float to an
        // integer is undefined. An input of 0.5 gives 5.5, cut to preset 5.
        m_advanced_mute = (a >= 0.0f && a <= 11.0f) ? static_cast<int32_t>(a) : 11;
        biquad_cascade_load_preset(&m_fixed, m_advanced_mute);
    }
}

float Mute::getParameter(int32_t id)
{
    if (ParamId::describe(id).range == ParamId::Range::MuteKind)
        return m_activated ? static_cast<float>(m_current_mute_kind) : 0.0f;
    if (id == ParamId::kAdvancedMuteChoice)
        return m_activated ? static_cast<float>(m_advanced_mute) / 11.0f : 0.0f;
    return 0.0f;
}

void Mute::getParameterName(int32_t, char*) {}
void Mute::getParameterText(int32_t, char*) {}

// The position is stored whatever the kind, so setParameter can apply it when kind 4 or 5 is
// chosen later.
void Mute::setMutePosition(float position)
{
    m_mute_position = position;
    if (m_current_mute_kind == 4)
        mute_crossfader_set_position(&m_plunger, position);
    else if (m_current_mute_kind == 5)
        mute_morpher_set_position(&m_wahwah, position);
}

} // namespace OMVELA
