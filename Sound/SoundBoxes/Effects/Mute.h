#pragma once

#include "Sound/SoundBoxes/Effects/Effect.h"

namespace OMVELA
{

// Five biquad sections in series with an output gain (double precision).
struct BiquadCascade
{
    static constexpr int kSections = 5;
    // b0, b1, b2, a1, a2, x1, x2, y1, y2 per section
    double section[kSections][9];
    double gain;
    int32_t count;
};

struct BiquadPreset
{
    double gain;
    double coeff[BiquadCascade::kSections][5]; // b0 b1 b2 a1 a2
};
constexpr int kBiquadPresetCount = 11;
extern const BiquadPreset BIQUAD_CASCADE_PRESETS[kBiquadPresetCount];

void biquad_cascade_init(BiquadCascade* c);
void biquad_cascade_free(BiquadCascade* c);
void biquad_cascade_clear(BiquadCascade* c);
int32_t biquad_cascade_load_preset(BiquadCascade* c, int32_t preset);
void biquad_cascade_process(int32_t count, BiquadCascade* c, const float* in, float* out);

// Value after n steps: start for n <= 0, start + n * increment below steps, end from steps on.
struct Ramp
{
    double start = 0.0;
    double end = 0.0;
    int32_t steps = 0;
    double increment = 0.0;
};
double ramp_value(const Ramp* r, int32_t n);

// Plunger: two fixed cascades crossfaded by the mute position over 100 blocks.
struct MuteCrossfader
{
    static constexpr int kBlock = 64;
    BiquadCascade a, b;
    float scratch1[kBlock], scratch2[kBlock];
    Ramp ramp;
    int32_t counter;
    bool fading;
    double wA, wB;
};
void mute_crossfader_init(MuteCrossfader* m);
void mute_crossfader_set_position(MuteCrossfader* m, float x);
void mute_crossfader_process(MuteCrossfader* m, const float* in, float* out, int32_t count);

// Wah-wah: one cascade whose coefficients morph between two presets over 10 blocks.
struct MuteMorpher
{
    BiquadCascade a, b, c;
    Ramp ramp;
    int32_t counter;
    bool morphing;
};
void mute_morpher_init(MuteMorpher* m);
void mute_morpher_set_position(MuteMorpher* m, float x);
void mute_morpher_step(MuteMorpher* m);

// The mute of the trumpet and trombone models. Kinds: 0 none, 1 "Dry", 2 "Bowl",
// 3 "Harmony" (fixed presets 0..2), 4 "Plunger", 5 "WahWah". m_activated is the
// on/off state.
class Mute : public Effect
{
public:
    Mute();

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    void setSampleRate(float rate) override;
    // count at most 64 per piece; longer blocks are processed in pieces.
    void process(float** in, float** out, int32_t count) override;
    // The mute kind ids take the mute kind itself (not normalised); the advanced mute choice a preset.
    void setParameter(int32_t id, float value) override;
    float getParameter(int32_t id) override;
    void getParameterName(int32_t id, char* text) override;
    void getParameterText(int32_t id, char* text) override;
    void setMutePosition(float position);

    float m_sample_rate = 44100.0f;
    BiquadCascade m_fixed;
    MuteMorpher m_wahwah;
    MuteCrossfader m_plunger;
    int32_t m_current_mute_kind = 0;
    float m_mute_position = 0.0f;
    int32_t m_advanced_mute = 0;
    bool m_changed = false;
};

} // namespace OMVELA
