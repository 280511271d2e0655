/*
 * Corrects compiled table entries by ear: it renders single notes, measures level, onset and
 * pitch, and shortens or lengthens open-hole positions until the rendered pitch nears the note's
 * own. Data runs from the voicing facts through LoopSetup into runCalibrationLoop, whose
 * LoopResult is shared by its stages: column moves first, then a search per note and velocity,
 * then a pass over unplaced notes, an order repair and a last measurement with everything applied.
 * The results are merged into the anchor text that the table generator reads. runLoopCommand
 * parses the command line, picks either this loop or the point loop, and writes reports and
 * anchors together at the end.
 */
#include "CalibrationLoop.h"

#include "Params.h"
#include "PointCalibration.h"
#include "RunJobs.h"
#include "SourceWriter.h"
#include "Validator.h"
#include "Voicing.h"
#include "VoiceRender.h"

#include "tests/support/SoundMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

namespace saxdata {

namespace {

namespace M = OMVELA::Measure;

constexpr const char* kPositions = "holes-positions-table";
constexpr const char* kGamma = "gamma-range-table";
// The constant is 1200 / ln 2 with its sign turned, about -1731 cents for each unit of natural
// log, so a position 1 % shorter sounds about 17 cents sharper. It serves as the first slope of
// the search and as the yardstick for judging measured slopes.
constexpr double kCentsPerLogPosition = -1200.0 / 0.69314718055994530942; // pitch ~ 1 / position
// The largest change between two successive search renders, about 173 cents at the nominal slope,
// so one odd reading cannot throw the position across the range.
constexpr double kLargestLogStep = 0.1;
// The loop corrects what the reed and the flow move, not a note's register: it
// travels at most this far from the start (about 520 cents), and keeps a move
// only where it at least halves the error or lands within 10 cents.
constexpr double kLargestLogTravel = 0.3;
// The onset scan also ends here, so moving this changes both what counts as steady tone and how
// late an onset can still be found.
constexpr double kSteadyFrom = 0.4;    // seconds after the note-on
constexpr double kOnsetLimitMs = 300.0;
// Half an octave: a pitch this far off or further counts as another register, and the same figure
// is charged as the error of an unplaced point in a column's score.
constexpr double kRegisterCents = 600.0;
// An upper-register point this flat, or out of its register, has its open-hole
// position shortened in these log steps up to the loop's travel until the note
// takes its own register; the search then corrects the pitch from there.
constexpr double kRegisterFlatCents = -150.0;
// With a travel of 0.3 this gives six scan positions, from about 0.951 down to about 0.741 of the
// start.
constexpr double kRegisterScanStep = 0.05;
// Stands in for the first error, in cents, of a point that was silent or out of register. The
// halving rule then asks for 100 cents or better, which is the semitone mentioned where it is
// applied.
constexpr double kSilentReference = 200.0;
constexpr double kPlacedCents = 50.0;

// The script holds a note-on at time zero and no note-off, so the steady stretch can be measured
// right up to the end of the render.
std::vector<TimedMessage> noteScript(int midi, int velocity)
{
    return {{0.0, "midi-note-on", {0.0, double(midi), double(velocity)}}};
}

// Six significant digits, the same precision mergeAnchors writes, so a report and the anchors show
// a value alike.
std::string entryText(int layer, int note, double value)
{
    return format("%s[%d,%d]=%.6g", kPositions, layer, note, value);
}


// Callers find a result by the index of its job, so the results have to come back in the order in
// which the jobs were listed.
template <typename Job>
std::vector<CalibrationPoint> renderAll(const std::vector<Job>& jobs, int threads)
{
    return runJobs<CalibrationPoint>(jobs, threads);
}

// The pitch error is read last because cents is 0 where no pitch was found; without the other two
// tests a silent note would look perfectly in tune.
bool placedWithin(const CalibrationPoint& p, double cents)
{
    return p.speaks && p.inRegister && std::fabs(p.cents) <= cents;
}

// A column's standing: points within 50 cents in their register first, then
// within 10, then the summed error (an unplaced point counts a tritone).
struct ColumnScore {
    int near = 0, close = 0;
    double error = 0.0;
    // The classes overlap: a point 8 cents off raises both counts and adds 8 to the error, one 30
    // cents off raises near alone, and a silent one raises neither and adds 600.
    void add(const CalibrationPoint& p)
    {
        near += placedWithin(p, 50.0);
        close += placedWithin(p, 10.0);
        error += p.speaks && p.inRegister ? std::min(std::fabs(p.cents), kRegisterCents) : kRegisterCents;
    }
    // Compares the three figures strictly in turn, so one more note within 50 cents outweighs any
    // gain in summed error. A tie returns false, which leaves the candidate tried earlier in
    // place.
    bool betterThan(const ColumnScore& o) const
    {
        if (near != o.near)
            return near > o.near;
        if (close != o.close)
            return close > o.close;
        return error < o.error - 1e-9;
    }
};

// The column move's factors, in log steps of the position: mostly shorter (the
// tuner's upper-register positions sound flat), a little longer.
constexpr double kColumnStep = 0.02;
// In factors, fifteen steps shorter reach exp(-0.3), about 0.74, and five longer reach exp(0.1),
// about 1.105.
constexpr int kColumnShorter = 15, kColumnLonger = 5;
// How much a clipped entry stays away from its neighbour (about 17 cents).
constexpr double kOrderMargin = 0.01;

} // namespace

// Returns the nearest of the nine layers and, through alone, whether the velocity falls exactly on
// it. The position works out as 2 + v / 32: velocity 64 gives layer 4 alone, while 80 gives 4.5,
// rounds to 5 and is not alone. Only an entry read alone can be tuned from one render, since
// otherwise two layers share in the sound.
int positionLayerOf(int velocity, bool* alone)
{
    // The patch's velocity mapping: intensity 0.25 .. 0.75, read over nine layers.
    const double v = velocity == 1 ? 0.0 : velocity == 127 ? 128.0 : double(velocity);
    // The ends are mapped to 0 and 128 beforehand so that velocities 1 and 127 land exactly on
    // layers 2 and 6 and count as alone.
    const double intensity = 0.25 + 0.5 * v / 128.0;
    const double x = 8.0 * intensity;
    const int layer = std::clamp(int(std::lround(x)), 0, 8);
    if (alone)
        *alone = std::fabs(x - layer) < 1e-9;
    return layer;
}

// The same mapping read over five layers, which works out as 1 + v / 64. Velocities 1, 64 and 127
// read layers 1, 2 and 3 alone; velocity 32 sits at 1.5, so it has a position layer to itself but
// no gamma layer.
int gammaLayerOf(int velocity, bool* alone)
{
    const double v = velocity == 1 ? 0.0 : velocity == 127 ? 128.0 : double(velocity);
    const double x = 4.0 * (0.25 + 0.5 * v / 128.0);
    const int layer = std::clamp(int(std::lround(x)), 0, 4);
    if (alone)
        *alone = std::fabs(x - layer) < 1e-9;
    return layer;
}

// The form for a render whose note-on is at time zero, with a level floor of -60 dB.
CalibrationPoint measureNote(const std::vector<float>& x, int rate, int midi)
{
    return measureNote(x, rate, midi, kSteadyFrom, 0.0, -60.0);
}

// Both steadyFrom and noteAt are seconds from the start of the buffer, and the reported onset is
// counted from noteAt. The stretch from steadyFrom to the end gives level, pitch and swing, while
// the stretch before it gives the onset, measured against that steady level.
CalibrationPoint measureNote(const std::vector<float>& x, int rate, int midi, double steadyFrom, double noteAt,
                             double floorDb)
{
    CalibrationPoint p;
    p.rate = rate;
    const auto start = std::size_t(steadyFrom * rate);
    // At least a tenth of a second of steady tone is needed; a shorter buffer returns early with
    // the silent level and no pitch or onset reading.
    if (x.size() < start + std::size_t(rate / 10)) {
        p.levelDb = -120.0;
        return p;
    }
    const std::size_t n = x.size() - start;
    const double steady = M::rms(x.data() + start, n);
    // An amplitude of 1e-6 is -120 dB, so the floor joins the formula without a jump and keeps the
    // logarithm away from zero.
    p.levelDb = steady > 1e-6 ? M::toDb(steady) : -120.0;

    // Onset: the first 5 ms window (1 ms hops) that reaches 90 % of the steady level.
    const auto window = std::size_t(rate / 200), hop = std::size_t(rate / 1000);
    // Stays at -1 when no window before the steady stretch reaches the level. The speaks test
    // below needs this raw value, because the onset stored in the point is raised to 0.
    double onset = -1.0;
    for (std::size_t at = 0; at + window <= start && steady > 0.0; at += hop)
        if (M::rms(x.data() + at, window) >= 0.9 * steady) {
            // Timed at the window's end, when the level has been reached: at 48000 Hz a window
            // starting at sample 960 ends at 1200, which is 25 ms for a note at time zero.
            onset = 1000.0 * (double(at + window) / rate - noteAt);
            break;
        }
    p.onsetMs = std::max(onset, 0.0);

    // The pitch is searched from two octaves below to an octave and a half above
    // the note, as the survey through the processor reads it: a narrow search
    // would read the octave of a tone sounding on the resonance below, whose
    // second harmonic can be the strongest peak near the note.
    const double target = M::noteFrequency(midi);
    // The upper bound is also held to a quarter of the sample rate, which takes over for high
    // notes.
    const double f = M::autocorrelationPitch(x, start, n, double(rate), target / 4.2,
                                             std::min(target * 2.9, double(rate) / 4.0));
    // The swing is taken over windows of 50 ms; a tone whose level wavers by 6 dB or more does not
    // count as speaking, however well its pitch reads.
    const double swing = M::levelSwingDb(x, start, n, std::size_t(rate / 20));
    p.speaks = f > 0.0 && p.levelDb > floorDb && onset >= 0.0 && onset <= kOnsetLimitMs && swing < 6.0;
    // Zero also stands for no pitch found, so a reader of cents has to look at speaks or
    // inRegister first.
    p.cents = f > 0.0 ? M::cents(f, target) : 0.0;
    p.inRegister = f > 0.0 && std::fabs(p.cents) < kRegisterCents;
    return p;
}

namespace {

// Note numbers count from 1, so note 1 is firstMidi itself. The render sees just the edits handed
// in here; column moves or raised breath held elsewhere have no effect unless the caller passes
// them.
CalibrationPoint renderPoint(const LoopSetup& setup, int note, int velocity, const std::vector<TableEdit>& edits)
{
    VoiceRenderSetup s;
    s.mouthpiece = setup.mouthpiece;
    s.rate = setup.rate;
    s.seconds = setup.seconds;
    s.edits = edits;
    const int midi = setup.firstMidi + note - 1;
    CalibrationPoint p = measureNote(renderVoice(s, noteScript(midi, velocity)), setup.rate, midi);
    p.mouthpiece = setup.mouthpiece;
    p.note = note;
    p.velocity = velocity;
    p.layer = positionLayerOf(velocity);
    return p;
}

// Moves each register column of each layer a velocity reads alone as one: the
// free entries whose points miss their pitch by more than 10 cents are scaled
// together by the factor that places most of them, kept only where it places
// more than the column as it stands. The register's falling order holds: an
// entry the factor would carry past an unmoved neighbour stops just short of it.
template <typename StartOf>
void moveColumns(const LoopSetup& setup, const std::set<std::pair<int, int>>& fixed, const StartOf& startOf,
                 LoopResult& result)
{
    // A velocity between two layers is skipped, since its pitch would depend on two entries and a
    // column of one layer could not be judged from it.
    for (int velocity : setup.velocities) {
        bool alone = false;
        const int layer = positionLayerOf(velocity, &alone);
        if (!alone)
            continue;
        for (int upper = 0; upper < 2; ++upper) {
            // The split is the last note of the lower register; the falling order is required
            // within a register and not across the split.
            const int split = setup.breakOf(layer);
            const int firstOf = upper ? split + 1 : 1;
            const int lastOf = upper ? setup.notes : split;
            // Renders are limited to the notes asked for, but the values below cover the whole
            // register, because the order check needs the neighbours just outside that span.
            const int from = std::max(firstOf, setup.firstNote), to = std::min(lastOf, setup.lastNote);
            if (from > to)
                continue;
            std::map<int, double> value;
            for (int n = firstOf; n <= lastOf; ++n)
                value[n] = startOf(layer, n);
            // Layer, velocity, note and value are copied into the job because it is called after
            // the loops that made them have moved on. A job edits its own note's entry alone, as
            // one note is sounded per render.
            auto pointJob = [&](int n, double v) {
                return [&setup, n, velocity, layer, v] {
                    return renderPoint(setup, n, velocity, {{kPositions, layer, n, v}});
                };
            };
            std::vector<std::function<CalibrationPoint()>> jobs;
            for (int n = from; n <= to; ++n)
                jobs.push_back(pointJob(n, value[n]));
            const std::vector<CalibrationPoint> now = renderAll(jobs, setup.threads);
            std::vector<int> moving;
            for (int n = from; n <= to; ++n)
                if (!fixed.count({layer, n}) && !placedWithin(now[std::size_t(n - from)], 10.0))
                    moving.push_back(n);
            // With everything within 10 cents or quoted there is nothing to move, and the column
            // gets no log line either.
            if (moving.empty())
                continue;
            const std::set<int> movingSet(moving.begin(), moving.end());
            // Every factor's column, then all their renders side by side.
            std::vector<int> steps;
            // The factors are listed from the smallest move outward: -1, 1, -2, 2 up to 5, then -6
            // to -15. Since a later column has to score strictly better, equal scores go to the
            // earlier and generally smaller move.
            for (int k = 1; k <= std::max(kColumnShorter, kColumnLonger); ++k) {
                if (k <= kColumnShorter)
                    steps.push_back(-k);
                if (k <= kColumnLonger)
                    steps.push_back(k);
            }
            std::vector<std::map<int, double>> columns;
            std::vector<int> columnSteps;
            jobs.clear();
            for (int k : steps) {
                // Starts from the unmoved column for each factor, so the steps do not accumulate.
                std::map<int, double> v = value;
                for (int n : moving)
                    v[n] = std::clamp(value[n] * std::exp(k * kColumnStep), setup.lowestOf(layer, n),
                                      setup.highestOf(layer, n));
                // Runs from the high notes down so that an entry lifted above its neighbour is
                // already settled when the next lower note is compared with it. This direction
                // handles lengthened neighbours and entries shortened past an unmoved note above.
                for (int n = lastOf - 1; n >= firstOf; --n)
                    if (movingSet.count(n) && v[n] <= v[n + 1])
                        v[n] = v[n + 1] * std::exp(kOrderMargin);
                // The opposite pass lowers a moving entry that reaches the note below it. For
                // instance, a moved 0.52 beside an unmoved 0.50 at the lower note becomes about
                // 0.495.
                for (int n = firstOf + 1; n <= lastOf; ++n)
                    if (movingSet.count(n) && v[n] >= v[n - 1])
                        v[n] = v[n - 1] * std::exp(-kOrderMargin);
                // The two passes can push an entry outside its bounds or against an unmoved one,
                // so the finished column is tested once more. Bounds are tested for moving entries
                // alone; the order is tested across the whole register.
                bool ordered = true;
                for (int n = firstOf; n <= lastOf; ++n)
                    ordered = ordered && (!movingSet.count(n) ||
                                          (v[n] >= setup.lowestOf(layer, n) && v[n] <= setup.highestOf(layer, n))) &&
                              (n == firstOf || v[n] < v[n - 1]);
                // A dropped factor adds neither a column nor jobs, which keeps columns,
                // columnSteps and the job list in step.
                if (!ordered)
                    continue;
                columns.push_back(v);
                columnSteps.push_back(k);
                // Jobs lie column after column, so note i of column c is result c x moving.size()
                // + i; with 7 moving notes, the third note of the second column is result 9.
                for (int n : moving)
                    jobs.push_back(pointJob(n, v[n]));
            }
            const std::vector<CalibrationPoint> tried = renderAll(jobs, setup.threads);
            // The standing column is scored over the moving notes alone, the same set the
            // candidates are scored over, so that the counts can be compared.
            ColumnScore before;
            for (int n : moving)
                before.add(now[std::size_t(n - from)]);
            ColumnScore best = before;
            int chosen = -1;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                ColumnScore score;
                for (std::size_t i = 0; i < moving.size(); ++i)
                    score.add(tried[c * moving.size() + i]);
                // Best starts as the column as it stands, so chosen stays -1 unless some factor
                // really improves on it.
                if (score.betterThan(best)) {
                    best = score;
                    chosen = int(c);
                }
            }
            std::string line = format("layer %d notes %d-%d: %zu off, within 50/10 cents %d/%d", layer, from, to,
                                      moving.size(), before.near, before.close);
            if (chosen >= 0) {
                // Writing into result.columns is what makes the move take effect later: startOf
                // looks there first, so the note search begins from the moved value.
                for (int n : moving)
                    result.columns[{layer, n}] = columns[std::size_t(chosen)][n];
                line += format(" -> %d/%d at x%.4f", best.near, best.close,
                               std::exp(columnSteps[std::size_t(chosen)] * kColumnStep));
            } else {
                line += ", kept";
            }
            result.columnLog.push_back(line);
            if (setup.columnProgress)
                setup.columnProgress(line);
        }
    }
}

} // namespace

