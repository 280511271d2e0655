// strelo-headroom: how loud the factory content plays, measured where the
// kit's output stage (its limiter) meets it.
//
//   strelo-headroom sounds [RATE [SOUND]]  every factory sound (or the one
//                                     named) alone in slot 0, every note of
//                                     its range played hard (velocity
//                                     127; keyboard, and breath controller with
//                                     controller 2 at 127): the loudest peak
//                                     before the limiter and whether the
//                                     limiter acted; and the mean level of
//                                     the range at velocity 100
//   strelo-headroom kits [RATE]       every factory kit: slot 0's range and
//                                     three four-note chords played hard, the
//                                     peak before and after the limiter, the
//                                     longest run of samples within 0.1 % of
//                                     its ceiling; and the mean level at
//                                     velocity 100
//   strelo-headroom trace PROGRAM|SOUND KEY[,KEY...] VELOCITY [breath] [ID=VALUE...]
//                                     one note or chord of the factory kit
//                                     PROGRAM (or the factory sound SOUND alone
//                                     in slot 0; keyboard, or the breath
//                                     controller at 127; parameters set after
//                                     it): the
//                                     peak before the limiter and the RMS
//                                     level, block by block, over its first 0.4 s
//   strelo-headroom brass [VELOCITY...]  the factory solo trumpet and trombone,
//                                     every note at each velocity (default 20,
//                                     40, 100, 127; keyboard): level and
//                                     spectral centroid (relative to f0), with
//                                     the largest steps between adjacent notes
//
// Exit 1 when a sound's single note peaks over -3 dBFS or the limiter acts
// on it (sounds), or a kit's output has a run of 3 or more samples within
// 0.1 % of the ceiling (kits). Notes are played through the processor as a
// host plays them (64-sample blocks) in the data folder named by
// STRELO_DATA_DIR (a fresh folder gets the factory content).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Sound/ModeManagers/Live/LiveManager.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/OutputLimiter.h"
#include "tests/support/SoundMeasure.h"
#include "tools/ToolHelp.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using namespace OMVELA;

constexpr int kBlock = 64;
constexpr int kKeyboard = 0;
constexpr int kBreath = 1;

struct Event {
    double at; // seconds
    juce::MidiMessage message;
};

struct Heard {
    std::vector<float> left, right;
    float inputPeak = 0.0f; // before the limiter
    float leastGain = 1.0f;
    std::vector<float> blockPeaks; // before the limiter, block by block

    // The largest magnitude before the limiter over [from, to) seconds.
    float peakBetween(double from, double to, double rate) const
    {
        float top = 0.0f;
        for (std::size_t b = 0; b < blockPeaks.size(); ++b) {
            const double t = static_cast<double>(b * kBlock) / rate;
            if (t >= from && t < to)
                top = std::max(top, blockPeaks[b]);
        }
        return top;
    }
};

class Player {
public:
    explicit Player(double rate) : m_rate(rate)
    {
        std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
        if (auto* filter = dynamic_cast<OmvelaAudioFilter*>(base.get())) {
            base.release();
            m_p.reset(filter);
            m_p->setPlayConfigDetails(0, 2, rate, kBlock);
            m_p->prepareToPlay(rate, kBlock);
        }
    }
    bool ok() const { return m_p != nullptr; }
    OmvelaAudioFilter& processor() { return *m_p; }
    LiveManager& live() { return m_p->soundManager().liveMode(); }
    double rate() const { return m_rate; }

    bool selectKit(int program)
    {
        if (program < 0 || program >= m_p->getNumPrograms())
            return false;
        m_p->setCurrentProgram(program);
        m_p->prepareToPlay(m_rate, kBlock);
        return true;
    }
    void soundAlone(int code, const std::string& id)
    {
        for (int s = 0; s < 4; ++s)
            m_p->setParameter(ParamId::kSlotTypeFirst + s, -1.0f);
        m_p->setParameter(ParamId::kSlotTypeFirst, static_cast<float>(code));
        live().loadSoundPreset(0, id);
    }

