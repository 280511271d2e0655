#pragma once
// A stereo chain of second-order all-pass sections spread over the audio
// band, part of the kit's output stage. It leaves the magnitude spectrum as
// it is (every frequency passes at gain 1) and delays the low frequencies
// more than the high ones: the harmonics of a pulse-like wave (a brass note
// played loud, the four players of a section lining up) no longer all peak
// at the same instant, so its peaks come down by several dB while its level
// and colour stay. Linear and time-invariant: nothing is compressed or
// clipped.
//
// The sections sit at kSections centre frequencies spaced evenly in log
// frequency from kLowestHz to kHighestHz (those above 0.4 times the rate are
// left out, so a low rate keeps the low ones), each with quality factor kQ.
// Audio thread: no allocation; the coefficients are computed when the rate
// changes.
namespace OMVELA {

class PhaseDispersion {
public:
    static constexpr int kSections = 8;
    static constexpr double kLowestHz = 300.0;
    static constexpr double kHighestHz = 6000.0;
    static constexpr double kQ = 1.0;
    // The frequency whose delay stands for the chain's: the middle of a brass
    // note's energy.
    static constexpr double kReferenceHz = 1000.0;

    // Filters left[0, n) and right[0, n) in place at `rate` (a new rate starts afresh).
    void process(float* left, float* right, int n, float rate);
    // Silence in leaves the chain as it is (silence out).
    bool atRest() const { return m_quiet >= m_restSamples; }
    void reset();

    // Centre frequency of section k at `rate` (0: the section is left out).
    static double centreHz(int k, double rate);
    // The chain's group delay at `hz` (samples at `rate`): about 3.5 ms up to
    // 600 Hz, falling to 1 ms by 2 kHz and towards 0 above the top section.
    static double groupDelaySamples(double hz, double rate);

private:
    // Silence long enough for every section to ring out (its lowest decays by
    // 27 dB per 10 ms): afterwards the chain holds exactly nothing.
    static constexpr double kRestSeconds = 0.1;

    struct Section {
        double c0 = 0.0, c1 = 0.0; // the all-pass (c0 + c1 z^-1 + z^-2) / (1 + c1 z^-1 + c0 z^-2)
        float s1[2] = {}, s2[2] = {}; // its state, left and right
    };
    void configure(float rate);
    template <int N> void run(float* left, float* right, int n);

    float m_rate = 0.0f;
    int m_count = 0;
    Section m_sections[kSections];
    int m_restSamples = 4410;
    int m_quiet = 4410; // consecutive silent input samples
};

} // namespace OMVELA
