/*
 * Plays short scripted takes through a Player and reduces the rendered samples to a few figures
 * each. Every take builds a list of timed MIDI events, renders it, returns default figures if the
 * sound came out too short, and then measures fixed time windows placed clear of the events. Pitch
 * comes from long autocorrelation windows where the note is steady, and from shortPitch or a
 * narrow spectral search where it moves. The steady reading comes first, since the later searches
 * are centred on it.
 */
#include "SaxophonePlaying.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Sound/ModeManagers/Live/LiveManager.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/ParameterIds.h"
#include "tests/support/SoundMeasure.h"

namespace OMVELA::SaxophonePlaying {

namespace {

// Seconds to a sample index, rounded down, with negative times taken as 0: 0.0025 s at 44100 Hz is
// 110 samples.
std::size_t at(double seconds, double rate)
{
    return static_cast<std::size_t>(std::max(0.0, seconds) * rate);
}

// A window running past the end is shortened, and one starting there reads -600 dB. The 1e-30
// floor keeps silence from reaching the logarithm as zero.
double levelOf(const std::vector<float>& x, std::size_t start, std::size_t n)
{
    if (start >= x.size())
        return -600.0;
    n = std::min(n, x.size() - start);
    return Measure::toDb(std::max(Measure::rms(x.data() + start, n), 1e-30));
}

// The steady pitch of a note: two octaves under to an octave and a half
// over, so a note in another register reads as such.
double steadyPitch(const std::vector<float>& x, std::size_t start, std::size_t n, double rate, int midi)
{
    // The factors leave a small margin over 4 and 2.83, the exact ratios: for A4 the search runs
    // from about 105 to 1276 Hz. The rate / 4 cap keeps the shortest period at four samples or
    // more.
    const double f = Measure::noteFrequency(midi);
    return Measure::autocorrelationPitch(x, start, n, rate, f / 4.2, std::min(f * 2.9, rate / 4));
}

// Velocity is held at 1 or more because a MIDI note-on with velocity 0 means note-off.
juce::MidiMessage on(int note, int velocity)
{
    return juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(std::clamp(velocity, 1, 127)));
}

juce::MidiMessage off(int note)
{
    return juce::MidiMessage::noteOff(1, note);
}

// The centre is 8192 and the lower end 0, but +1 would give 16384 and is clamped to 16383. The
// upward bend therefore ends one step short, which playWheelEnd allows for.
juce::MidiMessage wheel(double position) // -1 .. 1
{
    return juce::MidiMessage::pitchWheel(1, std::clamp(static_cast<int>(std::lround(8192.0 * (1.0 + position))), 0, 16383));
}

// The sample deviation, dividing by n - 1, so fewer than two values give 0.
double sd(const std::vector<double>& v)
{
    if (v.size() < 2)
        return 0.0;
    double mean = 0.0;
    for (double a : v)
        mean += a;
    mean /= static_cast<double>(v.size());
    double sum = 0.0;
    for (double a : v)
        sum += (a - mean) * (a - mean);
    return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

double span(const std::vector<double>& v)
{
    if (v.empty())
        return 0.0;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

} // namespace

double shortPitch(const std::vector<float>& x, std::size_t start, std::size_t n, double rate, double lowHz,
                  double highHz)
{
    // The negated comparisons also turn away NaN limits.
    if (start + n > x.size() || n < 64 || !(lowHz > 0.0) || !(highHz > lowHz))
        return 0.0;
    // For 100 to 1000 Hz at 44100 Hz the lags run from 44 to 443. Starting at 2 or above keeps the
    // peak test below, which reads the lag before, away from the trivial peak at lag 0.
    const auto minLag = std::max<std::size_t>(2, static_cast<std::size_t>(rate / highHz));
    const auto maxLag = static_cast<std::size_t>(rate / lowHz) + 2;
    if (maxLag + 2 >= n)
        return 0.0;
    const std::vector<double> r = Measure::normalisedAutocorrelation(x.data() + start, n, maxLag + 2);
    double best = 0.0;
    for (std::size_t t = minLag; t <= maxLag; ++t)
        best = std::max(best, r[t]);
    if (!(best > 0.5))
        return 0.0;
    // A periodic sound correlates just as well at two or three periods, so taking the best lag
    // outright could read an octave or more too low. The first local peak near the best wins; if
    // the best value lies on a slope and no peak qualifies, the result is 0.
    for (std::size_t t = minLag; t <= maxLag; ++t)
        if (r[t] >= 0.9 * best && r[t] >= r[t - 1] && r[t] >= r[t + 1])
            return rate / (static_cast<double>(t) + Measure::parabolicOffset(r[t - 1], r[t], r[t + 1]));
    return 0.0;
}

// Works in two passes: the steady level and pitch from the later part of the note, then the attack
// judged against them. A note that does not speak returns early, with speakMs still -1 and burst
// 0.
NoteStart readStart(const std::vector<float>& x, double rate, double from, int midi)
{
    NoteStart s;
    const std::size_t origin = at(from, rate);
    if (x.size() < origin + at(1.1, rate))
        return s;
    const std::size_t steadyFrom = origin + at(0.4, rate);
    const double steady = Measure::rms(x.data() + steadyFrom, x.size() - steadyFrom);
    s.levelDb = Measure::toDb(std::max(steady, 1e-30));
    const std::size_t pitchFrom = origin + at(0.5, rate);
    s.hz = steadyPitch(x, pitchFrom, x.size() - pitchFrom, rate, midi);
    s.speaks = s.hz > 0.0 && s.levelDb > -80.0;
    if (!s.speaks)
        return s;
    s.cents = Measure::cents(s.hz, Measure::noteFrequency(midi));
    s.centroid = Measure::spectralCentroid(x, pitchFrom, x.size() - pitchFrom, rate);

    // The start, window by window: 10 ms for the level, at least three
    // periods for the pitch, both ending at the same sample, 2.5 ms apart.
    const std::size_t hop = at(0.0025, rate), level = at(0.01, rate);
    // The window grows for low notes: at 100 Hz, 3.2 periods last 32 ms, more than the 20 ms
    // minimum.
    const std::size_t pitchWindow = std::max(at(0.02, rate), static_cast<std::size_t>(3.2 * rate / s.hz));
    const std::size_t burst = at(0.005, rate), end = origin + at(0.4, rate);
    std::vector<double> ends;
    std::vector<bool> right;
    for (std::size_t e = origin + hop; e <= end; e += hop) {
        const double rms = Measure::rms(x.data() + e - level, level);
        double hz = 0.0;
        // A pitch is read only once at least half the window lies after the note-on, so that a
        // previous note's tail does not dominate it. Until then hz stays 0, and the window counts
        // neither as right nor as another pitch.
        if (e >= origin + pitchWindow / 2 && e >= pitchWindow)
            hz = shortPitch(x, e - pitchWindow, pitchWindow, rate, s.hz / 2.3, std::min(s.hz * 2.3, rate / 4));
        const bool onPitch = hz > 0.0 && std::fabs(Measure::cents(hz, s.hz)) <= 50.0;
        ends.push_back(1000.0 * static_cast<double>(e - origin) / rate);
        right.push_back(rms >= 0.5 * steady && onPitch);
        if (rms >= 0.25 * steady && hz > 0.0 && !onPitch)
            s.otherMs += 1000.0 * static_cast<double>(hop) / rate;
    }
    // At 44100 Hz the hop is 110 samples and hold is 16, so 17 windows in a row must be right, the
    // first and last 40 ms apart. A note that settles less than 40 ms before the 0.4 s limit is
    // thus reported as -1.
    const std::size_t hold = static_cast<std::size_t>(std::lround(0.04 * rate / static_cast<double>(hop)));
    for (std::size_t i = 0; i + hold < right.size() && s.speakMs < 0.0; ++i)
        if (std::all_of(right.begin() + static_cast<std::ptrdiff_t>(i),
                        right.begin() + static_cast<std::ptrdiff_t>(i + hold + 1), [](bool b) { return b; }))
            s.speakMs = ends[i];
    double loudest = 0.0;
    for (std::size_t w = origin; w + burst <= end; w += at(0.001, rate))
        loudest = std::max(loudest, Measure::rms(x.data() + w, burst));
    s.burst = steady > 0.0 ? loudest / steady : 0.0;
    return s;
}

// A `before` of 0 means none, so MIDI note 0 cannot be the earlier note. With the default gap the
// measured note starts at 0.71 s, and 1.2 s of sound after it covers the 1.1 s readStart needs.
NoteStart playStart(Player& player, int midi, int velocity, int before, double gap)
{
    std::vector<Event> events;
    double start = 0.01;
    if (before != 0) {
        events.push_back({0.01, on(before, velocity)});
        events.push_back({0.51, off(before)});
        start = 0.51 + gap;
    }
    events.push_back({start, on(midi, velocity)});
    const std::vector<float> x = player.play(start + 1.2, events);
    // The note from its own block (the processor reads its MIDI by block).
    const double from = std::floor(start * player.rate / SaxophoneScale::kBlock) * SaxophoneScale::kBlock / player.rate;
    return readStart(x, player.rate, from, midi);
}

WheelEnd playWheelEnd(Player& player, int midi, int velocity, int direction)
{
    WheelEnd w;
    const double rate = player.rate;
    std::vector<Event> events = {{0.0, wheel(0.0)}, {0.01, on(midi, velocity)}};
    // Twenty steps of 5 ms, from 0.605 to 0.7 s. The unbent note is read from 0.25 to 0.58 s,
    // before the first step, and the bent one from 1.0 to 1.4 s, well after the last.
    for (int k = 1; k <= 20; ++k)
        events.push_back({0.6 + 0.005 * k, wheel(direction * k / 20.0)});
    const std::vector<float> x = player.play(1.45, events);
    if (x.size() < at(1.4, rate))
        return w;
    w.unbentHz = steadyPitch(x, at(0.25, rate), at(0.33, rate), rate, midi);
    const double bent = steadyPitch(x, at(1.0, rate), at(0.4, rate), rate, midi);
    w.cents = w.unbentHz > 0.0 && bent > 0.0 ? Measure::cents(bent, w.unbentHz) : NAN;
    // Upwards the wheel stops at 16383, so the expected bend is 200 * 8191 / 8192 = 199.98 cents.
    // A NaN in cents carries through to error.
    w.error = w.cents - direction * 200.0 * (direction > 0 ? 8191.0 / 8192.0 : 1.0);
    w.levelChangeDb = levelOf(x, at(1.0, rate), at(0.4, rate)) - levelOf(x, at(0.25, rate), at(0.33, rate));
    const auto loudest = [&](double from, double to) {
        double top = 0.0;
        for (std::size_t s = at(from, rate); s + at(0.01, rate) <= at(to, rate); s += at(0.005, rate))
            top = std::max(top, Measure::rms(x.data() + s, at(0.01, rate)));
        return Measure::toDb(std::max(top, 1e-30));
    };
    // Windows from the move itself are included, so a jump in level during the bend shows here
    // even when levelChangeDb, read later, does not.
    w.peakChangeDb = loudest(0.6, 1.4) - loudest(0.25, 0.58);
    return w;
}

WheelSweep playWheelSweep(Player& player, int midi, int velocity, int direction)
{
    WheelSweep w;
    const double rate = player.rate;
    constexpr double kFrom = 0.6, kSweep = 2.0, kWindow = 0.04, kHop = 0.02;
    std::vector<Event> events = {{0.0, wheel(0.0)}, {0.01, on(midi, velocity)}};
    // The small tolerance keeps the last step, k = 400 at exactly 2 s, from being lost to
    // rounding; without it the wheel might stop short of its end.
    for (int k = 1; k * 0.005 <= kSweep + 1e-9; ++k)
        events.push_back({kFrom + 0.005 * k, wheel(direction * std::min(1.0, 0.005 * k / kSweep))});
    const std::vector<float> x = player.play(kFrom + kSweep + 0.4, events);
    if (x.size() < at(kFrom + kSweep + 0.3, rate))
        return w;
    const double unbent = steadyPitch(x, at(0.25, rate), at(0.33, rate), rate, midi);
    if (!(unbent > 0.0)) {
        // -1 tells a note with no unbent pitch to compare against from one whose tracking lost
        // some windows.
        w.missed = -1;
        return w;
    }
    const double unbentLevel = levelOf(x, at(0.25, rate), at(0.33, rate));
    // The wheel's cents over a window starting at t, `lag` seconds late.
    const auto line = [&](double t, double lag) {
        // Averages the wheel over 16 points of the window, since a pitch read there reflects the
        // whole 40 ms. This matters where the window straddles the start or end of the sweep and
        // the line bends.
        double sum = 0.0;
        for (int i = 0; i < 16; ++i) {
            const double u = (t + kWindow * (i + 0.5) / 16.0 - lag - kFrom) / kSweep;
            sum += direction * 200.0 * std::clamp(u, 0.0, 1.0);
        }
        return sum / 16.0;
    };
    std::vector<double> from, heard;
    for (double t = kFrom - 0.1; t + kWindow <= kFrom + kSweep + 0.3; t += kHop) {
        // The search follows the wheel and spans about 386 cents either way, so a strong partial
        // an octave off cannot be taken for the pitch.
        const double centre = unbent * std::exp2(line(t, 0.0) / 1200.0);
        const double hz = Measure::spectralPeakPitch(x, at(t, rate), at(kWindow, rate), rate, centre / 1.25, centre * 1.25);
        from.push_back(t);
        heard.push_back(hz > 0.0 ? Measure::cents(hz, unbent) : NAN);
        w.missed += hz > 0.0 ? 0 : 1;
    }
    // Finds the delay between wheel and sound by least squares, in 2 ms steps. The sweep moves 100
    // cents a second, so 20 ms of delay would otherwise count as 2 cents of error. Missed windows
    // add nothing at any lag, which keeps the sums comparable.
    double best = 1e300, lag = 0.0;
    for (int ms = 0; ms <= 20; ms += 2) {
        double sum = 0.0;
        for (std::size_t i = 0; i < from.size(); ++i)
            sum += std::isfinite(heard[i]) ? std::pow(heard[i] - line(from[i], ms * 1e-3), 2.0) : 0.0;
        if (sum < best) {
            best = sum;
            lag = ms * 1e-3;
        }
    }
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!std::isfinite(heard[i]))
            continue;
        w.worstFromLine = std::max(w.worstFromLine, std::fabs(heard[i] - line(from[i], lag)));
        if (i > 0 && std::isfinite(heard[i - 1])) {
            // The wheel itself moves 2 cents per 20 ms hop, so that share is taken off and only
            // the excess counts as a step. Neighbours on either side of a missed window are not
            // compared.
            const double step = std::fabs((heard[i] - heard[i - 1]) - (line(from[i], lag) - line(from[i - 1], lag)));
            if (step > w.largestStep) {
                w.largestStep = step;
                w.stepAt = line(from[i], lag);
            }
        }
    }
    // Starts at 0, so a sweep that only gets louder reports 0 and not a gain.
    w.lowestLevelDb = 0.0;
    for (double t = kFrom; t + 0.05 <= kFrom + kSweep + 0.3; t += 0.025)
        w.lowestLevelDb = std::min(w.lowestLevelDb, levelOf(x, at(t, rate), at(0.05, rate)) - unbentLevel);
    return w;
}

