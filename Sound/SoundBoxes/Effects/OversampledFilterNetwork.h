#pragma once

#include <cstdint>

namespace OMVELA
{

// Parallel first-order sections summed, plus an optional direct path.
// y_k[t] = r_k (x[t] + 1e-15) + p_k y_k[t-1] + q_k x[t-1]
struct FirstOrderBank
{
    static constexpr int kMaxSections = 11;
    int n = 0;
    double p[kMaxSections] = {};
    double q[kMaxSections] = {};
    double r[kMaxSections] = {};
    double direct = 0.0;
    double prevIn[kMaxSections] = {};
    double prevOut[kMaxSections] = {};

    void set(int sections, const double* poles, const double* qs, const double* rs, double directCoefficient);
    // Writes (clearFirst) or adds the bank's output of source into destination.
    void process(double* destination, const double* source, int32_t length, bool clearFirst);
};

// Six second-order allpass sections (a + z^-2) / (1 + a z^-2) in series.
struct AllpassChain
{
    double a[6] = {};
    double x1[6] = {}, x2[6] = {}, y1[6] = {}, y2[6] = {};
    double process(double x);
};

void network_multiply(double* destination, const double* a, const double* b, int32_t length, double scale);

// Fixed nonlinear filter of the instrument output: oversampled by 2, a
// second-order network of first-order banks, and a polyphase half-band
// decimator. Its state runs on for the owner's lifetime.
class OversampledFilterNetwork
{
public:
    static constexpr int kOversampling = 2;
    // Largest piece processed at once; longer blocks are processed in pieces
    // (the result is the same as one call, the state carries over). Kept small
    // so that the per-section work rows of a piece stay in the first-level cache.
    static constexpr int kMaxBlock = 32;

    // allowWideVectors: use 256-bit vectors where the processor has them (the
    // result is the same either way; false forces the two-wide form).
    // allowFused: with them, where the processor has AVX2 and FMA, use the
    // fused form: fused multiply-adds, sections rewritten so that a bank's
    // direct terms add up to one, sections summed in another order and the
    // decimator skipping the lanes the output never reads (about 2.5 times
    // faster than the 256-bit form; the result differs in its last bits).
    explicit OversampledFilterNetwork(bool allowWideVectors = true, bool allowFused = true);

    // Filters count samples; out may be in. Never allocates.
    void process(const float* in, float* out, int32_t count);

    // Sections are laid out side by side, two or four doubles per vector, so that one
    // sample step runs all sections of a bank at once. Banks A, B, C share the
    // input and take lanes [0, 8), [8, 19), [20, 31); banks D, E, F take
    // [0, 11), [12, 23), [24, 32). Lanes 19, 31, 11 and 23 are idle. The
    // section outputs of two consecutive samples share a pair of rows, each
    // lane's two outputs side by side.
    static constexpr int kLanes = 32;
    static constexpr int kPieceLength = kMaxBlock * kOversampling;

private:
    void processPiece(const float* in, float* out, int32_t count);

    struct Lanes
    {
        alignas(32) double p[kLanes] = {};
        alignas(32) double q[kLanes] = {};
        alignas(32) double r[kLanes] = {};
        alignas(32) double y[kLanes] = {}; // previous output of every section
    };

    Lanes m_first;  // A, B, C: input X
    Lanes m_second; // D (input T2), E (input T0), F (input T1)
    double m_prevX = 0.0, m_prevT2 = 0.0, m_prevT0 = 0.0, m_prevT1 = 0.0;
    double m_prevT3 = 0.0, m_prevG = 0.0; // bank G: one section
    double m_c = 0.0;                     // input scale of the network
    bool m_wide = false;                  // sections run four to a vector
    bool m_fused = false;                 // ... with fused multiply-adds

    // Half-band decimator, four lanes per section: chain 1 over even samples,
    // chain 1 over odd samples, chain 2 even, chain 2 odd. Per lane the
    // coefficient, the section's input two samples back and its output two back.
    alignas(32) double m_chainA[6 * 4] = {};
    alignas(32) double m_chainX[6 * 4] = {};
    alignas(32) double m_chainY[6 * 4] = {};

    // The fused form. Every section is run as y[t] = r (x[t] + offset) + g u[t]
    // with u[t] = p u[t-1] + x[t-1] + offset and g = q + p r (the same filter;
    // the offset, which only keeps the recursions away from denormals, now
    // also enters through q), so that the r terms of a bank add up to one
    // per-bank coefficient (m_sumR) and a section costs two multiply-adds per
    // sample. Banks B and C have the same poles and input, so they share
    // their recursions (lanes [8, 19) of m_firstZ.u; C's lanes keep only its
    // weights). A step covers four samples, and a bank's sections are summed
    // right after their step. The rows below lead with the last sample of the
    // previous piece (index kLead - 1).
    struct Recursions
    {
        alignas(32) double p[kLanes] = {};
        alignas(32) double g[kLanes] = {};
        alignas(32) double u[kLanes] = {};
    };
    static constexpr int kLead = 4;
    void processPieceFused(const float* in, float* out, int32_t count);
    Recursions m_firstZ;  // A, B, C, lanes as above (C's recursions unused)
    Recursions m_secondZ; // D, E, F, lanes as above
    double m_sumR[6] = {}; // A .. F: sum of the sections' r
    double m_zG = 0.0;
    // Half-band decimator of the fused form: per section only the two lanes
    // the output uses, chain 2 over even samples and chain 1 over odd ones.
    alignas(16) double m_pairA[6 * 2] = {};
    alignas(16) double m_pairX[6 * 2] = {};
    alignas(16) double m_pairY[6 * 2] = {};
    alignas(32) double m_fX[kLead + kPieceLength] = {};
    alignas(32) double m_fY[kLead + kPieceLength] = {};
    alignas(32) double m_fT0[kLead + kPieceLength] = {};
    alignas(32) double m_fT1[kLead + kPieceLength] = {};
    alignas(32) double m_fT2[kLead + kPieceLength] = {};
    alignas(32) double m_fT3[kLead + kPieceLength] = {};

    alignas(32) double m_rows[kPieceLength * kLanes] = {}; // section outputs of one piece, a pair of rows per two samples
    alignas(16) double X[kPieceLength] = {};
    alignas(16) double Y[kPieceLength] = {};
    alignas(16) double T0[kPieceLength] = {};
    alignas(16) double T1[kPieceLength] = {};
    alignas(16) double T2[kPieceLength] = {};
    alignas(16) double T3[kPieceLength] = {};
};

} // namespace OMVELA
