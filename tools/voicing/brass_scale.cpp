// brass-scale: the scale of the trumpet and the trombone as a player hears
// it, and the per-note voicing that evens it out.
//
//   brass-scale measure [RATE]        every note of both voices at velocity 100
//   brass-scale pitches [RATE]        every note of both voices at velocity 40,
//                                     100 and 127: pitch (cents from the
//                                     tempered note) and level
//   brass-scale onsets [KEY...]       how soon each note (or the keys given,
//                                     both voices) speaks at velocity 40, 64,
//                                     100 and 127
//   brass-scale survey VOICE          every note at each network drive
//   brass-scale starts VOICE [VEL]    how each note starts from rest: when it
//                                     reaches half its held level, when its
//                                     pitch stays within 20 cents, and when
//                                     both pitch and level (within 6 dB) hold
//   brass-scale slurs VOICE [VEL [KEY [LARGEST]]]
//                                     every slur of 1..12 (LARGEST) semitones
//                                     both ways (KEY: those into or out of
//                                     it): when it lands within 10 cents, how
//                                     far it strays beyond the two notes, its
//                                     deepest dip and largest burst
//   brass-scale slur VOICE FROM TO [VEL]  one slur's pitch and level every 5 ms
//   brass-scale mutes                 every note of both voices at velocity
//                                     100 under each fixed mute
//   brass-scale voice SOURCE_TREE     chooses each note's drive and trim (and
//                                     its trim under each fixed mute, and its
//                                     offsets at the soft and the loud end) and
//                                     writes data/voicing/brass_note_voicing.txt
//                                     and the compiled-in table
//   brass-scale dynamics SOURCE_TREE  the offsets at the soft and the loud end
//                                     alone, chosen afresh on top of the
//                                     voicing at velocity 100 compiled in
//                                     (its drives, trims and mute trims stay),
//                                     written to the same files
//
// Notes are played through the processor as a host plays them, with the
// factory kits "Solo Trumpet" and "Solo Trombone" (program 0 and 1) of the
// data folder named by STRELO_DATA_DIR (a fresh folder gets the factory
// content), held 0.9 s at velocity 100 and measured from 0.35 to 0.85 s:
// RMS level, spectral centroid relative to f0, the second harmonic against
// the fundamental and the harmonics within 30 dB of the strongest.

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <tuple>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Sound/ModeManagers/Live/LiveManager.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/Instruments/LipValveNoteVoicing.h"
#include "tests/support/SoundMeasure.h"
#include "tests/support/TransitionMeasure.h"
#include "tools/render/RenderSession.h"
#include "tools/ToolHelp.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using namespace OMVELA;

struct Voice {
    const char* name;
    int program;      // factory kit
    int lowest, highest;
    int modelOffset;  // model note = key + modelOffset
    bool trombone;
};

constexpr Voice kVoices[] = {{"trumpet", 0, 52, 91, -12, false}, {"trombone", 1, 48, 84, 0, true}};

struct NoteSound {
    double levelDb = -600.0;
    double centroid = 0.0; // relative to f0
    double secondDb = -600.0; // second harmonic against the fundamental
    int within30 = 0;      // harmonics within 30 dB of the strongest
    int within40 = 0;      // and within 40 dB
    double peakDb = -600.0;
    double limiterPeakDb = -600.0; // the largest sample where the kit's output stage's limiter meets it
    double rise10Ms = -1.0; // from the note-on (less the reported latency) to 10 % of the held level
    double rise50Ms = -1.0; // and to 50 %
    double pitchHz = 0.0;   // by autocorrelation, over the measured span
};

class Player {
public:
    explicit Player(double rate) : m_rate(rate), m_processor(createPluginFilter())
    {
        if (m_processor)
            m_processor->setPlayConfigDetails(0, 2, rate, 256);
    }
    bool ok() const { return m_processor != nullptr; }

    // One note alone; with `mute` (1..5) the kit's slot plays it through that mute.
    NoteSound play(const Voice& v, int key, int velocity = 100, int mute = 0)
    {
        if (auto* filter = dynamic_cast<OmvelaAudioFilter*>(m_processor.get()))
            filter->soundManager().liveMode().kit().outputLimiter().resetMeters();
        Render::Options o;
        o.sampleRate = m_rate;
        o.blockSize = 256;
        o.program = v.program;
        o.seconds = 1.0;
        o.notes.push_back({key, 0.05, 0.9, velocity, 1});
        if (mute > 0)
            o.parameters.emplace_back(ParamId::kMuteKindFirst, static_cast<float>(mute));
        juce::AudioBuffer<float> out;
        NoteSound s;
        if (!Render::renderWithProcessor(*m_processor, o, out).empty())
            return s;
        std::vector<float> m(static_cast<std::size_t>(out.getNumSamples()));
        float top = 0.0f;
        for (int i = 0; i < out.getNumSamples(); ++i) {
            m[static_cast<std::size_t>(i)] = 0.5f * (out.getSample(0, i) + out.getSample(1, i));
            top = std::max({top, std::fabs(out.getSample(0, i)), std::fabs(out.getSample(1, i))});
        }
        const auto a = static_cast<std::size_t>(0.35 * m_rate);
        const auto n = static_cast<std::size_t>(0.5 * m_rate);
        if (a + n > m.size())
            return s;
        const double f0 = Measure::noteFrequency(key);
        s.levelDb = Measure::toDb(Measure::rms(m.data() + a, n));
        s.centroid = Measure::spectralCentroid(m, a, n, m_rate) / f0;
        const auto h = Measure::harmonicLevelsDb(m, a, n, m_rate, f0);
        if (h.size() >= 2)
            s.secondDb = h[1] - h[0];
        s.pitchHz = Measure::autocorrelationPitch(m, a, n, m_rate, f0 / 1.5, f0 * 1.5);
        s.within30 = Measure::harmonicsWithinDb(h, 30.0);
        s.within40 = Measure::harmonicsWithinDb(h, 40.0);
        s.peakDb = Measure::toDb(top);
        if (auto* filter = dynamic_cast<OmvelaAudioFilter*>(m_processor.get()))
            s.limiterPeakDb = Measure::toDb(filter->soundManager().liveMode().kit().outputLimiter().inputPeak());
        const double held = Measure::rms(m.data() + a, n);
        const auto from = static_cast<std::size_t>(0.05 * m_rate) + static_cast<std::size_t>(m_processor->getLatencySamples());
        const auto window = static_cast<std::size_t>(0.005 * m_rate), limit = static_cast<std::size_t>(0.3 * m_rate);
        const auto ms = [&](long samples) { return samples < 0 ? -1.0 : 1000.0 * static_cast<double>(samples) / m_rate; };
        s.rise10Ms = ms(Measure::riseSamples(m, from, held, 0.1, window, limit));
        s.rise50Ms = ms(Measure::riseSamples(m, from, held, 0.5, window, limit));
        return s;
    }

