#pragma once

#include "Sound/SoundBoxes/Effects/Effect.h"
#include "Sound/SoundBoxes/Effects/FractionalDelayLine.h"

namespace OMVELA
{

// Comb resonator kernel: a one-pole filter feeding a delay line read at a
// fractional delay of fs / (2 f) samples. Extended precision throughout.
struct MateriauResonator
{
    static constexpr int kCapacity = 2000;

    FractionalDelayLine* line = nullptr; // owned; history of the filtered signal
    long double c = 0.0L;   // comb coefficient
    long double p = 0.6L;   // pole
    long double f = 440.0L; // resonance frequency in Hz
    long double fs = 44100.0L;
    long double absC = 0.0L;
    float d = 0.0f;         // delay at the block's end
    float dPrevious = 0.0f; // delay at the block's start
    long double s = 0.0L;   // input scale
    long double y = 0.0L;   // last output
};

// Makes the kernel with a cleared delay line; returns 0, or 1 when the line
// cannot be allocated (processing then passes the input through).
int materiau_resonator_init(MateriauResonator* r);
void materiau_resonator_free(MateriauResonator* r);
void materiau_resonator_retune(MateriauResonator* r);
void materiau_resonator_process(MateriauResonator* r, const float* in, float* out, int32_t count);

// Process-wide material table shared by every Materiau (15 materials).
struct MateriauTable
{
    static constexpr int kCount = 15;
    float m_materiau_bw[kCount];
    float m_materiau_coeff[kCount];
    bool m_materiau_active[kCount];
};
MateriauTable& materiauTable();

// The material resonator: colours the instrument by the current material,
// tuned to the played note. Parameters 618 (pole), 620 (coefficient) and 621
// (active) change the current material's shared table entry.
class Materiau : public Effect
{
public:
    Materiau();
    ~Materiau() override;
    Materiau(const Materiau&) = delete;
    Materiau& operator=(const Materiau&) = delete;

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    void prepare(float rate, int32_t blockSize);
    void setSampleRate(float rate) override;
    void setFrequency(double frequency);
    void applyMaterial(int32_t material);

    void process(float** in, float** out, int32_t count) override;
    void setParameter(int32_t id, float value) override;
    float getParameter(int32_t id) override;
    void getParameterName(int32_t id, char* text) override;
    void getParameterText(int32_t id, char* text) override;

    MateriauResonator m_resonator;
    int32_t m_materiau_id = -1;
    bool m_material_active = false;
    float m_pole = 0.0f;
    float m_coefficient = 0.0f;
    float m_sample_rate = 44100.0f;
    float m_block_size = 0.0f;
    bool m_changed = false;

private:
    bool m_line_ok = false;
};

} // namespace OMVELA
