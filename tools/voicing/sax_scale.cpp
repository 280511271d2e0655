// sax-scale: the saxophone's scale as a player meets it, and the per-note
// voicing (level trim, vibrato depth factor) that evens it out.
//
//   sax-scale measure [LOW-HIGH [VELOCITY]]  every note (or those given) at
//                                      velocity 100 (or the one given) with the
//                                      voicing compiled in: level, pitch, peak
//                                      and (at velocity 100) full-wheel vibrato
//   sax-scale swing MIDI FACTOR...     the full-wheel vibrato of one note at
//                                      each vibrato factor given
//   sax-scale bend MIDI up|down        a slow sweep of the pitch wheel to one
//                                      end over a held note: pitch against the
//                                      line to +-200 cents, and level
//   sax-scale peaks                    every note played hard (velocity 127,
//                                      controller 2 at 127, keyboard and breath
//                                      set-ups) in each factory saxophone kit
//                                      and each factory saxophone sound alone:
//                                      the loudest peak the kit's limiter
//                                      meets, and the notes over -1 dBFS
//                                      (exit 1 if any)
//   sax-scale voice SOURCE_TREE        chooses every note's voicing from a
//                                      neutral start and writes the compiled-in
//                                      table and its report
//   sax-scale voice --check SOURCE_TREE  the same choice, compared with the
//                                      files in the tree (exit 1 when they
//                                      differ: the table is not what the voice
//                                      data plays today)
//   sax-scale reach VELOCITY [LOW-HIGH [NAME]]  every note (or those given)
//                                      held alone at VELOCITY with the factory
//                                      kit or saxophone sound NAME (default
//                                      "Solo Saxophone"): the intensity and
//                                      zeta its patch reaches (the calibration
//                                      point: layer 8 x intensity) and the
//                                      pitch from 0.5 to 1.5 s
//   sax-scale player [--jobs N] [--notes LOW-HIGH] [--parts P,...] [--kit NAME] [--out REPORT]
//                                      the survey of the saxophone as a player
//                                      meets it (PlayerSurvey.h) with the
//                                      factory kit NAME (default "Solo
//                                      Saxophone"; "Solo Jazz Saxophone" for
//                                      the jazz mouthpiece): every note
//                                      from rest and after its neighbours at
//                                      velocities 20-127, the wheel at its
//                                      ends and swept, slurs, other host
//                                      rates and the held tone's breathing,
//                                      N processes side by side (default 8);
//                                      writes REPORT (default: standard
//                                      output) and prints its figures
//   sax-scale scale VELOCITY [LOW-HIGH [NAME]]  the notes played in turn on
//                                      one processor, 0.5 s each, as a MIDI
//                                      file plays a scale: each note's point
//                                      and pitch (0.25 to 0.5 s into it); exit
//                                      1 when a note is more than 5 cents off
//
// SAX_SCALE_SETTINGS="ID=VALUE,..." sets parameters after the kit or sound is
// loaded, for every take (for instance 28=0: slot 1 without growl).
//
// Notes are played through the processor as a host plays them, each on a
// fresh processor with the factory kit "Solo Saxophone" of the data folder
// named by STRELO_DATA_DIR (without it, a fresh folder of its own, which
// gets the factory content). The table is
// Sound/SoundBoxes/Instruments/SaxophoneNoteVoicingTable.cpp, the report
// data/voicing/saxophone_note_voicing.txt.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <juce_events/juce_events.h>

#include "PlayerSurvey.h"
#include "SaxophoneScale.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/ParameterIds.h"
#include "pherin.h"
#include "tests/support/SoundMeasure.h"
#include "tools/ToolHelp.h"

