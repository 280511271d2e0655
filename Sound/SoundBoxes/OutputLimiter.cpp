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
    static_assert(kBoxCapacity * 2 >= 0.002 * 384000.0 + 2, "the smoothing boxes fit the look-ahead at 384 kHz");
    static_assert(kQueueCapacity * kGroup > kHoldCapacity + kGroup, "the queue holds every group of the hold window");
    m_settle = m_box1 + m_box2;
    m_hold = std::clamp(static_cast<int>(std::lround(kHoldSeconds * r)), m_window, kHoldCapacity);
    m_release = 1.0 - std::exp(-1.0 / (kReleaseSeconds * r));
    m_inverse1 = 1.0 / m_box1;
    m_inverse2 = 1.0 / m_box2;
    reset();
}

void OutputLimiter::reset()
{
    std::memset(m_delayLeft, 0, sizeof m_delayLeft);
    std::memset(m_delayRight, 0, sizeof m_delayRight);
    m_write = 0;
    m_head = m_tail = 0;
    m_time = 0;
    m_kneePeak = 0.0f;
    m_kneeValue = 1.0f;
    m_groupFill = 0;
    m_groupPeak = 0.0f;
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

void OutputLimiter::delay(float* left, float* right, int n)
{
    // The ring holds the input; the output is read m_delay samples behind it.
    float inLeft[kChunk], inRight[kChunk];
    std::memcpy(inLeft, left, sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(inRight, right, sizeof(float) * static_cast<std::size_t>(n));
    const auto copyOut = [this](float* to, const float* ring, uint32_t from, int count) {
        const auto at = static_cast<int>(from & kDelayMask);
        const int first = std::min(count, kDelayCapacity - at);
        std::memcpy(to, ring + at, sizeof(float) * static_cast<std::size_t>(first));
        std::memcpy(to + first, ring, sizeof(float) * static_cast<std::size_t>(count - first));
    };
    const auto copyIn = [this](float* ring, const float* from, int count) {
        const auto at = static_cast<int>(m_write & kDelayMask);
        const int first = std::min(count, kDelayCapacity - at);
        std::memcpy(ring + at, from, sizeof(float) * static_cast<std::size_t>(first));
        std::memcpy(ring, from + first, sizeof(float) * static_cast<std::size_t>(count - first));
    };
    // Written first: with a delay shorter than the block the output reaches into this block's input.
    copyIn(m_delayLeft, inLeft, n);
    copyIn(m_delayRight, inRight, n);
    const uint32_t from = m_write - static_cast<uint32_t>(m_delay);
    copyOut(left, m_delayLeft, from, n);
    copyOut(right, m_delayRight, from, n);
    m_write += static_cast<uint32_t>(n);
}

void OutputLimiter::process(float* left, float* right, int n, float rate)
{
    if (left == nullptr || right == nullptr || n <= 0)
        return;
    if (rate != m_rate)
        configure(rate);
    for (int at = 0; at < n; at += kChunk)
        processChunk(left + at, right + at, std::min(kChunk, n - at));
}

void OutputLimiter::processChunk(float* left, float* right, int n)
{
    float peak[kChunk];
    float blockPeak = 0.0f;
    // NaN compares false: a block with one is not finite.
    bool finite = true;
    for (int j = 0; j < n; ++j) {
        const float l = std::fabs(left[j]), r = std::fabs(right[j]);
        finite &= l <= kLargest && r <= kLargest;
        peak[j] = std::max(l, r);
        blockPeak = std::max(blockPeak, peak[j]);
    }
    if (!finite) {
        // A sample that is no signal enters as silence, in both channels.
        blockPeak = 0.0f;
        for (int j = 0; j < n; ++j) {
            if (!(std::fabs(left[j]) <= kLargest) || !(std::fabs(right[j]) <= kLargest)) {
                left[j] = right[j] = 0.0f;
                peak[j] = 0.0f;
            }
            blockPeak = std::max(blockPeak, peak[j]);
        }
    }
    int trailingZeros = 0;
    while (trailingZeros < n && peak[n - 1 - trailingZeros] == 0.0f)
        ++trailingZeros;
    m_inputPeak = std::max(m_inputPeak, blockPeak);
    m_zeroRun = trailingZeros == n ? std::min(m_zeroRun + n, kRunCap) : trailingZeros;

    if (m_onesRun >= m_settle && blockPeak <= kThreshold) {
        // The gain is 1 and stays 1: the signal only passes the delay line.
        // What only louder blocks work on is read once a page, so that the
        // system keeps it in memory for them.
        float warm = 0.0f;
        for (int at = 0; at < kQueueCapacity; at += 256)
            warm += m_queuePeak[at] + static_cast<float>(m_queueTime[at]);
        for (int at = 0; at < kBoxCapacity; at += 256)
            warm += m_history1[at] + m_history2[at];
        warm += m_queuePeak[kQueueCapacity - 1] + static_cast<float>(m_queueTime[kQueueCapacity - 1])
            + m_history1[kBoxCapacity - 1] + m_history2[kBoxCapacity - 1];
        m_warm = warm;
        // Every magnitude of the block was at most the threshold, the queue's
        // entries too (the gain has been 1 for a whole window): they can only
        // ever give the knee's gain 1 until a louder sample clears them.
        m_time += static_cast<uint32_t>(n);
        m_head = m_tail = 0;
        m_groupFill = 0;
        m_groupPeak = 0.0f;
        m_onesRun = std::min(m_onesRun + n, kRunCap);
        delay(left, right, n);
        return;
    }

    // The envelope: down at once to the knee's gain for the largest
    // magnitude over the hold window (the newest sample included; the knee
    // falls as the peak rises), back up slowly.
    // The envelope: down at once to the knee's gain for the largest
    // magnitude over the hold window (the newest sample included; the knee
    // falls as the peak rises), back up slowly. The window's maximum is kept
    // over groups of kGroup samples (a group counts while any of its samples
    // is in the window, which can only lower the gain) and the group being
    // filled.
    float envelope[kChunk];
    int ones[kChunk]; // the run of envelope values of exactly 1 after each sample
    {
        uint32_t head = m_head, tail = m_tail, time = m_time;
        const auto hold = static_cast<uint32_t>(m_hold);
        double e = m_envelope;
        const double release = m_release;
        int run = m_onesRun, fill = m_groupFill;
        float partial = m_groupPeak;
        float queued = tail != head ? m_queuePeak[head & kHoldMask] : 0.0f;
        for (int j = 0; j < n; ++j) {
            partial = std::max(partial, peak[j]);
            const float largest = std::max(queued, partial);
            if (largest != m_kneePeak) {
                m_kneePeak = largest;
                m_kneeValue = kneeGain(largest);
            }
            if (e < 1.0) {
                e += (1.0 - e) * release;
                if (1.0 - e < 1.0e-6)
                    e = 1.0;
            }
            if (m_kneeValue < e)
                e = m_kneeValue;
            run = e == 1.0 ? std::min(run + 1, kRunCap) : 0;
            envelope[j] = static_cast<float>(e);
            ones[j] = run;
            ++time;
            if (++fill == kGroup) {
                // The group is complete: into the queue of group maxima, and
                // the groups wholly older than the window out.
                while (tail != head && m_queuePeak[(tail - 1) & kHoldMask] <= partial)
                    --tail;
                m_queuePeak[tail & kHoldMask] = partial;
                m_queueTime[tail & kHoldMask] = time - 1;
                ++tail;
                while (time - 1 - m_queueTime[head & kHoldMask] >= hold)
                    ++head;
                queued = m_queuePeak[head & kHoldMask];
                partial = 0.0f;
                fill = 0;
            }
        }
        m_head = head;
        m_tail = tail;
        m_time = time;
        m_envelope = e;
        m_onesRun = run;
        m_groupFill = fill;
        m_groupPeak = partial;
    }

    // Two moving averages spanning the look-ahead window together: the gain
    // reaches each peak's value at the peak, along an S-shaped ramp. Once
    // every entry of an average is 1 its sum is set to exactly its length,
    // so no rounding is left behind.
    float average[kChunk];
    {
        double sum = m_sum1;
        int index = m_index1;
        const int length = m_box1;
        const double inverse = m_inverse1;
        for (int j = 0; j < n; ++j) {
            sum += static_cast<double>(envelope[j]) - m_history1[index];
            m_history1[index] = envelope[j];
            if (++index == length)
                index = 0;
            if (ones[j] == length)
                sum = length;
            average[j] = static_cast<float>(sum * inverse);
        }
        m_sum1 = sum;
        m_index1 = index;
    }
    float gain[kChunk];
    {
        double sum = m_sum2;
        int index = m_index2;
        const int length = m_box2;
        const double inverse = m_inverse2;
        float least = m_leastGain;
        for (int j = 0; j < n; ++j) {
            sum += static_cast<double>(average[j]) - m_history2[index];
            m_history2[index] = average[j];
            if (++index == length)
                index = 0;
            if (ones[j] == m_settle)
                sum = length;
            gain[j] = std::min(static_cast<float>(sum * inverse), 1.0f);
            least = std::min(least, gain[j]);
        }
        m_sum2 = sum;
        m_index2 = index;
        m_leastGain = least;
    }
    delay(left, right, n);
    for (int j = 0; j < n; ++j) {
        left[j] *= gain[j];
        right[j] *= gain[j];
    }
}

} // namespace OMVELA
