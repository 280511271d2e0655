#include "SaxophoneScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Sound/ModeManagers/Live/LiveManager.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/OutputLimiter.h"
#include "Sound/SoundBoxes/PhaseDispersion.h"
#include "tests/support/SoundMeasure.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace OMVELA::SaxophoneScale {

namespace {

std::size_t at(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate);
}

constexpr int kSaxophoneCode = 1;
constexpr double kHeldSeconds = 1.6;
constexpr double kSwingSeconds = 2.0;

} // namespace

Player::Player(std::string name, Source source) : m_name(std::move(name)), m_source(source) {}

Player::~Player() = default;

std::unique_ptr<OmvelaAudioFilter> Player::make()
{
    std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
    auto* filter = dynamic_cast<OmvelaAudioFilter*>(base.get());
    if (filter == nullptr)
        return nullptr;
    base.release();
    std::unique_ptr<OmvelaAudioFilter> p(filter);
    p->setPlayConfigDetails(0, 2, rate, kBlock);
    p->prepareToPlay(rate, kBlock);
    bool found = false;
    if (m_source == Source::Kit) {
        for (int k = 0; k < p->getNumPrograms() && !found; ++k)
            if (p->getProgramName(k).toStdString() == m_name) {
                p->setCurrentProgram(k);
                p->prepareToPlay(rate, kBlock);
                found = true;
            }
    } else {
        LiveManager& live = p->soundManager().liveMode();
        for (int slot = 0; slot < 4; ++slot)
            p->setParameter(ParamId::kSlotTypeFirst + slot, -1.0f);
        p->setParameter(ParamId::kSlotTypeFirst, static_cast<float>(kSaxophoneCode));
        for (const std::string& id : live.getSoundPresetIds(kSaxophoneCode))
            if (!found && live.getSoundPresetName(id) == m_name) {
                live.loadSoundPreset(0, id);
                found = true;
            }
    }
    if (!found)
        return nullptr;
    p->setParameter(ParamId::kControllerKind, static_cast<float>(controllerKind));
    for (const auto& [id, value] : settings)
        p->setParameter(id, value);
    return p;
}

std::vector<float> Player::play(double seconds, const std::vector<Event>& events, float* peak)
{
    auto p = make();
    if (!p)
        return {};
    const int blocks = static_cast<int>(seconds * rate) / kBlock;
    // The take as heard from its events: the kit's output stage's phase
    // dispersion is undone (the chain run again over the take reversed, its
    // phase cancelled, its magnitude one) and the limiter's look-ahead cut
    // from the start. Rendered past the end by the look-ahead and 50 ms, the
    // time the reversed chain needs to settle.
    const int delay = OutputLimiter::delaySamples(rate);
    const int rendered = blocks + (delay + static_cast<int>(0.05 * rate) + kBlock - 1) / kBlock;
    std::vector<float> mono;
    mono.reserve(static_cast<std::size_t>(rendered) * kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    float top = 0.0f;
    for (int b = 0; b < rendered; ++b) {
        buffer.clear();
        midi.clear();
        for (const Event& e : events) {
            const auto sample = static_cast<long>(e.at * rate);
            if (sample / kBlock == b)
                midi.addEvent(e.message, static_cast<int>(sample % kBlock));
        }
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
            if (afterBlock)
                afterBlock(*p, b);
        }
        const float* l = buffer.getReadPointer(0);
        const float* r = buffer.getReadPointer(1);
        for (int i = 0; i < kBlock; ++i) {
            mono.push_back(0.5f * (l[i] + r[i]));
            top = std::max({top, std::fabs(l[i]), std::fabs(r[i])});
        }
    }
    if (peak != nullptr)
        *peak = top;
    std::reverse(mono.begin(), mono.end());
    std::vector<float> copy = mono;
    PhaseDispersion chain;
    for (std::size_t i = 0; i < mono.size(); i += kBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, mono.size() - i));
        chain.process(mono.data() + i, copy.data() + i, n, static_cast<float>(rate));
    }
    std::reverse(mono.begin(), mono.end());
    mono.erase(mono.begin(), mono.begin() + delay);
    mono.resize(static_cast<std::size_t>(blocks) * kBlock);
    return mono;
}

