/*
 * Plays a saxophone kit note by note and turns what is measured into a text report. records() has
 * SaxophonePlaying play the takes and appends one line of space-separated fields per take, led by
 * the name of its part; report() sorts such lines, prints them under a legend and parses them
 * again into figures against the goals below. The two functions share no take data but these
 * lines, so a field added, moved or reformatted in records() needs the same change in the legend,
 * the field indexes and the size checks of report(). Comparisons with notes from rest or with 44.1
 * kHz need those takes among the lines.
 */
#include "PlayerSurvey.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

#include "SaxophonePlaying.h"

namespace OMVELA::PlayerSurvey {

namespace {

using namespace SaxophonePlaying;

// The scale's own bounds, not the range asked of records(): they limit neighbours and slur
// targets, and set the notes the dynamics figures look through.
constexpr int kLowest = SaxophoneScale::kLowest, kHighest = SaxophoneScale::kHighest;
// Semitones from the measured note to the one played before it. The heading in report() spells
// these out as text, as it does the slur steps, so a change here has to be made there too.
constexpr int kNeighbours[] = {-12, -2, -1, 1, 2, 12};
constexpr int kSlurs[] = {1, 2, 5, 7, 12};
constexpr int kWheelVelocities[] = {64, 100};
// Also the velocity at which report() looks up the target note played from rest, so the "start"
// takes must include it for slurs to be compared with a real take.
constexpr int kSlurVelocity = 100;
// 44100 has to stay in the list: report() measures the other rates against it, and a take without
// a 44.1 kHz partner is left out of the figures.
constexpr double kRates[] = {22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 96000.0};

// The goals the report holds every take to.
constexpr double kInTune = 5.0, kNearlyInTune = 10.0; // cents
// Only printed beside the count; nothing compares the two, so the reader of the report judges this
// goal.
constexpr int kNearlyAllowed = 4;                      // takes from rest between the two
constexpr double kSpeakMs = 60.0, kOtherMs = 30.0, kBurst = 2.0;
constexpr double kWheelCents = 15.0, kWheelLevelDb = 6.0, kSweepStep = 15.0;
constexpr double kSlurDipDb = 6.0, kSlurCents = 10.0;
constexpr double kRateCents = 5.0;
constexpr double kDynamicsDb = 18.0, kDynamicsCentroid = 1.4, kAdjacentDb = 3.0;
constexpr double kExtremeLoudestDb = -6.0, kStuckDb = -90.0; // dBFS: the 50 ms a runaway holds, a stuck tail

// Declared apart from its definition because GCC does not accept the attribute on a definition. It
// lets the compiler check the arguments against the format string, here and in each call.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...)
{
    // vsnprintf cuts longer text at 511 characters without a sign, so a long summary or record has
    // to stay below that. Lists of misses are joined outside format() and have no such limit.
    char text[512];
    va_list a;
    va_start(a, f);
    std::vsnprintf(text, sizeof text, f, a);
    va_end(a);
    return text;
}

// Writes infinities as well as NaN as the one word "nan", which parsed() reads back as NAN. A
// missing pitch so survives the trip through text and still takes up its field, keeping the later
// indexes right.
std::string number(double v, const char* f = "%.1f")
{
    return std::isfinite(v) ? format(f, v) : std::string("nan");
}

// Text that is no number becomes 0 through atof, not an error.
double parsed(const std::string& s)
{
    return s == "nan" ? NAN : std::atof(s.c_str());
}

// Splits at any run of whitespace, so no value in a record may contain a space. A blank line gives
// an empty vector.
std::vector<std::string> fields(const std::string& line)
{
    std::istringstream s(line);
    std::vector<std::string> out;
    std::string f;
    while (s >> f)
        out.push_back(f);
    return out;
}

} // namespace

// The order here is also the order of the report, since before() ranks lines by their position in
// this list. A name must be listed here before records() will accept it.
const std::vector<std::string>& parts()
{
    static const std::vector<std::string> p = {"start", "after", "wheel", "sweep", "slur", "rate", "breath", "extremes"};
    return p;
}

// Appends to out without clearing it, so several parts or ranges can be gathered in one vector. An
// unknown part returns false before a player is made and leaves out untouched; an empty range
// (lowest above highest) returns true and adds nothing.
bool records(const std::string& part, int lowest, int highest, std::vector<std::string>& out, const std::string& kit)
{
    if (std::find(parts().begin(), parts().end(), part) == parts().end())
        return false;
    Player player(kit);
    // Serves both "start" and "after", whose lines have the same eleven fields. A before of 0
    // marks a take from rest, and report() tells the two kinds apart by that number, not by the
    // first word.
    const auto startLine = [&](int midi, int velocity, int before) {
        const NoteStart s = playStart(player, midi, velocity, before);
        out.push_back(format("%s %d %d %d %d %.2f %s %.0f %.1f %.1f %.2f", part.c_str(), midi, velocity, before,
                             s.speaks ? 1 : 0, s.levelDb, number(s.cents, "%.2f").c_str(), s.centroid, s.speakMs,
                             s.otherMs, s.burst));
    };
    for (int midi = lowest; midi <= highest; ++midi) {
        if (part == "start")
            for (const int v : kVelocities)
                startLine(midi, v, 0);
        // Neighbours outside the scale are skipped, so the lowest note is only played after higher
        // ones and the highest only after lower ones. The check uses the scale and not
        // lowest..highest, so a survey split into ranges still gets the neighbours across each
        // split.
        if (part == "after")
            for (const int v : kVelocities)
                for (const int step : kNeighbours)
                    if (midi + step >= kLowest && midi + step <= kHighest)
                        startLine(midi, v, midi + step);
        if (part == "wheel")
            for (const int v : kWheelVelocities)
                for (const int direction : {1, -1}) {
                    const WheelEnd w = playWheelEnd(player, midi, v, direction);
                    out.push_back(format("wheel %d %d %+d %.3f %s %s %.2f %.2f", midi, v, direction, w.unbentHz,
                                         number(w.cents).c_str(), number(w.error).c_str(), w.levelChangeDb,
                                         w.peakChangeDb));
                }
        if (part == "sweep")
            for (const int v : kWheelVelocities)
                for (const int direction : {1, -1}) {
                    const WheelSweep w = playWheelSweep(player, midi, v, direction);
                    out.push_back(format("sweep %d %d %+d %.1f %.0f %.1f %.2f %d", midi, v, direction, w.largestStep,
                                         w.stepAt, w.worstFromLine, w.lowestLevelDb, w.missed));
                }
        if (part == "slur")
            for (const int step : kSlurs)
                for (const int direction : {1, -1}) {
                    // With direction -1 and step 5, a slur from 60 goes to 55. Targets off the
                    // scale are skipped, so notes near either end give fewer than ten lines.
                    const int to = midi + direction * step;
                    if (to < kLowest || to > kHighest)
                        continue;
                    const Slur s = playSlur(player, midi, to, kSlurVelocity);
                    out.push_back(format("slur %d %d %d %.2f %s %s", midi, to, kSlurVelocity, s.dipDb,
                                         number(s.centsAt80).c_str(), number(s.centsHeld).c_str()));
                }
        if (part == "rate")
            for (const double rate : kRates) {
                // A player of its own for each rate, because the rate is a setting of the player
                // and the shared one must keep its default for the other parts.
                Player at(kit);
                at.rate = rate;
                for (const int v : kVelocities)
                    out.push_back(format("rate %.0f %d %d %.4f", rate, midi, v, playPitch(at, midi, v)));
            }
        if (part == "extremes")
            for (const int kind : {0, 1}) {
                // Again a separate player, here for the controller kind: 0 is reported as keyboard
                // and 1 as breath.
                Player at(kit);
                at.controllerKind = kind;
                const Extremes x = playExtremes(at, midi);
                out.push_back(format("extremes %d %d %d %.1f %.1f %d", midi, kind, x.finite ? 1 : 0, x.loudestDb,
                                     x.tailDb, x.speaksAfter ? 1 : 0));
            }
        if (part == "breath") {
            // The velocity stands twice, as this argument and as literal text in the format below;
            // the two must agree.
            const Breathing b = playBreathing(player, midi, 100);
            out.push_back(format("breath %d 100 %.2f %.2f %.1f %.3f %.2f", midi, b.aperiodicPct, b.pitchSdCents,
                                 b.pitchSpanCents, b.levelSdDb, b.levelSpanDb));
        }
        std::fflush(stdout);
    }
    return true;
}

namespace {

// Sorted by part, then by every number of the line in turn.
bool before(const std::string& a, const std::string& b)
{
    // Only the first three fields after the part are compared as numbers, which puts "start 60 20
    // 0" before "start 60 100 0" where plain text order would reverse them. Lines equal in these
    // are ordered by their whole text, so the same set of lines gives the same report whatever
    // order it arrives in.
    const auto fa = fields(a), fb = fields(b);
    if (fa.empty() || fb.empty())
        return fa.size() < fb.size();
    const auto rank = [](const std::string& p) {
        return std::find(parts().begin(), parts().end(), p) - parts().begin();
    };
    if (fa[0] != fb[0])
        return rank(fa[0]) < rank(fb[0]);
    for (std::size_t i = 1; i < std::min<std::size_t>(4, std::min(fa.size(), fb.size())); ++i) {
        const double x = parsed(fa[i]), y = parsed(fb[i]);
        if (x != y)
            return x < y;
    }
    return a < b;
}

// One "start" or "after" line read back. cents may be NAN, and speakMs is negative when the note
// never reached its steady state.
struct StartRecord {
    int midi, velocity, before;
    bool speaks;
    double level, cents, centroid, speakMs, otherMs, burst;
};

// Reads indexes up to 10 without checking, so the caller must make sure of at least eleven fields.
StartRecord startRecord(const std::vector<std::string>& f)
{
    return {std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), f[4] == "1", parsed(f[5]),
            parsed(f[6]), parsed(f[7]), parsed(f[8]), parsed(f[9]), parsed(f[10])};
}

// Names a take in the lists: "60 v100" from rest, "60 v100 after 62" behind a neighbour.
std::string who(const StartRecord& s)
{
    return s.before == 0 ? format("%d v%d", s.midi, s.velocity) : format("%d v%d after %d", s.midi, s.velocity, s.before);
}

// "a b c" lines of misses, wrapped.
std::string listing(const std::vector<std::string>& items)
{
    std::string out, line = "   ";
    for (const std::string& i : items) {
        // The 2 counts the space and the semicolon put around each item. Items are not split, so a
        // line breaks only between takes.
        if (line.size() + i.size() + 2 > 100) {
            out += line + "\n";
            line = "   ";
        }
        line += " " + i + ";";
    }
    // A line of three characters holds only the indent. An empty list therefore gives an empty
    // string.
    if (line.size() > 3)
        out += line + "\n";
    return out;
}

// Counts one group of takes and lists the misses under each goal. One take can stand in several
// lists, since pitch, speaking time, other regime and burst are judged independently. alone holds
// the cents of each note from rest and is used only when afterNeighbours is set.
void startFigures(std::ostringstream& o, const std::vector<StartRecord>& takes, const std::map<std::pair<int, int>, double>& alone,
                  bool afterNeighbours)
{
    int within5 = 0, within10 = 0, silent = 0, late = 0, other = 0, bursts = 0, total = 0;
    std::vector<std::string> off5, off10, mute, slow, regime, loud, moved;
    double latest = 0.0;
    for (const StartRecord& s : takes) {
        ++total;
        // A silent take counts in the total and as silent, then is left out of the other figures,
        // as its pitch and timing say nothing.
        if (!s.speaks) {
            ++silent;
            mute.push_back(who(s));
            continue;
        }
        // Sorted by size of error: 4.2 cents is within 5, -7.0 goes to the 5-10 list and 12.0 to
        // the last. A NAN fails both comparisons and so lands among the worst instead of passing
        // as in tune.
        const double a = std::fabs(s.cents);
        if (a <= kInTune)
            ++within5;
        else if (a <= kNearlyInTune) {
            ++within10;
            off5.push_back(format("%s %+.1f", who(s).c_str(), s.cents));
        } else
            off10.push_back(format("%s %+.1f", who(s).c_str(), s.cents));
        if (s.speakMs < 0.0 || s.speakMs > kSpeakMs) {
            ++late;
            slow.push_back(format("%s %s", who(s).c_str(), s.speakMs < 0.0 ? "never" : format("%.0f ms", s.speakMs).c_str()));
        }
        // A note that never speaks enters the latest time as 400 ms, so its negative mark cannot
        // vanish in the maximum.
        latest = std::max(latest, s.speakMs < 0.0 ? 400.0 : s.speakMs);
        if (s.otherMs > kOtherMs) {
            ++other;
            regime.push_back(format("%s %.0f ms", who(s).c_str(), s.otherMs));
        }
        if (s.burst > kBurst) {
            ++bursts;
            loud.push_back(format("%s x%.2f", who(s).c_str(), s.burst));
        }
        if (afterNeighbours) {
            // Judges the shift caused by the note before, apart from the tuning itself: +2.5 cents
            // after a neighbour against -3.0 alone is 5.5 apart and is listed, though both are
            // within 5 cents. Without a sounding take from rest there is nothing to compare, and
            // the take is passed over.
            const auto it = alone.find({s.midi, s.velocity});
            if (it != alone.end() && std::isfinite(it->second) && std::fabs(s.cents - it->second) > kInTune)
                moved.push_back(format("%s %+.1f (alone %+.1f)", who(s).c_str(), s.cents, it->second));
        }
    }
    o << format("  %d takes: %d within %.0f cents, %d within %.0f-%.0f (at most %d allowed from rest), %zu further, "
                "%d silent\n",
                total, within5, kInTune, within10, kInTune, kNearlyInTune, kNearlyAllowed, off10.size(), silent);
    o << format("  speaking in the register: %d later than %.0f ms (latest %.0f ms); %d over %.0f ms in another "
                "regime; %d bursts over %.0f x the steady level\n",
                late, kSpeakMs, latest, other, kOtherMs, bursts, kBurst);
    if (!off5.empty())
        o << "  within 5-10 cents:\n" << listing(off5);
    if (!off10.empty())
        o << "  more than 10 cents off:\n" << listing(off10);
    if (!mute.empty())
        o << "  silent:\n" << listing(mute);
    if (!slow.empty())
        o << "  late:\n" << listing(slow);
    if (!regime.empty())
        o << "  in another regime:\n" << listing(regime);
    if (!loud.empty())
        o << "  bursts:\n" << listing(loud);
    if (afterNeighbours && !moved.empty())
        o << "  more than 5 cents from the note played alone:\n" << listing(moved);
}

} // namespace