    Heard play(double seconds, const std::vector<Event>& events)
    {
        Heard h;
        SoundBoxKit& kit = live().kit();
        kit.outputLimiter().resetMeters();
        const int blocks = static_cast<int>(seconds * m_rate) / kBlock;
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b) {
            buffer.clear();
            midi.clear();
            for (const Event& e : events) {
                const auto sample = static_cast<long>(e.at * m_rate);
                if (sample / kBlock == b)
                    midi.addEvent(e.message, static_cast<int>(sample % kBlock));
            }
            {
                const juce::ScopedLock lock(m_p->getCallbackLock());
                m_p->processBlock(buffer, midi);
            }
            h.blockPeaks.push_back(kit.outputLimiter().inputPeak());
            h.inputPeak = std::max(h.inputPeak, h.blockPeaks.back());
            h.leastGain = std::min(h.leastGain, kit.outputLimiter().leastGain());
            kit.outputLimiter().resetMeters();
            h.left.insert(h.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
            h.right.insert(h.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + kBlock);
        }
        return h;
    }

private:
    double m_rate;
    std::unique_ptr<OmvelaAudioFilter> m_p;
};

juce::MidiMessage on(int key, int velocity) { return juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(velocity)); }
juce::MidiMessage off(int key) { return juce::MidiMessage::noteOff(1, key); }

double db(double x) { return Measure::toDb(x); }

// Keys `keys` together at velocity 127 (controller 2 at 127 first with the
// breath set-up), held 0.5 s; the player rests 0.3 s after them.
Heard playedHard(Player& player, int kind, const std::vector<int>& keys)
{
    player.processor().setParameter(ParamId::kControllerKind, static_cast<float>(kind));
    std::vector<Event> events;
    events.push_back({0.0, juce::MidiMessage::controllerEvent(1, 2, kind == kKeyboard ? 0 : 127)});
    for (const int key : keys) {
        events.push_back({0.01, on(key, 127)});
        events.push_back({0.51, off(key)});
    }
    return player.play(0.8, events);
}

// Mean RMS level (dB) of single notes held at velocity 100, 0.35 to 0.85 s
// (the keys that sound: a harmonised kit's melody takes keys above its split).
double levelAt100(Player& player, const std::vector<int>& keys)
{
    player.processor().setParameter(ParamId::kControllerKind, static_cast<float>(kKeyboard));
    double sum = 0.0;
    int sounding = 0;
    for (const int key : keys) {
        const Heard h = player.play(1.1, {{0.0, juce::MidiMessage::controllerEvent(1, 2, 0)}, {0.01, on(key, 100)}, {0.91, off(key)}});
        std::vector<float> mono(h.left.size());
        for (std::size_t i = 0; i < mono.size(); ++i)
            mono[i] = 0.5f * (h.left[i] + h.right[i]);
        const auto a = static_cast<std::size_t>(0.35 * player.rate()), n = static_cast<std::size_t>(0.5 * player.rate());
        const double level = db(Measure::rms(mono.data() + a, n));
        if (level > -90.0) {
            sum += level;
            ++sounding;
        }
    }
    return sounding == 0 ? -600.0 : sum / sounding;
}

// The keys slot 0 of the loaded kit plays (its voice's octave undone).
std::vector<int> slot0Keys(Player& player, int step)
{
    SoundBoxKit& kit = player.live().kit();
    const int octave = static_cast<int>(kit.getSlotParameter(0, ParamId::kVoiceOctaveFirst));
    std::vector<int> keys;
    const int low = kit.getSlotLowestNote(0), high = kit.getSlotHighestNote(0);
    for (int n = low; n <= high; n += step)
        keys.push_back(n - 12 * octave);
    if (keys.back() != high - 12 * octave)
        keys.push_back(high - 12 * octave);
    return keys;
}