Slur playSlur(Player& player, int from, int to, int velocity)
{
    Slur s;
    const double rate = player.rate;
    constexpr double kPress = 0.6;
    const std::vector<Event> events = {{0.01, on(from, velocity)}, {kPress, on(to, velocity)}, {kPress + 0.03, off(from)}};
    const std::vector<float> x = player.play(kPress + 1.2, events);
    if (x.size() < at(kPress + 1.1, rate))
        return s;
    // The press is moved back to the start of its block, matching playStart, so the windows below
    // are timed from when the processor gets the note.
    const double press = std::floor(kPress * rate / SaxophoneScale::kBlock) * SaxophoneScale::kBlock / rate;
    const double before = levelOf(x, at(0.3, rate), at(press - 0.3, rate));
    const double after = levelOf(x, at(press + 0.5, rate), at(0.6, rate));
    // Windows of 10 ms, or a period of the lower note where that is longer
    // (a shorter window reads the waveform, not the level).
    const std::size_t window =
        std::max(at(0.01, rate), static_cast<std::size_t>(rate / Measure::noteFrequency(std::min(from, to))) + 1);
    double lowest = 1e300;
    for (std::size_t w = at(press, rate); w + window <= at(press + 0.15, rate); w += at(0.0025, rate))
        lowest = std::min(lowest, Measure::rms(x.data() + w, window));
    // Measured from the quieter of the two held levels, so moving to a softer note is not itself a
    // dip: with -20 dB before, -26 after and -30 at the lowest, the dip is 4 dB.
    s.dipDb = std::max(0.0, std::min(before, after) - Measure::toDb(std::max(lowest, 1e-30)));
    const double held = steadyPitch(x, at(press + 0.5, rate), at(0.6, rate), rate, to);
    if (held > 0.0) {
        s.centsHeld = Measure::cents(held, Measure::noteFrequency(to));
        // At least 3.2 periods, which passes 40 ms only for notes under 80 Hz.
        const std::size_t n = std::max(at(0.04, rate), static_cast<std::size_t>(3.2 * rate / held));
        const double early = shortPitch(x, at(press + 0.08, rate), n, rate, held / 2.3, std::min(held * 2.3, rate / 4));
        s.centsAt80 = early > 0.0 ? Measure::cents(early, held) : NAN;
    }
    return s;
}