    // Mono mix of the notes given, played with the voice's factory kit on
    // this processor; `latency` receives the delay the processor reports.
    std::vector<float> renderNotes(const Voice& v, const std::vector<Render::NoteSpec>& notes, double seconds,
                                   std::size_t& latency)
    {
        Render::Options o;
        o.sampleRate = m_rate;
        o.blockSize = 256;
        o.program = v.program;
        o.seconds = seconds;
        o.notes = notes;
        juce::AudioBuffer<float> out;
        std::vector<float> m;
        latency = static_cast<std::size_t>(m_processor->getLatencySamples());
        if (!Render::renderWithProcessor(*m_processor, o, out).empty())
            return m;
        m.resize(static_cast<std::size_t>(out.getNumSamples()));
        for (int i = 0; i < out.getNumSamples(); ++i)
            m[static_cast<std::size_t>(i)] = 0.5f * (out.getSample(0, i) + out.getSample(1, i));
        return m;
    }
    double rate() const { return m_rate; }

private:
    double m_rate;
    std::unique_ptr<juce::AudioProcessor> m_processor;
};

void printNote(const Voice& v, int key, double drive, const NoteSound& s)
{
    std::printf("%-8s %3d drive %+5.1f  level %6.2f dB  centroid %5.2f f0  h2 %+6.1f dB  harmonics(30 dB) %2d  peak %6.2f dBFS\n",
                v.name, key, drive, s.levelDb, s.centroid, s.secondDb, s.within30, s.peakDb);
}

int measure(double rate)
{
    Player player(rate);
    if (!player.ok())
        return 1;
    for (const Voice& v : kVoices)
        for (int key = v.lowest; key <= v.highest; ++key) {
            const NoteVoicing& nv = brassNoteVoicing(v.trombone)[key + v.modelOffset];
            printNote(v, key, nv.driveDb, player.play(v, key));
        }
    return 0;
}

int pitches(double rate)
{
    Player player(rate);
    if (!player.ok())
        return 1;
    for (const Voice& v : kVoices)
        for (int key = v.lowest; key <= v.highest; ++key)
            for (const int velocity : {40, 100, 127}) {
                const NoteSound s = player.play(v, key, velocity);
                const double cents = s.pitchHz > 0.0 ? Measure::cents(s.pitchHz, Measure::noteFrequency(key)) : 0.0;
                std::printf("%-8s %3d v%-3d pitch %9.4f Hz %+9.4f cents  level %8.4f dB\n", v.name, key, velocity,
                            s.pitchHz, cents, s.levelDb);
            }
    return 0;
}

// How soon notes speak from rest: milliseconds to 10 % and 50 % of the held
// level at each velocity of kOnsetVelocities.
constexpr int kOnsetVelocities[] = {40, 64, 100, 127};

