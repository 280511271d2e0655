#include "Sound/SoundBoxes/OutputLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace OMVELA {

namespace {

constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 384000.0;
constexpr float kKneeDb = OutputLimiter::kCeilingDb - OutputLimiter::kThresholdDb;
// Larger magnitudes (300 dB over full scale; and NaN) are not a signal.
constexpr float kLargest = 1.0e15f;
constexpr int kRunCap = 1 << 30;

double clampRate(double rate)
{
    return std::isfinite(rate) ? std::clamp(rate, kLowestRate, kHighestRate) : 44100.0;
}

} // namespace

int OutputLimiter::delaySamples(double rate)
{
    const auto window = static_cast<int>(std::lround(kLookAheadSeconds * clampRate(rate)));
    return std::max(window, 2) - 1;
}

float OutputLimiter::kneeGain(float peak)
{
    if (!(peak > kThreshold))
        return 1.0f;
    // In dB over the threshold: out = over K / (over + K), so the gain is
    // -over^2 / (over + K) dB.
    const float over = 20.0f * std::log10(std::min(peak, kLargest)) - kThresholdDb;
    if (!(over > 0.0f))
        return 1.0f;
    return std::pow(10.0f, -over * over / (over + kKneeDb) / 20.0f);
}

void OutputLimiter::configure(float rate)
{
    m_rate = rate;
    const double r = clampRate(rate);
    m_delay = delaySamples(r);
    m_window = m_delay + 1;
    m_box1 = (m_window + 1) / 2;
    m_box2 = m_window + 1 - m_box1;
    m_settle = m_box1 + m_box2;
    m_hold = std::clamp(static_cast<int>(std::lround(kHoldSeconds * r)), m_window, kHoldCapacity);
    m_release = 1.0 - std::exp(-1.0 / (kReleaseSeconds * r));
    reset();
}

void OutputLimiter::reset()
{
    std::memset(m_delayLeft, 0, sizeof m_delayLeft);
    std::memset(m_delayRight, 0, sizeof m_delayRight);
    m_write = 0;
    m_head = m_tail = 0;
    m_time = 0;
    m_envelope = 1.0;
    std::fill(std::begin(m_history1), std::end(m_history1), 1.0f);
    std::fill(std::begin(m_history2), std::end(m_history2), 1.0f);
    m_index1 = m_index2 = 0;
    m_sum1 = m_box1;
    m_sum2 = m_box2;
    m_onesRun = m_settle;
    m_zeroRun = m_delay;
}

void OutputLimiter::resetMeters()
{
    m_inputPeak = 0.0f;
    m_leastGain = 1.0f;
}

void OutputLimiter::processQuiet(float* left, float* right, int n)
{
    // The gain is 1 and stays 1: the signal only passes the delay line.
    for (int j = 0; j < n; ++j) {
        const uint32_t at = m_write & kDelayMask;
        const uint32_t from = (m_write - static_cast<uint32_t>(m_delay)) & kDelayMask;
        m_delayLeft[at] = left[j];
        m_delayRight[at] = right[j];
        left[j] = m_delayLeft[from];
        right[j] = m_delayRight[from];
        ++m_write;
    }
    // Every wanted gain of the block was 1: the queue holds the latest alone.
    m_time += static_cast<uint32_t>(n);
    m_head = 0;
    m_tail = 1;
    m_queueGain[0] = 1.0f;
    m_queueTime[0] = m_time - 1;
    m_onesRun = std::min(m_onesRun + n, kRunCap);
}

void OutputLimiter::process(float* left, float* right, int n, float rate)
{
    if (left == nullptr || right == nullptr || n <= 0)
        return;
    if (rate != m_rate)
        configure(rate);

    const float knee = kThreshold;
    float blockPeak = 0.0f;
    bool finite = true;
    int trailingZeros = 0;
    for (int j = 0; j < n; ++j) {
        const float l = std::fabs(left[j]), r = std::fabs(right[j]);
        finite = finite && l <= kLargest && r <= kLargest;
        const float a = std::max(l, r);
        blockPeak = std::max(blockPeak, a);
        trailingZeros = a == 0.0f ? trailingZeros + 1 : 0;
    }
    if (finite && m_onesRun >= m_settle && blockPeak <= knee) {
        m_inputPeak = std::max(m_inputPeak, blockPeak);
        m_zeroRun = trailingZeros == n ? std::min(m_zeroRun + n, kRunCap) : trailingZeros;
        processQuiet(left, right, n);
        return;
    }

    for (int j = 0; j < n; ++j) {
        float l = left[j], r = right[j];
        if (!(std::fabs(l) <= kLargest) || !(std::fabs(r) <= kLargest))
            l = r = 0.0f;
        const float a = std::max(std::fabs(l), std::fabs(r));
        m_zeroRun = a == 0.0f ? std::min(m_zeroRun + 1, kRunCap) : 0;
        m_inputPeak = std::max(m_inputPeak, a);

        // The least wanted gain over the hold window, the newest sample included.
        const float want = a > knee ? kneeGain(a) : 1.0f;
        while (m_tail != m_head && m_queueGain[(m_tail - 1) & kHoldMask] >= want)
            --m_tail;
        m_queueGain[m_tail & kHoldMask] = want;
        m_queueTime[m_tail & kHoldMask] = m_time;
        ++m_tail;
        while (m_time - m_queueTime[m_head & kHoldMask] >= static_cast<uint32_t>(m_hold))
            ++m_head;
        const float least = m_queueGain[m_head & kHoldMask];
        ++m_time;

        // Down at once to what the window needs, back up slowly.
        double e = m_envelope + (1.0 - m_envelope) * m_release;
        if (1.0 - e < 1.0e-6)
            e = 1.0;
        if (least < e)
            e = least;
        m_envelope = e;
        m_onesRun = e == 1.0 ? std::min(m_onesRun + 1, kRunCap) : 0;

        // Two moving averages spanning the look-ahead window together: the
        // gain reaches each peak's value at the peak, along an S-shaped ramp.
        const auto smoothed = static_cast<float>(e);
        m_sum1 += static_cast<double>(smoothed) - m_history1[m_index1];
        m_history1[m_index1] = smoothed;
        if (++m_index1 == m_box1)
            m_index1 = 0;
        if (m_onesRun == m_box1)
            m_sum1 = m_box1; // every entry is 1: no rounding left behind
        const auto b1 = static_cast<float>(m_sum1 / m_box1);
        m_sum2 += static_cast<double>(b1) - m_history2[m_index2];
        m_history2[m_index2] = b1;
        if (++m_index2 == m_box2)
            m_index2 = 0;
        if (m_onesRun == m_settle)
            m_sum2 = m_box2;
        const float g = std::min(static_cast<float>(m_sum2 / m_box2), 1.0f);
        m_leastGain = std::min(m_leastGain, g);

        const uint32_t at = m_write & kDelayMask;
        const uint32_t from = (m_write - static_cast<uint32_t>(m_delay)) & kDelayMask;
        m_delayLeft[at] = l;
        m_delayRight[at] = r;
        left[j] = m_delayLeft[from] * g;
        right[j] = m_delayRight[from] * g;
        ++m_write;
    }
}

} // namespace OMVELA