Breathing playBreathing(Player& player, int midi, int velocity)
{
    Breathing b;
    const double rate = player.rate;
    const std::vector<float> x = player.play(3.1, {{0.01, on(midi, velocity)}});
    if (x.size() < at(3.0, rate))
        return b;
    const double hz = steadyPitch(x, at(0.5, rate), at(1.0, rate), rate, midi);
    if (!(hz > 0.0))
        return b;
    std::vector<double> cents, levels, aperiodic;
    // Windows without a pitch are left out of the cents but still give a level, so the two lists
    // can differ in length.
    for (double t = 0.5; t + 0.05 <= 3.0; t += 0.025) {
        const double f = Measure::spectralPeakPitch(x, at(t, rate), at(0.05, rate), rate, hz / 1.2, hz * 1.2);
        if (f > 0.0)
            cents.push_back(Measure::cents(f, hz));
        levels.push_back(levelOf(x, at(t, rate), at(0.05, rate)));
    }
    const double period = rate / hz;
    for (double t = 0.5; t + 0.1 <= 3.0; t += 0.1) {
        const auto r = Measure::normalisedAutocorrelation(x.data() + at(t, rate), at(0.1, rate),
                                                          static_cast<std::size_t>(1.05 * period) + 2);
        // Only lags within 5 % of the steady period are searched, which lets the pitch drift a
        // little without counting as noise. A best correlation of 0.98 gives 2 % aperiodic.
        double best = 0.0;
        for (auto lag = static_cast<std::size_t>(0.95 * period); lag + 1 < r.size(); ++lag)
            best = std::max(best, r[lag]);
        aperiodic.push_back(100.0 * std::clamp(1.0 - best, 0.0, 1.0));
    }
    double mean = 0.0;
    for (double a : aperiodic)
        mean += a;
    b.aperiodicPct = aperiodic.empty() ? 0.0 : mean / static_cast<double>(aperiodic.size());
    b.pitchSdCents = sd(cents);
    b.pitchSpanCents = span(cents);
    b.levelSdDb = sd(levels);
    b.levelSpanDb = span(levels);
    return b;
}