int onsets(const std::vector<int>& keys)
{
    for (const Voice& v : kVoices) {
        double worst10 = 0.0, worst50 = 0.0;
        for (int key = v.lowest; key <= v.highest; ++key) {
            if (!keys.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
                continue;
            std::printf("%-8s %3d onset ms (10 %% / 50 %%):", v.name, key);
            for (const int velocity : kOnsetVelocities) {
                // A fresh processor each time: no tail of an earlier note.
                Player player(44100.0);
                if (!player.ok())
                    return 1;
                const NoteSound s = player.play(v, key, velocity);
                std::printf("  v%-3d %5.1f / %5.1f", velocity, s.rise10Ms, s.rise50Ms);
                worst10 = std::max(worst10, s.rise10Ms < 0.0 ? 1e9 : s.rise10Ms);
                worst50 = std::max(worst50, s.rise50Ms < 0.0 ? 1e9 : s.rise50Ms);
            }
            std::printf("\n");
        }
        std::printf("%s: slowest onset %.1f ms to 10 %%, %.1f ms to 50 %%\n", v.name, worst10, worst50);
    }
    return 0;
}

// How each note starts from rest at `velocity`, on a fresh processor each:
// half its held level, its pitch within 20 cents, both (see
// TransitionMeasure.h).
int starts(const Voice& v, int velocity)
{
    double worstHalf = 0.0, worstTune = 0.0, worstSpeak = 0.0;
    for (int key = v.lowest; key <= v.highest; ++key) {
        Player player(44100.0);
        if (!player.ok())
            return 1;
        std::size_t latency = 0;
        const std::vector<float> x = player.renderNotes(v, {{key, 0.05, 0.9, velocity, 1}}, 1.0, latency);
        const Measure::Onset o = Measure::onset(x, static_cast<std::size_t>(0.05 * player.rate()) + latency, key, player.rate());
        std::printf("%-8s %3d v%-3d half %6.1f ms  in tune %6.1f ms  speaks %6.1f ms  held %6.1f dB\n", v.name, key,
                    velocity, o.halfMs, o.tuneMs, o.speakMs, o.heldDb);
        const auto worse = [](double& w, double ms) { w = std::max(w, ms < 0.0 ? 1e9 : ms); };
        worse(worstHalf, o.halfMs);
        worse(worstTune, o.tuneMs);
        worse(worstSpeak, o.speakMs);
    }
    std::printf("%s v%d: slowest half %.1f ms, in tune %.1f ms, speaks %.1f ms\n", v.name, velocity, worstHalf,
                worstTune, worstSpeak);
    return 0;
}

// Every slur of 1 to 12 semitones up and down between the voice's keys
// (`only`: those into or out of it), at `velocity`, on a fresh processor
// each: the first note from 0.05 s held until 50 ms into the second (a
// keyboard player's legato), the second from 0.6 s for 0.8 s; when the new pitch
// lands within 10 cents for good, how far the pitch strays beyond the two
// notes, the deepest dip and the largest burst (see TransitionMeasure.h).
int slurs(const Voice& v, int velocity, int only, int largest)
{
    int count = 0, late = 0, strays = 0, dips = 0, bursts = 0, missing = 0;
    double worstLand = 0.0, worstBeyond = 0.0, worstDip = 0.0, worstBurst = 0.0;
    for (int from = v.lowest; from <= v.highest; ++from)
        for (int step = 1; step <= largest; ++step)
            for (const int dir : {1, -1}) {
                const int to = from + dir * step;
                if (to < v.lowest || to > v.highest || (only > 0 && from != only && to != only))
                    continue;
                Player player(44100.0);
                if (!player.ok())
                    return 1;
                std::size_t latency = 0;
                const std::vector<float> x = player.renderNotes(v, {{from, 0.05, 0.6, velocity, 1}, {to, 0.6, 0.8, velocity, 1}}, 1.5, latency);
                const Measure::Slur s = Measure::slur(x, static_cast<std::size_t>(0.6 * player.rate()) + latency, from, to, player.rate());
                std::printf("%-8s %3d -> %3d v%-3d lands %6.1f ms  beyond %6.1f cents  dip %6.1f dB  burst %5.2f  "
                            "levels %6.1f / %6.1f dB  landed %+6.1f cents\n",
                            v.name, from, to, velocity, s.landMs, s.beyondCents, s.dipDb, s.burst, s.fromDb, s.toDb,
                            s.landedCents);
                ++count;
                late += s.landMs < 0.0 || s.landMs > 90.0;
                strays += s.beyondCents > 100.0;
                dips += s.dipDb < -6.0;
                bursts += s.burst > 1.5;
                missing += s.landMs < 0.0 || s.landMs > 90.0 || s.beyondCents > 100.0 || s.dipDb < -6.0 || s.burst > 1.5;
                worstLand = std::max(worstLand, s.landMs < 0.0 ? 1e9 : s.landMs);
                worstBeyond = std::max(worstBeyond, s.beyondCents);
                worstDip = std::min(worstDip, s.dipDb);
                worstBurst = std::max(worstBurst, s.burst);
            }
    std::printf("%s v%d: %d slurs, %d miss a bound; %d land after 90 ms (slowest %.1f ms), %d stray over 100 cents (%.1f), "
                "%d dip over 6 dB (%.1f dB), %d burst over 1.5 (%.2f)\n",
                v.name, velocity, count, missing, late, worstLand, strays, worstBeyond, dips, worstDip, bursts, worstBurst);
    return 0;
}

// One slur's pitch (cents against the new note) and level every 5 ms from
// 50 ms before the second note to 300 ms after it.
int slurTrace(const Voice& v, int from, int to, int velocity)
{
    Player player(44100.0);
    if (!player.ok())
        return 1;
    std::size_t latency = 0;
    const std::vector<float> x = player.renderNotes(v, {{from, 0.05, 0.6, velocity, 1}, {to, 0.6, 0.8, velocity, 1}}, 1.5, latency);
    const auto at = static_cast<std::size_t>(0.6 * player.rate()) + latency;
    const double low = Measure::noteFrequency(std::min(from, to)) * std::pow(2.0, -7.0 / 12.0);
    const double high = Measure::noteFrequency(std::max(from, to)) * std::pow(2.0, 7.0 / 12.0);
    const auto before = static_cast<std::size_t>(0.05 * player.rate());
    const Measure::Track t = Measure::track(x, at - before, static_cast<std::size_t>(0.35 * player.rate()), player.rate(),
                                            Measure::noteFrequency(to), low, high);
    for (std::size_t i = 0; i < t.cents.size(); i += 2)
        std::printf("%7.1f ms  %+8.1f cents  %7.1f dB\n", t.timeMs(i) - 50.0, t.cents[i], t.levelDb[i]);
    const Measure::Slur s = Measure::slur(x, at, from, to, player.rate());
    std::printf("lands %.1f ms  beyond %.1f cents  dip %.1f dB  burst %.2f  levels %.1f / %.1f dB\n", s.landMs,
                s.beyondCents, s.dipDb, s.burst, s.fromDb, s.toDb);
    return 0;
}

const char* const kMuteNames[kFixedMuteKinds] = {"dry", "bowl", "harmony"};

// Level of every note under each fixed mute, with the range and the largest
// step between adjacent notes.
int mutes()
{
    Player player(44100.0);
    if (!player.ok())
        return 1;
    for (const Voice& v : kVoices)
        for (int mute = 1; mute <= kFixedMuteKinds; ++mute) {
            double lo = 1e9, hi = -1e9, worst = 0.0, previous = 0.0;
            for (int key = v.lowest; key <= v.highest; ++key) {
                const NoteSound s = player.play(v, key, 100, mute);
                std::printf("%-8s %-7s %3d level %6.2f dB  centroid %5.2f f0\n", v.name, kMuteNames[mute - 1], key,
                            s.levelDb, s.centroid);
                lo = std::min(lo, s.levelDb);
                hi = std::max(hi, s.levelDb);
                if (key > v.lowest)
                    worst = std::max(worst, std::fabs(s.levelDb - previous));
                previous = s.levelDb;
            }
            std::printf("%s %s mute: levels %.2f .. %.2f dB (range %.2f), largest step %.2f dB\n", v.name,
                        kMuteNames[mute - 1], lo, hi, hi - lo, worst);
        }
    return 0;
}

// Each note's trim under each fixed mute (the open trims in `table` as
// chosen): the note's level under the mute brought to the mean of all notes
// under it, so the mute keeps its mean attenuation and the scale its
// evenness. Three passes, as the network's level dependence moves a little.
void chooseMuteTrims(Player& player, const Voice& v, NoteVoicing* table, std::vector<std::array<NoteSound, kFixedMuteKinds>>& heard)
{
    const int count = v.highest - v.lowest + 1;
    heard.assign(static_cast<std::size_t>(count), {});
    for (int mute = 1; mute <= kFixedMuteKinds; ++mute)
        for (int pass = 0; pass < 3; ++pass) {
            double mean = 0.0;
            for (int i = 0; i < count; ++i) {
                heard[static_cast<std::size_t>(i)][static_cast<std::size_t>(mute - 1)] = player.play(v, v.lowest + i, 100, mute);
                mean += heard[static_cast<std::size_t>(i)][static_cast<std::size_t>(mute - 1)].levelDb / count;
            }
            if (pass == 2)
                break;
            for (int i = 0; i < count; ++i) {
                float& trim = table[v.lowest + i + v.modelOffset].muteTrimDb[mute - 1];
                const double level = heard[static_cast<std::size_t>(i)][static_cast<std::size_t>(mute - 1)].levelDb;
                trim = static_cast<float>(std::round((trim + mean - level) * 100.0) / 100.0);
            }
        }
}

const Voice* findVoice(const std::string& name)
{
    for (const Voice& v : kVoices)
        if (name == v.name)
            return &v;
    return nullptr;
}

int survey(const Voice& v)
{
    Player player(44100.0);
    if (!player.ok())
        return 1;
    NoteVoicing table[kNoteVoicingNotes];
    overrideBrassNoteVoicing(v.trombone, table);
    for (int key = v.lowest; key <= v.highest; ++key)
        for (double drive = -18.0; drive <= 24.0; drive += 3.0) {
            table[key + v.modelOffset].driveDb = static_cast<float>(drive);
            printNote(v, key, drive, player.play(v, key));
            table[key + v.modelOffset].driveDb = 0.0f;
        }
    overrideBrassNoteVoicing(v.trombone, nullptr);
    return 0;
}

constexpr double kLowestDrive = -18.0, kHighestDrive = 18.0, kDriveStep = 3.0;
constexpr double kTargetLevelDb = -22.0; // RMS of every note at velocity 100
constexpr int kBrightUpTo = 79;          // trumpet notes that must stay bright
constexpr int kRichUpTo = 72;            // notes of both voices that keep their harmonics when played mf
constexpr int kMezzoForte = 64;          // velocity of the mid blowing pressure

// A trumpet note up to G5 that is bright enough, with margins over the
// figures the tests hold: 7 harmonics within 30 dB, centroid 1.6 f0, second
// harmonic no more than 8 dB under the fundamental.
bool brightEnough(const NoteSound& s)
{
    return s.within30 >= 7 && s.centroid >= 1.6 && s.secondDb >= -8.0;
}

struct Choice {
    NoteVoicing voicing;
    NoteSound heard;
};

// Chooses each note's drive (the centroid on a smooth line through the
// notes' reachable ranges; trumpet notes up to G5 bright enough) and then
// its trim (every note at kTargetLevelDb).
std::vector<Choice> chooseVoicing(Player& player, const Voice& v, NoteVoicing* table)
{
    const int count = v.highest - v.lowest + 1;
    std::vector<std::vector<NoteSound>> grid(static_cast<std::size_t>(count));
    std::vector<std::vector<int>> rich(static_cast<std::size_t>(count)); // harmonics within 40 dB, played mf
    std::vector<double> drives;
    for (double d = kLowestDrive; d <= kHighestDrive + 1e-9; d += kDriveStep)
        drives.push_back(d);
    for (int i = 0; i < count; ++i) {
        const int note = v.lowest + i + v.modelOffset;
        for (const double d : drives) {
            table[note] = {static_cast<float>(d), 0.0f};
            grid[static_cast<std::size_t>(i)].push_back(player.play(v, v.lowest + i));
            if (v.lowest + i <= kRichUpTo)
                rich[static_cast<std::size_t>(i)].push_back(player.play(v, v.lowest + i, kMezzoForte).within40);
        }
        table[note] = {};
    }
    // The line: least squares through the middle of each note's reachable
    // log centroid.
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (int i = 0; i < count; ++i) {
        const auto& g = grid[static_cast<std::size_t>(i)];
        const double mid = 0.5 * (std::log(g.front().centroid) + std::log(g.back().centroid));
        sx += i;
        sy += mid;
        sxx += static_cast<double>(i) * i;
        sxy += i * mid;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    const double offset = (sy - slope * sx) / count;

    // The drive that puts a note's log centroid at `target` (interpolated on
    // the grid), and the log centroid a drive gives.
    const auto driveFor = [&](const std::vector<NoteSound>& g, double target) {
        for (std::size_t k = 0; k + 1 < g.size(); ++k) {
            const double a = std::log(g[k].centroid), b = std::log(g[k + 1].centroid);
            if ((a - target) * (b - target) <= 0.0 && a != b)
                return drives[k] + (target - a) / (b - a) * kDriveStep;
        }
        return target <= std::log(g.front().centroid) ? drives.front() : drives.back();
    };
    const auto centroidAt = [&](const std::vector<NoteSound>& g, double drive) {
        const double x = std::clamp((drive - kLowestDrive) / kDriveStep, 0.0, static_cast<double>(g.size() - 1));
        const auto k = std::min(static_cast<std::size_t>(x), g.size() - 2);
        const double f = x - static_cast<double>(k);
        return (1.0 - f) * std::log(g[k].centroid) + f * std::log(g[k + 1].centroid);
    };

    std::vector<double> floor(static_cast<std::size_t>(count), kLowestDrive), target(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const auto& g = grid[u];
        const int key = v.lowest + i;
        const double onLine = offset + slope * i;
        const double drive = driveFor(g, onLine);
        // A trumpet note up to G5 not bright enough on both sides of its
        // drive needs at least the first grid drive above where it is.
        const auto below = static_cast<std::size_t>(std::clamp((drive - kLowestDrive) / kDriveStep, 0.0,
                                                               static_cast<double>(g.size() - 1)));
        const std::size_t above = std::min(below + 1, g.size() - 1);
        if (!v.trombone && key <= kBrightUpTo && !(brightEnough(g[below]) && brightEnough(g[above])))
            for (std::size_t k = above; k < g.size(); ++k)
                if (brightEnough(g[k])) {
                    floor[u] = drives[k];
                    break;
                }
        // Notes up to C5 keep 8 harmonics within 40 dB when played mf (9
        // with a margin): at least the lowest grid drive that gives them.
        if (key <= kRichUpTo)
            for (std::size_t k = 0; k < rich[u].size(); ++k)
                if (rich[u][k] >= 9) {
                    floor[u] = std::max(floor[u], drives[k]);
                    break;
                }
        target[u] = std::max(onLine, centroidAt(g, floor[u]));
    }
    // A note lifted above the line lifts its neighbours, so adjacent
    // centroids stay within 10 %.
    const double step = std::log(1.1);
    for (std::size_t u = 1; u < target.size(); ++u)
        target[u] = std::max(target[u], target[u - 1] - step);
    for (std::size_t u = target.size() - 1; u-- > 0;)
        target[u] = std::max(target[u], target[u + 1] - step);

    std::vector<Choice> out(static_cast<std::size_t>(count));
    for (std::size_t u = 0; u < out.size(); ++u) {
        const double drive = std::max(driveFor(grid[u], target[u]), floor[u]);
        out[u].voicing.driveDb = static_cast<float>(std::round(drive * 10.0) / 10.0);
    }
    // Trims, twice: the second pass mends what the kit's limiter and the
    // network's level dependence leave.
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < count; ++i)
            table[v.lowest + i + v.modelOffset] = out[static_cast<std::size_t>(i)].voicing;
        for (int i = 0; i < count; ++i) {
            Choice& c = out[static_cast<std::size_t>(i)];
            c.heard = player.play(v, v.lowest + i);
            if (pass < 2)
                c.voicing.trimDb = static_cast<float>(
                    std::round((c.voicing.trimDb + kTargetLevelDb - c.heard.levelDb) * 100.0) / 100.0);
        }
    }
    return out;
}