namespace {

using namespace OMVELA;
using namespace OMVELA::SaxophoneScale;

const char* const kTablePath = "Sound/SoundBoxes/Instruments/SaxophoneNoteVoicingTable.cpp";
const char* const kReportPath = "data/voicing/saxophone_note_voicing.txt";

// The first note a process plays can sit a little under the same note
// played later: one note first, not measured. False (with a message) when
// the factory kit (the solo kit unless named) cannot be played at all, so
// nothing is measured or written from silence.
bool warmUp(const std::string& kit = "Solo Saxophone")
{
    Player player(kit);
    if (player.held(52).speaks)
        return true;
    std::fprintf(stderr,
                 "sax-scale: the factory kit \"%s\" does not play (is there such a kit, and is the data folder's "
                 "factory content there?)\n",
                 kit.c_str());
    return false;
}

int measure(int lowest, int highest, int velocity)
{
    if (!warmUp())
        return 1;
    Player player;
    std::vector<NoteChoice> notes;
    const Goals goals;
    const SaxophoneNoteVoicing* table = saxophoneNoteVoicing(0);
    for (int midi = lowest; midi <= highest; ++midi) {
        NoteChoice c;
        c.midi = midi;
        c.voicing = table[midi - kLowest];
        c.heard = player.held(midi, velocity, velocity == 100);
        c.trimmed = c.heard.inRegister;
        c.depthChosen = c.heard.swingCents > 0.0;
        std::printf("%d trim %+.2f dB factor %.3f: level %.2f dB, %+.1f cents, swing %.1f cents, peak %.2f dBFS%s\n",
                    midi, static_cast<double>(c.voicing.trimDb), static_cast<double>(c.voicing.vibratoDepth),
                    c.heard.levelDb, c.heard.cents, c.heard.swingCents, c.heard.peakDb,
                    c.trimmed ? "" : c.heard.speaks ? "  (out of its register)" : "  (silent)");
        std::fflush(stdout);
        notes.push_back(c);
    }
    const Figures f = figures(notes);
    std::printf("notes in their register: %d (%d not); levels %.2f .. %.2f dB (range %.2f), largest step %.2f dB "
                "(into %d); full-wheel swing %.1f .. %.1f cents; loudest peak %.2f dBFS\n",
                f.trimmed, f.outOfRegister, f.lowDb, f.highDb, f.highDb - f.lowDb, f.worstStepDb, f.worstStepAt,
                f.lowSwing, f.highSwing, f.loudestPeakDb);
    return 0;
}

// The kit's limiter holds peaks at -1.2 dBFS, so a peak heard there may be
// a larger one held down. The takes play every trim lowered by kProbeDb
// (the output stage and the effects after it are linear in it) and add it
// back: the peak the limiter would have met. A probe take that still
// reaches the limiter says only "at least".
constexpr double kLimiterDb = -1.25;
constexpr double kProbeDb = 12.0;
constexpr double kCeilingDb = -1.0;

int peaks()
{
    if (!warmUp())
        return 1;
    struct Source {
        const char* name;
        Player::Source kind;
    };
    const Source sources[] = {{"Solo Saxophone", Player::Source::Kit},        {"Saxophone Quartet", Player::Source::Kit},
                              {"Solo Jazz Saxophone", Player::Source::Kit},   {"Saxophone Duo", Player::Source::Kit},
                              {"Saxophone", Player::Source::Sound},           {"Saxophone Soft", Player::Source::Sound},
                              {"Saxophone Bright", Player::Source::Sound},    {"Saxophone Vibrato", Player::Source::Sound},
                              {"Saxophone Growl", Player::Source::Sound},     {"Saxophone Jazz", Player::Source::Sound},
                              {"Saxophone Jazz Growl", Player::Source::Sound}};
    static SaxophoneNoteVoicing probe[kSaxophoneVoicingNotes];
    const SaxophoneNoteVoicing* shipped = saxophoneNoteVoicing(0);
    for (int n = 0; n < kSaxophoneVoicingNotes; ++n)
        probe[n] = {shipped[n].trimDb - static_cast<float>(kProbeDb), shipped[n].vibratoDepth};
    overrideSaxophoneNoteVoicing(0, probe);
    int over = 0;
    double loudestOfAll = -600.0;
    for (const Source& source : sources)
        for (const int kind : {0, 1}) {
            Player player(source.name, source.kind);
            player.controllerKind = kind;
            double loudest = -600.0;
            int at = 0;
            std::string caught;
            char entry[16];
            for (int midi = kLowest; midi <= kHighest; ++midi) {
                float peak = 0.0f;
                // The note comes once a slot's volume has settled from its
                // start (a model starts at full volume and glides to its
                // own over some 150 ms of 64-sample blocks).
                const std::vector<float> x =
                    player.play(1.6, {{0.6, juce::MidiMessage::controllerEvent(1, 2, 127)},
                                      {0.61, juce::MidiMessage::noteOn(1, midi, juce::uint8{127})},
                                      {1.2, juce::MidiMessage::noteOff(1, midi)}},
                                &peak);
                if (x.empty()) {
                    std::fprintf(stderr, "sax-scale: no factory kit or sound named %s\n", source.name);
                    return 1;
                }
                const double heard = 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-30));
                const double db = heard + kProbeDb;
                if (std::getenv("SAX_SCALE_VERBOSE") != nullptr)
                    std::printf("  %s %d %d: %.2f\n", source.name, kind, midi, db);
                if (db > kCeilingDb || heard >= kLimiterDb) {
                    ++over;
                    std::snprintf(entry, sizeof entry, " %d%s", midi, heard >= kLimiterDb ? "+" : "");
                    caught += entry;
                }
                if (db > loudest) {
                    loudest = db;
                    at = midi;
                }
            }
            loudestOfAll = std::max(loudestOfAll, loudest);
            std::printf("%-18s %s: loudest peak %6.2f dBFS (note %d)%s%s\n", source.name,
                        kind == 0 ? "keyboard" : "breath  ", loudest, at, caught.empty() ? "" : "; over -1 dBFS:",
                        caught.c_str());
            std::fflush(stdout);
        }
    overrideSaxophoneNoteVoicing(0, nullptr);
    std::printf("loudest peak without the limiter %.2f dBFS; %d takes over %.0f dBFS\n", loudestOfAll, over,
                kCeilingDb);
    return over == 0 ? 0 : 1;
}

