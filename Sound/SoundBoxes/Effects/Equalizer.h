#pragma once

#include "Sound/SoundBoxes/Effects/Effect.h"
#include "Sound/SoundBoxes/Effects/XOFilter.h"

namespace OMVELA
{

// Four-band equaliser whose settings come from a table of 15 materials.
// Selecting a material swaps the bands through a three-block crossfade
// (fade out, one silent block in which the bands change, fade in).
//
// The slot model's and the master equaliser's parameter ranges address the
// current material; offset d in the range: 0 general gain, 1 parallel, 2..5
// key follow of bands 1..4, then per band k (6 + 4k ..) type, gain,
// frequency, Q.
class Equalizer : public Effect
{
public:
    static constexpr int kMaterialCount = 15;
    static constexpr int kBandCount = 4;
    static constexpr int kMaxBlock = 128;
    static constexpr int kParameterCount = 22; // offsets 0..21 carry values

    Equalizer();

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    void prepare(float rate, bool selectDefault);
    void setSampleRate(float rate) override;
    void selectMaterial(int32_t material);
    void setKeyFollowNote(int32_t note);
    void setExternalVolume(float volume);

    // Channel 0 only; in[0] is used as working space; in and out may be the same arrays.
    // Blocks longer than kMaxBlock are processed in pieces.
    void process(float** in, float** out, int32_t count) override;

    // No fade under way and every band's state exactly zero: a block of
    // zeros then comes out as zeros and leaves the state as it was.
    bool isAtRest() const;

    void setParameter(int32_t id, float value) override;
    float getParameter(int32_t id) override;
    void getParameterName(int32_t id, char* text) override;
    void getParameterText(int32_t id, char* text) override;

    // Reads or writes one value of any material's table, normalised exactly as
    // the parameters at offset d, without selecting the material and without
    // touching the bands (for configuration stores working beside a running unit).
    // Out-of-range materials or offsets read 0 and write nothing.
    float getMaterialParameter(int32_t material, int32_t d) const;
    void setMaterialParameter(int32_t material, int32_t d, float value);

    int32_t m_materiau_id = -1;
    XOFilter m_bands[kBandCount];
    float m_materiau_general_gain[kMaterialCount];
    int32_t m_materiau_filter_type[kMaterialCount][kBandCount] = {};
    float m_materiau_filter_gain[kMaterialCount][kBandCount] = {};
    bool m_materiau_filter_kf[kMaterialCount][kBandCount] = {};
    float m_materiau_filter_freq[kMaterialCount][kBandCount] = {};
    float m_materiau_filter_Q[kMaterialCount][kBandCount] = {};
    bool m_changed = false;
    float m_output_gain = 0.5f;
    float m_external_volume = 0.7f;
    float m_volume_offset = 0.5f;
    int32_t m_fade_state = 0;
    bool m_materiau_is_parallel[kMaterialCount] = {};

private:
    void loadBand(int band, int32_t material);
    void processPiece(float* in, float* out, int32_t count);
    static bool validMaterial(int32_t m) { return m >= 0 && m < kMaterialCount; }

    float m_scratch[kMaxBlock] = {};
};

} // namespace OMVELA
