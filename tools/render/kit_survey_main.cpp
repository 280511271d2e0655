// strelo-kit-survey: plays one factory kit as a musician would, through the
// render host's own path (a Standard MIDI File handed to the processor in host
// blocks), and measures what comes out: dynamics (level and brightness from
// velocity 20 to 127), evenness between neighbouring notes, legato, the pitch
// wheel's reach both ways, a breath (CC2) swell, a chord, onset times against
// the events, and the output's health (peak, flat tops, NaN, DC).
//   strelo-kit-survey --program N [--rate HZ] [--block N] [--keep DIR]
// Prints "key value" lines; tools/render/kit-survey runs every kit and
// tabulates them. Not part of the tests: a survey to read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "Sound/MessageReporter.h"
#include "tools/ToolHelp.h"
#include "tools/render/RenderSession.h"
#include "tools/voicing/PitchEstimate.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using OMVELA::Render::Options;

class StderrReporter : public OMVELA::MessageReporter {
public:
    void showMessage(const std::string& title, const std::string& text) override
    {
        std::fprintf(stderr, "strelo-kit-survey: %s: %s\n", title.c_str(), text.c_str());
    }
};

// MIDI at 120 beats a minute, 960 ticks a beat: 1920 ticks a second.
constexpr double kTicksPerSecond = 1920.0;

struct Take {
    juce::MidiMessageSequence events;
    void add(const juce::MidiMessage& m, double seconds) { events.addEvent(m, std::round(seconds * kTicksPerSecond)); }
    void note(int ch, int n, int vel, double start, double length)
    {
        add(juce::MidiMessage::noteOn(ch, n, static_cast<juce::uint8>(vel)), start);
        add(juce::MidiMessage::noteOff(ch, n), start + length);
    }
    // A controller or the wheel moved from a to b over [t0, t1], every 10 ms.
    template <class Make>
    void ramp(double t0, double t1, double a, double b, Make make)
    {
        const int steps = std::max(1, static_cast<int>((t1 - t0) / 0.01));
        for (int i = 0; i <= steps; ++i)
            add(make(a + (b - a) * i / steps), t0 + (t1 - t0) * i / steps);
    }
};

struct Render {
    std::vector<float> mono;
    std::vector<float> left, right;
    double rate = 48000.0;
};

// The base options, rendering `seconds` long.
Options lasting(const Options& base, double seconds)
{
    Options o = base;
    o.seconds = seconds;
    return o;
}

// The options with the live mode's controller kind (0 keyboard, 1 keyboard and breath controller).
Options withKind(Options o, int kind)
{
    o.parameters.emplace_back(171, static_cast<float>(kind));
    return o;
}

std::string renderTake(const Take& take, const Options& base, const std::string& midiPath, Render& out)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(960);
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    track.addSequence(take.events, 0.0);
    track.updateMatchedPairs();
    file.addTrack(track);
    {
        juce::File f(midiPath);
        f.deleteFile();
        juce::FileOutputStream stream(f);
        if (!stream.openedOk() || !file.writeTo(stream))
            return "cannot write " + midiPath;
    }
    Options options = base;
    options.midiFile = midiPath;
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    if (processor == nullptr)
        return "the processor could not be created";
    processor->setPlayConfigDetails(0, 2, options.sampleRate, options.blockSize);
    juce::AudioBuffer<float> audio;
    if (std::string error = OMVELA::Render::renderWithProcessor(*processor, options, audio); !error.empty())
        return error;
    const int n = audio.getNumSamples();
    out.rate = options.sampleRate;
    out.left.assign(audio.getReadPointer(0), audio.getReadPointer(0) + n);
    out.right.assign(audio.getReadPointer(1), audio.getReadPointer(1) + n);
    out.mono.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out.mono[static_cast<size_t>(i)] = 0.5f * (out.left[static_cast<size_t>(i)] + out.right[static_cast<size_t>(i)]);
    return {};
}

double midiHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

size_t at(const Render& r, double seconds)
{
    return std::min(r.mono.size(), static_cast<size_t>(std::max(0.0, seconds) * r.rate));
}

