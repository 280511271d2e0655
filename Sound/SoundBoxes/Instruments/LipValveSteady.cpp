// Lip-valve model: the steady path. While a note is steady (the steady bore
// stage with its bend ramp done, the usual injection, radiation and output
// stages), runs of samples are computed here instead of stage by stage:
//
//   - everything a run needs that does not depend on the lips (mouth
//     pressure, reflection gain, noise, lip buzz) is computed first, by the
//     same code as in lip_valve_render;
//   - the far part of the reflection and the part of the near part that reads
//     samples from before the run are summed for the whole run at once (the
//     far part reads samples at least c + n old, so a run is at most c + n
//     samples long);
//   - the near terms of the run's own samples are added to the later samples
//     as each new sample is made, all but the newest one, which is the only
//     history term left between one sample and the next;
//   - the lips take the shortest chain from the returning pressure to the
//     next sample: the Bernoulli division by the lip opening and the parts of
//     the force that do not depend on the flow are computed beside it.
//
// Sums run in another order and with fused multiply-adds, the sums over the
// history before a run in single precision (the precision of the history
// they read, the weights rounded to it), so the results differ from the
// stage-by-stage form by rounding (the output stays about 100 dB or more
// under the note). A sample's near terms are split between the run's sums
// and the terms added forward according to where its run starts, so where
// the runs are cut moves the output by rounding too (about -166 dB where the
// ring steps back). Compiled for processors with fused multiply-add and
// 256-bit vectors, the run's sums in 512-bit
// vectors where they are (the same results); lip_valve_init enables it where
// the processor has them.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Sound/SoundBoxes/Effects/FractionalDelayLine.h"
#include "Sound/SoundBoxes/Instruments/LipValveInternal.h"
#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "Sound/SoundBoxes/Instruments/LipValveTanh.h"