// Works on its own copy of the lines, which may come from several runs of records() and hold only
// some of the parts; a section without records is left out.
std::string report(std::vector<std::string> lines, const std::string& kit)
{
    // Drops blank and very short lines. This also guarantees that f[0] exists in the loop below.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return fields(l).size() < 4; }),
                lines.end());
    std::sort(lines.begin(), lines.end(), before);
    std::ostringstream o;
    o << "# The saxophone as a player meets it: the factory kit \"" << kit << "\" through the processor\n"
         "# (64-sample blocks, 44.1 kHz unless named), a fresh processor for every take (sax-scale player).\n"
         "# start MIDI VELOCITY 0 SPEAKS LEVEL_DB CENTS CENTROID_HZ SPEAK_MS OTHER_MS BURST: from rest; cents against\n"
         "#   equal temperament after 0.5 s; speaks: the first 10 ms from which, for 40 ms, the level is at least\n"
         "#   half the steady one and the pitch within 50 cents of the steady one; other: time before 0.4 s at a\n"
         "#   quarter of the level or more more than 50 cents off it; burst: loudest 5 ms over the steady level\n"
         "# after MIDI VELOCITY BEFORE ...: the same after BEFORE held 0.5 s and released 0.2 s ahead\n"
         "# wheel MIDI VELOCITY DIRECTION UNBENT_HZ CENTS ERROR LEVEL_DB PEAK_DB: the wheel moved to its end over\n"
         "#   0.1 s and held; cents against the unbent note, error against +-200, level and loudest 10 ms against\n"
         "#   the unbent note's\n"
         "# sweep MIDI VELOCITY DIRECTION STEP AT FROM_LINE LOWEST_DB MISSED: the wheel swept to its end in 2 s;\n"
         "#   the largest change between 40 ms windows 20 ms apart beyond the wheel's (cents), where (cents of\n"
         "#   the wheel), the largest distance from the line (cents, 20 ms of lag allowed), the quietest 50 ms\n"
         "#   against the unbent note, windows without a pitch\n"
         "# slur FROM TO VELOCITY DIP_DB CENTS_AT_80MS CENTS_HELD: TO pressed after FROM held 0.6 s, FROM released\n"
         "#   30 ms later; dip: the lower of the two held levels over the quietest 10 ms of the first 150 ms;\n"
         "#   the pitch 80-120 ms after the press against TO's own held pitch, and that against equal temperament\n"
         "# rate RATE MIDI VELOCITY HZ: the held pitch at that host rate\n"
         "# breath MIDI VELOCITY APERIODIC_PCT PITCH_SD PITCH_SPAN LEVEL_SD LEVEL_SPAN: a note held 3 s, from 0.5 s:\n"
         "#   the power that is not periodic, the pitch (cents) and level (dB) of 50 ms windows\n"
         "# extremes MIDI SETUP FINITE LOUDEST_DB TAIL_DB SPEAKS: the wheels at full and jumping, a legato bent, the\n"
         "#   breath controller jumping 0-127 each block, the mouthpiece and the sound changed while sounding\n"
         "#   (setup 0 keyboard, 1 breath controller); the loudest 50 ms (dBFS), the level 0.8-1 s after the\n"
         "#   last release, and whether the note played plainly after, on the kit's own sound, sounds\n";
    for (const std::string& l : lines)
        o << l << "\n";

    std::vector<StartRecord> fromRest, afterOthers;
    std::map<std::pair<int, int>, double> alone; // (midi, velocity) -> cents
    // Whole records from rest by (midi, velocity), for the dynamics figures, which need level and
    // centroid besides the pitch.
    std::map<std::pair<int, int>, StartRecord> restAt;
    std::vector<std::vector<std::string>> wheels, sweeps, slurs, breaths, extremes;
    std::map<std::tuple<double, int, int>, double> rates;
    // Each part's size check covers the highest index its section reads. A line that is too short
    // or has an unknown first word still appears in the list printed above but enters no figure.
    for (const std::string& l : lines) {
        const auto f = fields(l);
        if ((f[0] == "start" || f[0] == "after") && f.size() >= 11) {
            const StartRecord s = startRecord(f);
            (s.before == 0 ? fromRest : afterOthers).push_back(s);
            if (s.before == 0) {
                // A silent take is stored as NAN, so its cents are not used as a reference for
                // neighbours or slurs. If a note and velocity occur twice, the later line in
                // sorted order stays in the maps, while fromRest keeps both.
                alone[{s.midi, s.velocity}] = s.speaks ? s.cents : NAN;
                restAt[{s.midi, s.velocity}] = s;
            }
        } else if (f[0] == "wheel" && f.size() >= 9)
            wheels.push_back(f);
        else if (f[0] == "sweep" && f.size() >= 9)
            sweeps.push_back(f);
        else if (f[0] == "slur" && f.size() >= 7)
            slurs.push_back(f);
        else if (f[0] == "rate" && f.size() >= 5)
            rates[{parsed(f[1]), std::atoi(f[2].c_str()), std::atoi(f[3].c_str())}] = parsed(f[4]);
        else if (f[0] == "breath" && f.size() >= 8)
            breaths.push_back(f);
        else if (f[0] == "extremes" && f.size() >= 7)
            extremes.push_back(f);
    }

    o << "# Figures against the goals\n";
    if (!fromRest.empty()) {
        o << "notes from rest:\n";
        startFigures(o, fromRest, alone, false);
    }
    if (!afterOthers.empty()) {
        o << "notes after a neighbour (+-1, +-2, +-12 semitones):\n";
        startFigures(o, afterOthers, alone, true);
    }
    if (!restAt.empty()) {
        std::vector<std::string> weak, dull, steps;
        int notes = 0;
        double leastDb = 1e9, leastCentroid = 1e9;
        for (int midi = kLowest; midi <= kHighest; ++midi) {
            // A note counts only if it was taken at both velocity 20 and 127. With levels of -40
            // and -24 dB the range is 16 dB, short of the 18 asked for, and the note is listed.
            const auto soft = restAt.find({midi, 20}), loud = restAt.find({midi, 127});
            if (soft == restAt.end() || loud == restAt.end())
                continue;
            ++notes;
            const double db = loud->second.level - soft->second.level;
            // A soft take without a centroid gives 0 instead of a division by zero, which then
            // counts as short of the goal. From 900 to 1200 Hz the ratio is 1.33, below 1.4.
            const double ratio = soft->second.centroid > 0.0 ? loud->second.centroid / soft->second.centroid : 0.0;
            leastDb = std::min(leastDb, db);
            leastCentroid = std::min(leastCentroid, ratio);
            if (db < kDynamicsDb)
                weak.push_back(format("%d %+.1f dB", midi, db));
            if (ratio < kDynamicsCentroid)
                dull.push_back(format("%d x%.2f", midi, ratio));
            // The note below needs only its velocity 100 take, so it may itself have been skipped
            // above. Both must speak, or silence would show up as a huge step. Gaps in the
            // surveyed notes are not bridged.
            const auto here = restAt.find({midi, 100}), below = restAt.find({midi - 1, 100});
            if (here != restAt.end() && below != restAt.end() && here->second.speaks && below->second.speaks &&
                std::fabs(here->second.level - below->second.level) > kAdjacentDb)
                steps.push_back(format("%d-%d %+.1f dB", midi - 1, midi, here->second.level - below->second.level));
        }
        // The minima start at 1e9 and mean something only once a note has been counted.
        if (notes > 0) {
            o << format("dynamics, velocity 20 to 127 (%d notes): at least %.1f dB and centroid x%.2f (goals %.0f dB, "
                        "x%.2f); %zu short of the level, %zu of the centroid; %zu steps between adjacent notes at "
                        "velocity 100 over %.0f dB\n",
                        notes, leastDb, leastCentroid, kDynamicsDb, kDynamicsCentroid, weak.size(), dull.size(),
                        steps.size(), kAdjacentDb);
            if (!weak.empty())
                o << "  level:\n" << listing(weak);
            if (!dull.empty())
                o << "  centroid:\n" << listing(dull);
            if (!steps.empty())
                o << "  steps:\n" << listing(steps);
        }
    }
    if (!wheels.empty()) {
        std::vector<std::string> misses;
        double worst = 0.0, worstLevel = 0.0;
        for (const auto& f : wheels) {
            const double cents = parsed(f[5]), error = parsed(f[6]), level = parsed(f[7]);
            const int direction = std::atoi(f[3].c_str());
            // The bend must have the sign of the wheel: -180 cents with direction -1 gives +180
            // and is right, +20 with -1 gives -20 and is wrong. A missing pitch counts as wrong
            // too, which matters because a NAN error would pass the comparison with kWheelCents
            // below.
            const bool wrong = !std::isfinite(cents) || cents * direction <= 0.0;
            // std::max would silently keep the old value against a NAN, so a missing error enters
            // as 10000 cents and stays visible in the worst figure.
            worst = std::max(worst, std::isfinite(error) ? std::fabs(error) : 1e4);
            worstLevel = std::max(worstLevel, std::fabs(level));
            if (wrong || std::fabs(error) > kWheelCents || std::fabs(level) > kWheelLevelDb)
                misses.push_back(format("%s v%s %s %s cents%s, %+.1f dB", f[1].c_str(), f[2].c_str(),
                                        direction > 0 ? "up" : "down", number(cents, "%+.0f").c_str(),
                                        wrong ? " (wrong way)" : "", level));
        }
        o << format("wheel at its ends (%zu takes): %zu miss +-200 cents by more than %.0f, go the wrong way or move "
                    "the level more than %.0f dB; worst error %.1f cents, worst level change %.1f dB\n",
                    wheels.size(), misses.size(), kWheelCents, kWheelLevelDb, worst, worstLevel);
        if (!misses.empty())
            o << listing(misses);
    }
    if (!sweeps.empty()) {
        std::vector<std::string> misses;
        double worst = 0.0;
        for (const auto& f : sweeps) {
            const double step = parsed(f[4]);
            worst = std::max(worst, step);
            // Windows without a pitch make a miss by themselves, so a listed step can be below the
            // 15 cent limit. Distance from the line and lowest level are not judged here; they
            // appear only in the records.
            if (step > kSweepStep || std::atoi(f[8].c_str()) != 0)
                misses.push_back(format("%s v%s %s %.0f cents at %s", f[1].c_str(), f[2].c_str(),
                                        std::atoi(f[3].c_str()) > 0 ? "up" : "down", step, f[5].c_str()));
        }
        o << format("wheel swept over 2 s (%zu takes): %zu with a 20 ms step over %.0f cents (or windows without a "
                    "pitch); largest %.1f\n",
                    sweeps.size(), misses.size(), kSweepStep, worst);
        if (!misses.empty())
            o << listing(misses);
    }
    if (!slurs.empty()) {
        std::vector<std::string> dips, late, landed;
        double worstDip = 0.0, worstCents = 0.0;
        for (const auto& f : slurs) {
            const double dip = parsed(f[4]), cents = parsed(f[5]);
            worstDip = std::max(worstDip, dip);
            // As with the wheel, a missing pitch shows as 10000 instead of dropping out of the
            // maximum.
            worstCents = std::max(worstCents, std::isfinite(cents) ? std::fabs(cents) : 1e4);
            if (dip > kSlurDipDb)
                dips.push_back(format("%s-%s %.1f dB", f[1].c_str(), f[2].c_str(), dip));
            if (!std::isfinite(cents) || std::fabs(cents) > kSlurCents)
                late.push_back(format("%s-%s %s", f[1].c_str(), f[2].c_str(), number(cents, "%+.0f").c_str()));
            // Where the slur lands against the note played from rest.
            const double held = parsed(f[6]);
            const auto it = alone.find({std::atoi(f[2].c_str()), kSlurVelocity});
            // Falls back to 0, equal temperament, when the target has no sounding take from rest.
            // A slur held at +12 cents passes against +4 alone (8 apart) but is listed against the
            // fallback; the list then shows "alone +0.0".
            const double reference = it != alone.end() && std::isfinite(it->second) ? it->second : 0.0;
            if (!std::isfinite(held) || std::fabs(held - reference) > kSlurCents)
                landed.push_back(format("%s-%s %s (alone %+.1f)", f[1].c_str(), f[2].c_str(),
                                        number(held, "%+.1f").c_str(), reference));
        }
        o << format("slurs of 1, 2, 5, 7 and 12 semitones at velocity %d (%zu): %zu dip over %.0f dB (worst %.1f), %zu "
                    "more than %.0f cents off 80 ms after the press (worst %.0f), %zu held more than %.0f cents from "
                    "the note played from rest\n",
                    kSlurVelocity, slurs.size(), dips.size(), kSlurDipDb, worstDip, late.size(), kSlurCents,
                    worstCents, landed.size(), kSlurCents);
        if (!dips.empty())
            o << "  dips:\n" << listing(dips);
        if (!late.empty())
            o << "  pitch at 80 ms:\n" << listing(late);
        if (!landed.empty())
            o << "  held pitch:\n" << listing(landed);
    }
    if (!rates.empty()) {
        // Goes by kRates and not by the rates found, so a rate without records still prints a
        // line, with 0 takes.
        for (const double rate : kRates) {
            if (rate == 44100.0)
                continue;
            std::vector<std::string> misses;
            int n = 0;
            double worst = 0.0;
            for (const auto& [key, hz] : rates) {
                // Exact comparison of doubles works because the rates are whole numbers, written
                // with no decimals and read back unchanged. A fractional rate would not match its
                // own records.
                if (std::get<0>(key) != rate)
                    continue;
                const auto base = rates.find({44100.0, std::get<1>(key), std::get<2>(key)});
                if (base == rates.end())
                    continue;
                ++n;
                // Cents between the two pitches: 441.3 Hz against 440 Hz is about +5.1, just over
                // the limit. A pitch of zero on either side gives NAN, which is listed as a miss
                // but kept out of the largest shift; the text names 44.1 kHz as the silent side
                // only when this rate did sound.
                const double shift = hz > 0.0 && base->second > 0.0 ? 1200.0 * std::log2(hz / base->second) : NAN;
                if (std::isfinite(shift))
                    worst = std::max(worst, std::fabs(shift));
                if (!std::isfinite(shift) || std::fabs(shift) > kRateCents)
                    misses.push_back(format("%d v%d %s", std::get<1>(key), std::get<2>(key),
                                            std::isfinite(shift) ? format("%+.1f", shift).c_str()
                                                                 : (hz > 0.0 ? "silent at 44.1 kHz" : "silent")));
            }
            o << format("at %.0f Hz (%d takes): %zu more than %.0f cents from 44.1 kHz (or silent at either); largest "
                        "shift %.1f cents\n",
                        rate, n, misses.size(), kRateCents, worst);
            if (!misses.empty())
                o << listing(misses);
        }
    }
    if (!extremes.empty()) {
        std::vector<std::string> misses;
        // Starts far below the levels to be expected, since dBFS values are negative and a start
        // at 0 would hide them all.
        double loudest = -600.0, tail = -600.0;
        for (const auto& f : extremes) {
            const bool finite = f[3] == "1", speaks = f[6] == "1";
            const double up = parsed(f[4]), after = parsed(f[5]);
            loudest = std::max(loudest, up);
            tail = std::max(tail, after);
            // The four faults are independent and their labels are appended one after another, so
            // a take can read "60 breath runaway stuck". Levels exactly at a limit pass.
            if (!finite || up > kExtremeLoudestDb || after > kStuckDb || !speaks)
                misses.push_back(format("%s %s%s%s%s%s", f[1].c_str(), f[2] == "0" ? "keyboard" : "breath",
                                        finite ? "" : " not finite", up > kExtremeLoudestDb ? " runaway" : "",
                                        after > kStuckDb ? " stuck" : "", speaks ? "" : " silent after"));
        }
        o << format("played to the extremes (%zu takes): %zu not finite, running away (a 50 ms over %.0f dBFS), "
                    "stuck (over %.0f dBFS after the release) or silent after; loudest %.1f dBFS, "
                    "tail %.1f dBFS at most\n",
                    extremes.size(), misses.size(), kExtremeLoudestDb, kStuckDb, loudest, tail);
        if (!misses.empty())
            o << listing(misses);
    }
    // No goal is set for the held tone; only medians are given, so that a few odd notes do not
    // colour the figure. The pitch and level spans stay in the records.
    if (!breaths.empty()) {
        std::vector<double> a, p, l;
        for (const auto& f : breaths) {
            a.push_back(parsed(f[3]));
            p.push_back(parsed(f[4]));
            l.push_back(parsed(f[6]));
        }
        // Takes its vector by value, so sorting leaves the caller's order alone. For an even count
        // it returns the upper of the two middle values: 3 for 1, 2, 3, 4.
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        o << format("held tone at velocity 100 (%zu notes), medians: aperiodic power %.2f %%, pitch wander %.2f cents "
                    "(sd), level wander %.3f dB (sd)\n",
                    breaths.size(), median(a), median(p), median(l));
    }
    return o.str();
}

} // namespace OMVELA::PlayerSurvey
