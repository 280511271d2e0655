#pragma once
// Renders one note through the bare lip-valve model, set up the way the brass
// voices set it up (no pressure-to-gain coupling, vibrato stage installed,
// fixed note gain, attack from silence), for the voicing tools and the tests.

#include <cmath>
#include <vector>

#include "Sound/SoundBoxes/Instruments/LipValveModel.h"

namespace voicing {

struct ProbeSettings {
    double rate = 44100.0;
    int note = 57;              // model note
    double pressure = 18000.0;  // breath pressure
    double logGain = 0.1;       // timbre: log reflection gain
    double noise = 2.0;         // noise level
    int attack = 1000;          // samples of the pressure rise
    int crossfade = 2000;       // legato transition length
    double seconds = 1.5;
    int block = 64;
    const double* kernel = nullptr; // optional kernel in place of the built-in one
    int kernelLength = 0;
    double lipDampingOffset = 0.0;
};

// Target frequency of a model note (the model sounds an octave above the
// written note of its MIDI number + 12).
inline double model_note_hz(int note)
{
    return 440.0 * std::pow(2.0, (note - 57) / 12.0);
}

// Makes and prepares a model as a voice would. Null on failure.
inline OMVELA::LipValveModel* make_probe_model(const ProbeSettings& s)
{
    using namespace OMVELA;
    LipValveModel* m = lip_valve_new();
    if (!m)
        return nullptr;
    if (lip_valve_init(m, s.rate) != 0) {
        lip_valve_destroy(m);
        return nullptr;
    }
    m->noteControl->pressureToGain = 0;
    lip_valve_set_rate(m, s.rate, s.block);
    m->blockHook = lip_valve_vibrato_stage;
    m->noteControl->noteGainSwitch = 0;
    lip_valve_set_pressure(m, 0.0);
    m->pressureEnvelope->firstTarget = 0.0;
    m->noiseEnvelope->firstTarget = 0.0;
    if (s.kernel)
        lip_valve_load_kernel(m, s.kernel, s.kernelLength);
    m->lipDampingOffset = s.lipDampingOffset;
    return m;
}

// Sets the attack, pressure, timbre and noise for the next note.
inline void probe_prepare_note(OMVELA::LipValveModel* m, const ProbeSettings& s)
{
    using namespace OMVELA;
    m->pressureEnvelope->rise = std::max(1, s.attack);
    m->pressureEnvelope->fall = 0;
    m->dampingEnvelope->rise = std::max(1, s.attack);
    m->noiseEnvelope->rise = std::max(1, s.attack);
    m->noiseEnvelope->level = s.noise;
    m->noiseLevel = s.noise;
    lip_valve_update_envelope_length(m);
    m->crossfadeLength = s.crossfade;
    lip_valve_set_pressure(m, s.pressure);
    lip_valve_set_log_gain(m, s.logGain);
}

inline void probe_render(OMVELA::LipValveModel* m, std::vector<float>& out, std::size_t samples, int block)
{
    const std::size_t start = out.size();
    out.resize(start + samples);
    for (std::size_t i = 0; i < samples; i += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), samples - i));
        OMVELA::lip_valve_render(m, out.data() + start + i, n);
    }
}

// One fresh note from silence; returns the rendered samples.
inline std::vector<float> probe_note(const ProbeSettings& s)
{
    std::vector<float> out;
    OMVELA::LipValveModel* m = make_probe_model(s);
    if (!m)
        return out;
    probe_prepare_note(m, s);
    OMVELA::lip_valve_note_on(m, s.note);
    probe_render(m, out, static_cast<std::size_t>(s.seconds * s.rate), s.block);
    OMVELA::lip_valve_destroy(m);
    return out;
}

} // namespace voicing