// ---- the voicing at the soft and the loud end --------------------------

// Velocities of the offsets' knots (kDynamicPressures as the keyboard blows them).
constexpr int kDynamicVelocities[kDynamicPoints] = {20, 40, 64, 127};
constexpr int kSoftPoints = 3;            // the soft knots, whose drive is chosen too
constexpr double kLoudPeakDb = -3.5;      // a note played hard peaks at most here before the limiter
constexpr double kLoudStepDb = 2.5;       // adjacent notes played hard at most this far apart
constexpr double kLoudDropDb = 6.0;       // and none held more than this under the others by its peak
constexpr double kSoftDrives[] = {-12.0, -9.0, -6.0, -3.0, 0.0, 3.0, 6.0, 9.0, 12.0};
constexpr double kBrighterWithPressure = 1.05; // each knot's centroid at least this much under the next one's
constexpr double kSoftColourStep = 1.2;   // adjacent notes' soft colours aimed within this ratio
constexpr double kDriveWeight = 0.02;     // a soft drive's cost per 3 dB, as a share of colour
constexpr double kDarkenBeyond = 1.08;    // a note this much brighter than its target at the darkest drive is darkened

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A line through (i, y[i]) by least squares, the points farthest from a
// first fit left out of a second (a note whose colour sets it apart does not
// bend the line its neighbours lie on).
std::vector<double> robustLine(const std::vector<double>& y)
{
    const auto fit = [&](const std::vector<bool>& use) {
        double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, n = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i)
            if (use[i]) {
                const auto x = static_cast<double>(i);
                sx += x;
                sy += y[i];
                sxx += x * x;
                sxy += x * y[i];
                n += 1.0;
            }
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        return std::pair<double, double>{slope, (sy - slope * sx) / n};
    };
    std::vector<bool> use(y.size(), true);
    auto [slope, offset] = fit(use);
    std::vector<double> residual(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        residual[i] = std::fabs(y[i] - (offset + slope * static_cast<double>(i)));
    const double typical = median(residual);
    for (std::size_t i = 0; i < y.size(); ++i)
        use[i] = residual[i] <= 2.5 * typical;
    std::tie(slope, offset) = fit(use);
    std::vector<double> line(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        line[i] = offset + slope * static_cast<double>(i);
    return line;
}

// Trims of every note played hard (velocity 127; with the fixed mute `mute`,
// 0: open), each reached through trimOf: the voice's median level there, but
// no higher than keeps the note's peak at kLoudPeakDb before the limiter
// (the level is lowered to the third quartile's peak when the median would
// put more notes over it; a note held more than kLoudDropDb under that by its
// peak is left there, its peak to the limiter) and within kLoudStepDb of its
// neighbours; three passes. `heard` receives what each note then measures, `capped` whether
// its peak set its trim.
void chooseLoudTrims(Player& player, const Voice& v, int mute, const std::function<float&(int)>& trimOf,
                     std::vector<NoteSound>& heard, std::vector<bool>& capped)
{
    const int count = v.highest - v.lowest + 1;
    heard.assign(static_cast<std::size_t>(count), {});
    capped.assign(static_cast<std::size_t>(count), false);
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> levels, crest;
        for (int i = 0; i < count; ++i) {
            NoteSound& h = heard[static_cast<std::size_t>(i)];
            h = player.play(v, v.lowest + i, 127, mute);
            levels.push_back(h.levelDb);
            crest.push_back(h.limiterPeakDb - h.levelDb);
        }
        if (pass == 2)
            break;
        std::vector<double> sortedCrest = crest;
        std::sort(sortedCrest.begin(), sortedCrest.end());
        const double p75 = sortedCrest[static_cast<std::size_t>(0.75 * static_cast<double>(sortedCrest.size() - 1))];
        const double target = std::min(median(levels), kLoudPeakDb - p75);
        std::vector<double> wanted(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const auto u = static_cast<std::size_t>(i);
            // A note whose burst would take it further under the others is
            // left to the limiter (it would take its neighbours down too).
            wanted[u] = std::max(std::min(target, kLoudPeakDb - crest[u]), target - kLoudDropDb);
            capped[u] = wanted[u] < target;
        }
        // Neighbours of a note held down come down with it.
        for (std::size_t u = 1; u < wanted.size(); ++u)
            wanted[u] = std::min(wanted[u], wanted[u - 1] + kLoudStepDb);
        for (std::size_t u = wanted.size() - 1; u-- > 0;)
            wanted[u] = std::min(wanted[u], wanted[u + 1] + kLoudStepDb);
        for (int i = 0; i < count; ++i) {
            float& trim = trimOf(i);
            trim = static_cast<float>(std::round((trim + wanted[static_cast<std::size_t>(i)] - levels[static_cast<std::size_t>(i)]) * 100.0) / 100.0);
        }
    }
}