// Fills the setup from the voicing facts: the entries to leave alone, the register breaks and the
// limits a position may take. It has to run before the loop, which asks breakOf, lowestOf and
// highestOf at nearly every step.
void LoopSetup::readVoicing(const Params& voicing)
{
    LoopSetup& setup = *this;
    const VoicingFacts facts = readVoicingFacts(voicing);
    setup.notes = facts.notes;
    setup.registerBreak = facts.registerBreak;
    setup.fixed = fixedEntries(voicing, kPositions);
    setup.fixedGamma = fixedEntries(voicing, kGamma);
    // Just the layers whose break differs from the common one are stored; breakOf falls back to
    // registerBreak for the rest, so registerBreak must be set before this loop.
    for (int layer = 0; layer < 9; ++layer)
        if (const int split = facts.breakOf(kPositions, layer); split != setup.registerBreak)
            setup.layerBreaks[layer] = split;
    for (const auto& w : facts.withins)
        if (w.table == kPositions)
            for (int layer = w.layerFrom; layer <= w.layerTo; ++layer)
                for (int note = w.from; note <= w.to; ++note) {
                    // Where several limits cover one entry their overlap holds: 0.3 to 0.6
                    // together with 0.4 to 0.8 leaves 0.4 to 0.6.
                    auto [it, fresh] = setup.entryBounds.try_emplace({layer, note}, w.min, w.max);
                    if (!fresh)
                        it->second = {std::max(it->second.first, w.min), std::min(it->second.second, w.max)};
                }
    // Table-wide ranges are kept apart from the bounds of single entries and combined on reading.
    // A table without a range leaves the setup's own value, and a gammaTop of zero or less turns
    // the breath raising off.
    for (const auto& range : facts.ranges) {
        if (range.table == kGamma)
            setup.gammaTop = range.max;
        if (range.table == kPositions) {
            setup.positionMin = range.min;
            setup.positionMax = range.max;
        }
    }
}

