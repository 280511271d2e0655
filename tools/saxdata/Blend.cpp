/*
 * Mixes a base and a calibrated set of hole-position tables into one parameter file.
 * blendPositions works on tables in memory and returns entries keyed by table, layer and note.
 * runBlendCommand reads the files and options, calls it, then lets entries set by hand, rerun
 * notes and restored facts replace values, in that order. The entries are merged into the text of
 * the calibrated file, and the result is parsed and checked before it is written. Bad options,
 * mismatched layouts and failed checks end in a ParamError before the output is touched.
 */
#include "Blend.h"

#include "CalibrationLoop.h"
#include "Params.h"
#include "SourceWriter.h"
#include "Validator.h"
#include "Voicing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace saxdata {

namespace {

// These names serve both to look up tables in a VoicingData and as the first part of an EntryKey,
// so the blend, the reruns and the merge must share them.
constexpr const char* kPositions = "holes-positions-table";
constexpr const char* kDelta = "holes-positions-delta-table";

// Turns a missing table into an error that says which set lacks it, so callers can use the
// reference without a null test.
const VoicingTable& table(const VoicingData& data, const char* name, const char* which)
{
    const VoicingTable* t = data.find(name);
    if (!t)
        throw ParamError(std::string("the ") + which + " tables have no " + name);
    return *t;
}

// Zero layers get a position from the blend but no delta entry; the loops over zeta layers skip
// them.
bool isZeroLayer(const PointLoopSetup& setup, int layer)
{
    return std::find(setup.zeroLayers.begin(), setup.zeroLayers.end(), layer) != setup.zeroLayers.end();
}

int parseZeta(const std::string& item, int zetaLayers, const std::string& what)
{
    // The extra %c catches trailing characters: "2" converts one item and passes, "2x" converts
    // two and is refused, and an empty item converts none. With four zeta layers, 3 is the highest
    // accepted.
    int z = -1;
    char tail = 0;
    if (std::sscanf(item.c_str(), "%d%c", &z, &tail) != 1 || z < 0 || z >= zetaLayers)
        throw ParamError(what + ": unknown zeta layer \"" + item + "\": the delta table's zeta layers are 0.." +
                         std::to_string(zetaLayers - 1));
    return z;
}

std::string readText(const std::string& path)
{
    // Binary mode keeps line endings as they are, since this text is the one the blended entries
    // are merged into.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ParamError(path + ": cannot open the parameter file");
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

} // namespace

double roundToMillionth(double v)
{
    // Rounding goes through decimal text, so the result is the double that six printed decimals
    // read back as: 0.12345678 becomes 0.123457.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", v);
    const double r = std::strtod(buffer, nullptr);
    // A tiny negative value prints as "-0.000000" and reads back as minus zero. It compares equal
    // to 0.0, so this line replaces it with plain zero and no sign reaches the tables.
    return r == 0.0 ? 0.0 : r;
}

// Works in two passes. The first fills an entry for each position that is not fixed and each delta
// outside the zero layers; the second, run only when notes have positions of their own, rewrites
// those notes from the entries the first pass left.
BlendResult blendPositions(const PointLoopSetup& setup, const VoicingData& base, const VoicingData& calibrated,
                           const BlendRule& rule)
{
    const VoicingTable& pb = table(base, kPositions, "base");
    const VoicingTable& db = table(base, kDelta, "base");
    const VoicingTable& pc = table(calibrated, kPositions, "calibrated");
    const VoicingTable& dc = table(calibrated, kDelta, "calibrated");
    const int notes = setup.notes, layers = pb.layers;
    const std::size_t cells = std::size_t(layers) * std::size_t(notes);
    // The index arithmetic below has no bounds checks of its own, so the sizes are compared here
    // first. A delta table must hold one full layer-by-note block per zeta layer.
    if (pb.values.size() != cells || pc.values.size() != cells || db.layers != layers || dc.layers != layers ||
        db.zetaLayers != int(setup.delta.size()) || dc.zetaLayers != db.zetaLayers ||
        db.values.size() != cells * std::size_t(db.zetaLayers) || dc.values.size() != db.values.size())
        throw ParamError("the base and calibrated tables differ in layout from the voicing set");
    // Notes count from 1, layers from 0, and a row holds one layer: with 30 notes, layer 2 and
    // note 5 give 2 * 30 + 4 = 64. Delta tables stack the zeta layers, so with 4 layers, zeta 1
    // and layer 2 are row 6.
    const auto at = [&](int layer, int note) {
        return std::size_t(layer) * std::size_t(notes) + std::size_t(note - 1);
    };

    BlendResult r;
    for (int l = 0; l < layers; ++l)
        for (int n = 1; n <= notes; ++n) {
            // Fixed positions get no entry, so the blend does not override them in the merged
            // text.
            if (!setup.fixedPositions.count({l, n}))
                r.entries[{kPositions, l, n}] = pb.values[at(l, n)];
            if (isZeroLayer(setup, l))
                continue;
            for (int z = 0; z < db.zetaLayers; ++z) {
                const std::size_t i = at(z * layers + l, n);
                // The base's delta stands unless the zeta layer is taken and the note is not kept
                // in it.
                double d = db.values[i];
                const bool taken = std::find(rule.zetas.begin(), rule.zetas.end(), z) != rule.zetas.end();
                if (taken && rule.kept.count({z, n})) {
                    ++r.kept;
                } else if (taken) {
                    // The calibrated effective position on top of the base's position.
                    d = pc.values[at(l, n)] + dc.values[i] - pb.values[at(l, n)];
                    // The bound is widened to include both source deltas, so a value a table
                    // already holds is not cut. With a bound of -0.2..0.2 and a base delta of 0.25
                    // the upper end becomes 0.25. For a base position of 0.40, a calibrated one of
                    // 0.45 and a calibrated delta of 0.10, d is 0.15 and passes unchanged.
                    const auto& bound = setup.delta[std::size_t(z)];
                    const double lo = std::min({bound.lo, db.values[i], dc.values[i]});
                    const double hi = std::max({bound.hi, db.values[i], dc.values[i]});
                    if (d < lo || d > hi) {
                        d = std::clamp(d, lo, hi);
                        ++r.clipped;
                    }
                    // Clipped entries are counted here as well, so the clipped count is a part of
                    // the taken one.
                    ++r.taken;
                }
                r.entries[{kDelta, z * layers + l, n}] = roundToMillionth(d);
            }
        }
    if (rule.positionNotes.empty())
        return r;
    // Notes and tables are set separately in the rule, so a null pointer is refused before it is
    // dereferenced.
    if (!rule.positions)
        throw ParamError("the blend names notes with positions of their own but no positions set");
    const VoicingTable& po = table(*rule.positions, kPositions, "notes' own");
    const VoicingTable& dO = table(*rule.positions, kDelta, "notes' own");
    if (po.values.size() != cells || dO.layers != layers || dO.zetaLayers != db.zetaLayers ||
        dO.values.size() != db.values.size())
        throw ParamError("the notes' own positions differ in layout from the voicing set");
    for (const int n : rule.positionNotes)
        for (int l = 0; l < layers; ++l) {
            if (setup.fixedPositions.count({l, n}))
                continue;
            const EntryKey pk{kPositions, l, n};
            // The old position must be read before it is overwritten, because the deltas below are
            // corrected by the difference. The lookup with at() finds its key: the first pass
            // wrote each position that is not fixed, and fixed ones were skipped just above.
            const double was = r.entries.at(pk), now = po.values[at(l, n)];
            r.entries[pk] = now;
            if (isZeroLayer(setup, l))
                continue;
            for (int z = 0; z < db.zetaLayers; ++z) {
                const std::size_t i = at(z * layers + l, n);
                const EntryKey dk{kDelta, z * layers + l, n};
                // Zeta layer 1 takes the delta from the notes' own set directly. It is neither
                // clamped nor counted as held, unlike the other zeta layers.
                if (z == 1) {
                    r.entries[dk] = roundToMillionth(dO.values[i]);
                    continue;
                }
                // The effective position the blend gave, on the note's own position.
                double d = was + r.entries.at(dk) - now;
                // Moving the position shifts the delta the other way: a position of 0.40 with
                // delta 0.15, moved to 0.50, gives delta 0.05, and the sum stays 0.55. This
                // applies to zeta layers not taken as well. The sum changes when the clamp below
                // cuts in, and rounding can move it slightly.
                const auto& bound = setup.delta[std::size_t(z)];
                const double lo = std::min({bound.lo, db.values[i], dc.values[i], dO.values[i]});
                const double hi = std::max({bound.hi, db.values[i], dc.values[i], dO.values[i]});
                if (d < lo || d > hi) {
                    d = std::clamp(d, lo, hi);
                    ++r.heldClipped;
                }
                ++r.held;
                r.entries[dk] = roundToMillionth(d);
            }
        }
    return r;
}

int runBlendCommand(const std::vector<std::string>& args)
{
    // The four file names are read from args[1] to args[4], and options start at index 5.
    if (args.size() < 5)
        throw ParamError("blend needs VOICING_PARAMS BASE_POSITIONS CALIBRATED_POSITIONS POSITIONS_OUT --zetas Z,...");
    const Params voicing = Params::load(args[1]);
    const Params baseParams = Params::load(args[2]);
    // The raw text is kept beside the parsed values because mergeAnchors needs it: the output is
    // this file with the blended entries put in.
    const std::string calibratedText = readText(args[3]);
    const Params calibratedParams = Params::parse(calibratedText, args[3]);
    const std::string& out = args[4];

    PointLoopSetup setup = pointLoopSetupFrom(voicing, 0);
    const int zetaLayers = int(setup.delta.size());
    BlendRule rule;
    bool zetasGiven = false;
    std::vector<std::pair<int, std::vector<int>>> keeps;
    std::string ownPositionsPath, handPath;
    // Later point runs, each on notes of its own: (notes, positions file).
    std::vector<std::pair<std::vector<int>, std::string>> reruns;
    std::set<int> rerunNotes;
    // Options come in pairs of name and value, hence the step of 2; a name left without a value is
    // an error.
    for (std::size_t i = 5; i < args.size(); i += 2) {
        const std::string& key = args[i];
        if (i + 1 >= args.size())
            throw ParamError("option " + key + " has no value");
        const std::string& value = args[i + 1];
        if (key == "--zetas") {
            zetasGiven = true;
            // A second --zetas replaces the first instead of adding to it, and repeats within one
            // list are dropped: "1,2,1" gives layers 1 and 2.
            rule.zetas.clear();
            for (const std::string& item : commaItems(value)) {
                const int z = parseZeta(item, zetaLayers, "--zetas");
                if (std::find(rule.zetas.begin(), rule.zetas.end(), z) == rule.zetas.end())
                    rule.zetas.push_back(z);
            }
        } else if (key == "--keep") {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos)
                throw ParamError("--keep: \"" + value + "\": expected Z:NOTES (zeta layer, then notes N or A-B)");
            // "2:5-7" keeps the base's deltas of zeta layer 2 for notes 5 to 7. The pairs are only
            // collected here, since --zetas may come later on the line; they are checked against
            // it after the loop.
            keeps.push_back({parseZeta(value.substr(0, colon), zetaLayers, "--keep"),
                             parseNoteList(value.substr(colon + 1), setup.notes, "--keep")});
        } else if (key == "--positions") {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos || colon + 1 == value.size())
                throw ParamError("--positions: \"" + value + "\": expected NOTES:POSITIONS (notes N or A-B, then a positions file)");
            if (!ownPositionsPath.empty())
                throw ParamError("--positions: given twice");
            for (const int n : parseNoteList(value.substr(0, colon), setup.notes, "--positions"))
                rule.positionNotes.insert(n);
            // The value is split at its first colon, so the path may contain further ones.
            ownPositionsPath = value.substr(colon + 1);
        } else if (key == "--hand") {
            if (!handPath.empty())
                throw ParamError("--hand: given twice");
            handPath = value;
        } else if (key == "--rerun") {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos || colon + 1 == value.size())
                throw ParamError("--rerun: \"" + value + "\": expected NOTES:POSITIONS (notes N or A-B, then a positions file)");
            std::vector<int> notes = parseNoteList(value.substr(0, colon), setup.notes, "--rerun");
            // A note may belong to one rerun only. That makes the order of the --rerun options
            // irrelevant, as no run can overwrite another's entries.
            for (const int n : notes)
                if (!rerunNotes.insert(n).second)
                    throw ParamError(format("--rerun: note %d is given by two runs", n));
            reruns.push_back({std::move(notes), value.substr(colon + 1)});
        } else {
            throw ParamError("unknown option " + key);
        }
    }
    if (!zetasGiven)
        throw ParamError("blend: --zetas Z,... is required (the zeta layers taken from the calibrated set)");
    for (const auto& [z, notes] : keeps) {
        if (std::find(rule.zetas.begin(), rule.zetas.end(), z) == rule.zetas.end())
            throw ParamError(format("--keep: zeta layer %d is not among the zeta layers taken (--zetas)", z));
        for (int n : notes)
            rule.kept.insert({z, n});
    }

    const VoicingData base = makeVoicingData(voicing, &baseParams);
    const VoicingData calibrated = makeVoicingData(voicing, &calibratedParams);
    // Declared outside the if because rule.positions points to it and blendPositions reads it
    // later.
    VoicingData own;
    if (!ownPositionsPath.empty()) {
        const Params ownParams = Params::load(ownPositionsPath);
        own = makeVoicingData(voicing, &ownParams);
        rule.positions = &own;
    }
    BlendResult blended = blendPositions(setup, base, calibrated, rule);
    // Entries set by hand replace the blend's, before the facts are restored.
    int handSet = 0;
    if (!handPath.empty())
        for (const auto& [k, v] : readAnchorEntries(Params::load(handPath))) {
            // Assigning by key also adds an entry the blend did not have. Deltas are rounded as
            // the blend's are, while positions are stored as given.
            blended.entries[k] = std::get<0>(k) == kDelta ? roundToMillionth(v) : v;
            ++handSet;
        }
    // Notes a later point run tuned again: every open-hole position and delta
    // entry as that run left them, in place of the blend's and the hand's.
    int rerunSet = 0;
    for (const auto& [notes, path] : reruns) {
        const Params rerunParams = Params::load(path);
        const VoicingData rerun = makeVoicingData(voicing, &rerunParams);
        const VoicingTable& pr = *rerun.find(kPositions);
        const VoicingTable& dr = *rerun.find(kDelta);
        // (The entries the voicing set fixes, quoted positions and zero layers,
        // are the same in every set.)
        for (const int n : notes)
            for (int l = 0; l < pr.layers; ++l) {
                if (!setup.fixedPositions.count({l, n})) {
                    // Same layout as in blendPositions: one row per layer, notes from 1, hence the
                    // - 1. No clamp is applied to a rerun's values.
                    blended.entries[{kPositions, l, n}] = pr.values[std::size_t(l * setup.notes + n - 1)];
                    ++rerunSet;
                }
                if (std::find(setup.zeroLayers.begin(), setup.zeroLayers.end(), l) != setup.zeroLayers.end())
                    continue;
                for (int z = 0; z < dr.zetaLayers; ++z) {
                    blended.entries[{kDelta, z * dr.layers + l, n}] =
                        roundToMillionth(dr.values[std::size_t((z * dr.layers + l) * setup.notes + n - 1)]);
                    ++rerunSet;
                }
            }
    }

    // The shifts work over every entry of the two tables: the blend's, and the
    // quoted positions and zero layers as the base holds them.
    const VoicingTable& pb = *base.find(kPositions);
    const VoicingTable& db = *base.find(kDelta);
    for (int l = 0; l < pb.layers; ++l)
        for (int n = 1; n <= setup.notes; ++n) {
            // The start values are filled from the base first and overwritten by the blend
            // afterwards. In the opposite order the base would undo the blend.
            setup.start[{kPositions, l, n}] = pb.values[std::size_t(l * setup.notes + n - 1)];
            for (int z = 0; z < db.zetaLayers; ++z)
                setup.start[{kDelta, z * db.layers + l, n}] =
                    db.values[std::size_t((z * db.layers + l) * setup.notes + n - 1)];
        }
    for (const auto& [k, v] : blended.entries)
        setup.start[k] = v;
    std::map<EntryKey, double> shifted;
    // Runs after the hand's and the reruns' entries are in place, so the shifts start from the
    // final values. The returned lines go to stderr, apart from the summary on stdout.
    for (const std::string& line : restoreDeltaFacts(setup, shifted))
        std::fprintf(stderr, "%s\n", line.c_str());
    // Shifted values replace entries the blend already holds; no key is added here.
    for (auto& [k, v] : blended.entries)
        if (auto it = shifted.find(k); it != shifted.end())
            v = it->second;

    const std::string merged = mergeAnchors(calibratedText, args[3], blended.entries);
    // The merged text is parsed again, so the checks see what the file would give when loaded, not
    // the values in memory.
    const Params mergedParams = Params::parse(merged, out);
    int failures = 0;
    const std::string checks =
        formatChecks(validateVoicing(makeVoicingData(voicing, &mergedParams), readVoicingFacts(voicing)), failures);
    // Failing here leaves an existing output file as it was, because the write comes after.
    if (failures > 0) {
        std::fputs(checks.c_str(), stderr);
        throw ParamError(format("the blended tables fail %d voicing checks; nothing written", failures));
    }
    writeFilesAtomically({{out, merged}});
    std::string zetas;
    for (int z : rule.zetas)
        zetas += (zetas.empty() ? "" : ", ") + std::to_string(z);
    // These counts come from blendPositions, so they include entries that the hand or a rerun
    // replaced later.
    std::printf("%s: %d delta entries of zeta layers %s taken (%d clipped to their bound), %d kept\n", out.c_str(),
                blended.taken, zetas.c_str(), blended.clipped, blended.kept);
    if (!rule.positionNotes.empty())
        std::printf("%s: %zu notes on positions of their own, %d delta entries held on them (%d clipped to their bound)\n",
                    out.c_str(), rule.positionNotes.size(), blended.held, blended.heldClipped);
    if (!handPath.empty())
        std::printf("%s: %d entries set by hand\n", out.c_str(), handSet);
    if (!reruns.empty())
        std::printf("%s: %d entries of %zu notes from their own point runs (%zu)\n", out.c_str(), rerunSet,
                    rerunNotes.size(), reruns.size());
    return 0;
}

} // namespace saxdata