// The full-wheel swing of one note at each vibrato factor given.
int swings(int midi, const std::vector<double>& factors)
{
    if (!warmUp())
        return 1;
    static SaxophoneNoteVoicing table[kSaxophoneVoicingNotes];
    const SaxophoneNoteVoicing* shipped = saxophoneNoteVoicing(0);
    for (int n = 0; n < kSaxophoneVoicingNotes; ++n)
        table[n] = shipped[n];
    overrideSaxophoneNoteVoicing(0, table);
    Player player;
    const Take plain = player.held(midi);
    for (const double f : factors) {
        table[midi - kLowest].vibratoDepth = static_cast<float>(f);
        std::printf("%d factor %.3f: swing %.1f cents\n", midi, f, player.swing(midi, plain.hz));
        std::fflush(stdout);
    }
    overrideSaxophoneNoteVoicing(0, nullptr);
    return 0;
}

// A slow sweep of the pitch wheel over a held note (velocity 100), from the
// middle to one end in 2 s and held there: the pitch against the line to
// +-200 cents and the level, in 40 ms windows 10 ms apart.
int bend(int midi, int direction)
{
    if (!warmUp())
        return 1;
    Player player;
    const Take plain = player.held(midi);
    if (!plain.speaks) {
        std::printf("%d does not speak\n", midi);
        return 1;
    }
    constexpr double kFrom = 0.5, kSweep = 2.0, kTo = kFrom + kSweep, kEnd = kTo + 0.5;
    std::vector<Event> events = {{0.0, juce::MidiMessage::pitchWheel(1, 8192)},
                                 {0.01, juce::MidiMessage::noteOn(1, midi, juce::uint8{100})}};
    for (double t = kFrom; t <= kTo + 1e-9; t += 0.01) {
        const double u = std::min(1.0, (t - kFrom) / kSweep);
        events.push_back({t, juce::MidiMessage::pitchWheel(1, std::clamp(8192 + static_cast<int>(std::lround(direction * u * 8192)), 0, 16383))});
    }
    const std::vector<float> x = player.play(kEnd, events);
    const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * kRate); };
    double worst = 0.0, worstJump = 0.0, worstLevelStep = 0.0, previousError = 0.0, previousLevel = 0.0;
    bool first = true;
    int missed = 0;
    for (double t = kFrom - 0.2; t + 0.05 <= kEnd; t += 0.01) {
        const double u = std::clamp((t + 0.02 - kFrom) / kSweep, 0.0, 1.0);
        const double expected = direction * 200.0 * u;
        const double centre = plain.hz * std::exp2(expected / 1200.0);
        const double hz = Measure::spectralPeakPitch(x, at(t), at(0.04), kRate, centre / 1.2, centre * 1.2);
        if (!(hz > 0.0)) {
            ++missed;
            continue;
        }
        const double heard = Measure::cents(hz, plain.hz);
        const double level = Measure::toDb(std::max(Measure::rms(x.data() + at(t), at(0.04)), 1e-30));
        const double error = heard - expected;
        worst = std::max(worst, std::fabs(error));
        if (!first) {
            worstJump = std::max(worstJump, std::fabs(error - previousError));
            worstLevelStep = std::max(worstLevelStep, std::fabs(level - previousLevel));
        }
        first = false;
        previousError = error;
        previousLevel = level;
        const long ms = std::lround(t * 1000.0);
        if (ms % 100 == 0)
            std::printf("%d %+d %.2f s: line %+7.1f cents, heard %+7.1f (%+6.1f), level %.2f dB\n", midi, direction, t,
                        expected, heard, error, level);
    }
    std::printf("%d bent %s: largest distance from the line %.1f cents, largest change of it in 10 ms %.1f cents, "
                "largest level change in 10 ms %.2f dB; %d windows without a pitch\n",
                midi, direction > 0 ? "up" : "down", worst, worstJump, worstLevelStep, missed);
    return 0;
}