Take measureHeld(const std::vector<float>& x, int midi, float peak, const Goals& goals)
{
    Take t;
    if (x.size() < at(1.5))
        return t;
    t.levelDb = Measure::toDb(std::max(Measure::rms(x.data() + at(0.5), at(1.0)), 1e-30));
    t.peakDb = Measure::toDb(std::max(static_cast<double>(peak), 1e-30));
    const double f = Measure::noteFrequency(midi);
    t.hz = Measure::autocorrelationPitch(x, at(0.5), at(1.0), kRate, f / 4.2, std::min(f * 2.9, kRate / 4));
    t.cents = t.hz > 0.0 ? Measure::cents(t.hz, f) : 0.0;
    t.speaks = t.hz > 0.0 && t.levelDb > goals.silentDb;
    t.inRegister = t.speaks && std::fabs(t.cents) <= goals.registerCents;
    return t;
}

double pitchSwing(const std::vector<float>& x, double from, double to, double hz)
{
    return Measure::pitchSwing(x, from, to, kRate, hz);
}

Take Player::held(int midi, int velocity, bool vibrato)
{
    float peak = 0.0f;
    const std::vector<float> x =
        play(kHeldSeconds, {{0.01, juce::MidiMessage::noteOn(1, midi, static_cast<juce::uint8>(velocity))}}, &peak);
    Take t = measureHeld(x, midi, peak);
    if (vibrato && t.inRegister)
        t.swingCents = swing(midi, t.hz);
    return t;
}

double Player::swing(int midi, double hz)
{
    const std::vector<float> x = play(kSwingSeconds, {{0.0, juce::MidiMessage::controllerEvent(1, 1, 127)},
                                                      {0.01, juce::MidiMessage::noteOn(1, midi, juce::uint8{100})}});
    if (x.empty())
        return -1.0;
    return pitchSwing(x, 0.5, kSwingSeconds, hz > 0.0 ? hz : Measure::noteFrequency(midi));
}

float nextTrim(float trimDb, const Take& t, const Goals& g, bool* capped)
{
    const double wanted = trimDb + g.levelDb - t.levelDb;
    const double kept = std::clamp(wanted, -g.trimCapDb, g.trimCapDb);
    if (capped != nullptr)
        *capped = kept != wanted;
    return static_cast<float>(std::round(kept * 100.0) / 100.0);
}

float nextDepth(float depth, const Take& t, const Goals& g, NoteChoice& c)
{
    c.depthCapped = false;
    if (!(t.swingCents > 0.0))
        return depth;
    if (t.swingCents < g.swingCents)
        c.depthShort = std::max(c.depthShort, depth);
    else if (c.depthBeyond == 0.0f || depth < c.depthBeyond)
        c.depthBeyond = depth;
    double next = depth * g.swingCents / t.swingCents;
    const bool bracketed = c.depthShort > 0.0f && c.depthBeyond > c.depthShort;
    if (bracketed && (next <= c.depthShort || next >= c.depthBeyond))
        next = std::sqrt(static_cast<double>(c.depthShort) * c.depthBeyond);
    const double kept = std::clamp(next, g.depthLow, g.depthHigh);
    c.depthCapped = kept != next;
    return static_cast<float>(std::round(kept * 1000.0) / 1000.0);
}

