// lipvalve-level: where the level of a brass voice goes, stage by stage.
//
//   lipvalve-level stages [RATE]          held notes through every stage
//   lipvalve-level network                the filter network against input level
//
// "stages" plays notes of the trumpet and the trombone with the configuration
// presets found through STRELO_DATA_DIR / STRELO_FACTORY_DIR (pressure 0.5,
// timbre 0.5, vibrato off, default volume) and prints the RMS level (dBFS,
// over 0.5 .. 1.5 s) of the model output, after the resampler, after the
// equaliser, after the filter network and after the output gain, with the
// level the kit's mix gain gives the slot in the stereo output.
// "network" drives the filter network with sines of rising amplitude and
// prints its gain and the level of its second and third harmonics.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EqualizerVoicing.h"
#include "PitchEstimate.h"
#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/Effects/Mute.h"
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"
#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "tools/ToolHelp.h"

namespace {

using namespace OMVELA;

// Turns a sum of squares over n samples into dB relative to a mean square of 1. It takes 10·log10
// because the input is already power: energy 32 over 64 samples is 0.5, or -3.0 dB, which is also
// where a full-scale sine lands.
double db(double energy, std::size_t n)
{
    // An empty window divides by 1 instead of 0, and the 1e-30 floor makes pure silence read -300
    // dB rather than minus infinity.
    return 10.0 * std::log10(energy / static_cast<double>(std::max<std::size_t>(n, 1)) + 1e-30);
}

// A voice whose rendering stage is traced: the same stages as the voice's
// own block, with the energy after each.
template <class Voice>
struct Traced : Voice {
    // The order is the signal order and also the column order: stages() prints level[0] to
    // level[4] by position. kStages is the array size, so a new stage goes before it and the
    // printf calls need a matching column.
    enum { kModel, kResampled, kEqualised, kNetwork, kOut, kStages };
    // Nothing resets these sums, so every measured note needs a freshly built voice.
    double energy[kStages] = {};
    double peak = 0.0;
    // Counted per stage because renderModel is given its own block length, which need not match
    // the n of renderBlock.
    std::size_t samples[kStages] = {};
    // Set by the caller before each block. While it is false the voice renders as usual but no
    // sums, peak or taps are collected, which keeps the attack out of the figures.
    bool counting = false;
    float drive = 1.0f;            // extra gain before the network (experiments)
    std::vector<float> tap;        // output kept while counting
    std::vector<float> tapIn;      // network input kept while counting

