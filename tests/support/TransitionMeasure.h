#pragma once
// How a note starts and how a slur moves from one note to the next, measured
// on rendered sound: the pitch in short windows (by the normalised
// difference function, as a player's ear follows a moving pitch) and the
// level in short windows. Knows nothing of how the sound was made.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tests/support/SoundMeasure.h"

namespace OMVELA::Measure {

// Fundamental of x[start, start + n) searched between lowHz and highHz by the
// cumulative-mean-normalised difference function: the first lag whose value
// falls under 0.15 (then its local minimum), else the lowest value when it is
// under 0.4; 0 when the piece holds no clear period.
inline double windowPitch(const std::vector<float>& x, std::size_t start, std::size_t n, double rate, double lowHz,
                          double highHz)
{
    const auto maxLag = static_cast<std::size_t>(rate / lowHz) + 2;
    const auto minLag = std::max<std::size_t>(2, static_cast<std::size_t>(rate / highHz));
    if (start + n + maxLag + 1 > x.size() || minLag + 2 >= maxLag)
        return 0.0;
    const float* p = x.data() + start;
    std::vector<double> d(maxLag + 2, 0.0);
    for (std::size_t tau = 1; tau <= maxLag + 1; ++tau) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double e = static_cast<double>(p[i]) - p[i + tau];
            s += e * e;
        }
        d[tau] = s;
    }
    std::vector<double> nd(maxLag + 2, 1.0);
    double running = 0.0;
    for (std::size_t tau = 1; tau <= maxLag + 1; ++tau) {
        running += d[tau];
        nd[tau] = running > 0.0 ? d[tau] * static_cast<double>(tau) / running : 1.0;
    }
    std::size_t lag = 0;
    for (std::size_t tau = minLag; tau <= maxLag; ++tau)
        if (nd[tau] < 0.15) {
            while (tau + 1 <= maxLag && nd[tau + 1] < nd[tau])
                ++tau;
            lag = tau;
            break;
        }
    if (lag == 0) {
        std::size_t best = minLag;
        for (std::size_t tau = minLag; tau <= maxLag; ++tau)
            if (nd[tau] < nd[best])
                best = tau;
        if (nd[best] >= 0.4)
            return 0.0;
        lag = best;
    }
    const double refined = static_cast<double>(lag) + parabolicOffset(nd[lag - 1], nd[lag], nd[lag + 1]);
    return refined > 0.0 ? rate / refined : 0.0;
}

// Pitch (cents against `referenceHz`, NAN where no period is clear) and
// level (dB RMS) of x in windows centred from `from` on, `hop` apart, over
// `span` samples; the pitch is searched from `lowHz` to `highHz`.
struct Track {
    double rate = 44100.0;
    std::size_t from = 0, hop = 1;
    std::vector<double> cents, levelDb;
    double timeMs(std::size_t i) const { return 1000.0 * static_cast<double>(i * hop) / rate; }
};

inline Track track(const std::vector<float>& x, std::size_t from, std::size_t span, double rate, double referenceHz,
                   double lowHz, double highHz)
{
    Track t;
    t.rate = rate;
    t.from = from;
    t.hop = std::max<std::size_t>(1, static_cast<std::size_t>(0.0025 * rate));
    const auto pitchWindow = static_cast<std::size_t>(0.025 * rate);
    const auto levelWindow = static_cast<std::size_t>(0.02 * rate);
    for (std::size_t c = from; c <= from + span; c += t.hop) {
        const double f = c >= pitchWindow / 2 ? windowPitch(x, c - pitchWindow / 2, pitchWindow, rate, lowHz, highHz) : 0.0;
        t.cents.push_back(f > 0.0 ? cents(f, referenceHz) : NAN);
        t.levelDb.push_back(c >= levelWindow / 2 && c + levelWindow / 2 <= x.size()
                                ? toDb(rms(x.data() + c - levelWindow / 2, levelWindow))
                                : -600.0);
    }
    return t;
}