std::size_t flatTop(const Heard& h)
{
    return std::max(Measure::longestRunNear(h.left.data(), h.left.size(), OutputLimiter::kCeiling, 0.001),
                    Measure::longestRunNear(h.right.data(), h.right.size(), OutputLimiter::kCeiling, 0.001));
}

float outputPeak(const Heard& h)
{
    float top = 0.0f;
    for (std::size_t i = 0; i < h.left.size(); ++i)
        top = std::max({top, std::fabs(h.left[i]), std::fabs(h.right[i])});
    return top;
}

int sounds(double rate, const std::string& only)
{
    Player player(rate);
    if (!player.ok())
        return 1;
    bool failed = false;
    for (const int code : {0, 2, 1}) {
        for (const std::string& id : player.live().getSoundPresetIds(code)) {
            const std::string name = player.live().getSoundPresetName(id);
            if (!only.empty() && name != only)
                continue;
            player.soundAlone(code, id);
            // The limiter back at rest after the sound before (or its recovery
            // would count as acting on this one).
            for (int b = 0; b < 100 && !player.live().kit().outputLimiter().atRest(); ++b)
                player.play(0.1, {});
            const std::vector<int> keys = slot0Keys(player, 1);
            double worst = -600.0;
            int worstKey = 0, over = 0, acted = 0;
            for (const int kind : {kKeyboard, kBreath})
                for (const int key : keys) {
                    const Heard h = playedHard(player, kind, {key});
                    const double peak = db(h.inputPeak);
                    if (peak > worst) {
                        worst = peak;
                        worstKey = key;
                    }
                    over += peak > -3.0;
                    acted += h.leastGain < 1.0f;
                    if (peak > -3.0 || h.leastGain < 1.0f)
                        std::printf("  %s %d controller kind %d: peak %.2f dBFS, least gain %.4f\n", name.c_str(), key,
                                    kind, peak, static_cast<double>(h.leastGain));
                }
            const double level = levelAt100(player, slot0Keys(player, 3));
            // The loudest single note at velocity 100 (keyboard), where the
            // voicing is made.
            double mezzo = -600.0, held = -600.0;
            for (const int key : keys) {
                player.processor().setParameter(ParamId::kControllerKind, static_cast<float>(kKeyboard));
                const Heard h = player.play(1.1, {{0.0, juce::MidiMessage::controllerEvent(1, 2, 0)}, {0.01, on(key, 100)}, {0.91, off(key)}});
                mezzo = std::max(mezzo, db(h.inputPeak));
                held = std::max(held, db(h.peakBetween(0.35, 0.85, player.rate())));
            }
            std::printf("sound %-22s played hard: loudest peak %6.2f dBFS (key %d), %d of %d over -3 dBFS, limiter "
                        "acted on %d; level at velocity 100 %6.2f dB, loudest peak there %6.2f dBFS (held %6.2f)\n",
                        name.c_str(), worst, worstKey, over, static_cast<int>(2 * keys.size()), acted, level, mezzo, held);
            std::fflush(stdout);
            failed = failed || over > 0 || acted > 0;
        }
    }
    return failed ? 1 : 0;
}