    // Taps the raw model signal here because renderBlock only gets to see it after resampling.
    void renderModel(float* out, int n) override
    {
        Voice::renderModel(out, n);
        if (counting)
            for (int i = 0; i < n; ++i)
                energy[kModel] += static_cast<double>(out[i]) * out[i];
        if (counting)
            samples[kModel] += static_cast<std::size_t>(n);
    }
    void add(int stage, const float* x, int n)
    {
        if (!counting)
            return;
        for (int i = 0; i < n; ++i)
            energy[stage] += static_cast<double>(x[i]) * x[i];
        samples[stage] += static_cast<std::size_t>(n);
    }
    // Runs the stages itself instead of calling the voice's own block, so a change to the order
    // there has to be repeated here. The signal goes from out through the equaliser into other,
    // then through the network back into out, with a measurement after each step.
    void renderBlock(float** channels, int n) override
    {
        float* out = channels[0];
        this->stepNoteTransition(n);
        this->resampleModelOutput(out, n);
        add(kResampled, out, n);
        this->updateVolume();
        // With the clamp this stage can only attenuate, so the output column never lies above the
        // network column.
        const float gain = std::clamp(this->m_output_gain, 0.0f, 1.0f);
        // Fixed scratch space: n must not exceed 64, the block size that the callers in this tool
        // render with.
        float other[64];
        float* otherChannels[1] = {other};
        this->m_equalizer->process(channels, otherChannels, n);
        // Applied before the measurement, so the equalised column and tapIn include the drive and
        // show what really enters the network.
        for (int i = 0; i < n; ++i)
            other[i] *= drive;
        add(kEqualised, other, n);
        if (counting)
            tapIn.insert(tapIn.end(), other, other + n);
        this->m_network->process(other, out, n);
        add(kNetwork, out, n);
        for (int i = 0; i < n; ++i)
            out[i] *= gain;
        add(kOut, out, n);
        if (counting)
            for (int i = 0; i < n; ++i) {
                // Taken after the output gain and only while counting, so a louder attack before
                // the window does not show up in the peak column.
                peak = std::max(peak, static_cast<double>(std::fabs(out[i])));
                tap.push_back(out[i]);
            }
    }
    void setTotals(float pressure, float timbre)
    {
        this->m_base[InstrumentClass::kPressure] = pressure;
        this->m_base[InstrumentClass::kTimbre] = timbre;
        this->m_base[InstrumentClass::kVibrato] = 0.0f;
    }
    // Writes one pressure to all four corners of note n and one gain to both timbre entries, so
    // the table holds no slope for the controls to move along and a grid cell stands for exactly
    // one pair of values.
    void setCentre(int n, float pressure, float gain)
    {
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                this->m_tab_pressure[a][b][n] = pressure;
        this->m_tab_timbre[0][n] = this->m_tab_timbre[1][n] = gain;
    }
    using Voice::m_lips_force_frequency;
    // Fills the entries of every attack kind and both q positions alike, so the trial values hold
    // whichever attack the note ends up using.
    void setBuzz(int n, float start, int time, float target)
    {
        for (int k = 0; k < InstrumentClass::kAttackKinds; ++k)
            for (int q = 0; q < 2; ++q) {
                this->m_tab_lips_force_start[k][q][n] = start;
                this->m_tab_lips_force_time[k][q][n] = time;
            }
        this->m_tab_lips_force_target[0][n] = this->m_tab_lips_force_target[1][n] = target;
    }
    float eqGain() const { return this->m_equalizer->m_output_gain; }
    Equalizer& eq() { return *this->m_equalizer; }
};

// Equaliser voicing to try in place of the presets' (STRELO_EQ="gain type dB Hz Q").
const voicing::EqualizerVoicing* g_eq = nullptr;

template <class Voice>
void stages(const char* label, int low, int high, int step, float rate, float pressure, int code, float drive)
{
    std::printf("\n%s at %.0f Hz, pressure %.2f, timbre 0.5 (RMS dBFS over 0.5..1.5 s)\n", label, rate, pressure);
    std::printf("midi   model  resampled  equalised  network  output  peak   in-kit(x%.0f x2)  harmonics in/out\n",
        SoundBoxKit::mixGain(code));
    // Sums of dB values, so the last line is a mean of levels, not of energies: notes at -20 and
    // -30 dB give -25, where averaging their power would give about -22.6.
    double sum[Traced<Voice>::kStages] = {};
    int count = 0;
    for (int midi = low; midi <= high; midi += step) {
        // A new voice per note keeps the previous note's ringing and its energy sums out of this
        // one.
        auto v = std::make_unique<Traced<Voice>>();
        v->prepare(nullptr, 0, rate, 64, 0);
        v->setTotals(pressure, 0.5f);
        v->drive = drive;
        if (g_eq)
            voicing::apply_equalizer_voicing(v->eq(), *g_eq);
        v->noteOn(midi, 100);
        float block[64];
        float* channels[1] = {block};
        // Whole blocks only: at 44.1 kHz, 66150 / 64 gives 1033 blocks. Counting starts at block
        // 22050 / 64 = 344, so 689 blocks or 44096 samples are measured, just under one second.
        const int blocks = static_cast<int>(1.5f * rate) / 64;
        for (int b = 0; b < blocks; ++b) {
            v->counting = b >= static_cast<int>(0.5f * rate) / 64;
            v->renderBlock(channels, 64);
        }
        double level[Traced<Voice>::kStages];
        for (int s = 0; s < Traced<Voice>::kStages; ++s) {
            level[s] = db(v->energy[s], v->samples[s]);
            sum[s] += level[s];
        }
        ++count;
        // Gains on amplitude add as 20·log10, so a mix gain of 1 with the factor 2 raises the
        // output level by 6.0 dB.
        const double kit = level[Traced<Voice>::kOut] + 20.0 * std::log10(2.0 * SoundBoxKit::mixGain(code));
        // The tap already holds nothing but the counted window, hence the start at 0 and the full
        // length.
        const voicing::PitchResult p = voicing::measure_pitch(v->tap, rate, 0, v->tap.size());
        // Input and output are both examined at the pitch found in the output, so the two counts
        // refer to the same harmonic series.
        const int hin = voicing::harmonics_within_40db(v->tapIn, rate, 0, v->tapIn.size(), p.acfHz);
        const int hout = voicing::harmonics_within_40db(v->tap, rate, 0, v->tap.size(), p.acfHz);
        std::printf("%3d  %7.1f  %7.1f  %8.1f  %8.1f  %7.1f  %5.1f  %7.1f  %3d %3d\n", midi, level[0], level[1],
            level[2], level[3], level[4], 20.0 * std::log10(v->peak + 1e-30), kit, hin, hout);
    }
    std::printf("mean %6.1f  %7.1f  %8.1f  %8.1f  %7.1f\n", sum[0] / count, sum[1] / count, sum[2] / count,
        sum[3] / count, sum[4] / count);
}

// Harmonic h of frequency f in x (peak of a Hann-windowed spectrum), dB.
double harmonic_db(const std::vector<float>& x, double fs, double f, int h)
{
    // Rounds the transform up to a power of two and leaves the rest as zeros: 24576 samples are
    // padded to 32768.
    std::size_t size = 1;
    while (size < x.size())
        size <<= 1;
    std::vector<std::complex<double>> a(size, 0.0);
    // The window spans the samples of x, not the padded size, so it falls to zero where the data
    // ends and the padding adds no step.
    for (std::size_t i = 0; i < x.size(); ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(x.size() - 1)));
    voicing::fft_in_place(a);
    const double bin = fs / static_cast<double>(size);
    // Rounds to the nearest bin. At 44.1 kHz and size 32768 a bin is 1.346 Hz, so 440 Hz falls at
    // 326.9 and gives bin 327.
    const auto c = static_cast<std::size_t>(h * f / bin + 0.5);
    double m = 0.0;
    // Searches three bins to either side because the peak rarely sits exactly on a bin. The
    // harmonic must therefore lie more than three bins away from both ends of the spectrum; the
    // lowest one used here, 220 Hz, is near bin 163.
    for (std::size_t k = c - 3; k <= c + 3; ++k)
        m = std::max(m, std::abs(a[k]));
    // A sine of amplitude A peaks at A·N/4 in this spectrum: half goes to the negative frequency
    // and the Hann window averages one half. Dividing by N/4 makes amplitude 1 read 0 dB, a peak
    // scale rather than the RMS scale of db().
    return 20.0 * std::log10(m / (0.25 * static_cast<double>(x.size())) + 1e-30);
}

