#pragma once
// The kit's output stage: a stereo peak limiter that looks ahead, so that it
// never has to clip and its gain never jumps.
//
// A peak at or below kThresholdDb passes untouched (gain exactly 1). Above
// it a soft knee sets the level a peak comes out at: it rises from the
// threshold with slope 1 and approaches kCeilingDb without ever reaching it
// (a peak 6 dB over the threshold comes out 1.5 dB over it, one 40 dB over
// it 1.9 dB over). The gain that puts every sample on or under that curve is
// found before the sample leaves: the output is the input delayed by
// delaySamples(rate), and the gain reaches each peak's value along an
// S-shaped ramp spanning the whole look-ahead (about 2 ms), holds for 20 ms
// (a low note's next cycle meets the same gain, so the gain does not ripple
// with the waveform) and then recovers with a time constant of 150 ms.
//
// The delay depends on the sample rate alone; the processor reports it to
// the host as part of its latency. Everything runs on the audio thread,
// allocates nothing and holds its buffers inline.
#include <cstdint>

namespace OMVELA {

class OutputLimiter {
public:
    static constexpr float kThresholdDb = -3.0f;
    static constexpr float kCeilingDb = -1.0f;
    static constexpr double kLookAheadSeconds = 0.002;
    static constexpr double kHoldSeconds = 0.02;
    static constexpr double kReleaseSeconds = 0.15;

    // Samples by which the output follows the input at `rate` (8 kHz to 384 kHz; others are clamped).
    static int delaySamples(double rate);
    // The knee: the gain that takes a peak of magnitude `peak` onto the curve
    // (1 at or below the threshold). Magnitudes over 1e15 (300 dB over full
    // scale) are no signal: process() takes them for silence.
    static float kneeGain(float peak);
    // The two as magnitudes: 10^(dB / 20).
    static constexpr float kThreshold = 0.70794578f;
    static constexpr float kCeiling = 0.89125094f;

    // Limits left[0, n) and right[0, n) in place at `rate` (a new rate starts the stage afresh).
    // A sample that is not finite enters as 0.
    void process(float* left, float* right, int n, float rate);
    // Silence in leaves the stage as it is: silence out, gain 1.
    bool atRest() const { return m_onesRun >= m_settle && m_zeroRun >= m_delay; }
    // Forgets the signal: silence in the delay line, gain 1 (the rate stays).
    void reset();

    // Meters since the last resetMeters(): the largest magnitude that
    // entered (dBFS -inf: 0) and the least gain applied (1: the stage never acted).
    float inputPeak() const { return m_inputPeak; }
    float leastGain() const { return m_leastGain; }
    void resetMeters();

private:
    static constexpr int kDelayCapacity = 1024;   // above 2 ms and a chunk at 384 kHz
    static constexpr int kHoldCapacity = 8192;    // samples of the hold window at most: 20 ms at 384 kHz
    static constexpr int kQueueCapacity = 1024;   // groups of kGroup samples in it, with room to spare
    static constexpr int kBoxCapacity = 512;      // each smoothing box: half the look-ahead at 384 kHz
    static constexpr uint32_t kDelayMask = kDelayCapacity - 1;
    static constexpr uint32_t kHoldMask = kQueueCapacity - 1;

    static constexpr int kChunk = 64; // samples worked at a time
    static constexpr int kGroup = 16; // samples whose largest magnitude the hold window keeps as one

    void configure(float rate);
    void processChunk(float* left, float* right, int n);
    // Passes n <= kChunk samples through the delay line.
    void delay(float* left, float* right, int n);

    float m_rate = 0.0f;
    int m_delay = 0;   // samples
    int m_window = 1;  // look-ahead window: m_delay + 1
    int m_hold = 1;    // the gain computer's minimum runs over this many samples (>= m_window)
    int m_box1 = 1, m_box2 = 1; // the two smoothing boxes, m_box1 + m_box2 - 1 == m_window
    int m_settle = 2;  // samples of gain 1 after which the smoothing holds exactly 1
    double m_release = 0.0; // recovery per sample

    // Delay line of both channels.
    float m_delayLeft[kDelayCapacity] = {};
    float m_delayRight[kDelayCapacity] = {};
    uint32_t m_write = 0;

    // Sliding maximum of the groups' largest magnitudes (a monotonic queue
    // of values and the times of the groups' last samples), and the group
    // being filled.
    float m_queuePeak[kQueueCapacity] = {};
    uint32_t m_queueTime[kQueueCapacity] = {};
    uint32_t m_head = 0, m_tail = 0;
    uint32_t m_time = 0;
    int m_groupFill = 0;
    float m_groupPeak = 0.0f;
    float m_kneePeak = 0.0f;  // the last maximum the knee was computed for
    float m_kneeValue = 1.0f; // and its gain

    double m_envelope = 1.0; // double: the last steps of its recovery are tiny
    // The two moving averages the envelope is smoothed by. (The whole state
    // is a few pages, each of them touched by every block, so none grows
    // cold enough to be paged out while the output stays quiet.)
    float m_history1[kBoxCapacity] = {};
    float m_history2[kBoxCapacity] = {};
    int m_index1 = 0, m_index2 = 0;
    double m_sum1 = 1.0, m_sum2 = 1.0;
    double m_inverse1 = 1.0, m_inverse2 = 1.0;

    int m_onesRun = 0; // consecutive samples whose envelope was exactly 1
    int m_zeroRun = 0; // consecutive silent input samples

    float m_inputPeak = 0.0f;
    float m_leastGain = 1.0f;
    float m_warm = 0.0f; // what the quiet blocks read (kept, so the reads stay)
};

} // namespace OMVELA