// What each note measures at each knot's velocity and at velocity 100.
struct DynamicChoice {
    NoteSound atKnot[kDynamicPoints];
    NoteSound mezzo;
    bool peakCapped = false; // its trim played hard was set by the peak, not the level
};

// Chooses every note's offsets at the soft and the loud end on top of its
// voicing at velocity 100 (in `table`):
// - at velocity 64, then 40, then 20, the drive that puts the note's spectral centroid
//   on a line through its neighbours' (a robust fit of the log centroids as
//   they come without offsets), kept under the centroid of the next louder
//   knot, then the trim that brings it to the median level of the voice's
//   notes there as they come without offsets (three passes);
// - played hard (velocity 127), the trim of chooseLoudTrims.
std::vector<DynamicChoice> chooseDynamics(Player& player, const Voice& v, NoteVoicing* table)
{
    const int count = v.highest - v.lowest + 1;
    std::vector<DynamicChoice> out(static_cast<std::size_t>(count));
    const auto entry = [&](int i) -> NoteVoicing& { return table[v.lowest + i + v.modelOffset]; };
    for (int i = 0; i < count; ++i)
        out[static_cast<std::size_t>(i)].mezzo = player.play(v, v.lowest + i);

    // The soft knots, louder first: each one's colour stays under the next one's.
    for (int point = kSoftPoints - 1; point >= 0; --point) {
        const int velocity = kDynamicVelocities[point];
        std::vector<std::vector<NoteSound>> grid(static_cast<std::size_t>(count));
        std::vector<double> natural(static_cast<std::size_t>(count)), naturalLevels;
        for (int i = 0; i < count; ++i) {
            for (const double d : kSoftDrives) {
                entry(i).dynamicDriveDb[point] = static_cast<float>(d);
                entry(i).dynamicTrimDb[point] = 0.0f;
                grid[static_cast<std::size_t>(i)].push_back(player.play(v, v.lowest + i, velocity));
                if (d == 0.0) {
                    natural[static_cast<std::size_t>(i)] = std::log(grid[static_cast<std::size_t>(i)].back().centroid);
                    naturalLevels.push_back(grid[static_cast<std::size_t>(i)].back().levelDb);
                }
            }
        }
        const std::vector<double> line = robustLine(natural);
        // Each note's target colour: on the line, no brighter than the next
        // louder knot's; a note up to C5 played mf no darker than its voicing
        // (the 8 harmonics it keeps there), and its neighbours lifted to
        // within kSoftColourStep of it.
        const std::size_t none = static_cast<std::size_t>(std::find(std::begin(kSoftDrives), std::end(kSoftDrives), 0.0) -
                                                          std::begin(kSoftDrives));
        const auto rich = [&](int i) { return velocity >= kMezzoForte && v.lowest + i <= kRichUpTo; };
        std::vector<double> target(static_cast<std::size_t>(count)), cap(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const auto u = static_cast<std::size_t>(i);
            const double louder = point + 1 < kSoftPoints ? out[u].atKnot[point + 1].centroid : out[u].mezzo.centroid;
            cap[u] = std::log(louder / kBrighterWithPressure);
            target[u] = line[u];
            if (rich(i))
                target[u] = std::max(target[u], std::log(grid[u][none].centroid));
        }
        const double step = std::log(kSoftColourStep);
        for (std::size_t u = 1; u < target.size(); ++u)
            target[u] = std::max(target[u], target[u - 1] - step);
        for (std::size_t u = target.size() - 1; u-- > 0;)
            target[u] = std::max(target[u], target[u + 1] - step);
        for (int i = 0; i < count; ++i) {
            const auto u = static_cast<std::size_t>(i);
            const double aim = std::min(target[u], cap[u]);
            // The drive nearest the target (refined linearly between grid
            // points), each 3 dB of it weighing as 2 % of colour: where the
            // drive hardly moves the colour (a soft note enters the network
            // in its linear range) it stays near none.
            const auto& g = grid[u];
            const auto cost = [&](double drive, double logCentroid) {
                return std::fabs(logCentroid - aim) + kDriveWeight * std::fabs(drive) / 3.0;
            };
            double drive = 0.0, best = 1e300;
            for (std::size_t k = 0; k < g.size(); ++k)
                if (cost(kSoftDrives[k], std::log(g[k].centroid)) < best) {
                    best = cost(kSoftDrives[k], std::log(g[k].centroid));
                    drive = kSoftDrives[k];
                }
            for (std::size_t k = 0; k + 1 < g.size(); ++k) {
                const double lo = std::log(g[k].centroid), hi = std::log(g[k + 1].centroid);
                if ((lo - aim) * (hi - aim) <= 0.0 && lo != hi) {
                    const double d = kSoftDrives[k] + (aim - lo) / (hi - lo) * (kSoftDrives[k + 1] - kSoftDrives[k]);
                    if (cost(d, aim) < best) {
                        best = cost(d, aim);
                        drive = d;
                    }
                }
            }
            // A colour the grid reaches only beyond the centroid cap: the darkest drive under it.
            const bool beyond = std::log(g.front().centroid) > aim;
            if (beyond)
                drive = kSoftDrives[0];
            if (rich(i))
                drive = std::max(drive, 0.0);
            entry(i).dynamicDriveDb[point] = static_cast<float>(std::round(drive * 10.0) / 10.0);
            entry(i).dynamicDarkness[point] = 0.0f;
            // Still too bright at the darkest drive (its breath noise over a
            // weak tone): the darkening that comes nearest.
            if (beyond && !rich(i) && std::log(g.front().centroid) > aim + std::log(kDarkenBeyond)) {
                double nearest = std::fabs(std::log(g.front().centroid) - aim);
                float chosen = 0.0f;
                for (int darker = 1; darker <= 10; ++darker) {
                    entry(i).dynamicDarkness[point] = 0.1f * static_cast<float>(darker);
                    const double c = std::log(player.play(v, v.lowest + i, velocity).centroid);
                    if (std::fabs(c - aim) < nearest) {
                        nearest = std::fabs(c - aim);
                        chosen = entry(i).dynamicDarkness[point];
                    }
                }
                entry(i).dynamicDarkness[point] = chosen;
            }
        }
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<double> levels;
            for (int i = 0; i < count; ++i) {
                out[static_cast<std::size_t>(i)].atKnot[point] = player.play(v, v.lowest + i, velocity);
                levels.push_back(out[static_cast<std::size_t>(i)].atKnot[point].levelDb);
            }
            if (pass == 2)
                break;
            // The level the voice's notes have there as they come (the
            // dynamics stay as they were made; only the outliers move).
            const double level = median(naturalLevels);
            for (int i = 0; i < count; ++i) {
                float& trim = entry(i).dynamicTrimDb[point];
                trim = static_cast<float>(std::round((trim + level - levels[static_cast<std::size_t>(i)]) * 100.0) / 100.0);
            }
        }
    }

    // The loud knot: trims only (the colour played hard follows the pressure as it is).
    const int loud = kDynamicPoints - 1;
    std::vector<NoteSound> heard;
    std::vector<bool> capped;
    chooseLoudTrims(player, v, 0, [&](int i) -> float& { return entry(i).dynamicTrimDb[loud]; }, heard, capped);
    for (int i = 0; i < count; ++i) {
        out[static_cast<std::size_t>(i)].atKnot[loud] = heard[static_cast<std::size_t>(i)];
        out[static_cast<std::size_t>(i)].peakCapped = capped[static_cast<std::size_t>(i)];
    }
    return out;
}