int kits(double rate)
{
    Player player(rate);
    if (!player.ok())
        return 1;
    const std::vector<std::vector<int>> chords = {{60, 64, 67, 72}, {55, 62, 65, 71}, {67, 71, 74, 79}};
    bool failed = false;
    for (int k = 0; k < player.processor().getNumPrograms(); ++k) {
        player.selectKit(k);
        const std::string name = player.processor().getProgramName(k).toStdString();
        double in = -600.0, out = -600.0;
        std::size_t run = 0;
        float least = 1.0f;
        std::string loudest; // the take that peaks highest before the limiter
        for (const int kind : {kKeyboard, kBreath}) {
            std::vector<std::vector<int>> takes;
            for (const int key : slot0Keys(player, 3))
                takes.push_back({key});
            takes.insert(takes.end(), chords.begin(), chords.end());
            for (const auto& keys : takes) {
                const Heard h = playedHard(player, kind, keys);
                if (db(h.inputPeak) > in) {
                    loudest = kind == kKeyboard ? "keyboard" : "breath";
                    for (const int key : keys)
                        loudest.append(" ").append(std::to_string(key));
                }
                in = std::max(in, db(h.inputPeak));
                out = std::max(out, db(outputPeak(h)));
                run = std::max(run, flatTop(h));
                least = std::min(least, h.leastGain);
            }
        }
        const double level = levelAt100(player, slot0Keys(player, 6));
        std::printf("kit %-18s played hard: peak %6.2f dBFS before the limiter (%s), %6.2f after (least gain %.3f, "
                    "%.2f dB), longest run near the ceiling %zu; level at velocity 100 %6.2f dB\n",
                    name.c_str(), in, loudest.c_str(), out, static_cast<double>(least), db(least), run, level);
        std::fflush(stdout);
        failed = failed || run >= 3;
    }
    return failed ? 1 : 0;
}

int brass(std::vector<int> velocities)
{
    if (velocities.empty())
        velocities = {20, 40, 100, 127};
    struct Voice {
        const char* name;
        int program, lowest, highest;
    };
    const Voice voices[] = {{"trumpet", 0, 52, 91}, {"trombone", 1, 48, 84}};
    for (const Voice& v : voices) {
        Player player(44100.0);
        if (!player.ok() || !player.selectKit(v.program))
            return 1;
        player.processor().setParameter(ParamId::kControllerKind, static_cast<float>(kKeyboard));
        for (const int velocity : velocities) {
            double previousLevel = 0.0, previousCentroid = 0.0, worstStep = 0.0, worstRatio = 1.0;
            int stepAt = 0, ratioAt = 0, levelMisses = 0, colourMisses = 0;
            for (int key = v.lowest; key <= v.highest; ++key) {
                const Heard h = player.play(1.1, {{0.0, juce::MidiMessage::controllerEvent(1, 2, 0)},
                                                  {0.01, on(key, velocity)}, {0.91, off(key)}});
                std::vector<float> mono(h.left.size());
                for (std::size_t i = 0; i < mono.size(); ++i)
                    mono[i] = 0.5f * (h.left[i] + h.right[i]);
                const auto a = static_cast<std::size_t>(0.35 * player.rate()), n = static_cast<std::size_t>(0.5 * player.rate());
                const double level = db(Measure::rms(mono.data() + a, n));
                const double centroid = Measure::spectralCentroid(mono, a, n, player.rate()) / Measure::noteFrequency(key);
                std::printf("%-8s v%-3d %2d level %7.2f dB  centroid %5.2f f0  peak %6.2f dBFS (onset %6.2f, held %6.2f)\n",
                            v.name, velocity, key, level, centroid, db(h.inputPeak),
                            db(h.peakBetween(0.0, 0.2, player.rate())), db(h.peakBetween(0.35, 0.85, player.rate())));
                if (key > v.lowest) {
                    const double step = std::fabs(level - previousLevel);
                    const double ratio = std::max(centroid / previousCentroid, previousCentroid / centroid);
                    levelMisses += step > 3.0;
                    colourMisses += ratio > 1.3;
                    if (step > worstStep) {
                        worstStep = step;
                        stepAt = key;
                    }
                    if (ratio > worstRatio) {
                        worstRatio = ratio;
                        ratioAt = key;
                    }
                }
                previousLevel = level;
                previousCentroid = centroid;
            }
            std::printf("%s velocity %d: largest level step %.2f dB (into %d), %d steps over 3 dB; largest centroid "
                        "step x %.2f (into %d), %d over 30 %%\n",
                        v.name, velocity, worstStep, stepAt, levelMisses, worstRatio, ratioAt, colourMisses);
            std::fflush(stdout);
        }
    }
    return 0;
}