std::vector<std::pair<int, float>> g_settings;

// "ID=VALUE,ID=VALUE"; false on anything else.
bool readSettings(const char* text, std::vector<std::pair<int, float>>& out)
{
    out.clear();
    std::istringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) {
        int id = 0, used = 0;
        float value = 0.0f;
        if (std::sscanf(item.c_str(), "%d=%f%n", &id, &value, &used) != 2 || used != static_cast<int>(item.size()) ||
            id < 0 || id >= ParamId::kCount || !std::isfinite(value))
            return false;
        out.emplace_back(id, value);
    }
    return true;
}

// What the patch of slot 0 plays a note at: its intensity (the calibration
// layer is 8 x intensity) and zeta (the note mapping's zeta and the valve's
// zeta scaler, which the velocity sets), read from the engine.
struct Reached {
    double intensity = -1.0, zeta = -1.0, zetaScaler = -1.0;
};

Reached reached(OmvelaAudioFilter& p)
{
    Reached r;
    Pherin::Context* context = p.soundManager().engineContext();
    const auto value = [&](const char* name) {
        Pherin_Root* h = context != nullptr ? pherin_get_controller_for_message(context, name) : nullptr;
        return h != nullptr ? pherin_get_value(h, 0) : -1.0;
    };
    r.intensity = value("intensity_t01");
    r.zeta = value("zeta_t01");
    r.zetaScaler = value("zeta-scaler_t01");
    return r;
}

// Notes more than a tolerance off (a silent note counts as off by 1e4) and
// the worst of them, for the summaries of reach and scale.
struct Misses {
    int off = 0;
    double worst = 0.0;
    int worstAt = 0;
    void add(int midi, double miss, double tolerance)
    {
        if (miss > tolerance)
            ++off;
        if (miss > worst) {
            worst = miss;
            worstAt = midi;
        }
    }
    std::string worstText() const
    {
        return worst >= 1e4 ? "silent" : std::to_string(worst).substr(0, 5) + " cents";
    }
};