std::vector<NoteChoice> choose(const MeasureNote& measure, SaxophoneNoteVoicing* table, int lowest, int highest,
                               const Goals& goals)
{
    lowest = std::max(lowest, kLowest);
    highest = std::min(highest, kHighest);
    for (int n = 0; n < kSaxophoneVoicingNotes; ++n)
        if (n + kLowest < lowest || n + kLowest > highest)
            table[n] = {};
    std::vector<NoteChoice> notes;
    for (int midi = lowest; midi <= highest; ++midi) {
        NoteChoice c;
        c.midi = midi;
        c.voicing = table[midi - kLowest];
        notes.push_back(c);
    }
    const int rounds = std::max(1, goals.passes);
    for (int round = 0; round < rounds; ++round) {
        for (NoteChoice& c : notes) {
            c.heard = measure(c.midi, true);
            if (c.heard.inRegister && c.heard.swingCents > 0.0) {
                c.tried.emplace_back(table[c.midi - kLowest].vibratoDepth, c.heard.swingCents);
                c.leftPitch = c.leftPitch || c.heard.swingCents > goals.leavesPitchCents;
            }
        }
        if (round == rounds - 1)
            break;
        for (NoteChoice& c : notes) {
            SaxophoneNoteVoicing& v = table[c.midi - kLowest];
            c.trimmed = c.heard.inRegister;
            if (!c.trimmed) {
                // No trim for a note out of its register: neutral, and it
                // stays marked in the report.
                v = {};
                c.trimCapped = c.depthCapped = c.depthChosen = false;
            } else {
                v.trimDb = nextTrim(v.trimDb, c.heard, goals, &c.trimCapped);
                c.depthChosen = c.heard.swingCents > 0.0;
                v.vibratoDepth = nextDepth(v.vibratoDepth, c.heard, goals, c);
            }
            c.voicing = v;
        }
    }
    for (NoteChoice& c : notes) {
        if (!c.trimmed || c.tried.empty())
            continue;
        const auto best = std::min_element(c.tried.begin(), c.tried.end(), [&](const auto& a, const auto& b) {
            return std::fabs(a.second - goals.swingCents) < std::fabs(b.second - goals.swingCents);
        });
        SaxophoneNoteVoicing& v = table[c.midi - kLowest];
        if (best->first != v.vibratoDepth) {
            v.vibratoDepth = best->first;
            c.depthCapped = false;
            c.heard = measure(c.midi, true);
        }
        c.voicing = v;
    }
    return notes;
}

std::string tableSource(const SaxophoneNoteVoicing* table)
{
    std::ostringstream s;
    s << "// Per-note voicing of the saxophone (output level trim in dB, vibrato depth\n"
         "// factor), MIDI 44 to 84.\n"
         "// Generated by sax-scale (tools/voicing); do not edit.\n\n"
         "#include \"Sound/SoundBoxes/Instruments/SaxophoneNoteVoicing.h\"\n\n"
         "namespace OMVELA {\n\n"
         "const SaxophoneNoteVoicing kClassicSaxophoneNoteVoicing[kSaxophoneVoicingNotes] = {\n";
    char entry[48];
    for (int n = 0; n < kSaxophoneVoicingNotes; ++n) {
        if (n % 6 == 0)
            s << "   ";
        std::snprintf(entry, sizeof entry, " {%.2ff, %.3ff},", static_cast<double>(table[n].trimDb) + 0.0,
                      static_cast<double>(table[n].vibratoDepth));
        s << entry;
        if (n % 6 == 5 || n == kSaxophoneVoicingNotes - 1)
            s << "\n";
    }
    s << "};\n\n} // namespace OMVELA\n";
    return s.str();
}