std::string tableText(const char* name, const NoteVoicing* table)
{
    std::ostringstream s;
    s << "const NoteVoicing " << name << "[kNoteVoicingNotes] = {\n";
    char line[256];
    for (int n = 0; n < kNoteVoicingNotes; ++n) {
        const NoteVoicing& v = table[n];
        const auto d = [](float x) { return static_cast<double>(x); };
        std::snprintf(line, sizeof line,
                      "    {%.1ff, %.2ff, {%.2ff, %.2ff, %.2ff}, {%.1ff, %.1ff, %.1ff, %.1ff}, {%.2ff, %.2ff, %.2ff, %.2ff}, "
                      "{%.1ff, %.1ff, %.1ff, %.1ff}, {%.2ff, %.2ff, %.2ff}},\n",
                      d(v.driveDb), d(v.trimDb), d(v.muteTrimDb[0]), d(v.muteTrimDb[1]), d(v.muteTrimDb[2]),
                      d(v.dynamicDriveDb[0]), d(v.dynamicDriveDb[1]), d(v.dynamicDriveDb[2]), d(v.dynamicDriveDb[3]),
                      d(v.dynamicTrimDb[0]), d(v.dynamicTrimDb[1]), d(v.dynamicTrimDb[2]), d(v.dynamicTrimDb[3]),
                      d(v.dynamicDarkness[0]), d(v.dynamicDarkness[1]), d(v.dynamicDarkness[2]),
                      d(v.dynamicDarkness[3]), d(v.muteLoudTrimDb[0]), d(v.muteLoudTrimDb[1]), d(v.muteLoudTrimDb[2]));
        s << line;
    }
    s << "};\n";
    return s.str();
}

