/*
 * Plays the factory kits and sounds through a plug-in instance offline and judges the rendered
 * notes by pitch and level. The kits come first, slot by slot and then with all slots together;
 * the sounds follow, one at a time in slot 0. For a judged note, measure renders it held, pitchOf
 * finds its frequency, and report prints a line and returns pass or fail. One processor serves the
 * whole run, so each step sets the slot parameters it relies on before it plays.
 */
#include "FactoryCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FactoryBuilder.h"
#include "Sound/OmvelaAudioFilter.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace OMVELA::Factory {

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

struct Measure {
    double hz = 0.0;
    double rmsDb = -200.0;
    bool finite = true;
};

// Holds `note` for `seconds` and returns the mono mix from 0.5 s on.
std::vector<float> renderNote(OmvelaAudioFilter& p, int note, double seconds, bool& finite)
{
    const int blocks = static_cast<int>(seconds * kRate / kBlock);
    std::vector<float> mono;
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    finite = true;
    // Eight more blocks (2048 samples, about 46 ms) run on after the note-off; they count for the
    // finite test but are not kept.
    for (int b = 0; b < blocks + 8; ++b) {
        buffer.clear();
        // The buffer is reused, so without this the note-on would be sent again with every block.
        midi.clear();
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(100)), 0);
        if (b == blocks)
            midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            p.processBlock(buffer, midi);
        }
        for (int i = 0; i < kBlock; ++i) {
            const float l = buffer.getSample(0, i), r = buffer.getSample(1, i);
            finite = finite && std::isfinite(l) && std::isfinite(r);
            // For 1.3 s, 223 whole blocks are held and samples 22050 to 57087 kept, so neither
            // attack nor release colours the result.
            if (b * kBlock + i >= static_cast<int>(0.5 * kRate) && b < blocks)
                mono.push_back(0.5f * (l + r));
        }
    }
    return mono;
}

// Normalised autocorrelation; the first lag that comes within 10 % of the
// best one (so no octave below), refined by a parabola.
double pitchOf(const std::vector<float>& x)
{
    const int minLag = static_cast<int>(kRate / 1600.0), maxLag = static_cast<int>(kRate / 45.0);
    const int n = static_cast<int>(x.size()) - maxLag;
    if (n < 2048)
        return 0.0;
    std::vector<double> r(static_cast<size_t>(maxLag + 2), 0.0);
    double e0 = 0.0;
    for (int i = 0; i < n; ++i)
        e0 += double(x[i]) * x[i];
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0.0, e1 = 0.0;
        for (int i = 0; i < n; ++i) {
            s += double(x[i]) * x[i + lag];
            e1 += double(x[i + lag]) * x[i + lag];
        }
        // Dividing by the energy of both windows keeps a swelling or fading note from favouring
        // some lags; the tiny term makes silence give 0 instead of dividing by zero.
        r[static_cast<size_t>(lag)] = s / std::sqrt(e0 * e1 + 1e-30);
    }
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[static_cast<size_t>(lag)]);
    if (best < 0.5)
        return 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double c = r[static_cast<size_t>(lag)];
        // The neighbours are compared too because a low note's curve is still falling from lag 0
        // at the shortest lags and can pass 90 % there without a peak.
        if (c >= 0.9 * best && c >= r[static_cast<size_t>(lag - 1)] && c >= r[static_cast<size_t>(lag + 1)]) {
            const double a = r[static_cast<size_t>(lag - 1)], b = r[static_cast<size_t>(lag + 1)];
            // Near note 88 one whole lag is about 52 cents, too coarse for a 10 cent limit. With a
            // = 0.90, c = 0.98 and b = 0.94, d is -0.12 and the shift +0.17, so lag 100 gives
            // 440.3 Hz instead of 441.
            const double d = a - 2.0 * c + b;
            const double shift = d != 0.0 ? 0.5 * (a - b) / d : 0.0;
            return kRate / (lag + shift);
        }
    }
    return 0.0;
}

Measure measure(OmvelaAudioFilter& p, int note)
{
    Measure m;
    const std::vector<float> x = renderNote(p, note, 1.3, m.finite);
    double e = 0.0;
    for (float v : x)
        e += double(v) * v;
    // Silence comes out as -200 dB through the 1e-20, and the max covers an empty render.
    m.rmsDb = 10.0 * std::log10(e / std::max<size_t>(1, x.size()) + 1e-20);
    m.hz = pitchOf(x);
    return m;
}