double rmsDb(const Render& r, double t0, double t1)
{
    const size_t a = at(r, t0), b = at(r, t1);
    return b > a ? voicing::rms_db(r.mono.data() + a, b - a) : -300.0;
}

// Spectral centroid of [t, t + 4096 samples) in harmonics of f0 (magnitude-weighted, Hann window).
double brightness(const Render& r, double t, double f0)
{
    const size_t n = 4096, a = at(r, t);
    if (a + n > r.mono.size() || f0 <= 0.0)
        return 0.0;
    std::vector<std::complex<double>> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = r.mono[a + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    voicing::fft_in_place(x);
    double s = 0.0, w = 0.0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double f = static_cast<double>(k) * r.rate / static_cast<double>(n);
        if (f < 0.5 * f0)
            continue;
        const double m = std::abs(x[k]);
        s += m;
        w += m * f;
    }
    return s > 0.0 ? w / s / f0 : 0.0;
}

// Set for kits that sound several voices at once (a harmoniser): there the
// melody's pitch is the spectral peak near it, the autocorrelation finding
// the period of the whole chord.
bool g_spectralFirst = false;

// Pitch of [t, t + length) near the expected note: the autocorrelation's, or
// where it finds no clear period (several voices, an ensemble) and `spectral`
// is set, the spectral peak within 6 % of the expectation; 0 when neither is found.
double pitchHz(const Render& r, double t, double length, double expectHz, double spanOctaves = 1.0,
               bool spectral = true)
{
    const size_t a = at(r, t), n = static_cast<size_t>(length * r.rate);
    if (a + n > r.mono.size())
        return 0.0;
    if (g_spectralFirst && spectral)
        return voicing::rms_db(r.mono.data() + a, n) < -70.0 ? 0.0 : voicing::fft_peak(r.mono.data() + a, n, r.rate, expectHz);
    double peak = 0.0;
    const double f = voicing::acf_pitch(r.mono.data() + a, n, r.rate, expectHz / std::pow(2.0, spanOctaves),
                                        expectHz * std::pow(2.0, spanOctaves), &peak);
    if (peak > 0.5)
        return f;
    if (!spectral || voicing::rms_db(r.mono.data() + a, n) < -70.0)
        return 0.0;
    return voicing::fft_peak(r.mono.data() + a, n, r.rate, expectHz);
}

// Level envelope: RMS dB of 5 ms frames.
struct Envelope {
    double frame = 0.005;
    std::vector<double> db;
};

Envelope envelope(const Render& r)
{
    Envelope e;
    // A whole number of samples a frame, and its time exactly that (at 44.1 kHz, 220 samples).
    const size_t n = static_cast<size_t>(e.frame * r.rate);
    e.frame = static_cast<double>(n) / r.rate;
    for (size_t a = 0; a + n <= r.mono.size(); a += n)
        e.db.push_back(voicing::rms_db(r.mono.data() + a, n));
    return e;
}

// Time from the note-on to the first frame within `below` dB of the steady level (ms; -1 if never).
double onsetMs(const Envelope& e, double noteOn, double limit, double steadyDb, double below)
{
    for (size_t i = static_cast<size_t>(noteOn / e.frame); i < e.db.size() && i * e.frame < limit; ++i)
        if (e.db[i] >= steadyDb - below)
            return (static_cast<double>(i + 1) * e.frame - noteOn) * 1000.0;
    return -1.0;
}

// Time from a slurred note-on to the first 10 ms window whose pitch is within 50 cents of the new note.
double slurMs(const Render& r, double noteOn, double limit, double hz)
{
    const double window = g_spectralFirst ? 0.04 : 0.02;
    for (double t = noteOn; t + window < limit; t += 0.005) {
        const double f = pitchHz(r, t, window, hz, 0.6, g_spectralFirst);
        if (f > 0.0 && std::fabs(voicing::cents(f, hz)) < 50.0)
            return (t + window - noteOn) * 1000.0;
    }
    return -1.0;
}

struct Health {
    double peakDb = -300.0;
    int flatRuns = 0;    // runs of 4+ equal samples above 0.25 in magnitude
    int nonFinite = 0;
    double dc = 0.0;     // largest |mean| of a channel
};

