/*
 * Searches for the smallest change of one voicing entry that makes a note sound, and records the
 * result in a parameter file. runSpeakCommand reads the arguments, looks up the entry's quoted
 * value and wraps the measurement of the points in a callback. leastDeparture calls that callback
 * with trial values and knows nothing of notes or files. The measured points are kept per value,
 * so the report can show what was heard at the quote and at the value found without playing either
 * again. The output file is read and rewritten after the search has succeeded.
 */
#include "Speak.h"

#include "CalibrationLoop.h"
#include "CompiledData.h"
#include "Params.h"
#include "PointCalibration.h"
#include "SourceWriter.h"
#include "Voicing.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace saxdata {

namespace {

// Every point from intensity 1/4 to 1/2 at the three zetas, the points halfway
// between, and the velocities 20 and 40 of the factory keyboard set-up there.
const char* const kDefaultPoints = "2:0,2:1,2:2,2.5:0,2.5:1,2.5:2,3:0,3:1,3:2,3.5:0,3.5:1,3.5:2,4:0,4:1,4:2,"
                                   "v20:0,v20:1,v20:2,v40:0,v40:1,v40:2";

// Labels a point in the notation of the point list: plain 20 with zeta 1 gives "v20:1", layer 2
// with half set gives "2.5:1", and without it "2:1". A positive plain value takes precedence over
// the layer.
std::string pointName(const PointSpec& p)
{
    if (p.plain > 0)
        return format("v%d:%d", p.plain, p.zeta);
    return p.half ? format("%d.5:%d", p.layer, p.zeta) : format("%d:%d", p.layer, p.zeta);
}

// The default is so large that it sets no practical limit. --onset replaces it for the whole
// process, and the written heading mentions a limit just when it is below 1e8.
double g_onsetLimitMs = 1e9;

bool speaksInRegister(const CalibrationPoint& c)
{
    return c.speaks && c.inRegister && c.onsetMs <= g_onsetLimitMs;
}

std::string heard(const CalibrationPoint& c)
{
    if (!c.speaks)
        return "silent";
    return format("%+.1f cents, %.0f ms%s", c.cents, c.onsetMs, c.inRegister ? "" : " (out of its register)");
}

} // namespace

// Tries the quote, then the far end, then halves the interval between them, and at last rounds the
// result. Whatever it returns has been passed to `speaks` and answered true, so the caller can
// look up what was heard there.
Departure leastDeparture(double quoted, double toward, const std::function<bool(double)>& speaks, int steps)
{
    Departure d;
    const auto tryValue = [&](double v) {
        const bool ok = speaks(v);
        d.tried.push_back({v, ok});
        return ok;
    };
    if (tryValue(quoted)) {
        d.value = quoted;
        return d;
    }
    // Without a speaking far end the bisection has no valid upper side, so the search stops here,
    // before the caller writes its file.
    if (!tryValue(toward))
        throw ParamError(format("speak: at %.6g the points do not all speak either; nothing written", toward));
    // Bisection: `lo` leaves a point silent, `hi` makes them all speak.
    double lo = quoted, hi = toward;
    for (int step = 0; step < steps; ++step) {
        // The conditional picks which end moves to mid, so lo stays silent and hi stays speaking
        // after each step. Twelve steps from 0.2 towards 0.6 leave an interval of 0.4 / 4096,
        // about 0.0001.
        const double mid = 0.5 * (lo + hi);
        (tryValue(mid) ? hi : lo) = mid;
    }
    // The value with the fewest digits within the last step that still speaks.
    const double span = std::fabs(hi - lo);
    // Takes the first digit count whose rounding lands within span of hi. With hi = 0.23417 above
    // lo and a span of 0.0002, one to three digits give 0.3, 0.24 and 0.235, all too far; four
    // give 0.2342, which is tried.
    for (int digits = 1; digits <= 8; ++digits) {
        const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(hi))) - digits + 1);
        // Rounds away from lo, to the side of hi that lies further from the silent end.
        const double r = hi > lo ? std::ceil(hi / unit) * unit : std::floor(hi / unit) * unit;
        if (std::fabs(r - hi) <= span) {
            // The rounded value counts only if it is heard to speak; otherwise hi stays as it is.
            // The loop ends either way, so at most one extra value is played.
            if (r != hi && tryValue(r))
                hi = r;
            break;
        }
    }
    d.value = hi;
    return d;
}