void printPoint(const std::string& name, int midi, int velocity, const Reached& r, double cents, double levelDb,
                const char* mark)
{
    std::printf("%s %d velocity %d: intensity %.4f (layer %.2f) zeta %.3f scaler %.4f: %+.1f cents, level %.2f dB%s\n",
                name.c_str(), midi, velocity, r.intensity, 8.0 * r.intensity, r.zeta, r.zetaScaler, cents, levelDb, mark);
}

Player::Source sourceNamed(const std::string& name)
{
    // The factory saxophone sounds are named "Saxophone ..."; so are two kits.
    const bool kit = name == "Saxophone Quartet" || name == "Saxophone Duo";
    return name.rfind("Saxophone", 0) == 0 && !kit ? Player::Source::Sound : Player::Source::Kit;
}

// Every note held alone at `velocity` on a fresh processor (a factory
// sound alone, or a factory kit): the point its patch reaches at 0.5 s and
// the pitch from 0.5 to 1.5 s.
int reach(const std::string& name, int velocity, int lowest, int highest)
{
    if (!warmUp())
        return 1;
    Player player(name, sourceNamed(name));
    player.settings = g_settings;
    Reached r;
    player.afterBlock = [&](OmvelaAudioFilter& p, int block) {
        if (block == static_cast<int>(0.5 * kRate) / kBlock)
            r = reached(p);
    };
    Misses misses;
    for (int midi = lowest; midi <= highest; ++midi) {
        r = {};
        float peak = 0.0f;
        const std::vector<float> x =
            player.play(1.6, {{0.01, juce::MidiMessage::noteOn(1, midi, static_cast<juce::uint8>(velocity))}}, &peak);
        if (x.empty()) {
            std::fprintf(stderr, "sax-scale: no factory kit or sound named %s\n", name.c_str());
            return 1;
        }
        const Take t = measureHeld(x, midi, peak);
        printPoint(name, midi, velocity, r, t.cents, t.levelDb,
                   t.inRegister ? "" : t.speaks ? "  (out of its register)" : "  (silent)");
        std::fflush(stdout);
        misses.add(midi, t.speaks ? std::fabs(t.cents) : 1e4, 5.0);
    }
    std::printf("%s held at velocity %d: %d of %d notes more than 5 cents off (or silent); worst %d (%s)\n", name.c_str(),
                velocity, misses.off, highest - lowest + 1, misses.worstAt, misses.worstText().c_str());
    return 0;
}

// The scale as a player plays it: every note in turn on one processor, each
// 0.5 s (note-off and the next note-on at once), as a MIDI file plays it;
// the pitch from 0.25 to 0.5 s into each note and the point the patch is at
// 0.45 s into it. Exit 1 when a note is more than `tolerance` cents off.
int scale(const std::string& name, int velocity, int lowest, int highest, double tolerance)
{
    if (!warmUp())
        return 1;
    Player player(name, sourceNamed(name));
    player.settings = g_settings;
    constexpr double kStart = 0.5, kNote = 0.5;
    const int notes = highest - lowest + 1;
    std::vector<Event> events;
    for (int k = 0; k < notes; ++k) {
        const double t = kStart + kNote * k;
        if (k > 0)
            events.push_back({t, juce::MidiMessage::noteOff(1, lowest + k - 1)});
        events.push_back({t, juce::MidiMessage::noteOn(1, lowest + k, static_cast<juce::uint8>(velocity))});
    }
    events.push_back({kStart + kNote * notes, juce::MidiMessage::noteOff(1, highest)});
    std::vector<Reached> points(static_cast<std::size_t>(notes));
    player.afterBlock = [&](OmvelaAudioFilter& p, int block) {
        const double t = (block + 1) * kBlock / kRate;
        const int k = static_cast<int>(std::floor((t - kStart - 0.45) / kNote + 1e-9));
        if (k >= 0 && k < notes && t - kStart - 0.45 - k * kNote < kBlock / kRate)
            points[static_cast<std::size_t>(k)] = reached(p);
    };
    const std::vector<float> x = player.play(kStart + kNote * notes + 0.5, events);
    if (x.empty()) {
        std::fprintf(stderr, "sax-scale: no factory kit or sound named %s\n", name.c_str());
        return 1;
    }
    const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * kRate); };
    Misses misses;
    for (int k = 0; k < notes; ++k) {
        const int midi = lowest + k;
        const double t = kStart + kNote * k;
        const double f = Measure::noteFrequency(midi);
        const double hz = Measure::autocorrelationPitch(x, at(t + 0.25), at(0.25), kRate, f / 4.2, std::min(f * 2.9, kRate / 4));
        const double level = Measure::toDb(std::max(Measure::rms(x.data() + at(t + 0.25), at(0.25)), 1e-30));
        const bool speaks = hz > 0.0 && level > -80.0;
        const double cents = speaks ? Measure::cents(hz, f) : 0.0;
        const Reached& r = points[static_cast<std::size_t>(k)];
        const double miss = speaks ? std::fabs(cents) : 1e4;
        misses.add(midi, miss, tolerance);
        printPoint(name, midi, velocity, r, cents, level, speaks ? (miss > tolerance ? "  <-- off" : "") : "  (silent)");
    }
    std::printf("%s scale at velocity %d: %d of %d notes more than %.0f cents off (or silent); worst %d (%s)\n",
                name.c_str(), velocity, misses.off, notes, tolerance, misses.worstAt, misses.worstText().c_str());
    return misses.off == 0 ? 0 : 1;
}