Health health(const Render& r)
{
    Health h;
    double peak = 0.0;
    for (const std::vector<float>* ch : {&r.left, &r.right}) {
        double sum = 0.0;
        int run = 1;
        for (size_t i = 0; i < ch->size(); ++i) {
            const float v = (*ch)[i];
            if (!std::isfinite(v)) {
                ++h.nonFinite;
                continue;
            }
            sum += v;
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
            if (i > 0 && std::fabs(v) > 0.25f && v == (*ch)[i - 1]) {
                if (++run == 4)
                    ++h.flatRuns;
            } else {
                run = 1;
            }
        }
        if (!ch->empty())
            h.dc = std::max(h.dc, std::fabs(sum / static_cast<double>(ch->size())));
    }
    h.peakDb = peak > 0.0 ? 20.0 * std::log10(peak) : -300.0;
    return h;
}

void printHealth(const char* take, const Health& h)
{
    std::printf("health %s peak_db %.2f flat %d nonfinite %d dc %.5f\n", take, h.peakDb, h.flatRuns, h.nonFinite, h.dc);
}

// Fundamentals heard in [t0, t1): spectral peaks within 30 dB of the loudest,
// from 60 Hz to 1.5 kHz, that are not a harmonic of a lower one; as MIDI notes.
std::vector<int> heardNotes(const Render& r, double t0, double t1)
{
    size_t n = 1;
    while (n * 2 <= at(r, t1) - at(r, t0) && n < 65536)
        n *= 2;
    const size_t a = at(r, t0);
    std::vector<std::complex<double>> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = r.mono[a + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    voicing::fft_in_place(x);
    const double binHz = r.rate / static_cast<double>(n);
    std::vector<double> mag(n / 2);
    for (size_t k = 0; k < n / 2; ++k)
        mag[k] = std::abs(x[k]);
    const size_t lo = static_cast<size_t>(60.0 / binHz), hi = static_cast<size_t>(1500.0 / binHz);
    double loudest = 0.0;
    for (size_t k = lo; k < hi; ++k)
        loudest = std::max(loudest, mag[k]);
    std::vector<double> peaks;
    for (size_t k = lo + 1; k + 1 < hi; ++k)
        if (mag[k] > mag[k - 1] && mag[k] >= mag[k + 1] && mag[k] > loudest * 0.0316)
            peaks.push_back(static_cast<double>(k) * binHz);
    std::vector<double> accepted;
    std::vector<int> notes;
    for (double f : peaks) {
        bool harmonic = false;
        for (double g : accepted)
            for (int h = 2; h <= 10 && !harmonic; ++h)
                harmonic = std::fabs(voicing::cents(f, g * h)) < 25.0;
        if (harmonic)
            continue;
        const int note = static_cast<int>(std::lround(69.0 + 12.0 * std::log2(f / 440.0)));
        if (!notes.empty() && notes.back() == note)
            continue;
        accepted.push_back(f);
        notes.push_back(note);
    }
    return notes;
}

std::string noteName(int n)
{
    static const char* names[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    return std::string(names[((n % 12) + 12) % 12]) + std::to_string(n / 12 - 1);
}

struct Register {
    int low = 55;     // the chromatic run's first note
    int middle = 62;  // the note of the dynamics, the wheel and the breath
    bool harmoniser = false;
};

} // namespace

int main(int argc, char** argv)
{
    const char* const usage =
        "usage: strelo-kit-survey --program N [--rate HZ] [--block N] [--keep DIR]\n"
        "  plays kit preset N as a musician would and prints what it measures, as key-value lines\n"
        "  (tools/render/kit-survey runs every kit and tabulates them); --keep DIR writes the renders there\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    Options base;
    base.sampleRate = 48000.0;
    base.blockSize = 256;
    std::string keep;
    bool good = argc % 2 == 1;
    for (int i = 1; good && i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        char* end = nullptr;
        if (a == "--program") {
            base.program = static_cast<int>(std::strtol(v.c_str(), &end, 10));
            good = *end == '\0' && base.program >= 0;
        } else if (a == "--rate") {
            base.sampleRate = std::strtod(v.c_str(), &end);
            good = *end == '\0' && base.sampleRate >= OMVELA::Render::kMinRate && base.sampleRate <= OMVELA::Render::kMaxRate;
        } else if (a == "--block") {
            base.blockSize = static_cast<int>(std::strtol(v.c_str(), &end, 10));
            good = *end == '\0' && base.blockSize >= OMVELA::Render::kMinBlock && base.blockSize <= OMVELA::Render::kMaxBlock;
        } else if (a == "--keep") {
            keep = v;
            good = juce::File(keep).isDirectory();
        } else {
            good = false;
        }
    }
    if (!good || base.program < 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    static StderrReporter reporter;
    OMVELA::setMessageReporter(&reporter);
    juce::ScopedJuceInitialiser_GUI juce;

    const std::string scratch = juce::File::createTempFile(".mid").getFullPathName().toStdString();
    std::string kitName, harmInfo;
    {
        std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
        if (processor == nullptr || base.program >= processor->getNumPrograms()) {
            std::fprintf(stderr, "strelo-kit-survey: no program %d\n", base.program);
            return 1;
        }
        kitName = processor->getProgramName(base.program).toStdString();
        if (std::string error = OMVELA::Render::selectKit(*processor, base); !error.empty()) {
            std::fprintf(stderr, "strelo-kit-survey: %s\n", error.c_str());
            return 1;
        }
        harmInfo = OMVELA::Render::harmonizationInfo(*processor);
    }
    Register reg;
    if (kitName.find("Trombone") != std::string::npos)
        reg = {48, 55, false}; // the trombone's voiced range starts at C3
    else if (kitName.find("Saxophone") != std::string::npos)
        reg = {56, 65, false};
    // A kit whose harmonisation splits the keyboard plays its melody above the split on channel 1.
    const size_t preset = harmInfo.find("harmonization=");
    const size_t named = preset + std::string("harmonization=").size();
    reg.harmoniser = preset != std::string::npos && named < harmInfo.size() && harmInfo[named] != '\t'
                     && harmInfo[named] != '\n';
    if (reg.harmoniser)
        reg = {62, 67, true};
    g_spectralFirst = reg.harmoniser;
    std::printf("kit %d %s\n", base.program, kitName.c_str());
    std::printf("register low %d middle %d harmoniser %d\n", reg.low, reg.middle, reg.harmoniser ? 1 : 0);

    auto save = [&](const std::string& take, const Render& r) {
        if (keep.empty())
            return;
        juce::AudioBuffer<float> b(2, static_cast<int>(r.left.size()));
        b.copyFrom(0, 0, r.left.data(), static_cast<int>(r.left.size()));
        b.copyFrom(1, 0, r.right.data(), static_cast<int>(r.right.size()));
        OMVELA::Render::writeWav(juce::File(keep + "/kit" + std::to_string(base.program) + "-" + take + ".wav"), b,
                                 r.rate, 32);
    };
    auto fail = [&](const std::string& take, const std::string& error) {
        std::printf("error %s %s\n", take.c_str(), error.c_str());
        return 1;
    };

    // ---- Phrase: the same note at rising velocities, a chromatic run, a slurred line.
    {
        Take take;
        const int velocities[] = {20, 40, 60, 80, 100, 127};
        double t = 0.2;
        struct Played { int note, vel; double on, off; bool slur; };
        std::vector<Played> played;
        for (int v : velocities) {
            take.note(1, reg.middle, v, t, 0.7);
            played.push_back({reg.middle, v, t, t + 0.7, false});
            t += 0.95;
        }
        for (int k = 0; k < 13; ++k) {
            take.note(1, reg.low + k, 90, t, 0.45);
            played.push_back({reg.low + k, 90, t, t + 0.45, false});
            t += 0.6;
        }
        // Slurred: each note starts 30 ms before the one before it ends.
        const int steps[] = {0, 2, 4, 5, 7, 9, 7, 4, 0};
        const int slurVel[] = {30, 50, 70, 90, 110, 127, 100, 60, 20};
        t += 0.3;
        for (int k = 0; k < 9; ++k) {
            take.note(1, reg.low + steps[k], slurVel[k], t, 0.53);
            played.push_back({reg.low + steps[k], slurVel[k], t, t + 0.53, k > 0});
            t += 0.5;
        }
        Render r;
        if (std::string e = renderTake(take, lasting(base, t + 1.0), scratch, r);
            !e.empty())
            return fail("phrase", e);
        save("phrase", r);
        const Envelope env = envelope(r);
        std::printf("# phrase: note vel on_s level_db bright cents onset10_ms onset90_ms (slurs: pitch onset)\n");
        for (size_t i = 0; i < played.size(); ++i) {
            const Played& p = played[i];
            const double hz = midiHz(p.note);
            const double mid = p.on + 0.5 * (p.off - p.on);
            const double level = rmsDb(r, std::max(p.on + 0.2, mid - 0.1), p.off - 0.05);
            const double f = pitchHz(r, std::max(p.on + 0.15, mid - 0.08), 0.16, hz, 0.6);
            const double c = f > 0.0 ? voicing::cents(f, hz) : NAN;
            const double bright = brightness(r, std::max(p.on + 0.15, mid - 0.08), f > 0.0 ? f : hz);
            double o10 = -1, o90 = -1;
            if (p.slur) {
                o10 = slurMs(r, p.on, p.off, hz);
            } else {
                o10 = onsetMs(env, p.on, p.off, level, 20.0);
                o90 = onsetMs(env, p.on, p.off, level, 1.0);
            }
            std::printf("note %s %d %d %.2f %.1f %.2f %.1f %.0f %.0f%s\n", i < 6 ? "dyn" : (i < 19 ? "run" : "slur"),
                        p.note, p.vel, p.on, level, bright, c, o10, o90, p.slur ? " slur" : "");
        }
        printHealth("phrase", health(r));
    }

    // ---- Wheel: centre, up to the top over 1 s, down to the bottom over 2 s, back to centre.
    {
        Take take;
        const double on = 0.2;
        take.note(1, reg.middle, 90, on, 5.4);
        auto wheel = [](double v) { return juce::MidiMessage::pitchWheel(1, std::clamp(static_cast<int>(std::lround(v)), 0, 16383)); };
        take.ramp(1.0, 2.0, 8192, 16383, wheel);
        take.ramp(2.4, 4.4, 16383, 0, wheel);
        take.ramp(4.8, 5.3, 0, 8192, wheel);
        Render r;
        if (std::string e = renderTake(take, lasting(base, 6.2), scratch, r);
            !e.empty())
            return fail("wheel", e);
        save("wheel", r);
        const double hz = midiHz(reg.middle);
        const double centre = pitchHz(r, 0.7, 0.2, hz, 0.5);
        double up = 0.0, down = 0.0, worstJump = 0.0, last = NAN;
        int lost = 0;
        for (double t = 1.0; t < 5.3; t += 0.02) {
            const double f = centre > 0.0 ? pitchHz(r, t, 0.04, std::isfinite(last) ? centre * std::pow(2.0, last / 1200.0) : centre, 0.6) : 0.0;
            if (f <= 0.0) {
                ++lost;
                continue;
            }
            const double c = voicing::cents(f, centre);
            up = std::max(up, c);
            down = std::min(down, c);
            if (std::isfinite(last))
                worstJump = std::max(worstJump, std::fabs(c - last));
            last = c;
        }
        const double top = centre > 0.0 ? voicing::cents(pitchHz(r, 2.05, 0.3, centre * 1.12, 0.5), centre) : NAN;
        const double bottom = centre > 0.0 ? voicing::cents(pitchHz(r, 4.45, 0.3, centre / 1.12, 0.5), centre) : NAN;
        std::printf("wheel centre_cents %.1f up %.0f down %.0f held_top %.0f held_bottom %.0f back %.1f "
                    "largest_step_20ms %.0f untracked_frames %d\n",
                    centre > 0.0 ? voicing::cents(centre, hz) : NAN, up, down, top, bottom,
                    centre > 0.0 ? voicing::cents(pitchHz(r, 5.35, 0.2, centre, 0.5), centre) : NAN, worstJump, lost);
        printHealth("wheel", health(r));
    }

    // ---- Breath: a held note at velocity 64, CC2 from 10 up to 127 over 2 s and back over 2 s, with the
    // controller kind as the kit leaves it (keyboard) and as a breath-controller player sets it.
    for (int kind : {0, 1}) {
        const std::string name = kind == 0 ? "breath_keyboard" : "breath_bc";
        Take take;
        auto breath = [](double v) { return juce::MidiMessage::controllerEvent(1, 2, std::clamp(static_cast<int>(std::lround(v)), 0, 127)); };
        take.add(breath(10), 0.1);
        take.note(1, reg.middle, 64, 0.2, 5.0);
        take.ramp(0.8, 2.8, 10, 127, breath);
        take.ramp(3.2, 5.2, 127, 10, breath);
        Render r;
        if (std::string e = renderTake(take, withKind(lasting(base, 6.0), kind), scratch, r);
            !e.empty())
            return fail(name, e);
        save(name, r);
        const double hz = midiHz(reg.middle);
        // Levels and brightness at breath 10 (before the swell), 40, 70, 100 and 127, going up.
        if (kind == 0)
            std::printf("# breath: cc:level_db/bright rising, then back at 10\n");
        std::printf("%s", name.c_str());
        const double points[] = {0.6, 1.08, 1.6, 2.1, 2.95};
        for (double t : points) {
            const double cc = t < 0.8 ? 10.0 : std::min(127.0, 10.0 + 117.0 * (t - 0.8) / 2.0);
            std::printf(" %.0f:%.1f/%.2f", cc, rmsDb(r, t - 0.05, t + 0.05), brightness(r, t - 0.04, hz));
        }
        std::printf(" end10:%.1f/%.2f\n", rmsDb(r, 5.1, 5.2), brightness(r, 5.1, hz));
        // How smoothly the level follows: the largest step between 30 ms windows 10 ms apart (longer
        // than the period of the voices' beating in a chord).
        double step = 0.0, stepAt = 0.0, there = 0.0;
        for (double t = 0.9; t + 0.04 < 5.1; t += 0.01) {
            const double a0 = rmsDb(r, t, t + 0.03), a1 = rmsDb(r, t + 0.01, t + 0.04);
            if (a0 > -80.0 && std::fabs(a1 - a0) > step) {
                step = std::fabs(a1 - a0);
                stepAt = t + 0.01;
                there = a1;
            }
        }
        std::printf("%s_range_db %.1f largest_step_10ms_db %.1f at_s %.3f level_there_db %.1f\n", name.c_str(),
                    rmsDb(r, 2.8, 3.2) - rmsDb(r, 0.55, 0.75), step, stepAt, there);
        printHealth(name.c_str(), health(r));
    }

    // ---- Chord, played hard: three notes together (with a harmoniser: a chord held on channel 16 and a
    // melody over it at velocity 127).
    {
        Take take;
        std::vector<int> expect;
        if (reg.harmoniser) {
            for (int n : {48, 52, 55, 58}) // C7 under the split, on the chord channel
                take.note(16, n, 80, 0.2, 3.0);
            take.note(1, 72, 127, 0.5, 1.2);
            take.note(1, 70, 127, 1.75, 1.2);
            expect = {72};
        } else {
            const int root = reg.middle - 5;
            for (int n : {root, root + 4, root + 7})
                take.note(1, n, 127, 0.2, 2.5);
            expect = {root, root + 4, root + 7};
        }
        Render r;
        if (std::string e = renderTake(take, lasting(base, 4.0), scratch, r);
            !e.empty())
            return fail("chord", e);
        save("chord", r);
        const double t0 = reg.harmoniser ? 0.9 : 0.8, t1 = reg.harmoniser ? 1.7 : 2.6;
        std::printf("chord played");
        for (int n : expect)
            std::printf(" %s", noteName(n).c_str());
        std::printf(" heard");
        for (int n : heardNotes(r, t0, t1))
            std::printf(" %s", noteName(n).c_str());
        if (reg.harmoniser) {
            std::printf(" | second");
            for (int n : heardNotes(r, 2.2, 2.9))
                std::printf(" %s", noteName(n).c_str());
        }
        std::printf(" level_db %.1f\n", rmsDb(r, t0, t1));
        printHealth("chord", health(r));
    }
    std::filesystem::remove(scratch);
    return 0;
}