// Gives the last note of the lower register in this layer; the upper register starts one note
// above it.
int LoopSetup::breakOf(int layer) const
{
    const auto it = layerBreaks.find(layer);
    return it == layerBreaks.end() ? registerBreak : it->second;
}

// The tighter of the table's minimum and the entry's own, so an entry limit can narrow the range
// but not widen it.
double LoopSetup::lowestOf(int layer, int note) const
{
    const auto it = entryBounds.find({layer, note});
    return it == entryBounds.end() ? positionMin : std::max(positionMin, it->second.first);
}

double LoopSetup::highestOf(int layer, int note) const
{
    const auto it = entryBounds.find({layer, note});
    return it == entryBounds.end() ? positionMax : std::min(positionMax, it->second.second);
}

// Runs the stages in an order they depend on: columns set the starts, the note search moves single
// entries, the neighbour pass fills gaps between them, and the order repair takes back what no
// longer fits. The final renders come last because an earlier measurement was made without the
// other notes' and layers' moves. The points and before lists grow together, so the same index is
// the same note and velocity in both.
LoopResult runCalibrationLoop(const LoopSetup& setup)
{
    const std::set<std::pair<int, int>> fixed(setup.fixed.begin(), setup.fixed.end());
    const std::set<std::pair<int, int>> fixedGamma(setup.fixedGamma.begin(), setup.fixedGamma.end());
    LoopResult result;
    // Returns the bare measurement; note, velocity, layer and mouthpiece are filled in by whoever
    // calls it.
    auto render = [&](int midi, int velocity, const std::vector<TableEdit>& edits) {
        VoiceRenderSetup s;
        s.mouthpiece = setup.mouthpiece;
        s.rate = setup.rate;
        s.seconds = setup.seconds;
        s.edits = edits;
        return measureNote(renderVoice(s, noteScript(midi, velocity)), setup.rate, midi);
    };
    // Where a position starts: given, moved with its column, or as compiled.
    auto startOf = [&](int layer, int note) {
        if (auto it = result.columns.find({layer, note}); it != result.columns.end())
            return it->second;
        if (auto it = setup.startPositions.find({layer, note}); it != setup.startPositions.end())
            return it->second;
        return compiledTableValue(setup.mouthpiece, kPositions, layer, note);
    };
    // Has to come before the note search, which takes its starting positions from the moved
    // columns through startOf.
    if (setup.columns)
        moveColumns(setup, fixed, startOf, result);
    for (int note = setup.firstNote; note <= setup.lastNote; ++note) {
        const int midi = setup.firstMidi + note - 1;
        // Breath raised for a softer velocity of this note stays for the louder ones
        // (a velocity between two gamma layers reads both).
        std::vector<TableEdit> carried;
        // Raised breath is handed on in the order of this list, so the velocities need to run from
        // soft to loud for it to reach the louder ones.
        for (int velocity : setup.velocities) {
            bool alone = false;
            const int layer = positionLayerOf(velocity, &alone);
            const bool overridden = setup.startPositions.count({layer, note}) != 0;
            const bool columnMoved = result.columns.count({layer, note}) != 0;
            const double p0 = startOf(layer, note);
            // A position edit is added where the start differs in origin from the compiled table;
            // otherwise the render already plays the compiled value.
            std::vector<TableEdit> startEdit = carried;
            if (overridden || columnMoved)
                startEdit.push_back({kPositions, layer, note, p0});
            auto stamp = [&](CalibrationPoint c) {
                c.mouthpiece = setup.mouthpiece;
                c.note = note;
                c.velocity = velocity;
                c.layer = layer;
                return c;
            };
            CalibrationPoint first = stamp(render(midi, velocity, startEdit));
            CalibrationPoint best = first;
            // Holds the one gamma edit that made the note speak, or nothing. Every later render
            // for this velocity adds it, or the note would fall silent again during the pitch
            // search.
            std::vector<TableEdit> base;

            // A note that does not speak gets more breath: the gamma entry its
            // velocity reads alone, raised in steps, never past the table's top.
            bool gammaAlone = false;
            const int gammaLayer = gammaLayerOf(velocity, &gammaAlone);
            // Raising needs a gamma entry the velocity reads alone and that is not quoted.
            // Velocity 32 reads a position layer alone but two gamma layers, so a silent note
            // there gets no extra breath.
            if (!first.speaks && gammaAlone && setup.gammaTop > 0.0 && !fixedGamma.count({gammaLayer, note})) {
                const double g0 = compiledTableValue(setup.mouthpiece, kGamma, gammaLayer, note);
                for (double factor : {1.15, 1.3, 1.5}) {
                    // With a start of 0.8 and a top of 1.0 the first try is 0.92 and the second
                    // 1.04, clipped to 1.0.
                    const double g = std::min(setup.gammaTop, g0 * factor);
                    // The entry already stands at the top of its table, so further factors would
                    // render the same thing.
                    if (!(g > g0))
                        break;
                    std::vector<TableEdit> edits = startEdit;
                    edits.push_back({kGamma, gammaLayer, note, g});
                    CalibrationPoint m = stamp(render(midi, velocity, edits));
                    // The first factor that makes the note speak is taken, which keeps the raise
                    // as small as these steps allow.
                    if (m.speaks) {
                        base = {{kGamma, gammaLayer, note, g}};
                        best = m;
                        break;
                    }
                }
            }

            double bestPosition = p0;
            // The pair lp and c is the latest accepted render, as log position and cents, from
            // which the search steps on. The best point and its position are kept separately,
            // since the latest render need not be the closest.
            double lp = std::log(p0), c = best.cents;
            // Quoted entries and velocities that read two layers are still measured and reported,
            // but their position is not touched.
            const bool free = alone && !fixed.count({layer, note});
            const bool wrongRegister = !best.speaks || !best.inRegister || best.cents < kRegisterFlatCents;
            // With a single iteration the loop is a plain measurement, so the scan is skipped as
            // well as the search.
            if (free && note > setup.breakOf(layer) && wrongRegister && setup.iterations > 1) {
                // The positions the tuner solved for the speaker-vented peak can leave the
                // reed on the resonance below: shorten until the note speaks in its register.
                for (double travel = -kRegisterScanStep; travel >= -kLargestLogTravel - 1e-9;
                     travel -= kRegisterScanStep) {
                    // The factor applies to the starting position rather than the previous try,
                    // and a try beyond the entry's limits is held at the limit.
                    const double next = std::clamp(p0 * std::exp(travel), setup.lowestOf(layer, note),
                                                   setup.highestOf(layer, note));
                    std::vector<TableEdit> edits = carried;
                    edits.insert(edits.end(), base.begin(), base.end());
                    edits.push_back({kPositions, layer, note, next});
                    CalibrationPoint m = stamp(render(midi, velocity, edits));
                    // The scan does not stop at the first success: it goes through the whole
                    // travel and keeps the try closest in pitch. A try in the right register beats
                    // a best that is silent or out of register whatever its cents.
                    const bool better = m.speaks && m.inRegister &&
                                        (!(best.speaks && best.inRegister) || std::fabs(m.cents) < std::fabs(best.cents));
                    if (better) {
                        best = m;
                        bestPosition = next;
                        lp = std::log(next);
                        c = m.cents;
                    }
                }
            }
            // A note still silent after breath and scan has no pitch to steer by, so the search is
            // skipped for it.
            const bool movable = free && best.speaks;
            double slope = kCentsPerLogPosition;
            // Counting starts at 1 because the opening measurement is the first iteration: a
            // setting of 5 allows up to four more renders here. The renders for breath and for the
            // register scan are not counted.
            for (int i = 1; movable && i < setup.iterations && std::fabs(best.cents) > setup.toleranceCents; ++i) {
                // A note 30 cents flat gives -30 / 1731 in log, so about 1.7 % shorter. One 300
                // cents sharp would ask for 0.173 and is held to 0.1.
                const double step = std::clamp(-c / slope, -kLargestLogStep, kLargestLogStep);
                // Travel is measured from p0, so repeated steps cannot add up to more than the
                // limit on either side.
                const double travel = std::clamp(lp + step - std::log(p0), -kLargestLogTravel, kLargestLogTravel);
                const double next =
                    std::clamp(p0 * std::exp(travel), setup.lowestOf(layer, note), setup.highestOf(layer, note));
                // A limit has pinned the position where it was last rendered. Going on would
                // repeat that render and divide by almost zero in the slope below.
                if (std::fabs(std::log(next) - lp) < 1e-7)
                    break;
                std::vector<TableEdit> edits = carried;
                edits.insert(edits.end(), base.begin(), base.end());
                edits.push_back({kPositions, layer, note, next});
                CalibrationPoint m = stamp(render(midi, velocity, edits));
                // A step that silences the note or takes it out of a register it had reached ends
                // the search, and the best so far stands.
                if (!m.speaks || (best.inRegister && !m.inRegister))
                    break;
                // The slope between the last two renders, in cents per log unit. It replaces the
                // current one when it lies between about -346 and -8656, so the slope stays
                // negative and the division in the next step stays defined.
                const double measured = (m.cents - c) / (std::log(next) - lp);
                // Keep the secant only while it points the expected way and stays plausible.
                if (measured < 0.2 * kCentsPerLogPosition && measured > 5.0 * kCentsPerLogPosition)
                    slope = measured;
                // The search follows the latest render even where it came out worse, since the
                // next slope needs two successive points; the best is updated only on a real gain.
                lp = std::log(next);
                c = m.cents;
                if (std::fabs(m.cents) < std::fabs(best.cents)) {
                    best = m;
                    bestPosition = next;
                }
            }
            // A point that was silent or out of its register keeps a move only where it
            // now speaks in its register within a semitone.
            const double reference = first.speaks && first.inRegister ? std::fabs(first.cents) : kSilentReference;
            // A note that began 60 cents off must end within 30, and one that began 12 off must
            // end within 10. A silent one has to come within 100 cents. Smaller gains do not
            // justify disturbing the table.
            if (bestPosition != p0 &&
                (std::fabs(best.cents) > std::max(10.0, 0.5 * reference) || !best.inRegister)) {
                // Not worth a move: back to the start (with the breath that made it speak).
                bestPosition = p0;
                std::vector<TableEdit> edits = startEdit;
                edits.insert(edits.end(), base.begin(), base.end());
                // Without raised breath the first render used exactly these edits, so its
                // measurement is reused. With it, the start has not necessarily been measured
                // since the breath changed, so the note is rendered again.
                best = base.empty() ? first : stamp(render(midi, velocity, edits));
            }
            std::string adjusted;
            if (!base.empty()) {
                result.gamma[{gammaLayer, note}] = base[0].value;
                // The velocities after this one on the same note now start with this breath; the
                // list is made afresh for the next note.
                carried.push_back(base[0]);
                adjusted = format("%s[%d,%d]=%.6g", kGamma, gammaLayer, note, base[0].value);
            }
            // A given or column-moved start is recorded even where the search left it in place,
            // since it differs in origin from the compiled table and would be lost from the final
            // edits.
            if (bestPosition != p0 || overridden || columnMoved)
                result.positions[{layer, note}] = bestPosition;
            if (bestPosition != p0) {
                if (!adjusted.empty())
                    adjusted.push_back(' ');
                adjusted.append(entryText(layer, note, bestPosition));
            }
            best.adjusted = adjusted;
            result.before.push_back(first);
            result.points.push_back(best);
            if (setup.progress)
                setup.progress(best);
        }
    }
    // An upper-register position the loop could not place (silent, out of its
    // register or more than 50 cents off), between notes it shortened into their
    // register, is tried where its neighbours moved (the mean log ratio of the
    // nearest moved note on each side in its layer), so that the register's
    // falling order holds and the column moves as one.
    std::map<std::pair<int, int>, double> shifts;
    // Accepted shifts are collected apart and inserted after the loop, so that a shifted note does
    // not become the neighbour another note takes its ratio from.
    for (const CalibrationPoint& p : result.points) {
        bool alone = false;
        positionLayerOf(p.velocity, &alone);
        const std::pair<int, int> key{p.layer, p.note};
        const bool placed = p.speaks && p.inRegister && std::fabs(p.cents) <= kPlacedCents;
        const int split = setup.breakOf(p.layer);
        // Leaves out entries that are placed, shared between layers, in the lower register or
        // quoted, as well as those given by the caller or already holding a position from the
        // stages above.
        if (placed || !alone || p.note <= split || fixed.count(key) ||
            setup.startPositions.count(key) || result.positions.count(key))
            continue;
        // Walks away from the note in one direction, within the upper register of the same layer,
        // to the first moved entry whose start was not given. It returns the log of how far the
        // search took that entry from its start, or 0 when there is none.
        auto ratioAt = [&](int step) {
            for (int n = p.note + step; n > split && n <= setup.notes; n += step)
                if (auto it = result.positions.find({p.layer, n});
                    it != result.positions.end() && !setup.startPositions.count({p.layer, n}))
                    return std::log(it->second / startOf(p.layer, n));
            return 0.0;
        };
        // Zero means no moved neighbour on that side. Ratios of -0.08 and -0.04 average to -0.06,
        // while with one side missing the sum is simply the other side's ratio.
        const double below = ratioAt(-1), above = ratioAt(1);
        const double ratio = below != 0.0 && above != 0.0 ? 0.5 * (below + above) : below + above;
        // Only a shortening is tried, which also rules out the case of no moved neighbour at all.
        if (!(ratio < 0.0))
            continue;
        // Kept only where the note then speaks in its register closer to its pitch.
        const double shifted = std::clamp(startOf(p.layer, p.note) * std::exp(ratio),
                                          setup.lowestOf(p.layer, p.note), setup.highestOf(p.layer, p.note));
        // The breath raised for this note at whatever velocity goes into the trial, so the note is
        // judged with the gamma values it will finally have.
        std::vector<TableEdit> edits;
        for (const auto& [at, value] : result.gamma)
            if (at.second == p.note)
                edits.push_back({kGamma, at.first, at.second, value});
        edits.push_back({kPositions, p.layer, p.note, shifted});
        const CalibrationPoint m = render(setup.firstMidi + p.note - 1, p.velocity, edits);
        // A point in its register but more than 50 cents off is replaced only by a closer one,
        // while a silent or misplaced one yields to a trial that speaks in its register.
        const bool wasPlaced = p.speaks && p.inRegister;
        if (m.speaks && m.inRegister && (!wasPlaced || std::fabs(m.cents) < std::fabs(p.cents)))
            shifts[key] = shifted;
    }
    result.positions.insert(shifts.begin(), shifts.end());
    // A moved position must keep its register's falling order against the final
    // values beside it; one that does not goes back to where it started.
    auto valueAt = [&](int layer, int note) {
        if (auto it = result.positions.find({layer, note}); it != result.positions.end())
            return it->second;
        return startOf(layer, note);
    };
    // Takes back the position of point i when it is not strictly below the note before it and
    // strictly above the note after it, and tells whether it did. Positions given by the caller
    // are left as they are. An erased entry falls back to startOf, which is the moved column where
    // there is one and the compiled value otherwise.
    auto keepOrder = [&](std::size_t i) {
        CalibrationPoint& p = result.points[i];
        auto it = result.positions.find({p.layer, p.note});
        if (it == result.positions.end() || setup.startPositions.count({p.layer, p.note}))
            return false;
        const double v = it->second;
        const int split = setup.breakOf(p.layer);
        const bool lowerRegister = p.note <= split;
        // The first and last notes of a register have one neighbour to respect, so the order is
        // not compared across the break.
        const int firstOf = lowerRegister ? 1 : split + 1;
        const int lastOf = lowerRegister ? split : setup.notes;
        const bool aboveOk = p.note == firstOf || valueAt(p.layer, p.note - 1) > v;
        const bool belowOk = p.note == lastOf || valueAt(p.layer, p.note + 1) < v;
        if (aboveOk && belowOk)
            return false;
        result.positions.erase(it);
        return true;
    };
    // Putting one back can break the order beside it in turn: repeat until none moves.
    for (bool changed = true; changed;) {
        // The repetition ends because a pass that reports a change has erased at least one entry
        // and none are added here.
        changed = false;
        // The call stands before the flag on purpose: the other way round, the first change would
        // short-circuit the test for the remaining points of this pass.
        for (std::size_t i = 0; i < result.points.size(); ++i)
            changed = keepOrder(i) || changed;
    }
    // The report's last measurement of every point is made with every table
    // entry the run leaves moved, so that it is what the regenerated data plays.
    std::vector<TableEdit> finalEdits;
    // Entries of every layer go in together, so a velocity between two layers is now heard with
    // both of them moved.
    for (const auto& [key, value] : result.positions)
        finalEdits.push_back({kPositions, key.first, key.second, value});
    for (const auto& [key, value] : result.gamma)
        finalEdits.push_back({kGamma, key.first, key.second, value});
    for (CalibrationPoint& p : result.points) {
        const int midi = setup.firstMidi + p.note - 1;
        // Measured from scratch, and it replaces the search's reading even if worse, because that
        // reading did not include moves made for other velocities or by the later stages.
        CalibrationPoint m = measureNote(
            [&] {
                VoiceRenderSetup s;
                s.mouthpiece = setup.mouthpiece;
                s.rate = setup.rate;
                s.seconds = setup.seconds;
                s.edits = finalEdits;
                return renderVoice(s, noteScript(midi, p.velocity));
            }(),
            setup.rate, midi);
        std::string adjusted;
        bool gammaAlone = false;
        const int gammaLayer = gammaLayerOf(p.velocity, &gammaAlone);
        // The text is rebuilt from the final maps rather than copied, since the order repair may
        // have taken a position back after the search described it.
        if (auto g = result.gamma.find({gammaLayer, p.note}); gammaAlone && g != result.gamma.end())
            adjusted = format("%s[%d,%d]=%.6g", kGamma, gammaLayer, p.note, g->second);
        // Compared with the given or compiled value and not with startOf, so that a position
        // changed by its column move alone still shows up as adjusted.
        const auto given = setup.startPositions.find({p.layer, p.note});
        const double startValue = given != setup.startPositions.end()
                                      ? given->second
                                      : compiledTableValue(setup.mouthpiece, kPositions, p.layer, p.note);
        if (auto q = result.positions.find({p.layer, p.note}); q != result.positions.end() && q->second != startValue) {
            if (!adjusted.empty())
                adjusted.push_back(' ');
            adjusted.append(entryText(p.layer, p.note, q->second));
        }
        m.mouthpiece = p.mouthpiece;
        m.note = p.note;
        m.velocity = p.velocity;
        m.layer = p.layer;
        m.adjusted = adjusted;
        // Overwrites the point in place while result.before keeps the opening measurement, which
        // leaves the two lists aligned.
        p = m;
    }
    // Every free position the loop played, at the value it was last measured with,
    // so that the regenerated table holds exactly what was measured.
    for (const CalibrationPoint& p : result.points) {
        // The value comes from valueAt, so entries that ended up unmoved are included at their
        // start value as well.
        bool alone = false;
        positionLayerOf(p.velocity, &alone);
        if (alone && !fixed.count({p.layer, p.note}))
            result.measured[{p.layer, p.note}] = valueAt(p.layer, p.note);
    }
    return result;
}