bool readText(const std::filesystem::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

bool writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

int voice(const std::string& tree, bool check)
{
    const std::filesystem::path root(tree);
    if (!std::filesystem::is_directory(root / "Sound/SoundBoxes/Instruments") ||
        !std::filesystem::is_directory(root / "data/voicing")) {
        std::fprintf(stderr, "sax-scale: %s is not a source tree\n", tree.c_str());
        return 2;
    }
    if (!warmUp())
        return 1;
    static SaxophoneNoteVoicing table[kSaxophoneVoicingNotes];
    for (auto& v : table)
        v = {};
    overrideSaxophoneNoteVoicing(0, table);
    Player player;
    const Goals goals;
    int round = 0, count = 0;
    const MeasureNote measureNote = [&](int midi, bool vibrato) {
        if (count++ % (kHighest - kLowest + 1) == 0)
            std::fprintf(stderr, "sax-scale: round %d\n", ++round);
        return player.held(midi, 100, vibrato);
    };
    const std::vector<NoteChoice> notes = choose(measureNote, table, kLowest, kHighest, goals);
    overrideSaxophoneNoteVoicing(0, nullptr);
    const std::string source = tableSource(table);
    const std::string text = report(notes, goals);
    std::fputs(text.c_str(), stdout);
    if (check) {
        std::string oldSource, oldText;
        const bool same = readText(root / kTablePath, oldSource) && readText(root / kReportPath, oldText) &&
                          oldSource == source && oldText == text;
        std::printf("%s\n", same ? "the table and its report are what the voice plays today"
                                 : "the table or its report differs from what the voice plays today: run sax-scale voice");
        return same ? 0 : 1;
    }
    if (!writeText(root / kTablePath, source) || !writeText(root / kReportPath, text)) {
        std::fprintf(stderr, "sax-scale: cannot write the table or the report in %s\n", tree.c_str());
        return 1;
    }
    std::printf("wrote %s and %s\n", (root / kTablePath).c_str(), (root / kReportPath).c_str());
    return 0;
}

int usage();

// The survey of the saxophone as a player meets it. A child (--lines PART
// LOW-HIGH) prints its part's record lines; the parent runs the children
// side by side, a few notes each, and writes the report.
int player(const std::vector<std::string>& args)
{
    std::string kit = PlayerSurvey::kSurveyKit;
    if ((args.size() == 4 || (args.size() == 6 && args[4] == "--kit")) && args[1] == "--lines") {
        if (args.size() == 6)
            kit = args[5];
        int lowest = 0, highest = 0;
        if (std::sscanf(args[3].c_str(), "%d-%d", &lowest, &highest) != 2 || lowest < kLowest || highest > kHighest ||
            lowest > highest)
            return 2;
        if (!warmUp(kit))
            return 1;
        std::vector<std::string> lines;
        if (!PlayerSurvey::records(args[2], lowest, highest, lines, kit))
            return 2;
        for (const std::string& l : lines)
            std::printf("%s\n", l.c_str());
        return 0;
    }
    int jobs = 8, lowest = kLowest, highest = kHighest;
    std::vector<std::string> parts = PlayerSurvey::parts();
    std::string out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == "--jobs" && more)
            jobs = std::atoi(args[++i].c_str());
        else if (args[i] == "--notes" && more) {
            if (std::sscanf(args[++i].c_str(), "%d-%d", &lowest, &highest) != 2 || lowest < kLowest ||
                highest > kHighest || lowest > highest)
                return usage();
        } else if (args[i] == "--parts" && more) {
            parts.clear();
            std::istringstream s(args[++i]);
            std::string p;
            while (std::getline(s, p, ','))
                parts.push_back(p);
            for (const std::string& p2 : parts)
                if (std::find(PlayerSurvey::parts().begin(), PlayerSurvey::parts().end(), p2) ==
                    PlayerSurvey::parts().end()) {
                    std::fprintf(stderr, "sax-scale: no survey part named %s\n", p2.c_str());
                    return 2;
                }
        } else if (args[i] == "--out" && more)
            out = args[++i];
        else if (args[i] == "--kit" && more)
            kit = args[++i];
        else
            return usage();
    }
    if (jobs < 1 || jobs > 64 || kit.empty() || kit.find('\'') != std::string::npos)
        return usage();
    if (!warmUp(kit))
        return 1;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "sax-scale: cannot find its own program\n");
        return 1;
    }
    self[length] = 0;
    // A few notes a child: the parts after a neighbour and the rates play
    // most takes a note.
    std::vector<std::pair<std::string, std::string>> tasks;
    for (const std::string& p : parts) {
        const int chunk = p == "after" || p == "rate" || p == "extremes" ? 1 : p == "start" || p == "breath" ? 4 : 2;
        for (int a = lowest; a <= highest; a += chunk)
            tasks.emplace_back(p, std::to_string(a) + "-" + std::to_string(std::min(highest, a + chunk - 1)));
    }
    const auto started = std::chrono::steady_clock::now();
    std::mutex guard;
    std::size_t next = 0;
    std::vector<std::string> lines;
    bool failed = false;
    std::vector<std::thread> pool;
    for (int w = 0; w < jobs; ++w)
        pool.emplace_back([&] {
            for (;;) {
                std::pair<std::string, std::string> task;
                {
                    const std::lock_guard<std::mutex> lock(guard);
                    if (next >= tasks.size() || failed)
                        return;
                    task = tasks[next++];
                }
                const std::string command =
                    std::string("'") + self + "' player --lines " + task.first + " " + task.second + " --kit '" + kit +
                    "' 2>/dev/null";
                FILE* child = ::popen(command.c_str(), "r");
                std::vector<std::string> got;
                char line[1024];
                while (child != nullptr && std::fgets(line, sizeof line, child) != nullptr) {
                    std::string l(line);
                    while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                        l.pop_back();
                    if (l.rfind(task.first + " ", 0) == 0)
                        got.push_back(l);
                }
                const int status = child != nullptr ? ::pclose(child) : -1;
                const std::lock_guard<std::mutex> lock(guard);
                if (status != 0) {
                    std::fprintf(stderr, "sax-scale: the survey's %s part of notes %s failed\n", task.first.c_str(),
                                 task.second.c_str());
                    failed = true;
                }
                lines.insert(lines.end(), got.begin(), got.end());
            }
        });
    for (std::thread& t : pool)
        t.join();
    if (failed)
        return 1;
    const std::string text = PlayerSurvey::report(lines, kit);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (out.empty())
        std::fputs(text.c_str(), stdout);
    else {
        if (!writeText(out, text)) {
            std::fprintf(stderr, "sax-scale: cannot write %s\n", out.c_str());
            return 1;
        }
        const std::size_t figures = text.find("# Figures against the goals");
        std::fputs(figures == std::string::npos ? "" : text.c_str() + figures, stdout);
        std::printf("wrote %s\n", out.c_str());
    }
    std::printf("%zu takes in %.0f s on %d processes\n", lines.size(), seconds, jobs);
    return 0;
}