double cents(double hz, int note)
{
    const double target = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    // No pitch found (0 Hz) becomes 9999 cents, which report fails.
    return hz > 0.0 ? 1200.0 * std::log2(hz / target) : 9999.0;
}

bool report(const std::string& what, int note, const Measure& m)
{
    const double c = cents(m.hz, note);
    const bool ok = m.finite && m.rmsDb > -75.0 && std::fabs(c) <= 10.0;
    std::printf("%-40s note %3d  %8.2f Hz  %+7.1f cents  %6.1f dB%s\n", what.c_str(), note, m.hz, c, m.rmsDb,
                ok ? "" : "   <-- FAIL");
    return ok;
}

} // namespace

int checkFactoryContent(const std::filesystem::path& factoryData, bool everyNote)
{
    // Declared before the processor, so the folder outlives it on the early returns too.
    ScratchDataFolder scratch(factoryData, false);
    if (!scratch.ok())
        return 1;
    std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
    auto* p = dynamic_cast<OmvelaAudioFilter*>(base.get());
    if (p == nullptr)
        return 1;
    p->setPlayConfigDetails(0, 2, kRate, kBlock);
    p->prepareToPlay(kRate, kBlock);
    LiveManager& live = p->soundManager().liveMode();
    bool ok = true;

    std::printf("start-up kit: \"%s\" (%d programs)\n", live.kit().getKitName().c_str(), p->getNumPrograms());
    const std::vector<std::string> kits = live.getKitPresetIds();
    for (size_t k = 0; k < kits.size(); ++k) {
        // Takes program k to be the kit at place k of the id list.
        p->setCurrentProgram(static_cast<int>(k));
        const std::string name = p->getProgramName(static_cast<int>(k)).toStdString();
        for (int s = 0; s < 4; ++s) {
            const int code = live.getInstrumentType(s);
            if (code == -1)
                continue;
            // The slot under test gets 0 and the other three 1, so it is heard alone: for s = 2,
            // 696 is 0 and 694, 695 and 697 are 1.
            for (int o = 0; o < 4; ++o)
                p->setParameter(694 + o, o == s ? 0.0f : 1.0f);
            for (int key : {67, 74}) {
                // The slot's own note for the key: its harmony voice over no chord held (C major).
                const int sounding = live.kit().previewSlotNote(s, key, 1);
                // report stands left of the && so that later notes are still rendered and printed
                // after a failure.
                ok = report(name + " / slot " + std::to_string(s + 1) + " " + live.getSlotSoundName(s), sounding,
                            measure(*p, key)) && ok;
            }
        }
        for (int o = 0; o < 4; ++o)
            p->setParameter(694 + o, 0.0f);
        const int key = 67;
        // Only the level of the full kit is printed; it does not change the result.
        const Measure all = measure(*p, key);
        std::printf("%-40s key  %3d  %6.1f dB (all slots)\n", name.c_str(), key, all.rmsDb);
    }

    // The sounds play in the start-up kit, not under the harmonisation of
    // the last kit checked (a split would take the low notes as chords).
    p->setCurrentProgram(0);
    for (int code : {0, 2, 1}) {
        for (const std::string& id : live.getSoundPresetIds(code)) {
            // Gives all four slots -1, the code the kit loop skips, so that only slot 0 plays the
            // sound loaded next.
            for (int s = 0; s < 4; ++s)
                p->setParameter(500 + s, -1.0f);
            p->setParameter(500, static_cast<float>(code));
            live.loadSoundPreset(0, id);
            std::vector<int> notes = code == 0   ? std::vector<int>{55, 67, 79, 88}
                                     : code == 2 ? std::vector<int>{50, 55, 60, 72, 82}
                                                 : std::vector<int>{46, 53, 60, 67, 74, 81};
            if (everyNote) {
                notes.clear();
                // Read after the sound is loaded into slot 0, with both ends included.
                for (int n = live.kit().getSlotLowestNote(0); n <= live.kit().getSlotHighestNote(0); ++n)
                    notes.push_back(n);
            }
            for (int note : notes)
                ok = report(live.getSoundPresetName(id), note, measure(*p, note)) && ok;
        }
    }
    base.reset();
    std::printf("%s\n", ok ? "all factory content sounds" : "some factory content failed");
    return ok ? 0 : 1;
}

} // namespace OMVELA::Factory
