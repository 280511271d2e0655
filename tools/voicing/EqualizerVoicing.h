#pragma once
// The equaliser materials of the brass voices' factory configuration.
//
// The voice's equaliser runs between the resampler and the filter network.
// The network is second order: its second harmonic grows one dB per dB of
// input and reaches the fundamental near -11 dBFS (220 Hz), so its input is
// kept around -45..-30 dBFS RMS, where it adds a brassy edge that follows the
// playing level. After the network only the volume and the kit's mix gain
// remain (x 128 for the trumpet, x 8 for the trombone, then x 2): the two
// voices reach the same loudness in the kit only when the trombone enters
// the network about 24 dB hotter than the trumpet. The materials carry that
// difference: a low general gain for the trumpet; for the trombone a full
// general gain and a high shelf that lifts its partials above the lowest
// fundamentals (which also brightens its upper register).

#include <algorithm>
#include <cmath>

#include "Sound/SoundBoxes/Effects/Equalizer.h"

namespace voicing {

struct EqualizerVoicing {
    float generalGain = 0.5f;  // linear, 0..1
    int shelfType = 0;         // 0 none, 3 high shelf (band 1)
    float shelfDb = 0.0f;      // -30..30
    float shelfHz = 1000.0f;   // 40..20000
    float shelfQ = 0.707f;     // 0.1..10
};

inline EqualizerVoicing trumpet_equalizer()
{
    EqualizerVoicing v;
    v.generalGain = 0.28f;
    return v;
}

inline EqualizerVoicing trombone_equalizer()
{
    EqualizerVoicing v;
    v.generalGain = 1.0f;
    v.shelfType = 3;
    v.shelfDb = 12.0f;
    v.shelfHz = 150.0f;
    v.shelfQ = 0.707f;
    return v;
}

// Writes the voicing into every material of eq and reloads the current one.
inline void apply_equalizer_voicing(OMVELA::Equalizer& eq, const EqualizerVoicing& v)
{
    using OMVELA::Equalizer;
    for (int m = 0; m < Equalizer::kMaterialCount; ++m) {
        eq.setMaterialParameter(m, 0, v.generalGain);
        eq.setMaterialParameter(m, 1, 0.0f);
        for (int b = 0; b < Equalizer::kBandCount; ++b) {
            eq.setMaterialParameter(m, 2 + b, 0.0f);
            eq.setMaterialParameter(m, 6 + 4 * b, 0.0f);
            eq.setMaterialParameter(m, 7 + 4 * b, 0.5f);
            eq.setMaterialParameter(m, 8 + 4 * b, 1.0f);
            eq.setMaterialParameter(m, 9 + 4 * b, 0.0f);
        }
        if (v.shelfType > 0) {
            // Normalised as the parameters: type = trunc(5 v), gain = 60 v - 30,
            // frequency = 19960 v^2 + 40, Q = 9.9 v + 0.1.
            eq.setMaterialParameter(m, 6, (static_cast<float>(v.shelfType) + 0.5f) / 5.0f);
            eq.setMaterialParameter(m, 7, (v.shelfDb + 30.0f) / 60.0f);
            eq.setMaterialParameter(m, 8, std::sqrt(std::max(0.0f, v.shelfHz - 40.0f) / 19960.0f));
            eq.setMaterialParameter(m, 9, (v.shelfQ - 0.1f) / 9.9f);
        }
    }
    // A general-gain change reloads the bands of the current material and its
    // output gain.
    if (eq.m_materiau_id >= 0 && eq.m_materiau_id < Equalizer::kMaterialCount)
        eq.setParameter(626, v.generalGain);
}

} // namespace voicing