const char* const kUsage = "usage: sax-scale measure [LOW-HIGH [VELOCITY]] | swing MIDI FACTOR... | bend MIDI up|down | "
                           "peaks | voice [--check] SOURCE_TREE | reach VELOCITY [LOW-HIGH [NAME]] | "
                           "scale VELOCITY [LOW-HIGH [NAME]] | "
                           "player [--jobs N] [--notes LOW-HIGH] [--parts P,...] [--kit NAME] [--out REPORT]\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(kUsage);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    // A data folder of its own unless one is named, so the factory kits are
    // the ones played.
    std::filesystem::path own;
    if (std::getenv("STRELO_DATA_DIR") == nullptr) {
        std::string pattern = (std::filesystem::temp_directory_path() / "sax-scale-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "sax-scale: cannot make a data folder\n");
            return 1;
        }
        own = pattern;
        ::setenv("STRELO_DATA_DIR", own.c_str(), 1);
    }
    if (const char* settings = std::getenv("SAX_SCALE_SETTINGS"); settings != nullptr && !readSettings(settings, g_settings)) {
        std::fprintf(stderr, "sax-scale: SAX_SCALE_SETTINGS is not a list of ID=VALUE (ids 0..%d)\n", ParamId::kCount - 1);
        return 2;
    }
    int result = 2;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        if (args[0] == "measure" && args.size() <= 3) {
            int lowest = kLowest, highest = kHighest;
            const int velocity = args.size() == 3 ? std::atoi(args[2].c_str()) : 100;
            if ((args.size() >= 2 && (std::sscanf(args[1].c_str(), "%d-%d", &lowest, &highest) != 2 ||
                                      lowest < kLowest || highest > kHighest || lowest > highest)) ||
                velocity < 1 || velocity > 127)
                result = usage();
            else
                result = measure(lowest, highest, velocity);
        } else if (args[0] == "swing" && args.size() >= 3) {
            std::vector<double> factors;
            for (std::size_t i = 2; i < args.size(); ++i)
                factors.push_back(std::atof(args[i].c_str()));
            const int midi = std::atoi(args[1].c_str());
            result = midi >= kLowest && midi <= kHighest ? swings(midi, factors) : usage();
        } else if (args[0] == "bend" && args.size() == 3 && (args[2] == "up" || args[2] == "down")) {
            const int midi = std::atoi(args[1].c_str());
            result = midi >= kLowest && midi <= kHighest ? bend(midi, args[2] == "up" ? 1 : -1) : usage();
        } else if ((args[0] == "reach" || args[0] == "scale") && args.size() >= 2 && args.size() <= 4) {
            const int velocity = std::atoi(args[1].c_str());
            int lowest = kLowest, highest = kHighest;
            const std::string name = args.size() == 4 ? args[3] : "Solo Saxophone";
            if ((args.size() >= 3 && (std::sscanf(args[2].c_str(), "%d-%d", &lowest, &highest) != 2 ||
                                      lowest < kLowest || highest > kHighest || lowest > highest)) ||
                velocity < 1 || velocity > 127)
                result = usage();
            else
                result = args[0] == "reach" ? reach(name, velocity, lowest, highest)
                                            : scale(name, velocity, lowest, highest, 5.0);
        } else if (args[0] == "player") {
            result = player(args);
        } else if (args[0] == "peaks" && args.size() == 1) {
            result = peaks();
        } else if (args[0] == "voice" && args.size() == 2 && args[1] != "--check") {
            result = voice(args[1], false);
        } else if (args[0] == "voice" && args.size() == 3 && args[1] == "--check") {
            result = voice(args[2], true);
        } else {
            result = usage();
        }
    }
    if (!own.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(own, ec);
    }
    return result;
}