// Writes the voicing (data/voicing/brass_note_voicing.txt and the compiled-in
// table) into `tree`: everything chosen afresh, or (dynamicsOnly) the offsets
// at the soft and the loud end chosen on top of the voicing at velocity 100
// and the mute trims as compiled in.
int voice(const std::string& tree, bool dynamicsOnly)
{
    Player player(44100.0);
    if (!player.ok())
        return 1;
    static NoteVoicing tables[2][kNoteVoicingNotes];
    if (dynamicsOnly)
        for (const Voice& v : kVoices) {
            NoteVoicing* table = tables[v.trombone ? 1 : 0];
            std::copy(brassNoteVoicing(v.trombone), brassNoteVoicing(v.trombone) + kNoteVoicingNotes, table);
            for (int n = 0; n < kNoteVoicingNotes; ++n)
                for (int k = 0; k < kDynamicPoints; ++k)
                    table[n].dynamicDriveDb[k] = table[n].dynamicTrimDb[k] = table[n].dynamicDarkness[k] = 0.0f;
            for (int n = 0; n < kNoteVoicingNotes; ++n)
                for (float& trim : table[n].muteLoudTrimDb)
                    trim = 0.0f;
        }
    std::ostringstream data;
    data << "# Per-note voicing of the brass voices: network drive and level trim (dB) by key,\n"
            "# made by brass-scale voice; what each note then measures at velocity 100.\n"
            "# voice key model_note drive trim level centroid/f0 h2/h1 harmonics_30dB peak\n"
            "# then at velocities 20, 40, 64 and 127: dynamics voice key model_note velocity drive_offset trim_offset\n"
            "#   darkness level centroid/f0 peak_before_the_limiter (a * marks a loud trim set by the peak)\n"
            "# then under each fixed mute: mute voice key model_note trim level, and played hard:\n"
            "#   mute-loud mute voice key model_note trim_offset level peak_before_the_limiter\n";
    std::ostringstream dynamics;
    std::ostringstream muted;
    for (const Voice& v : kVoices) {
        NoteVoicing* table = tables[v.trombone ? 1 : 0];
        overrideBrassNoteVoicing(v.trombone, table);
        std::vector<Choice> chosen;
        if (dynamicsOnly) {
            for (int key = v.lowest; key <= v.highest; ++key)
                chosen.push_back({table[key + v.modelOffset], player.play(v, key)});
        } else {
            chosen = chooseVoicing(player, v, table);
        }
        double worstStep = 0.0, worstRatio = 1.0, lo = 1e9, hi = -1e9;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const Choice& c = chosen[i];
            const int key = v.lowest + static_cast<int>(i);
            char line[160];
            std::snprintf(line, sizeof line, "%s %d %d %.1f %.2f %.2f %.2f %.1f %d %.2f\n", v.name, key,
                          key + v.modelOffset, static_cast<double>(c.voicing.driveDb),
                          static_cast<double>(c.voicing.trimDb), c.heard.levelDb, c.heard.centroid, c.heard.secondDb,
                          c.heard.within30, c.heard.peakDb);
            data << line;
            std::fputs(line, stdout);
            lo = std::min(lo, c.heard.levelDb);
            hi = std::max(hi, c.heard.levelDb);
            if (i > 0) {
                worstStep = std::max(worstStep, std::fabs(c.heard.levelDb - chosen[i - 1].heard.levelDb));
                const double r = c.heard.centroid / chosen[i - 1].heard.centroid;
                worstRatio = std::max({worstRatio, r, 1.0 / r});
            }
        }
        std::printf("%s: levels %.2f .. %.2f dB, largest step %.2f dB, largest centroid step x %.3f\n", v.name, lo, hi,
                    worstStep, worstRatio);
        // Then the soft and the loud end, on top of it.
        const std::vector<DynamicChoice> ends = chooseDynamics(player, v, table);
        for (int point = 0; point < kDynamicPoints; ++point) {
            double step = 0.0, ratio = 1.0, dlo = 1e9, dhi = -1e9, peak = -600.0;
            int capped = 0;
            for (std::size_t i = 0; i < ends.size(); ++i) {
                const int key = v.lowest + static_cast<int>(i);
                const NoteVoicing& nv = table[key + v.modelOffset];
                const NoteSound& h = ends[i].atKnot[point];
                const bool mark = point == kDynamicPoints - 1 && ends[i].peakCapped;
                char line[192];
                std::snprintf(line, sizeof line, "dynamics %s %d %d %d %.1f %.2f %.1f %.2f %.2f %.2f%s\n", v.name, key,
                              key + v.modelOffset, kDynamicVelocities[point],
                              static_cast<double>(nv.dynamicDriveDb[point]), static_cast<double>(nv.dynamicTrimDb[point]),
                              static_cast<double>(nv.dynamicDarkness[point]), h.levelDb, h.centroid, h.limiterPeakDb,
                              mark ? " *" : "");
                dynamics << line;
                dlo = std::min(dlo, h.levelDb);
                dhi = std::max(dhi, h.levelDb);
                peak = std::max(peak, h.limiterPeakDb);
                capped += mark;
                if (i > 0) {
                    step = std::max(step, std::fabs(h.levelDb - ends[i - 1].atKnot[point].levelDb));
                    const double r = h.centroid / ends[i - 1].atKnot[point].centroid;
                    ratio = std::max({ratio, r, 1.0 / r});
                }
            }
            std::printf("%s at velocity %d: levels %.2f .. %.2f dB, largest step %.2f dB, largest centroid step x %.3f, "
                        "loudest peak %.2f dBFS%s\n",
                        v.name, kDynamicVelocities[point], dlo, dhi, step, ratio, peak,
                        capped > 0 ? (" (" + std::to_string(capped) + " notes held down by their peak)").c_str() : "");
        }
        overrideBrassNoteVoicing(v.trombone, nullptr);
    }
    data << dynamics.str();
    // Then the trims under the mutes, on a processor of their own (the open
    // voicing above stays as it was made without them).
    Player mutePlayer(44100.0);
    if (!mutePlayer.ok())
        return 1;
    for (const Voice& v : kVoices) {
        NoteVoicing* table = tables[v.trombone ? 1 : 0];
        overrideBrassNoteVoicing(v.trombone, table);
        std::vector<std::array<NoteSound, kFixedMuteKinds>> underMutes;
        if (dynamicsOnly) {
            for (int key = v.lowest; key <= v.highest; ++key) {
                underMutes.emplace_back();
                for (int mute = 1; mute <= kFixedMuteKinds; ++mute)
                    underMutes.back()[static_cast<std::size_t>(mute - 1)] = mutePlayer.play(v, key, 100, mute);
            }
        } else {
            chooseMuteTrims(mutePlayer, v, table, underMutes);
        }
        for (int mute = 0; mute < kFixedMuteKinds; ++mute) {
            double mlo = 1e9, mhi = -1e9, mstep = 0.0;
            for (std::size_t i = 0; i < underMutes.size(); ++i) {
                const int key = v.lowest + static_cast<int>(i);
                const double level = underMutes[i][static_cast<std::size_t>(mute)].levelDb;
                char line[128];
                std::snprintf(line, sizeof line, "mute %s %s %d %d %.2f %.2f\n", kMuteNames[mute], v.name, key,
                              key + v.modelOffset, static_cast<double>(table[key + v.modelOffset].muteTrimDb[mute]), level);
                muted << line;
                mlo = std::min(mlo, level);
                mhi = std::max(mhi, level);
                if (i > 0)
                    mstep = std::max(mstep, std::fabs(level - underMutes[i - 1][static_cast<std::size_t>(mute)].levelDb));
            }
            std::printf("%s %s mute: levels %.2f .. %.2f dB, largest step %.2f dB\n", v.name, kMuteNames[mute], mlo, mhi,
                        mstep);
            // And played hard under it.
            std::vector<NoteSound> hard;
            std::vector<bool> held;
            chooseLoudTrims(mutePlayer, v, mute + 1,
                            [&](int i) -> float& { return table[v.lowest + i + v.modelOffset].muteLoudTrimDb[mute]; }, hard,
                            held);
            double llo = 1e9, lhi = -1e9, lstep = 0.0, lpeak = -600.0;
            for (std::size_t i = 0; i < hard.size(); ++i) {
                const int key = v.lowest + static_cast<int>(i);
                char line[160];
                std::snprintf(line, sizeof line, "mute-loud %s %s %d %d %.2f %.2f %.2f%s\n", kMuteNames[mute], v.name,
                              key, key + v.modelOffset,
                              static_cast<double>(table[key + v.modelOffset].muteLoudTrimDb[mute]), hard[i].levelDb,
                              hard[i].limiterPeakDb, held[i] ? " *" : "");
                muted << line;
                llo = std::min(llo, hard[i].levelDb);
                lhi = std::max(lhi, hard[i].levelDb);
                lpeak = std::max(lpeak, hard[i].limiterPeakDb);
                if (i > 0)
                    lstep = std::max(lstep, std::fabs(hard[i].levelDb - hard[i - 1].levelDb));
            }
            std::printf("%s %s mute at velocity 127: levels %.2f .. %.2f dB, largest step %.2f dB, loudest peak %.2f dBFS\n",
                        v.name, kMuteNames[mute], llo, lhi, lstep, lpeak);
        }
        overrideBrassNoteVoicing(v.trombone, nullptr);
    }
    data << muted.str();
    const std::string dataFile = tree + "/data/voicing/brass_note_voicing.txt";
    const std::string sourceFile = tree + "/Sound/SoundBoxes/Instruments/LipValveNoteVoicingTable.cpp";
    std::ofstream(dataFile) << data.str();
    std::ofstream source(sourceFile);
    source << "// Per-note voicing of the brass voices (network drive, level trim, level\n"
              "// trims under the fixed mutes, drive and trim offsets at velocity 20, 40,\n"
              "// 64 and 127 (dB) and the darkening there, and the trims under the fixed\n"
              "// mutes played hard).\n"
              "// Generated by brass-scale (tools/voicing); do not edit.\n\n"
              "#include \"Sound/SoundBoxes/Instruments/LipValveNoteVoicing.h\"\n\n"
              "namespace OMVELA {\n\n"
           << tableText("kTrumpetNoteVoicing", tables[0]) << "\n"
           << tableText("kTromboneNoteVoicing", tables[1]) << "\n} // namespace OMVELA\n";
    source.close();
    if (!source) {
        std::fprintf(stderr, "brass-scale: cannot write %s\n", sourceFile.c_str());
        return 1;
    }
    std::printf("wrote %s and %s\n", dataFile.c_str(), sourceFile.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: brass-scale measure [RATE] | pitches [RATE] | onsets [KEY...] | mutes | "
                              "survey trumpet|trombone | starts trumpet|trombone [VELOCITY] | "
                              "slurs trumpet|trombone [VELOCITY [KEY [LARGEST]]] | slur trumpet|trombone FROM TO [VELOCITY] | "
                              "voice SOURCE_TREE | dynamics SOURCE_TREE\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (std::getenv("STRELO_DATA_DIR") == nullptr) {
        std::fprintf(stderr, "brass-scale: set STRELO_DATA_DIR to a data folder (a fresh one gets the factory content)\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    if (!args.empty() && args[0] == "measure")
        return measure(args.size() > 1 ? std::atof(args[1].c_str()) : 44100.0);
    if (!args.empty() && args[0] == "pitches")
        return pitches(args.size() > 1 ? std::atof(args[1].c_str()) : 44100.0);
    if (!args.empty() && args[0] == "onsets") {
        std::vector<int> keys;
        for (std::size_t i = 1; i < args.size(); ++i)
            keys.push_back(std::atoi(args[i].c_str()));
        return onsets(keys);
    }
    if (args.size() >= 2 && args[0] == "starts" && findVoice(args[1]) != nullptr)
        return starts(*findVoice(args[1]), args.size() > 2 ? std::atoi(args[2].c_str()) : 100);
    if (args.size() >= 2 && args[0] == "slurs" && findVoice(args[1]) != nullptr)
        return slurs(*findVoice(args[1]), args.size() > 2 ? std::atoi(args[2].c_str()) : 100,
                     args.size() > 3 ? std::atoi(args[3].c_str()) : 0, args.size() > 4 ? std::atoi(args[4].c_str()) : 12);
    if (args.size() >= 4 && args[0] == "slur" && findVoice(args[1]) != nullptr)
        return slurTrace(*findVoice(args[1]), std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                         args.size() > 4 ? std::atoi(args[4].c_str()) : 100);
    if (args.size() == 1 && args[0] == "mutes")
        return mutes();
    if (args.size() == 2 && args[0] == "survey" && findVoice(args[1]) != nullptr)
        return survey(*findVoice(args[1]));
    if (args.size() == 2 && args[0] == "voice")
        return voice(args[1], false);
    if (args.size() == 2 && args[0] == "dynamics")
        return voice(args[1], true);
    std::fputs(usage, stderr);
    return 2;
}