Figures figures(const std::vector<NoteChoice>& notes)
{
    Figures f;
    f.lowDb = f.lowSwing = 1e9;
    f.highDb = f.highSwing = -1e9;
    const NoteChoice* previous = nullptr;
    for (const NoteChoice& c : notes) {
        f.loudestPeakDb = std::max(f.loudestPeakDb, c.heard.peakDb);
        if (!c.trimmed) {
            ++f.outOfRegister;
            previous = nullptr;
            continue;
        }
        ++f.trimmed;
        f.lowDb = std::min(f.lowDb, c.heard.levelDb);
        f.highDb = std::max(f.highDb, c.heard.levelDb);
        if (c.heard.swingCents > 0.0) {
            f.lowSwing = std::min(f.lowSwing, c.heard.swingCents);
            f.highSwing = std::max(f.highSwing, c.heard.swingCents);
        }
        if (previous != nullptr) {
            const double step = std::fabs(c.heard.levelDb - previous->heard.levelDb);
            if (step > f.worstStepDb) {
                f.worstStepDb = step;
                f.worstStepAt = c.midi;
            }
        }
        previous = &c;
    }
    if (f.trimmed == 0)
        f.lowDb = f.highDb = 0.0;
    if (f.lowSwing > f.highSwing)
        f.lowSwing = f.highSwing = 0.0;
    return f;
}

std::string report(const std::vector<NoteChoice>& notes, const Goals& goals)
{
    std::ostringstream s;
    char line[1024];
    std::snprintf(line, sizeof line,
                  "# Per-note voicing of the saxophone (classic mouthpiece), made by sax-scale voice: each\n"
                  "# note played alone through the processor with the factory kit \"Solo Saxophone\"\n"
                  "# (44.1 kHz, 64-sample blocks) at velocity 100, level and pitch from 0.5 to 1.5 s, then\n"
                  "# with the modulation wheel full up, the pitch swing (peak to peak, 40 ms windows) from\n"
                  "# 0.5 to 2.0 s; what each note measures with its voicing.\n"
                  "# Aims: level %.1f dB, swing %.0f cents; trims within +-%.0f dB, factors %.2f..%.2f;\n"
                  "# a note more than %.0f cents from its pitch (or silent) keeps the neutral voicing.\n",
                  goals.levelDb, goals.swingCents, goals.trimCapDb, goals.depthLow, goals.depthHigh,
                  goals.registerCents);
    s << line;
    s << "# midi trim_db vibrato_factor level_db cents swing_cents peak_dbfs state, then factor:swing of each factor tried\n";
    for (const NoteChoice& c : notes) {
        std::string state = c.trimmed ? "trimmed" : c.heard.speaks ? "out-of-register" : "silent";
        if (c.trimCapped)
            state += ",trim-capped";
        if (c.trimmed && !c.depthChosen)
            state += ",no-swing";
        if (c.depthCapped)
            state += ",factor-capped";
        if (c.trimmed && c.depthChosen && (c.heard.swingCents < goals.swingLow || c.heard.swingCents > goals.swingHigh))
            state += ",swing-off";
        if (c.leftPitch)
            state += ",vibrato-leaves-pitch";
        std::snprintf(line, sizeof line, "%d %.2f %.3f %.2f %+.1f %.1f %.2f %s", c.midi,
                      static_cast<double>(c.voicing.trimDb) + 0.0, static_cast<double>(c.voicing.vibratoDepth),
                      c.heard.levelDb, c.heard.cents, c.heard.swingCents, c.heard.peakDb, state.c_str());
        s << line;
        for (const auto& [factor, swing] : c.tried) {
            std::snprintf(line, sizeof line, " %.3f:%.1f", static_cast<double>(factor), swing);
            s << line;
        }
        s << "\n";
    }
    const Figures f = figures(notes);
    std::snprintf(line, sizeof line,
                  "# %d notes trimmed, %d out of their register or silent; trimmed notes %.2f .. %.2f dB "
                  "(range %.2f), largest step %.2f dB (into %d); full-wheel swing %.1f .. %.1f cents; "
                  "loudest peak %.2f dBFS\n",
                  f.trimmed, f.outOfRegister, f.lowDb, f.highDb, f.highDb - f.lowDb, f.worstStepDb, f.worstStepAt,
                  f.lowSwing, f.highSwing, f.loudestPeakDb);
    s << line;
    return s.str();
}

} // namespace OMVELA::SaxophoneScale
