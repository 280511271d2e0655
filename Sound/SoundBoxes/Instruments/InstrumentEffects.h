#pragma once
// The effect units an instrument model owns, in one place for the
// instrument sources.

#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/Effects/Materiau.h"
#include "Sound/SoundBoxes/Effects/Mute.h"
#if __has_include("Sound/SoundBoxes/Effects/OversampledFilterNetwork.h")
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"
#else
namespace OMVELA {
class OversampledFilterNetwork {
public:
    void process(const float* in, float* out, int n) { for (int i = 0; i < n; ++i) out[i] = in[i]; }
};
} // namespace OMVELA
#endif
