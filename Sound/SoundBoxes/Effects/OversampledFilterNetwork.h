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
    // (the result is the same as one call, the state carries over).
    static constexpr int kMaxBlock = 128;

    OversampledFilterNetwork();

    // Filters count samples; out may be in. Never allocates.
    void process(const float* in, float* out, int32_t count);

private:
    void processPiece(const float* in, float* out, int32_t count);

    FirstOrderBank A, B, C, D, E, F, G;
    AllpassChain m_chain1, m_chain2;
    double X[kMaxBlock * kOversampling] = {};
    double Y[kMaxBlock * kOversampling] = {};
    double T0[kMaxBlock * kOversampling] = {};
    double T1[kMaxBlock * kOversampling] = {};
    double T2[kMaxBlock * kOversampling] = {};
    double T3[kMaxBlock * kOversampling] = {};
};

} // namespace OMVELA