// Puts the two maps under their table names and hands them to mergeAnchors. With empty maps it
// amounts to a parse of the anchor text, a use runLoopCommand makes of it.
std::string mergePositions(const std::string& anchorsText, const std::string& origin,
                           const std::map<std::pair<int, int>, double>& positions,
                           const std::map<std::pair<int, int>, double>& gamma)
{
    std::map<EntryKey, double> entries;
    for (const auto& [key, value] : positions)
        entries[{kPositions, key.first, key.second}] = value;
    for (const auto& [key, value] : gamma)
        entries[{kGamma, key.first, key.second}] = value;
    return mergeAnchors(anchorsText, origin, entries);
}

// Reads the anchors into a map keyed by table, layer and note. A line without four words or a key
// seen before is reported with its line number, as a repeated entry would leave it unclear which
// value counts.
std::map<EntryKey, double> readAnchorEntries(const Params& p)
{
    std::map<EntryKey, double> out;
    for (const auto& e : p.entries("anchor")) {
        if (e.words.size() != 4)
            p.fail("anchor", "line " + std::to_string(e.line) + ": expected NAME LAYER NOTE VALUE");
        const EntryKey key{e.words[0], p.integerIn("anchor", e, 1), p.integerIn("anchor", e, 2)};
        if (!out.emplace(key, p.numberIn("anchor", e, 3)).second)
            p.fail("anchor", "line " + std::to_string(e.line) + ": " + e.words[0] + " layer " +
                                 std::to_string(std::get<1>(key)) + " note " + std::to_string(std::get<2>(key)) +
                                 " repeats");
    }
    return out;
}