int runSpeakCommand(const std::vector<std::string>& args)
{
    // speak NAME PATCH_PARAMS VOICING_PARAMS NOTE TABLE LAYER TOWARD OUT [--points LIST] [--threads N] [--rate R]
    if (args.size() < 9)
        throw ParamError("speak needs NAME PATCH_PARAMS VOICING_PARAMS NOTE TABLE LAYER TOWARD OUT");
    const std::string& name = args[1];
    const Params patch = Params::load(args[2]);
    const Params voicing = Params::load(args[3]);
    // The three numbers are put through the parameter-file parser, so a malformed one is reported
    // like a bad line of a file, with "command line" as its origin.
    const Params what = Params::parse("note " + args[4] + "\nlayer " + args[6] + "\ntoward " + args[7] + "\n",
                                      "command line");
    const int note = what.integer("note");
    const std::string table = args[5];
    const int layer = what.integer("layer");
    const double toward = what.number("toward");
    const std::string outPath = args[8];
    PointLoopSetup setup = pointLoopSetupFrom(voicing, patch.integer("first_midi_note"));
    if (note < 1 || note > setup.notes)
        throw ParamError(format("speak: note %d is outside 1..%d", note, setup.notes));
    std::string pointsText = kDefaultPoints;
    for (std::size_t i = 9; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            throw ParamError("option " + args[i] + " has no value");
        // Options come in pairs of name and value. A point list is not a number, so 0 stands in
        // for it here and the list is taken straight from args.
        const Params p = Params::parse(args[i] + " " + (args[i] == "--points" ? "0" : args[i + 1]) + "\n",
                                       "command line");
        if (args[i] == "--points")
            pointsText = args[i + 1];
        else if (args[i] == "--threads")
            setup.threads = p.integer(args[i]);
        else if (args[i] == "--rate")
            setup.rate = p.integer(args[i]);
        else if (args[i] == "--onset")
            g_onsetLimitMs = p.number(args[i]);
        else
            throw ParamError("speak: unknown option " + args[i]);
    }
    const std::vector<PointSpec> points = parsePointList(pointsText);
    setup.mouthpiece = name;
    // The quoted value, as the voicing set quotes it (a departure of the set
    // aside: the search starts from the quote).
    double quoted = NAN;
    // NAN marks "not found" until a cell matches table, layer and note. A cell that already
    // departs has its own quoted value, which is preferred to the value it plays now.
    for (const auto& c : readVoicingFacts(voicing).cells)
        if (c.table == table && c.layer == layer && c.note == note)
            quoted = std::isnan(c.quoted) ? c.value : c.quoted;
    if (std::isnan(quoted))
        throw ParamError(format("speak: %s layer %d note %d is no quoted value", table.c_str(), layer, note));
    const EntryKey key{table, layer, note};
    // Replaces the whole start list with this one entry, so a trial value does not carry over to
    // the next measurement.
    const auto play = [&](double value) {
        setup.start = {{key, value}};
        return measurePoints(setup, note, points);
    };
    const auto allSpeak = [](const std::vector<CalibrationPoint>& heardPoints) {
        for (const CalibrationPoint& c : heardPoints)
            if (!speaksInRegister(c))
                return false;
        return true;
    };
    const std::vector<CalibrationPoint> atQuote = play(quoted);
    // Seeded with the quote, which leastDeparture tries first, so that try costs no second
    // measurement. The keys are exact doubles, which works because the search hands back the very
    // value it played.
    std::map<double, std::vector<CalibrationPoint>> heardAt{{quoted, atQuote}};
    const Departure d = leastDeparture(quoted, toward, [&](double v) {
        if (!heardAt.count(v))
            heardAt[v] = play(v);
        return allSpeak(heardAt[v]);
    });
    const double value = d.value;
    const std::vector<CalibrationPoint>& found = heardAt[value];
    std::string log;
    for (const auto& [v, ok] : d.tried)
        if (v != quoted)
            log += format("#   %.6g: %s\n", v, ok ? "every point speaks" : "a point is silent or out of its register");

    // The file: its other entries' blocks kept (each from its "# TABLE layer L
    // note N:" line to the next such line), this entry's replaced.
    std::string kept;
    // A file that cannot be opened leaves `kept` empty, and a new one is written. The stream
    // closes at the end of this block, before the file is replaced.
    if (std::ifstream in(outPath); in) {
        const std::string myHead = format("# %s layer %d note %d:", table.c_str(), layer, note);
        std::string line;
        bool inBlock = false, mine = false;
        while (std::getline(in, line)) {
            // ": quoted " sets a block's heading apart from the other comment lines, such as those
            // for single points.
            const bool head = line.rfind("# ", 0) == 0 && line.find(" layer ") != std::string::npos &&
                              line.find(" note ") != std::string::npos && line.find(": quoted ") != std::string::npos;
            if (head) {
                inBlock = true;
                // myHead ends in a colon, so note 3 does not match the block of note 30.
                mine = line.rfind(myHead, 0) == 0;
            }
            // Lines before the first heading are dropped, because the introduction is written
            // afresh below; keeping them would repeat it on each run.
            if (inBlock && !mine)
                kept += line + "\n";
        }
    }
    std::ostringstream o;
    o << "# Departures from quoted voicing entries, included by the voicing set: each the least change\n"
         "#   (made by `saxdata speak`, scripts/saxdata-generate --speak) that makes its note speak.\n";
    // The kept blocks come first, so the entry just searched moves to the end of the file.
    o << kept;
    o << format("# %s layer %d note %d: quoted %.6g, played %.6g (towards %.6g), points %s%s\n", table.c_str(),
                layer, note, quoted, value, toward, pointsText.c_str(),
                g_onsetLimitMs < 1e8 ? format(", onsets within %.0f ms", g_onsetLimitMs).c_str() : "");
    for (std::size_t i = 0; i < points.size(); ++i)
        o << format("#   %-7s %-32s -> %s\n", pointName(points[i]).c_str(), heard(atQuote[i]).c_str(),
                    heard(found[i]).c_str());
    o << log;
    // When the quote speaks, no depart line is written, and an earlier departure of this entry is
    // gone because its old block was not kept.
    if (value != quoted)
        o << format("depart %s %d %d %.6g\n", table.c_str(), layer, note, value);
    else
        o << "#   (every point speaks on the quote: no departure)\n";
    writeFilesAtomically({{outPath, o.str()}});
    std::printf("%s layer %d note %d: quoted %.6g, %s\n", table.c_str(), layer, note, quoted,
                value != quoted ? format("departs to %.6g", value).c_str() : "speaks as quoted");
    return 0;
}

} // namespace saxdata