namespace OMVELA {

namespace {

// Sums over the history in single precision: out[t] = sum over k < K of w[k] h[t + k]
// for the 8 G outputs t of one group: each output sums its products in order of k,
// one fused multiply-add per product, so the result does not depend on how
// many outputs share a vector. The history is single precision already; the
// sums round at each step as it does (see the file's head).
template <int G>
__attribute__((target("avx2,fma"))) void sums_group8(const float* w, const float* h, int K, double* out)
{
    __m256 acc[G];
    for (int g = 0; g < G; ++g)
        acc[g] = _mm256_setzero_ps();
    for (int k = 0; k < K; ++k) {
        const __m256 wk = _mm256_broadcast_ss(w + k);
        for (int g = 0; g < G; ++g)
            acc[g] = _mm256_fmadd_ps(wk, _mm256_loadu_ps(h + k + 8 * g), acc[g]);
    }
    for (int g = 0; g < G; ++g) {
        _mm256_storeu_pd(out + 8 * g, _mm256_cvtps_pd(_mm256_castps256_ps128(acc[g])));
        _mm256_storeu_pd(out + 8 * g + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(acc[g], 1)));
    }
}

template <int G>
__attribute__((target("avx512f"))) void sums_group16(const float* w, const float* h, int K, double* out)
{
    __m512 acc[G];
    for (int g = 0; g < G; ++g)
        acc[g] = _mm512_setzero_ps();
    for (int k = 0; k < K; ++k) {
        const __m512 wk = _mm512_set1_ps(w[k]);
        for (int g = 0; g < G; ++g)
            acc[g] = _mm512_fmadd_ps(wk, _mm512_loadu_ps(h + k + 16 * g), acc[g]);
    }
    alignas(64) float sums[16 * G];
    for (int g = 0; g < G; ++g)
        _mm512_store_ps(sums + 16 * g, acc[g]);
    for (int t = 0; t < 16 * G; ++t)
        out[t] = sums[t];
}

// T outputs (at most kLipValveSteadyChunk + 16) of the sums above; out and h
// have room for the outputs and reads of whole vectors beyond T.
__attribute__((target("avx2,fma"))) void block_sums8(const float* w, const float* h, int K, int T, double* out)
{
    int v = (T + 7) / 8;
    for (; v > 5; v -= 5, h += 40, out += 40)
        sums_group8<5>(w, h, K, out);
    switch (v) {
    case 1: sums_group8<1>(w, h, K, out); break;
    case 2: sums_group8<2>(w, h, K, out); break;
    case 3: sums_group8<3>(w, h, K, out); break;
    case 4: sums_group8<4>(w, h, K, out); break;
    case 5: sums_group8<5>(w, h, K, out); break;
    default: break;
    }
}

__attribute__((target("avx512f"))) void block_sums16(const float* w, const float* h, int K, int T, double* out)
{
    switch ((T + 15) / 16) {
    case 1: sums_group16<1>(w, h, K, out); break;
    case 2: sums_group16<2>(w, h, K, out); break;
    case 3: sums_group16<3>(w, h, K, out); break;
    case 4: sums_group16<4>(w, h, K, out); break;
    case 5: sums_group16<5>(w, h, K, out); break;
    default: break;
    }
}

void history_sums(const LipValveModel* m, const float* w, const float* h, int K, int T, double* out)
{
    if (m->steadyWidest)
        block_sums16(w, h, K, T, out);
    else
        block_sums8(w, h, K, T, out);
}

// Copies count samples of the history from h, and zeroes `zeros` entries after them.
void window(const float* h, int count, int zeros, float* out)
{
    std::memcpy(out, h, sizeof(float) * static_cast<std::size_t>(count));
    std::memset(out + count, 0, sizeof(float) * static_cast<std::size_t>(zeros));
}

// Rounds n weights to single precision, zeroes `zeros` entries after them.
void weights(const double* w, int n, int zeros, float* out)
{
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(w[i]);
    std::fill(out + n, out + n + zeros, 0.0f);
}

// The returning pressure held within +-150000, values below 1e-37 in size
// flushed to 0 (a NaN stays a NaN).
[[gnu::noinline]] double held_pressure(double pb)
{
    if (pb > 150000.0)
        return 150000.0;
    if (pb < -150000.0)
        return -150000.0;
    if (std::fabs(pb) < 1e-37)
        return 0.0;
    return pb;
}

// Whether the model is in a steady note the steady path can take.
bool steady_note(const LipValveModel* m)
{
    const LipValveNoteSet* set = m->current;
    return m->steadyKernels && m->boreStage == lip_valve_steady_bore_stage && set->bendStep >= set->bendRamp.steps
        && m->history->step == 1 && m->radA[0] == 1.0
        && (m->lips->lipHook == nullptr || m->lips->lipHook == lip_valve_lip_buzz)
        && (m->envelopeStage == nullptr || m->envelopeStage == lip_valve_attack_envelope_stage);
}

} // namespace