Extremes playExtremes(Player& player, int midi)
{
    Extremes r;
    const double rate = player.rate;
    const double block = SaxophoneScale::kBlock / rate;
    // Takes the octave below when the one above would pass the highest note of the scale.
    const int octave = midi + 12 <= SaxophoneScale::kHighest ? midi + 12 : midi - 12;
    std::vector<Event> e = {{0.0, juce::MidiMessage::controllerEvent(1, 1, 127)},
                            {0.0, wheel(1.0)},
                            {0.01, on(midi, 127)}};
    // k runs on through both jumping loops, so each new event swaps ends. The first jump goes to
    // -1, the opposite of the wheel's position since 0.
    int k = 0;
    for (double t = 0.3; t < 0.6; t += block, ++k)
        e.push_back({t, wheel(k % 2 ? 1.0 : -1.0)});
    e.push_back({0.6, wheel(-1.0)});
    e.push_back({0.62, on(octave, 127)});
    e.push_back({0.66, off(midi)});
    e.push_back({0.9, off(octave)});
    e.push_back({0.92, wheel(0.0)});
    e.push_back({0.92, juce::MidiMessage::controllerEvent(1, 1, 0)});
    e.push_back({1.0, on(midi, 100)});
    for (double t = 1.0; t < 1.4; t += block, ++k)
        e.push_back({t, juce::MidiMessage::controllerEvent(1, 2, k % 2 ? 127 : 0)});
    // Controller 2 stays at 100 from here on, for the final plain note as well.
    e.push_back({1.4, juce::MidiMessage::controllerEvent(1, 2, 100)});
    e.push_back({1.45, off(midi)});
    e.push_back({1.5, on(midi, 100)});
    e.push_back({2.2, off(midi)});
    e.push_back({2.3, on(midi, 100)});
    e.push_back({2.8, off(midi)});
    e.push_back({3.8, on(midi, 100)});
    // Between blocks, as the message thread does: the mouthpiece switched to
    // the other one and back, and a sound loaded, then the kit's own, each
    // while a note sounds.
    const auto at = [&](double seconds) { return static_cast<int>(seconds / block); };
    float mouthpiece = 0.0f;
    std::string own;
    player.afterBlock = [&](OmvelaAudioFilter& p, int b) {
        // The mouthpiece and the sound's name are noted after the first block, before anything is
        // switched, so that both can be restored.
        if (b == 0) {
            mouthpiece = p.getParameter(ParamId::kMuteKindFirst);
            own = p.soundManager().liveMode().getSlotSoundName(0);
        }
        if (b == at(1.6))
            p.setParameter(ParamId::kMuteKindFirst, mouthpiece == 0.0f ? 1.0f : 0.0f);
        if (b == at(1.9))
            p.setParameter(ParamId::kMuteKindFirst, mouthpiece);
        // The growl is loaded at 2.4 s into the note held from 2.3 to 2.8 s; the kit's own sound
        // returns at 3.0 s, after that note's release. If no preset has the name, nothing is
        // loaded.
        if (b == at(2.4) || b == at(3.0)) {
            LiveManager& live = p.soundManager().liveMode();
            const std::string name = b == at(2.4) ? "Saxophone Growl" : own;
            for (const std::string& id : live.getSoundPresetIds(1))
                if (live.getSoundPresetName(id) == name)
                    live.loadSoundPreset(0, id);
        }
    };
    const std::vector<float> x = player.play(4.7, e);
    // The callback holds references to this function's locals, so it is cleared before any return;
    // a later take on the same player would otherwise call it with those gone.
    player.afterBlock = nullptr;
    if (x.size() < static_cast<std::size_t>(4.6 * rate))
        return r;
    // Checked before any level or pitch, since one NaN would spoil every figure computed from its
    // window.
    r.finite = std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
    if (!r.finite)
        return r;
    const auto sample = [&](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    const double plain = levelOf(x, sample(4.2), sample(0.4));
    double loudest = -600.0;
    // Stops at 3.8 s, where the plain note begins, so the loudest level covers the extremes alone.
    for (double t = 0.0; t + 0.05 <= 3.8; t += 0.025)
        loudest = std::max(loudest, levelOf(x, sample(t), sample(0.05)));
    r.loudestDb = loudest;
    r.tailDb = levelOf(x, sample(3.6), sample(0.2));
    const double hz = steadyPitch(x, sample(4.2), sample(0.45), rate, midi);
    r.speaksAfter = plain > -60.0 && hz > 0.0 && std::fabs(Measure::cents(hz, Measure::noteFrequency(midi))) < 50.0;
    if (std::getenv("SAX_DEBUG_EXTREMES"))
        std::fprintf(stderr, "plain %.1f dB hz %.2f cents %.1f\n", plain, hz, hz > 0 ? Measure::cents(hz, Measure::noteFrequency(midi)) : 0.0);
    return r;
}

double playPitch(Player& player, int midi, int velocity)
{
    const std::vector<float> x = player.play(1.25, {{0.01, on(midi, velocity)}});
    if (x.size() < at(1.2, player.rate))
        return 0.0;
    // Near silence is turned away first, so that a faint periodic residue is not reported as the
    // note's pitch.
    if (levelOf(x, at(0.5, player.rate), at(0.7, player.rate)) < -80.0)
        return 0.0;
    return steadyPitch(x, at(0.5, player.rate), at(0.7, player.rate), player.rate, midi);
}

} // namespace OMVELA::SaxophonePlaying