void network()
{
    std::printf("filter network: sine in, fundamental gain and harmonics relative to it\n");
    std::printf("freq  amp_dB  gain_dB  h2_dBc  h3_dBc\n");
    for (double f : {220.0, 440.0, 880.0})
        for (double a : {0.001, 0.01, 0.03, 0.1, 0.2, 0.3, 0.5, 0.7, 1.0}) {
            // A new network for each amplitude, so no filter state carries over from the run
            // before.
            OversampledFilterNetwork net;
            const double fs = 44100.0;
            std::vector<float> x(32768), y(32768);
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = static_cast<float>(a * std::sin(2.0 * M_PI * f * static_cast<double>(i) / fs));
            for (std::size_t i = 0; i < x.size(); i += 64)
                net.process(x.data() + i, y.data() + i, 64);
            // Drops the first 8192 samples, about 0.19 s, so the start-up transient does not smear
            // the harmonics. The input is cut the same way, so the gain compares equal stretches.
            std::vector<float> tail(y.begin() + 8192, y.end());
            std::vector<float> in(x.begin() + 8192, x.end());
            const double h1 = harmonic_db(tail, fs, f, 1);
            const double g = h1 - harmonic_db(in, fs, f, 1);
            std::printf("%4.0f  %6.1f  %7.2f  %6.1f  %6.1f\n", f, 20.0 * std::log10(a), g,
                harmonic_db(tail, fs, f, 2) - h1, harmonic_db(tail, fs, f, 3) - h1);
        }
}