__attribute__((target("avx2,fma"))) int lip_valve_steady_run(LipValveModel* m, float* out, int i0, int limit,
    const LipValveBlock& block)
{
    LipValveNoteSet* set = m->current;
    LipOscillator* l = m->lips;
    FractionalDelayLine* history = m->history;
    if (!steady_note(m))
        return 0;
    // The bend ramp is done: the stage sets its target and keeps the delay
    // (done here first, as the stage would at its next sample).
    set->boreBend = linear_ramp_value(set->bendRamp, set->bendStep);
    lip_valve_set_bore_delay(m, set, set->boreFrequency);
    // The far part reads samples at least c + n old.
    int L = std::min({limit, kLipValveSteadyChunk, m->kernelSplit + set->delayInt});
    if (L <= 0)
        return 0;
    // The ring steps back before the run when it must, as an append would.
    if (history->writeIndex >= history->compactionBase + history->capacityCopy) {
        history->readIndex -= history->compactionBase;
        history->writeIndex = history->capacityCopy;
    }
    L = std::min(L, history->compactionBase + history->capacityCopy - history->writeIndex);
    LipValveModel::SteadyScratch& z = m->steady;
    m->steadySamples += L;

    // 1. What the run needs that the lips do not change: the same code, in
    // the same order, as the stages of lip_valve_render.
    const double farEndInverse = 1.0 / set->farEnd;
    // Once the buzz envelope has reached a level of 0, the buzz adds no force.
    const ThreeSegmentEnvelope& buzz = l->buzzEnvelope;
    const bool quietBuzz = l->lipHook == lip_valve_lip_buzz && buzz.level == 0.0 && l->buzzForce == 0.0
        && l->buzzCounter >= static_cast<std::int64_t>(buzz.firstLength) + buzz.rise + buzz.fall;
    if (quietBuzz)
        std::fill(z.buzz, z.buzz + L, 0.0);
    for (int j = 0; j < L; ++j) {
        const int i = i0 + j;
        if (!m->releaseFlag) {
            if (block.attackRunning) {
                if (m->envelopeCounter <= m->envelopeLength && m->envelopeStage)
                    m->envelopeStage(m);
            } else if (block.rampStep != 0.0) {
                m->mouthPressure = i == block.n - 1 ? m->rampTarget : m->mouthPressure + block.rampStep;
            } else if (m->mouthPressure != m->rampTarget) {
                m->mouthPressure = m->rampTarget;
            }
        } else if (m->mouthPressure != m->rampTarget) {
            m->mouthPressure = m->rampTarget;
        }
        z.pressureBore[j] = m->mouthPressure;
        z.scale[j] = -farEndInverse * m->reflectionGain;
        if (quietBuzz) {
            ++l->buzzCounter; // the buzz is over: its force stays 0
        } else {
            if (l->lipHook)
                l->lipHook(m, m->period);
            z.buzz[j] = l->buzzForce;
        }
        if (m->releaseFlag && m->releaseCounter < block.releaseLength) {
            const int k = m->releaseCounter;
            const double gs = m->releaseStartLogGain;
            m->logGain = gs + k * (m->releaseLogGain - gs) / block.releaseLength;
            m->reflectionGain = -std::exp(m->logGain);
            const double ps = m->releaseStartPressure;
            m->mouthPressure = ps + k * (1.0 - ps) / block.releaseLength;
            m->releaseCounter = k + 1;
        }
        z.pressureLips[j] = m->mouthPressure;
        const int r = m->random.next() % 1000;
        z.noise[j] = 1.0 - r * (m->noiseLevel + m->noiseModulation) * 0.00001;
    }
    m->crossfadeCounter = 1000000;
    lip_valve_lips_to(m, set->lipFrequency, set->lipDamping, set->noteGain);

    // 2. The reflection sums of the run. Sample j (write index w0 + j) reads
    // the far part a_j = F[j + 1], b_j = F[j] with F[t] = sum K[k] h[base + t + k].
    const int c = m->kernelSplit;
    const int count = m->kernelLength - c - 1;
    const int w0 = history->writeIndex;
    float* items = history->items;
    constexpr int kPad = LipValveModel::SteadyScratch::kPad;
    {
        const int base = w0 - c - set->delayInt - count;
        window(items + base, count + L, kPad, z.window);
        weights(set->kernelReversed, count, kPad, z.weights);
        history_sums(m, z.weights, z.window, count, L + 1, z.farSums);
    }
    // Near terms that read samples from before the run but the newest:
    // near_j = sum over i < c of R[i] h[w0 + j - c + i], h[w0 - 1] and the
    // run's own samples taken as zeros here. The newest sample's terms go
    // with those of the run's samples below: the next sample's as the one
    // term of the chain, the others into `recent`.
    {
        const int older = std::max(0, c - 1);
        window(items + w0 - c, older, c - older + L + kPad, z.window);
        weights(m->nearReversed, c, kPad, z.weights);
        history_sums(m, z.weights, z.window, c, L, z.nearOld);
    }
    const double e = set->delayFrac;
    const double newest = items[w0 - 1];
    for (int j = 0; j < L; ++j) {
        z.pending[j] = z.nearOld[j] + ((1.0 - e) * z.farSums[j + 1] + e * z.farSums[j]);
        z.recent[j] = j >= 1 && j < c ? m->kernel[j] * newest : 0.0;
    }
    for (int k = 0; k < kLipValveSteadyChunk + kPad; ++k)
        z.nearKernel[k] = k < c ? m->kernel[k] : 0.0;
    const double k0 = z.nearKernel[0];

    // 3. The samples.
    const bool modes = set->modesFlag == 1;
    BoreMode& mode0 = set->modes[0];
    BoreMode& mode1 = set->modes[1];
    const double c10 = 2.0 * mode0.radius * mode0.cw, c20 = -(mode0.radius * mode0.radius);
    const double c11 = 2.0 * mode1.radius * mode1.cw, c21 = -(mode1.radius * mode1.radius);
    const double in0 = 0.0001 * 0.00005 * mode0.amplitude, in1 = 0.0001 * 0.00005 * mode1.amplitude;
    const double sg0 = mode0.inputSign, sg1 = mode1.inputSign;
    double y10 = mode0.y1, y20 = mode0.y2, y11 = mode1.y1, y21 = mode1.y2;

    double x = l->x, x1 = l->x1, x2 = l->x2, flow = l->flow;
    // The lip width as a quotient (maxWidth tanh as lip_valve_tanh_quotient
    // gives it), so the Bernoulli term divides once for the width and the
    // opening together.
    double widthNum = l->width, widthDen = 1.0;
    const double flowArea = l->flowScale * l->areaScale;
    const double areaScale = l->areaScale;
    const double steep = l->tanhSteepness;
    const double forceWeight = l->bernoulliWeight * l->forceGain;
    const double surface = l->surface;
    const double rest = l->rest;
    const double maxWidth = l->maxWidth;
    const double widthSteep = 6.0 / maxWidth;
    const double halfRho = 0.5 * m->rho;
    const double a1 = l->a1, minusD = l->minusD, g1 = l->g1, b1 = l->b1, b2 = l->b2, g2 = l->g2;

    const double* rb = m->radB;
    const double* ra = m->radA;
    double xr0 = m->radX[0], xr1 = m->radX[1], xr2 = m->radX[2];
    double yr0 = m->radY[0], yr1 = m->radY[1], yr2 = m->radY[2];
    const double outputScale = m->noteGain * m->outputGain;
    const double smoother = m->smootherWeight;
    double previous = m->previousOutput;

    double hPrev = items[w0 - 1], hPrev2 = items[w0 - 2];
    double pb = m->pb, Q = m->mouthpiecePressure;
    const int ringLength = history->compactionBase;
    bool restoreLips = false;
    for (int j = 0; j < L; ++j) {
        if (restoreLips) {
            lip_valve_lips_to(m, set->lipFrequency, set->lipDamping, set->noteGain);
            restoreLips = false;
        }
        // Returning pressure: one multiply-add from the newest sample.
        const double s = z.scale[j];
        double K1 = s * k0;
        double C = s * (z.pending[j] + z.recent[j]);
        double g0 = 0.0, gm1 = 0.0, yb0 = 0.0, yb1 = 0.0;
        if (modes) {
            const double pmb = z.pressureBore[j];
            g0 = in0 * pmb;
            gm1 = in1 * pmb;
            yb0 = c10 * y10 + c20 * y20;
            yb1 = c11 * y11 + c21 * y21;
            K1 += g0 + gm1;
            C += (yb0 + yb1) + (g0 * sg0 + gm1 * sg1) * hPrev2;
        }
        pb = K1 * hPrev + C;
        if (modes) {
            y20 = y10;
            y10 = yb0 + g0 * (hPrev + sg0 * hPrev2);
            y21 = y11;
            y11 = yb1 + gm1 * (hPrev + sg1 * hPrev2);
        }
        // Held within +-150000 and tiny values flushed, as the stages do it
        // (one test on the usual path, which leaves the chain alone).
        if (__builtin_expect(!(std::fabs(pb) >= 1e-37 && std::fabs(pb) <= 150000.0), 0))
            pb = held_pressure(pb);
        // Mouthpiece pressure and lips. With the lips open the new position
        // is base + k E^2 (k of the sign of E), where base and k come from
        // the previous position and the mouthpiece pressure: the flow E is
        // one multiply and one multiply-add from the next position.
        const double pm = z.pressureLips[j];
        const double d = pm - pb;
        double nx;
        if (x > 0.0) {
            const double ax = x * flowArea;
            const double T = lip_valve_tanh(steep * x);
            const double inverseOpening = widthDen / (widthNum * areaScale * x);
            const double bernoulli = halfRho * inverseOpening * inverseOpening;
            const double squeeze = 100000.0 * x * x;
            const double force = g1 * forceWeight * T;
            const double root = std::sqrt(4.0 * std::fabs(d) + ax * ax);
            const double half = 0.5 * ax * (root - ax);
            const double dq = d > 0.0 ? half : -half;
            Q = pb + dq;
            const double base = g1 * (z.buzz[j] + surface * (pm - Q)) + (a1 * x1 + minusD * x2) + force * pm + rest;
            double E = T * dq;
            if (squeeze * squeeze * std::fabs(d) < 19.1 * 19.1) // beyond, the tangent is 1
                E *= lip_valve_tanh(squeeze * std::sqrt(std::fabs(d)));
            const double k = (E > 0.0 ? -force : force) * bernoulli;
            nx = k * E * E + base;
            flow = E;
        } else {
            Q = pb;
            nx = g2 * surface * (pm - Q) + b1 * x1 + b2 * x2 + rest;
            flow = 0.0;
        }
        if (std::fabs(nx) < 1e-37)
            nx = 0.0;
        x = nx;
        if (nx > 0.01) {
            const LipValveQuotient t = lip_valve_tanh_quotient(widthSteep * nx);
            widthNum = maxWidth * t.num;
            widthDen = t.den;
        }
        // Injection into the history.
        double injected = z.noise[j] * flow + z.noise[j] * Q;
        if (std::fabs(injected) < 1e-15)
            injected = 0.0;
        const float h = static_cast<float>(injected);
        items[w0 + j] = h;
        items[w0 + j - ringLength] = h;
        hPrev2 = hPrev;
        hPrev = h;
        // The new sample's near terms for the later samples of the run, all
        // but the next sample's (kernel entry 0, added above).
        {
            const __m256d hv = _mm256_set1_pd(hPrev);
            for (int t = j + 2; t < L; t += 4)
                _mm256_storeu_pd(z.recent + t,
                    _mm256_fmadd_pd(hv, _mm256_loadu_pd(z.nearKernel + (t - j - 1)), _mm256_loadu_pd(z.recent + t)));
        }
        // Bell radiation and output.
        xr2 = xr1;
        xr1 = xr0;
        yr2 = yr1;
        yr1 = yr0;
        xr0 = (pb + flow) / areaScale * 100.0;
        double y = rb[0] * xr0 + rb[1] * xr1 + rb[2] * xr2 - ra[1] * yr1 - ra[2] * yr2;
        if (std::fabs(y) < 1e-300)
            y = 0.0;
        yr0 = y;
        double o = 0.0;
        if (std::fabs(y) >= 1e-15) {
            o = outputScale * (y + smoother * previous) * 0.005;
            if (std::fabs(o) < 1e-15)
                o = 0.0;
        }
        previous = y;
        out[j] = static_cast<float>(o);
        // Clipping (rare): as the stages do it, the lips' coefficients come
        // back from the note set at the next sample.
        if (std::fabs(x) > 0.57 || l->clipCounter > 0) {
            l->x = x;
            lip_valve_clip(l);
            lip_valve_lip_coefficients(m);
            x = l->x;
            restoreLips = true;
        }
        x2 = x1;
        x1 = x;
    }

    // 4. State back into the record.
    history->writeIndex = w0 + L;
    l->x = x;
    l->x1 = x1;
    l->x2 = x2;
    l->width = widthNum / widthDen;
    l->flow = flow;
    m->pb = pb;
    m->mouthpiecePressure = Q;
    mode0.y1 = y10;
    mode0.y2 = y20;
    mode1.y1 = y11;
    mode1.y2 = y21;
    m->radX[0] = xr0;
    m->radX[1] = xr1;
    m->radX[2] = xr2;
    m->radY[0] = yr0;
    m->radY[1] = yr1;
    m->radY[2] = yr2;
    m->previousOutput = previous;
    // The stored sums of the stage-by-stage form are made again when needed.
    for (LipValveNoteSet* s : {m->current, m->previous, m->blend, m->glide})
        s->farSumCount = 0;
    m->nearPartCount = 0;
    return L;
}

} // namespace OMVELA
