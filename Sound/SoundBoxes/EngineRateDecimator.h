#pragma once
// The engine at a rate of its own below 44.1 kHz.
//
// The engine's patches are voiced at 44.1 and 48 kHz and keep their pitch
// above them (at 96 kHz within a cent or two), but under 44.1 kHz their
// reed and bore drift: the saxophone played 10 to 40 cents off its 44.1 kHz
// pitch at 22.05 and 24 kHz and up to 11 cents at 32 kHz, note by note. So
// under 44.1 kHz the engine runs at the smallest whole multiple of the host
// rate that reaches 44.1 kHz (22.05 kHz: 44.1, 24: 48, 32: 64, 16: 48), and
// its output is low-passed and decimated back to the host rate: a
// Kaiser-windowed sinc, flat to 0.45 of the host rate, 80 dB down from half
// of it (the host's Nyquist frequency), a delay of half its length.
//
// configure() is for the message thread while no run() can be in progress
// (the kit holds the engine lock, which run()'s caller tries); run() is for
// the audio thread and neither allocates nor locks.

#include <algorithm>

namespace OMVELA {

class EngineRateDecimator {
public:
    static constexpr int kMaxFactor = 8;
    static constexpr int kChannels = 4;
    static constexpr int kChunk = 256;    // host frames per engine call at most
    static constexpr int kMaxTaps = 1024;

    // The engine's rate over the host's: 1 from 44.1 kHz up.
    static int factorFor(double hostRate);

    void configure(int factor);
    int factor() const { return m_factor; }
    int taps() const { return m_taps; }
    const float* coefficients() const { return m_h; }

    // Writes `frames` host samples into out[0..3]: `synth(engineFrames,
    // channels)` computes engine samples into four channel buffers and
    // answers 0 on success. With factor 1 the engine writes `out` itself.
    // Answers the first failure (the output is then not to be used).
    template <class Synth>
    int run(unsigned frames, float* const* out, Synth&& synth);

private:
    void decimate(int channel, int frames, float* out);

    int m_factor = 1;
    int m_taps = 1;
    float m_h[kMaxTaps] = {1.0f};
    // Per channel: the last taps - 1 engine samples, then an engine call's.
    float m_work[kChannels][kMaxTaps + kChunk * kMaxFactor] = {};
};

template <class Synth>
int EngineRateDecimator::run(unsigned frames, float* const* out, Synth&& synth)
{
    if (m_factor <= 1)
        return synth(frames, out);
    const int history = m_taps - 1;
    for (unsigned done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<unsigned>(frames - done, kChunk));
        float* channels[kChannels];
        for (int c = 0; c < kChannels; ++c)
            channels[c] = m_work[c] + history;
        if (const int result = synth(static_cast<unsigned>(n * m_factor), channels); result != 0)
            return result;
        for (int c = 0; c < kChannels; ++c)
            decimate(c, n, out[c] + done);
        done += static_cast<unsigned>(n);
    }
    return 0;
}

} // namespace OMVELA