// Pitch (cents off target, without correction), level and harmonics of one
// note over a grid of pressure corners and log reflection gains.
template <class Voice>
void explore(int midi, int modelOffset, float rate)
{
    std::printf("midi %d: cents/level/harmonics by pressure (rows) and log gain (columns)\n", midi);
    const float gains[] = {0.0f, 0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f};
    std::printf("pressure");
    for (float g : gains)
        std::printf("  %17.2f", static_cast<double>(g));
    std::printf("\n");
    for (float p : {14000.0f, 16000.0f, 18000.0f, 20000.0f, 22000.0f, 25000.0f, 28000.0f, 32000.0f}) {
        std::printf("%8.0f", static_cast<double>(p));
        for (float g : gains) {
            // Each grid cell gets its own voice, since both the table edits and the measurement
            // sums stay with the object.
            auto v = std::make_unique<Traced<Voice>>();
            v->prepare(nullptr, 0, rate, 64, 0);
            if (g_eq)
                voicing::apply_equalizer_voicing(v->eq(), *g_eq);
            v->setTotals(0.5f, 0.5f);
            // The tables are indexed by the model's note while noteOn takes the played one;
            // modelOffset bridges them, so for -12 a played 60 edits entry 48.
            v->setCentre(midi + modelOffset, p, g);
            // s / 10 and s % 10 walk all 100 cells of a ten by ten grid (s = 37 is cell 3, 7).
            // Setting each to 1 removes the stored tuning correction, so the cents show the bare
            // model.
            for (int s = 0; s < 100; ++s)
                v->setTuneValue(midi + modelOffset, 0, s / 10, s % 10, 1.0f);
            v->noteOn(midi, 100);
            float block[64];
            float* channels[1] = {block};
            const int blocks = static_cast<int>(1.5f * rate) / 64;
            for (int b = 0; b < blocks; ++b) {
                v->counting = b >= static_cast<int>(0.5f * rate) / 64;
                v->renderBlock(channels, 64);
            }
            const voicing::PitchResult r = voicing::measure_pitch(v->tap, rate, 0, v->tap.size());
            const double target = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
            const int h = voicing::harmonics_within_40db(v->tap, rate, 0, v->tap.size(), r.acfHz);
            // Cells without a clearly periodic signal get a dash, because a pitch read from noise
            // would give a meaningless cents figure.
            if (r.acfHz > 0.0 && r.acfPeak > 0.8)
                std::printf("  %+6.0f %5.1f %3d", voicing::cents(r.acfHz, target), r.rmsDb, h);
            else
                std::printf("  %17s", "-");
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage =
        "usage: lipvalve-level stages [RATE [PRESSURE [DRIVE_DB [STEP [trumpet|trombone]]]]] | network | explore ...\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    const std::string mode = argc > 1 ? argv[1] : "stages";
    if (mode == "network") {
        network();
        return 0;
    }
    // Needs at least one note after the instrument name; with fewer arguments control falls
    // through to the usage text and exit code 2.
    if (mode == "explore" && argc > 3) {
        // Static because g_eq keeps a pointer to it.
        static voicing::EqualizerVoicing eqDefault;
        const bool trombone = std::string(argv[2]) == "trombone";
        eqDefault = trombone ? voicing::trombone_equalizer() : voicing::trumpet_equalizer();
        g_eq = &eqDefault;
        for (int i = 3; i < argc; ++i) {
            if (trombone)
                explore<TromboneClass>(std::atoi(argv[i]), 0, 44100.0f);
            else
                explore<TrumpetClass>(std::atoi(argv[i]), -12, 44100.0f);
        }
        return 0;
    }
    if (mode == "envelope" && argc > 3) {
        // Level of 100 ms windows of a held note from a fresh voice with the
        // presets: envelope trombone|trumpet MIDI [PRESSURE TIMBRE NOISE ATTACK]
        const bool trombone = std::string(argv[2]) == "trombone";
        const int midi = std::atoi(argv[3]);
        std::unique_ptr<InstrumentClass> v;
        if (trombone) {
            auto t = std::make_unique<Traced<TromboneClass>>();
            t->prepare(nullptr, 0, 44100.0f, 64, 0);
            // Format is "start time target". Fields that are left out keep the defaults 0, 100 and
            // 0.
            if (const char* b = std::getenv("STRELO_BUZZ")) {
                float start = 0.0f, target = 0.0f;
                int time = 100;
                std::sscanf(b, "%f %d %f", &start, &time, &target);
                t->setBuzz(midi, start, time, target);
            }
            // Maps 50..10000 linearly onto 0..1, so 5025 is stored as 0.5.
            if (const char* f = std::getenv("STRELO_BUZZF"))
                t->m_lips_force_frequency[midi] = static_cast<float>((std::atof(f) - 50.0) / 9950.0);
            // Moved only after the table edits, because setBuzz cannot be reached through the base
            // class pointer.
            v = std::move(t);
        } else {
            v = std::make_unique<TrumpetClass>();
            v->prepare(nullptr, 0, 44100.0f, 64, 0);
        }
        const float values[4] = {argc > 4 ? static_cast<float>(std::atof(argv[4])) : 0.5f,
            argc > 5 ? static_cast<float>(std::atof(argv[5])) : 0.5f, argc > 6 ? static_cast<float>(std::atof(argv[6])) : 0.0f,
            argc > 7 ? static_cast<float>(std::atof(argv[7])) : 0.0f};
        v->setParameter(4 * InstrumentClass::kPressure, values[0]);
        v->setParameter(4 * InstrumentClass::kTimbre, values[1]);
        v->setParameter(4 * InstrumentClass::kNoise, values[2]);
        v->setParameter(4 * InstrumentClass::kAttack, values[3]);
        v->noteOn(midi, 100);
        float block[64];
        float* channels[1] = {block};
        double e = 0.0;
        int n = 0;
        std::vector<float> all;
        for (int b = 0; b < 44100 * 2 / 64; ++b) {
            v->renderBlock(channels, 64);
            all.insert(all.end(), block, block + 64);
            for (float x : block)
                e += static_cast<double>(x) * x;
            n += 64;
            // n grows in steps of 64, so a window closes after 69 blocks, at 4416 samples. The
            // 1378 blocks give 19 printed windows, and the unfinished last one is not shown.
            if (n >= 4410) {
                std::printf("%.0f ", db(e, static_cast<std::size_t>(n)));
                e = 0.0;
                n = 0;
            }
        }
        // Skips the first half second so that the attack does not bias the pitch.
        const voicing::PitchResult r = voicing::measure_pitch(all, 44100.0, 22050, 44100);
        std::printf(" pitch %+.1f cents\n", r.acfHz > 0.0 ? voicing::cents(r.acfHz, 440.0 * std::pow(2.0, (midi - 69) / 12.0)) : NAN);
        return 0;
    }
    if (mode != "stages") {
        std::fputs(usage, stderr);
        return 2;
    }
    static voicing::EqualizerVoicing eqTrial;
    // One readable field is enough to replace the presets' voicing; the remaining fields keep the
    // struct's initial values. Without the variable, or when nothing parses, g_eq stays null and
    // the presets apply.
    if (const char* e = std::getenv("STRELO_EQ")) {
        if (std::sscanf(e, "%f %d %f %f %f", &eqTrial.generalGain, &eqTrial.shelfType, &eqTrial.shelfDb,
                &eqTrial.shelfHz, &eqTrial.shelfQ) >= 1)
            g_eq = &eqTrial;
    }
    const float rate = argc > 2 ? static_cast<float>(std::atof(argv[2])) : 44100.0f;
    const float pressure = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 0.5f;
    // Converts dB to a linear factor: 20 gives 10, and 0 leaves the signal unchanged.
    const float drive = argc > 4 ? static_cast<float>(std::pow(10.0, std::atof(argv[4]) / 20.0)) : 1.0f;
    // atoi returns 0 for text that is not a number, and a step of 0 would keep the note loop in
    // stages() from ending. The default 3 gives 14 trumpet notes from 52 to 91.
    const int step = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
    const std::string only = argc > 6 ? argv[6] : "";
    // Each test excludes only the other instrument's name, so an empty or unknown word runs both.
    if (only != "trombone")
        stages<TrumpetClass>("trumpet", 52, 91, step, rate, pressure, 0, drive);
    if (only != "trumpet")
        stages<TromboneClass>("trombone", 48, 84, step, rate, pressure, 2, drive);
    return 0;
}