// Lays the new entries over those already in the text: a key in both takes the new value, and
// other old anchors survive. The text is written afresh, sorted by table, layer and note, under a
// fixed header, so comments in the input are not carried over.
std::string mergeAnchors(const std::string& anchorsText, const std::string& origin,
                         const std::map<EntryKey, double>& entries)
{
    std::map<std::string, std::map<std::pair<int, int>, double>> tables;
    for (const auto& [key, value] : readAnchorEntries(Params::parse(anchorsText, origin)))
        tables[std::get<0>(key)][{std::get<1>(key), std::get<2>(key)}] = value;
    for (const auto& [key, value] : entries)
        tables[std::get<0>(key)][{std::get<1>(key), std::get<2>(key)}] = value;
    std::string out = "# Open-hole positions solved by `saxdata tune`, then moved by `saxdata loop` where the\n"
                      "# rendered note missed its pitch (and breath raised where a note did not speak); the\n"
                      "# delta entries (layer z x 9 + l) tuned by `saxdata loop --points all` at zeta 0.5 and 0.9.\n";
    for (const auto& [name, cells] : tables)
        for (const auto& [key, value] : cells)
            out += format("anchor %s %d %d %.6g\n", name.c_str(), key.first, key.second, value);
    return out;
}

} // namespace saxdata