// A factory sound alone in slot 0, by name; false when there is none.
bool selectSound(Player& player, const std::string& name)
{
    for (const int code : {0, 2, 1})
        for (const std::string& id : player.live().getSoundPresetIds(code))
            if (player.live().getSoundPresetName(id) == name) {
                player.soundAlone(code, id);
                return true;
            }
    return false;
}

int trace(const std::string& source, const std::vector<int>& keys, int velocity, int kind,
          const std::vector<std::pair<int, float>>& settings)
{
    Player player(44100.0);
    if (!player.ok())
        return 1;
    const bool program = !source.empty() && std::all_of(source.begin(), source.end(), ::isdigit);
    if (program ? !player.selectKit(std::atoi(source.c_str())) : !selectSound(player, source)) {
        std::fprintf(stderr, "strelo-headroom: no factory kit or sound %s\n", source.c_str());
        return 1;
    }
    for (const auto& [id, value] : settings)
        player.processor().setParameter(id, value);
    player.processor().setParameter(ParamId::kControllerKind, static_cast<float>(kind));
    std::vector<Event> events = {{0.0, juce::MidiMessage::controllerEvent(1, 2, kind == kKeyboard ? 0 : 127)}};
    for (const int key : keys)
        events.push_back({0.01, on(key, velocity)});
    const Heard h = player.play(0.6, events);
    for (std::size_t b = 0; b < h.blockPeaks.size() && b * kBlock < 0.4 * player.rate(); ++b) {
        const double level = db(Measure::rms(h.left.data() + b * kBlock, kBlock));
        std::printf("%6.1f ms  peak %7.2f dBFS  level %7.2f dB\n", 1000.0 * static_cast<double>(b * kBlock) / player.rate(),
                    db(h.blockPeaks[b]), level);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage =
        "usage: strelo-headroom sounds [RATE [SOUND]] | kits [RATE] | trace PROGRAM|SOUND KEY[,KEY...] VELOCITY [breath] [ID=VALUE...] | "
        "brass [VELOCITY...]\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (std::getenv("STRELO_DATA_DIR") == nullptr) {
        std::fprintf(stderr, "strelo-headroom: set STRELO_DATA_DIR to a data folder (a fresh one gets the factory content)\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = args.size() > 1 ? std::atof(args[1].c_str()) : 44100.0;
    if (!args.empty() && args[0] == "sounds" && rate >= 8000.0)
        return sounds(rate, args.size() > 2 ? args[2] : std::string());
    if (!args.empty() && args[0] == "kits" && rate >= 8000.0)
        return kits(rate);
    if (args.size() >= 4 && args[0] == "trace") {
        std::vector<int> keys;
        for (std::size_t at = 0; at < args[2].size();) {
            const std::size_t comma = std::min(args[2].find(',', at), args[2].size());
            keys.push_back(std::atoi(args[2].substr(at, comma - at).c_str()));
            at = comma + 1;
        }
        std::size_t first = 4;
        int kind = kKeyboard;
        if (args.size() > 4 && args[4] == "breath") {
            kind = kBreath;
            first = 5;
        }
        std::vector<std::pair<int, float>> settings;
        for (std::size_t i = first; i < args.size(); ++i) {
            const auto eq = args[i].find('=');
            if (eq == std::string::npos)
                return 2;
            settings.emplace_back(std::atoi(args[i].substr(0, eq).c_str()), static_cast<float>(std::atof(args[i].substr(eq + 1).c_str())));
        }
        return trace(args[1], keys, std::atoi(args[3].c_str()), kind, settings);
    }
    if (!args.empty() && args[0] == "brass") {
        std::vector<int> velocities;
        for (std::size_t i = 1; i < args.size(); ++i)
            velocities.push_back(std::atoi(args[i].c_str()));
        return brass(velocities);
    }
    std::fputs(usage, stderr);
    return 2;
}