// A slur from key `fromKey` to `toKey` whose second note starts sounding at
// sample `at` of x (the first note held before it, the second after it):
//   landMs     when the pitch has come within 10 cents of the new note and
//              stays there (to the end of the 0.4 s looked at); -1 never
//   beyondCents how far the pitch goes outside the two notes at most
//   dipDb      the lowest level against the quieter held note (<= 0)
//   burst      the highest level over the new note's held level (ratio)
struct Slur {
    double landMs = -1.0;
    double beyondCents = 0.0;
    double dipDb = 0.0;
    double burst = 0.0;
    double fromDb = -600.0, toDb = -600.0; // held levels before and after
    double landedCents = NAN;              // the new note's pitch after 0.4 s
};

inline constexpr double kSlurLandCents = 10.0;

inline Slur slur(const std::vector<float>& x, std::size_t at, int fromKey, int toKey, double rate)
{
    Slur s;
    const auto samples = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    if (at < samples(0.3) || at + samples(0.7) > x.size())
        return s;
    s.fromDb = toDb(rms(x.data() + at - samples(0.25), samples(0.2)));
    s.toDb = toDb(rms(x.data() + at + samples(0.4), samples(0.2)));
    const double target = noteFrequency(toKey);
    const double low = noteFrequency(std::min(fromKey, toKey)) * std::pow(2.0, -7.0 / 12.0);
    const double high = noteFrequency(std::max(fromKey, toKey)) * std::pow(2.0, 7.0 / 12.0);
    const Track t = track(x, at, samples(0.4), rate, target, low, high);
    const double lowest = 100.0 * std::min(0, fromKey - toKey), highest = 100.0 * std::max(0, fromKey - toKey);
    std::size_t lastOff = 0;
    bool everOff = false;
    double quietest = 600.0, loudest = -600.0;
    for (std::size_t i = 0; i < t.cents.size(); ++i) {
        const double c = t.cents[i];
        if (!(std::fabs(c) <= kSlurLandCents)) {
            lastOff = i;
            everOff = true;
        }
        if (c == c)
            s.beyondCents = std::max({s.beyondCents, lowest - c, c - highest});
        if (t.timeMs(i) <= 300.0) {
            quietest = std::min(quietest, t.levelDb[i]);
            loudest = std::max(loudest, t.levelDb[i]);
        }
    }
    if (!everOff)
        s.landMs = 0.0;
    else if (lastOff + 1 < t.cents.size())
        s.landMs = t.timeMs(lastOff + 1);
    s.landedCents = t.cents.back();
    s.dipDb = std::min(0.0, quietest - std::min(s.fromDb, s.toDb));
    s.burst = std::pow(10.0, (loudest - s.toDb) / 20.0);
    return s;
}

// How a note played from rest at sample `at` of x starts:
//   halfMs   when its level first reaches half its held level (0.35..0.85 s)
//   tuneMs   when its pitch has come within 20 cents of the note and stays
//   speakMs  when both hold from then on: within 20 cents and within 6 dB
//            of its held level (every window to 0.3 s after the note-on)
struct Onset {
    double halfMs = -1.0;
    double tuneMs = -1.0;
    double speakMs = -1.0;
    double heldDb = -600.0;
};

inline Onset onset(const std::vector<float>& x, std::size_t at, int key, double rate)
{
    Onset o;
    const auto samples = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    if (at + samples(0.85) > x.size())
        return o;
    const double held = rms(x.data() + at + samples(0.35), samples(0.5));
    o.heldDb = toDb(held);
    const long half = riseSamples(x, at, held, 0.5, samples(0.005), samples(0.3));
    o.halfMs = half < 0 ? -1.0 : 1000.0 * static_cast<double>(half) / rate;
    const double f = noteFrequency(key);
    const Track t = track(x, at, samples(0.3), rate, f, f / 1.5, f * 1.5);
    long offPitch = -1, offEither = -1;
    for (std::size_t i = 0; i < t.cents.size(); ++i) {
        const bool tuned = std::fabs(t.cents[i]) <= 20.0;
        if (!tuned)
            offPitch = static_cast<long>(i);
        if (!tuned || t.levelDb[i] < o.heldDb - 6.0)
            offEither = static_cast<long>(i);
    }
    const auto ms = [&](long i) {
        return i + 1 >= static_cast<long>(t.cents.size()) ? -1.0 : t.timeMs(static_cast<std::size_t>(i + 1));
    };
    o.tuneMs = ms(offPitch);
    o.speakMs = ms(offEither);
    return o;
}

} // namespace OMVELA::Measure