namespace saxdata {

namespace {

// "all", or points "L:Z" separated by commas (intensity layer 0..8, zeta layer 0..2).
std::vector<PointSpec> parsePointList(const std::string& text)
{
    // The three kinds of item are told apart by their look: a leading v for a velocity, the text
    // .5: for a point halfway, and otherwise a whole layer.
    if (text == "all")
        return allCalibrationPoints();
    if (text == "halfway")
        return halfwayPoints();
    std::vector<PointSpec> out;
    for (const std::string& item : commaItems(text)) {
        int l = -1, z = -1;
        // The extra character read after the last number catches trailing text: for 3:1x the scan
        // fills three fields instead of two and the item is refused.
        char tail = 0;
        if (!item.empty() && item[0] == 'v') {
            // vV:Z, the point velocity V reaches outside expert mode.
            if (std::sscanf(item.c_str(), "v%d:%d%c", &l, &z, &tail) != 2 || l < 1 || l > 127 || z < 0 || z > 2)
                throw ParamError("--points: \"" + item + "\": expected vV:Z with V in 1..127, Z in 0..2");
            out.push_back(plainPoint(l, z));
            continue;
        }
        const bool half = item.find(".5:") != std::string::npos;
        const int read = half ? std::sscanf(item.c_str(), "%d.5:%d%c", &l, &z, &tail)
                              : std::sscanf(item.c_str(), "%d:%d%c", &l, &z, &tail);
        // A halfway point lies between layer L and the one above, so L stops at 7 there: 7.5:0 is
        // accepted and 8.5:0 is not.
        if (read != 2 || l < 0 || l > (half ? 7 : 8) || z < 0 || z > 2)
            throw ParamError("--points: \"" + item +
                             "\": expected all, halfway, velocities or L:Z (L.5:Z halfway up) with L in 0..8, Z in 0..2");
        out.push_back({l, z, half});
    }
    return out;
}

} // namespace

// Expands the items in the order written and keeps repeats, so 3,1-3 gives 3, 1, 2, 3. A malformed
// item, a falling range or a note outside 1 to notes raises a ParamError that starts with the name
// given in what.
std::vector<int> parseNoteList(const std::string& text, int notes, const std::string& what)
{
    std::vector<int> out;
    const auto bad = [&](const std::string& item) {
        throw ParamError(what + ": \"" + item + "\": expected notes N or A-B within 1-" + std::to_string(notes) +
                         " separated by commas");
    };
    for (const std::string& item : commaItems(text)) {
        int a = 0, b = 0;
        char tail = 0;
        const bool range = item.find('-') != std::string::npos;
        const int read = range ? std::sscanf(item.c_str(), "%d-%d%c", &a, &b, &tail)
                               : std::sscanf(item.c_str(), "%d%c", &a, &tail);
        // A single note is treated as a range of one, so the checks and the expansion below serve
        // both forms.
        if (!range)
            b = a;
        if (read != (range ? 2 : 1) || a < 1 || b < a || b > notes)
            bad(item);
        for (int n = a; n <= b; ++n)
            out.push_back(n);
    }
    return out;
}

// Takes seven leading arguments and then options in pairs. Any point list other than velocities
// goes to the point loop and returns from there; otherwise the calibration loop runs. Output files
// are written at the very end of either branch, so an exception on the way leaves them unwritten.
int runLoopCommand(const std::vector<std::string>& args)
{
    if (args.size() < 7)
        throw ParamError("loop needs NAME PATCH_PARAMS VOICING_PARAMS TUNED_POSITIONS REPORT_OUT POSITIONS_OUT");
    LoopSetup setup;
    setup.mouthpiece = args[1];
    const Params patch = Params::load(args[2]);
    const Params voicing = Params::load(args[3]);
    const Params positionsIn = Params::load(args[4]);
    setup.firstMidi = patch.integer("first_midi_note");
    const VoicingFacts facts = readVoicingFacts(voicing);
    setup.readVoicing(voicing);
    setup.firstNote = 1;
    setup.lastNote = setup.notes;
    std::string beforePath, startPath, pointsText = "velocities";
    std::vector<int> noteList; // --notes as a list of single notes
    double velocityWeight = -1.0, velocityCents = -1.0;
    std::vector<int> betweenZetas;
    bool explicitIterations = false, halfway = false, velocities = false, between = true;
    int passes = 1;
    for (std::size_t i = 7; i < args.size(); i += 2) {
        const std::string& key = args[i];
        if (i + 1 >= args.size())
            throw ParamError("option " + key + " has no value");
        const std::string& value = args[i + 1];
        // Wrapping the option as a one-line parameter text lets the usual number reading and error
        // reporting serve the command line too. The value of --notes is replaced by a placeholder,
        // since it is read from the original string further down.
        const Params p = Params::parse(key + " " + (key == "--notes" ? std::string("0") : value) + "\n",
                                       "command line");
        if (key == "--rate") {
            setup.rate = p.integer(key);
        } else if (key == "--iterations") {
            explicitIterations = true;
            setup.iterations = p.integer(key);
            if (setup.iterations < 1 || setup.iterations > 50)
                p.fail(key, value + " is outside 1..50");
        } else if (key == "--notes") {
            int a = 0, b = 0;
            char tail = 0;
            // A plain range needs no list, and clearing it matters when --notes is given twice:
            // the later range replaces an earlier list.
            if (std::sscanf(value.c_str(), "%d-%d%c", &a, &b, &tail) == 2 && a >= 1 && b >= a && b <= setup.notes) {
                setup.firstNote = a;
                setup.lastNote = b;
                noteList.clear();
            } else {
                try {
                    // The list form is tried once the range form fails; its own message is
                    // replaced so that the error names both accepted forms.
                    noteList = parseNoteList(value, setup.notes, "--notes");
                } catch (const ParamError&) {
                    p.fail(key, "\"" + value + "\": expected A-B or notes N,A-B,... within 1-" +
                                    std::to_string(setup.notes));
                }
                // First and last are just the span of the list; the notes in between that were not
                // asked for are held back later through onlyNotes.
                setup.firstNote = *std::min_element(noteList.begin(), noteList.end());
                setup.lastNote = *std::max_element(noteList.begin(), noteList.end());
            }
        } else if (key == "--columns") {
            if (value != "on" && value != "off")
                p.fail(key, "\"" + value + "\": expected on or off");
            setup.columns = value == "on";
        } else if (key == "--threads") {
            setup.threads = p.integer(key);
            if (setup.threads < 1 || setup.threads > 64)
                p.fail(key, value + " is outside 1..64");
        } else if (key == "--before") {
            beforePath = value;
        } else if (key == "--points") {
            pointsText = value;
        } else if (key == "--velocity-weight" || key == "--velocity-cents") {
            const double v = p.number(key);
            if (!(v >= 0.0 && v <= (key == "--velocity-weight" ? 10.0 : 150.0)))
                p.fail(key, value + (key == "--velocity-weight" ? " is outside 0..10" : " is outside 0..150"));
            (key == "--velocity-weight" ? velocityWeight : velocityCents) = v;
        } else if (key == "--between-zetas") {
            betweenZetas.clear();
            for (const std::string& item : commaItems(value)) {
                int z = -1;
                char tail = 0;
                if (std::sscanf(item.c_str(), "%d%c", &z, &tail) != 1 || z < 0 || z > 2)
                    p.fail(key, "\"" + item + "\": expected zeta layers 0, 1 or 2 separated by commas");
                // Repeated layers are dropped and the order of first mention is kept.
                if (std::find(betweenZetas.begin(), betweenZetas.end(), z) == betweenZetas.end())
                    betweenZetas.push_back(z);
            }
        } else if (key == "--start") {
            startPath = value;
        } else if (key == "--passes") {
            passes = p.integer(key);
            if (passes < 1 || passes > 5)
                p.fail(key, value + " is outside 1..5");
        } else if (key == "--halfway" || key == "--velocity-points" || key == "--between") {
            if (value != "on" && value != "off")
                p.fail(key, "\"" + value + "\": expected on or off");
            (key == "--halfway" ? halfway : key == "--between" ? between : velocities) = value == "on";
        } else {
            throw ParamError("unknown option " + key);
        }
    }
    if (setup.rate != 44100 && setup.rate != 48000)
        throw ParamError(format("--rate %d: expected 44100 or 48000", setup.rate));
    // Reads the positions file whole before any render: a bad line stops the run here.
    std::string positionsText;
    {
        std::FILE* f = std::fopen(args[4].c_str(), "rb");
        if (!f)
            throw ParamError("cannot read " + args[4]);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            positionsText.append(buffer, n);
        std::fclose(f);
    }
    (void)positionsIn;
    // The merged text is thrown away: the call is made for its parsing of the anchors.
    mergePositions(positionsText, args[4], {});
    // These settings are handed on in the point branch alone, so without --points they are refused
    // instead of being silently ignored.
    if (pointsText == "velocities" && (!noteList.empty() || velocityWeight >= 0.0 || velocityCents >= 0.0 ||
                                       !betweenZetas.empty()))
        throw ParamError("a note list, --velocity-weight, --velocity-cents and --between-zetas need --points");
    if (pointsText != "velocities") {
        PointLoopSetup points = pointLoopSetupFrom(voicing, setup.firstMidi);
        points.mouthpiece = setup.mouthpiece;
        points.rate = setup.rate;
        points.firstNote = setup.firstNote;
        points.lastNote = setup.lastNote;
        points.threads = setup.threads;
        // Passed on only when given on the command line, so that the point loop otherwise keeps
        // its own default instead of this loop's.
        if (explicitIterations)
            points.iterations = setup.iterations;
        points.points = parsePointList(pointsText);
        points.halfway = halfway;
        points.velocities = velocities;
        points.between = between;
        points.passes = passes;
        points.onlyNotes.insert(noteList.begin(), noteList.end());
        // The -1 set at the start marks an option not given; 0 is a valid weight and has to get
        // through.
        if (velocityWeight >= 0.0)
            points.velocityWeight = velocityWeight;
        if (velocityCents >= 0.0)
            points.velocityCents = velocityCents;
        if (!betweenZetas.empty())
            points.betweenZetas = betweenZetas;
        if (!startPath.empty()) {
            // Entries to start from in place of the compiled ones, as anchors.
            const Params start = Params::load(startPath);
            for (const auto& e : start.entries("anchor")) {
                if (e.words.size() != 4)
                    start.fail("anchor", "line " + std::to_string(e.line) + ": expected NAME LAYER NOTE VALUE");
                const EntryKey k{e.words[0], start.integerIn("anchor", e, 1), start.integerIn("anchor", e, 2)};
                compiledTableValue(points.mouthpiece, std::get<0>(k), std::get<1>(k), std::get<2>(k)); // in range
                points.start[k] = start.numberIn("anchor", e, 3);
            }
        }
        points.progress = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        const PointLoopResult r = runPointLoop(points);
        for (const std::string& line : r.log)
            if (line.rfind("note ", 0) != 0)
                std::fprintf(stderr, "%s\n", line.c_str());
        // Every free entry of the two tables anchored at the value it played with,
        // so that the generator's fill moves none of them.
        std::map<EntryKey, double> anchors;
        // Covers the nine layers and all notes, not just the span that was tuned, which is what
        // keeps the generator from filling between anchors.
        for (int l = 0; l < 9; ++l)
            for (int n = 1; n <= points.notes; ++n) {
                if (!points.fixedPositions.count({l, n})) {
                    const EntryKey k{"holes-positions-table", l, n};
                    const auto it = r.values.find(k);
                    // An entry the run holds no value for is anchored at its starting value.
                    anchors[k] = it != r.values.end() ? it->second : startValue(points, k);
                }
                // Delta entries of these layers get no anchor, while their position entries above
                // still do.
                if (std::find(points.zeroLayers.begin(), points.zeroLayers.end(), l) != points.zeroLayers.end())
                    continue;
                for (int z = 0; z < int(points.delta.size()); ++z) {
                    // The delta table stacks nine intensity layers for each zeta layer, so zeta 1
                    // with layer 4 is row 13.
                    const EntryKey k{"holes-positions-delta-table", z * 9 + l, n};
                    const auto it = r.values.find(k);
                    anchors[k] = it != r.values.end() ? it->second : startValue(points, k);
                }
            }
        const std::string merged = mergeAnchors(positionsText, args[4], anchors);
        // The tables the generator will make from them must hold every fact.
        const Params mergedParams = Params::parse(merged, args[6]);
        int failures = 0;
        // The data is built from the voicing and the merged anchors just as it would be written,
        // and checked before any file is touched; one failed check ends the command with the list
        // of checks printed.
        const std::string checks =
            formatChecks(validateVoicing(makeVoicingData(voicing, &mergedParams), readVoicingFacts(voicing)), failures);
        if (failures > 0) {
            std::fputs(checks.c_str(), stderr);
            throw ParamError(format("the tuned tables fail %d voicing checks; nothing written", failures));
        }
        std::vector<std::pair<std::string, std::string>> files{
            {args[5], formatPointReport(r.after, setup.firstMidi, setup.rate)}, {args[6], merged}};
        if (!beforePath.empty())
            files.push_back({beforePath, formatPointReport(r.before, setup.firstMidi, setup.rate)});
        // Report, anchors and the optional earlier report go out in one call, so that they belong
        // to the same run.
        writeFilesAtomically(files);
        return 0;
    }

    setup.progress = [](const CalibrationPoint& p) {
        std::fprintf(stderr, "note %2d velocity %3d: %s %+.1f cents %s\n", p.note, p.velocity,
                     p.speaks ? "speaks" : "silent", p.cents, p.adjusted.empty() ? "" : p.adjusted.c_str());
    };
    setup.columnProgress = [](const std::string& line) { std::fprintf(stderr, "column %s\n", line.c_str()); };
    LoopResult r = runCalibrationLoop(setup);
    // A table the loop wrote into is anchored whole, every layer (every entry not
    // quoted, at the value it played with or holds now), so that the generator's
    // fill between anchors cannot move an entry the loop did not touch, nor carry a
    // moved layer's change into an unmoved one beside it.
    auto layersOf = [&](const char* table) {
        // The first dimension of a table's shape is taken as its number of layers.
        for (const auto& [name, shape] : facts.layout)
            if (name == table && !shape.empty())
                return shape[0];
        throw ParamError(std::string("the voicing set has no table ") + table);
    };
    // Builds the complete set of anchors for one table, taking the moved value where there is one
    // and the compiled value elsewhere, and leaving quoted entries out. If nothing was moved the
    // result is empty, and the merge then leaves that table's existing anchors as they were.
    auto wholeLayers = [&](const std::map<std::pair<int, int>, double>& moved, const char* table,
                           const std::vector<std::pair<int, int>>& quotedEntries) {
        const std::set<std::pair<int, int>> quoted(quotedEntries.begin(), quotedEntries.end());
        std::set<int> layers;
        if (!moved.empty())
            for (int layer = 0; layer < layersOf(table); ++layer)
                layers.insert(layer);
        std::map<std::pair<int, int>, double> out;
        for (int layer : layers)
            for (int note = 1; note <= setup.notes; ++note)
                if (!quoted.count({layer, note})) {
                    auto it = moved.find({layer, note});
                    out[{layer, note}] = it != moved.end() ? it->second
                                                           : compiledTableValue(setup.mouthpiece, table, layer, note);
                }
        return out;
    };
    // Uses the measured map rather than the moved positions, so entries that were played and left
    // alone are anchored at the value they were heard with. The gamma map holds raised entries
    // only, so that table is left as it was when no note needed more breath.
    const auto positionsOut = wholeLayers(r.measured, kPositions, setup.fixed);
    const auto gammaOut = wholeLayers(r.gamma, kGamma, setup.fixedGamma);
    std::vector<std::pair<std::string, std::string>> files{
        {args[5], formatCalibrationReport(r.points, setup.firstMidi)},
        {args[6], mergePositions(positionsText, args[4], positionsOut, gammaOut)}};
    if (!beforePath.empty())
        files.push_back({beforePath, formatCalibrationReport(r.before, setup.firstMidi)});
    writeFilesAtomically(files);
    return 0;
}

} // namespace saxdata
