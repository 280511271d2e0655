// The voice-render command and the render-and-tune loop on the real engine:
// timing and pitch of a rendered note at both rates, a short loop that moves an
// open-hole position the right way, and bad input that writes nothing.

#include "CalibrationLoop.h"
#include "Commands.h"
#include "Params.h"
#include "Voicing.h"
#include "VoiceRender.h"

#include <gtest/gtest.h>

#include "tests/support/SoundMeasure.h"
#include "tests/support/SourceDir.h"
#include "tools/fx/WavFile.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace M = OMVELA::Measure;

std::string params(const std::string& file)
{
    return (OMVELA::test::sourceDir() / "tools/saxdata/params" / file).string();
}

// Runs f and returns the text of the ParamError it throws, or an empty string when it returns
// normally. Searching an empty string for a message fails, so a call that wrongly succeeds is
// caught too. Exceptions of other types pass through and fail the test.
template <typename F>
std::string errorOf(F f)
{
    try {
        f();
    } catch (const saxdata::ParamError& e) {
        return e.what();
    }
    return {};
}

// A directory that lives as long as the object. The process id keeps test processes running side
// by side apart. Within one process the name repeats, so two objects must not be alive at once:
// the first to go would delete the other's files.
struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("saxdata-voice-" + std::to_string(::getpid()));
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
    // With text it writes the file. Without text it only builds the path and creates nothing,
    // which is what the output paths need, since tests check that such files do not exist.
    std::string file(const std::string& name, const std::string& text = {}) const
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is handed out.
        if (!text.empty())
            std::ofstream(path / name) << text;
        return (path / name).string();
    }
    bool empty() const { return fs::is_empty(path); }
};

// A note-on at 0.25 s: silence up to its sample, sound right after, a steady
// pitch near the note, and the same pitch at both rates.
TEST(VoiceRender, NoteStartsOnItsSampleAndHoldsItsPitchAtBothRates)
{
    const auto messages = saxdata::parseMessageScript("0.25 midi-note-on 0 52 32\n", "script");
    double pitch[2] = {};
    const int rates[2] = {44100, 48000};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(rates[i]);
        saxdata::VoiceRenderSetup setup;
        setup.rate = rates[i];
        setup.seconds = 1.25;
        const std::vector<float> x = saxdata::renderVoice(setup, messages);
        // Both durations are whole numbers of samples at both rates, so the casts lose nothing:
        // 1.25 s is 55125 or 60000 samples, and 0.25 s is 11025 or 12000.
        ASSERT_EQ(x.size(), std::size_t(1.25 * rates[i]));
        const auto on = std::size_t(0.25 * rates[i]);
        for (std::size_t k = 0; k < on; ++k)
            ASSERT_EQ(x[k], 0.0f) << "sample " << k;
        EXPECT_GT(M::rms(x.data() + on, std::size_t(rates[i] / 20)), 1e-4) << "sounds within 50 ms";
        // The silence is cut off so that the measured onset counts from the note-on and not from
        // the start of the render.
        const std::vector<float> note(x.begin() + long(on), x.end());
        const saxdata::CalibrationPoint p = saxdata::measureNote(note, rates[i], 52);
        EXPECT_TRUE(p.speaks);
        EXPECT_LT(std::fabs(p.cents), 150.0) << "near the note, not another register";
        EXPECT_GT(p.onsetMs, 5.0);
        EXPECT_LT(p.onsetMs, 150.0);
        // The measured offset is turned back into hertz, which lets the two rates be compared with
        // each other rather than each with the nominal note.
        pitch[i] = M::noteFrequency(52) * std::exp2(p.cents / 1200.0);
    }
    EXPECT_LT(std::fabs(M::cents(pitch[1], pitch[0])), 10.0) << pitch[0] << " Hz at 44.1 kHz, " << pitch[1];
}

TEST(VoiceRender, CommandWritesAFloatWavOrNothing)
{
    ScratchDir dir;
    // There is no --seconds option in the good run, so the length follows from the last message:
    // 0.3 s + 1 s at 48000 gives 62400 samples.
    const std::string good = dir.file("good.txt", "0 midi-note-on 0 56 100\n0.3 midi-note-off 0 56 0\n");
    const std::string out = dir.file("out.wav");
    ASSERT_EQ(saxdata::runCommand({"render", "--mouthpiece", "classic", "--rate", "48000", "--messages", good,
                                   "--out", out, "--slot", "2"}),
              0);
    fxtool::Wav wav;
    // readWav returns its error text, so an empty string means the file was read.
    ASSERT_EQ(fxtool::readWav(out, wav), "");
    EXPECT_EQ(wav.rate, 48000);
    ASSERT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.data[0].size(), std::size_t(1.3 * 48000)) << "the last message + 1 s";
    // Samples 4800 to 9600 are 0.1 to 0.2 s, well inside the note, which is held until 0.3 s.
    EXPECT_GT(M::rms(wav.data[0].data() + 4800, 4800), 1e-4) << "slot 2 plays on its own channel";
    // The good output must go, or the checks below that no file exists would find this one.
    fs::remove(out);

    const std::string badLine = dir.file("bad.txt", "0 midi-note-on 0 56 100\n0.5 zeta\n");
    const std::string unknown = dir.file("unknown.txt", "0 no-such-controller 1\n");
    // Each case adds one bad option to a command line that is otherwise complete, and names a
    // piece of the message that must reach stderr.
    struct Case {
        std::vector<std::string> args;
        const char* named;
    } const cases[] = {
        {{"--mouthpiece", "alto"}, "expected classic or jazz"},
        {{"--rate", "22050"}, "rate 22050"},
        {{"--slot", "4"}, "4 is outside"},
        {{"--messages", badLine}, "line 2"},
        {{"--messages", unknown}, "no-such-controller_t01"},
        {{"--seconds", "-1"}, "outside"},
        {{"--colour", "red"}, "unknown option --colour"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"render", "--mouthpiece", "classic", "--rate", "44100", "--messages", good};
        // The case's options follow the good ones, so --mouthpiece, --rate and --messages can
        // appear twice, and the later value has to count for the error to show up.
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--out", out});
        testing::internal::CaptureStderr();
        EXPECT_NE(saxdata::runCommand(args), 0) << c.named;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.named), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(out)) << c.named;
        // A failed run may leave neither the finished file nor its temporary neighbour.
        EXPECT_FALSE(fs::exists(out + ".partial")) << c.named;
    }
}

// The jazz mouthpiece renders through the two halves of its patch: silence
// before the note, sound after it, on the slot's own channel; its table
// entries can be set before the first note.
TEST(VoiceRender, JazzMouthpieceBuildsTheTwoPartPatch)
{
    // The note-off at 1.0 s falls on sample 44100, one past the end of a one-second render, so the
    // note is held throughout.
    const auto messages = saxdata::parseMessageScript("0.2 midi-note-on 0 60 64\n1.0 midi-note-off 0 60 0\n", "script");
    saxdata::VoiceRenderSetup setup;
    setup.mouthpiece = "jazz";
    setup.seconds = 1.0;
    for (int slot : {0, 3}) {
        SCOPED_TRACE(slot);
        setup.slot = slot;
        const std::vector<float> x = saxdata::renderVoice(setup, messages);
        // No rate is set here, so this length also pins the default of 44100.
        ASSERT_EQ(x.size(), std::size_t(44100));
        // 0.2 s is 8820 samples. The level check below skips another 4410, so it reads 0.3 to 0.5
        // s, after the attack.
        for (std::size_t k = 0; k < 8820; ++k) ASSERT_EQ(x[k], 0.0f) << "sample " << k;
        EXPECT_GT(M::rms(x.data() + 8820 + 4410, 8820), 1e-4);
        for (float v : x) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(saxdata::compiledTableValue("jazz", "reed-freq-table", 0, 41), 1804.35);
    setup.slot = 0;
    // An edit is table, layer, note, value. The holes table has nine layers counted from 0, so 8
    // is the last valid layer and the 9 used below must be refused by name.
    setup.edits = {{"holes-positions-table", 8, 17, 0.5}};
    EXPECT_NO_THROW(saxdata::renderVoice(setup, messages));
    setup.edits = {{"holes-positions-table", 9, 17, 0.5}};
    EXPECT_NE(errorOf([&] { saxdata::renderVoice(setup, messages); }).find("layer 9"), std::string::npos);
}

// The loop keeps each layer's own register split and the bounds the voicing set
// holds single entries to, inside the table's own; two bounds on one entry leave
// their overlap.
TEST(CalibrationLoop, ReadsEachLayersRegisterAndTheEntriesBounds)
{
    auto read = [](const std::string& text) {
        saxdata::LoopSetup setup;
        setup.readVoicing(saxdata::Params::parse(text, "voicing"));
        return setup;
    };
    // The raw text is kept, not a parsed set, so that a further line can be appended to it below.
    auto text = [](const std::string& file) {
        std::ifstream in(params(file));
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const saxdata::LoopSetup classic = read(text("classic-voicing.txt"));
    // The break is the note at which a layer's register split lies. Classic has the same one in
    // its nine layers, while jazz has 18 in layer 0 and 20 in the others.
    for (int layer = 0; layer < 9; ++layer) EXPECT_EQ(classic.breakOf(layer), 18) << layer;
    EXPECT_TRUE(classic.entryBounds.empty());

    const std::string jazzText = text("jazz-voicing.txt");
    const saxdata::LoopSetup jazz = read(jazzText);
    EXPECT_EQ(jazz.breakOf(0), 18);
    for (int layer = 1; layer < 9; ++layer) EXPECT_EQ(jazz.breakOf(layer), 20) << layer;
    // The first two cases fall under the jazz file's own narrow bound on note 41. The other two
    // miss it, one by layer and one by note, and so get the limits of the whole table, 0.10476 to
    // 0.95211.
    struct Case {
        int layer, note;
        double lowest, highest;
    } const cases[] = {{3, 41, 0.10476, 0.108}, {7, 41, 0.10476, 0.108}, {1, 41, 0.10476, 0.95211}, {3, 40, 0.10476, 0.95211}};
    for (const Case& c : cases) {
        EXPECT_EQ(jazz.lowestOf(c.layer, c.note), c.lowest) << c.layer << "," << c.note;
        EXPECT_EQ(jazz.highestOf(c.layer, c.note), c.highest) << c.layer << "," << c.note;
    }
    // The added line covers layers 4 to 8 of note 41 with 0.105 to 0.2. Layer 4 also has the
    // file's 0.10476 to 0.108, so the overlap 0.105 to 0.108 remains. Layer 8 has only the new
    // bound, and layer 3 only the old one.
    const saxdata::LoopSetup both = read(jazzText + "within holes-positions-table 4 8 41 41 0.105 0.2\n");
    EXPECT_EQ(both.lowestOf(4, 41), 0.105);
    EXPECT_EQ(both.highestOf(4, 41), 0.108);
    EXPECT_EQ(both.lowestOf(8, 41), 0.105);
    EXPECT_EQ(both.highestOf(8, 41), 0.2);
    EXPECT_EQ(both.lowestOf(3, 41), 0.10476);
}

TEST(CalibrationLoop, VelocitiesReadTheLayersOfThePatchMapping)
{
    // The velocities 1, 32, 64, 96 and 127 each land on one position layer, 2 to 6. Velocity 48
    // lies halfway between 32 and 64, so it is reported as layer 4 but not alone.
    struct Case {
        int velocity, layer;
        bool alone;
    } const cases[] = {{1, 2, true}, {32, 3, true}, {64, 4, true}, {96, 5, true}, {127, 6, true}, {48, 4, false}};
    for (const Case& c : cases) {
        // The flag starts as the opposite of what is expected, so a function that never writes it
        // fails the test.
        bool alone = !c.alone;
        EXPECT_EQ(saxdata::positionLayerOf(c.velocity, &alone), c.layer) << c.velocity;
        EXPECT_EQ(alone, c.alone) << c.velocity;
    }
    // The gamma table has fewer layers over the same velocities: 1, 64 and 127 stand alone on
    // layers 1 to 3, so 32, which stands alone for the positions, falls between two layers here.
    const Case gamma[] = {{1, 1, true}, {32, 2, false}, {64, 2, true}, {127, 3, true}};
    for (const Case& c : gamma) {
        bool alone = !c.alone;
        EXPECT_EQ(saxdata::gammaLayerOf(c.velocity, &alone), c.layer) << c.velocity;
        EXPECT_EQ(alone, c.alone) << c.velocity;
    }
}

// The register check reads the pitch from two octaves below the note: a tone on
// the resonance an octave or a fifth below is out of its register even where its
// upper partials fall on the note, and even where its second harmonic, on the
// note, is its strongest partial.
TEST(CalibrationLoop, MeasuredRegisterFollowsTheStrongestPeak)
{
    const int rate = 44100, midi = 68;
    const double target = M::noteFrequency(midi);
    // 400 cents flat still counts as the right register, 700 cents flat does not. In the last case
    // the first partial has amplitude 0.02 and the second 0.05, so the strongest peak sits exactly
    // on the note although the tone is an octave low.
    struct Case {
        double cents;
        double fundamental; // weight of the first partial
        bool inRegister;
    } const cases[] = {{0.0, 1.0, true}, {-400.0, 1.0, true}, {-700.0, 1.0, false}, {-1200.0, 1.0, false},
                       {-1200.0, 0.2, false}};
    for (const Case& c : cases) {
        const double f = target * std::pow(2.0, c.cents / 1200.0);
        std::vector<float> x(std::size_t(0.8 * rate));
        // Four partials with amplitudes 0.1, 0.05, 0.033 and 0.025, of which only the first is
        // scaled by the case's weight.
        for (std::size_t i = 0; i < x.size(); ++i)
            for (int h = 1; h <= 4; ++h)
                x[i] += float((h == 1 ? c.fundamental : 1.0) * 0.1 / h * std::sin(2.0 * M_PI * h * f * double(i) / rate));
        const saxdata::CalibrationPoint p = saxdata::measureNote(x, rate, midi);
        EXPECT_EQ(p.inRegister, c.inRegister) << c.cents;
    }
}

// Note 28 at the softest velocity from 0.39, a quarter longer than its tuned
// position, sounds hundreds of cents flat or on the resonance below: the loop
// shortens it until the note speaks in its register, near its pitch.
TEST(CalibrationLoop, UpperNoteOutOfItsRegisterIsShortenedIntoIt)
{
    saxdata::LoopSetup setup;
    setup.firstNote = setup.lastNote = 28;
    setup.velocities = {1};
    setup.iterations = 4;
    const double start = 0.39;
    // Positions are keyed by layer and note. Velocity 1 reads layer 2 alone, so this is the entry
    // that the rendered note uses.
    setup.startPositions[{2, 28}] = start;

    const saxdata::LoopResult r = saxdata::runCalibrationLoop(setup);
    ASSERT_EQ(r.points.size(), 1u);
    const saxdata::CalibrationPoint& before = r.before[0];
    // This guards the fixture: if the start were already in tune, the checks below would pass
    // without the loop having done anything.
    ASSERT_TRUE(!before.speaks || !before.inRegister || before.cents < -150.0)
        << "the fixture starts out of its register: " << before.cents;
    ASSERT_EQ(r.positions.count({2, 28}), 1u);
    // The position has to fall below 0.351, a real move and not a nudge.
    EXPECT_LT(r.positions.at({2, 28}), 0.9 * start);
    EXPECT_TRUE(r.points[0].speaks);
    EXPECT_TRUE(r.points[0].inRegister);
    EXPECT_LT(std::fabs(r.points[0].cents), 100.0);
}

// The column move scales a run of positions started 7 % long (flat) together:
// the column's summed error falls, no point leaves the 50 cents it was in, the
// register still falls note by note, a quoted entry stays where it is, and the
// result does not depend on how many renders run side by side.
TEST(CalibrationLoop, ColumnMovePlacesMorePointsAndKeepsTheOrder)
{
    // Velocity 96 reads layer 5 alone, so notes 3 to 8 of that layer form the column. Note 8 is
    // quoted and gets no start position, while notes 3 to 7 start long.
    saxdata::LoopSetup setup;
    setup.firstNote = 3;
    setup.lastNote = 8;
    setup.velocities = {96};
    setup.iterations = 1;
    setup.columns = true;
    setup.positionMin = 0.110258;
    setup.positionMax = 0.95211;
    setup.fixed = {{5, 8}};
    for (int note = 3; note <= 7; ++note)
        setup.startPositions[{5, note}] = 1.07 * saxdata::compiledTableValue("classic", "holes-positions-table", 5, note);
    const double second = saxdata::compiledTableValue("classic", "holes-positions-table", 5, 2);
    // Positions must fall from note to note. If 7 % more pushed note 3 past note 2, the order
    // would be broken before the loop began and the order check below would mean nothing.
    ASSERT_LT(setup.startPositions.at({5, 3}), second);
    // Points within 50 cents, and the error summed over the column (a point
    // out of its register or silent counts a tritone).
    auto standing = [](const std::vector<saxdata::CalibrationPoint>& points) {
        std::pair<int, double> s{0, 0.0};
        for (const saxdata::CalibrationPoint& p : points) {
            // A point that is silent or in another register has no useful cents value, so it costs
            // the full 600. The cap keeps a placed point from ever costing more than that.
            const bool placed = p.speaks && p.inRegister;
            s.first += placed && std::fabs(p.cents) <= 50.0;
            s.second += placed ? std::min(std::fabs(p.cents), 600.0) : 600.0;
        }
        return s;
    };
    // The baseline is the same setup without the column move. A loop of one iteration measures but
    // moves nothing, so this is the standing of the start positions themselves.
    setup.columns = false;
    const auto before = standing(saxdata::runCalibrationLoop(setup).points);
    setup.columns = true;
    std::vector<std::map<std::pair<int, int>, double>> moved;
    for (const int threads : {2, 4}) {
        setup.threads = threads;
        const saxdata::LoopResult r = saxdata::runCalibrationLoop(setup);
        const auto after = standing(r.points);
        EXPECT_GE(after.first, before.first) << threads << " threads";
        // The sum must drop by more than 50 cents over the six notes, so a negligible change does
        // not count as success.
        EXPECT_LT(after.second, before.second - 50.0) << threads << " threads";
        EXPECT_FALSE(r.columns.empty());
        EXPECT_EQ(r.columns.count({5, 8}), 0u) << "a quoted entry moved";
        // The walk starts from note 1 and goes on to note 18, the classic register break, well
        // past the notes that were played, because a moved run could also collide with neighbours
        // that stayed put.
        double above = saxdata::compiledTableValue("classic", "holes-positions-table", 5, 1);
        for (int note = 2; note <= 18; ++note) {
            const auto col = r.columns.find({5, note});
            const auto given = setup.startPositions.find({5, note});
            // The position in force is the one the column move gave, else the start position, else
            // the compiled value. The order has to hold across all three sources, and strictly:
            // equal neighbours fail.
            const double v = col != r.columns.end()       ? col->second
                             : given != setup.startPositions.end() ? given->second
                                 : saxdata::compiledTableValue("classic", "holes-positions-table", 5, note);
            EXPECT_LT(v, above) << "note " << note;
            above = v;
        }
        moved.push_back(r.columns);
    }
    // The maps are compared exactly, with no tolerance: the thread count may change the running
    // time but not one bit of the positions.
    EXPECT_EQ(moved[0], moved[1]);
}

// Note 18 started from a position 4 % too long (a flat note): a few renders
// move it down, to within a few cents, the same way in a second run; a quoted
// position is measured but never moved.
TEST(CalibrationLoop, ShortRunMovesAFreePositionTowardThePitch)
{
    saxdata::LoopSetup setup;
    setup.firstNote = setup.lastNote = 18;
    setup.velocities = {64};
    setup.iterations = 3;
    const double start = 1.04 * saxdata::compiledTableValue("classic", "holes-positions-table", 4, 18);
    // Velocity 64 reads layer 4 alone, so the start is set on entry 4,18, and that same entry must
    // come back moved.
    setup.startPositions[{4, 18}] = start;

    const saxdata::LoopResult r = saxdata::runCalibrationLoop(setup);
    ASSERT_EQ(r.points.size(), 1u);
    ASSERT_TRUE(r.before[0].speaks);
    // Without a clearly flat start, the direction check and the halved error below would prove
    // little.
    ASSERT_LT(r.before[0].cents, -30.0) << "the fixture starts flat";
    ASSERT_EQ(r.positions.count({4, 18}), 1u);
    EXPECT_LT(r.positions.at({4, 18}), start) << "flat shortens the tube";
    EXPECT_TRUE(r.points[0].speaks);
    EXPECT_LT(std::fabs(r.points[0].cents), 0.5 * std::fabs(r.before[0].cents));
    // The report has to name the entry that was changed, by table, layer and note.
    EXPECT_NE(r.points[0].adjusted.find("holes-positions-table[4,18]="), std::string::npos);

    const saxdata::LoopResult again = saxdata::runCalibrationLoop(setup);
    // Comparing the report text covers the printed fields of the second run, and the positions are
    // compared at full precision.
    EXPECT_EQ(saxdata::formatCalibrationReport(again.points, 44), saxdata::formatCalibrationReport(r.points, 44));
    EXPECT_EQ(again.positions, r.positions);

    saxdata::LoopSetup quotedSetup;
    quotedSetup.firstNote = quotedSetup.lastNote = 1;
    quotedSetup.velocities = {127};
    quotedSetup.iterations = 3;
    // The quoted entries come from the voicing file itself. Note 1 at velocity 127 reads layer 6,
    // and although three iterations leave room for moves, no position and no adjustment may be
    // reported.
    quotedSetup.fixed =
        saxdata::fixedEntries(saxdata::Params::load(params("classic-voicing.txt")), "holes-positions-table");
    const saxdata::LoopResult quoted = saxdata::runCalibrationLoop(quotedSetup);
    EXPECT_TRUE(quoted.positions.empty());
    EXPECT_TRUE(quoted.points[0].adjusted.empty());
}

TEST(CalibrationLoop, MovedPositionsReplaceOrJoinTheAnchors)
{
    // An anchor line is table, layer, note, value. The merge gets one entry that is present, 2,5,
    // and one that is new, 3,5. The untouched 2,7 and the anchor of another table must survive.
    const std::string in = "# solved\nanchor holes-positions-table 2 5 0.7\nanchor holes-positions-table 2 7 0.6\n"
                           "anchor reed-loss-table 0 1 0.5\n";
    const std::string merged = saxdata::mergePositions(in, "positions", {{{2, 5}, 0.71234567}, {{3, 5}, 0.69}});
    const saxdata::Params p = saxdata::Params::parse(merged, "merged");
    std::map<std::string, double> found;
    // The first three words identify an entry, and the fourth is its value.
    for (const auto& e : p.entries("anchor"))
        found[e.words[0] + " " + e.words[1] + " " + e.words[2]] = p.numberIn("anchor", e, 3);
    // Values are written with six significant digits, so 0.71234567 comes back as 0.712346.
    EXPECT_EQ(found, (std::map<std::string, double>{{"holes-positions-table 2 5", 0.712346},
                                                     {"holes-positions-table 2 7", 0.6},
                                                     {"holes-positions-table 3 5", 0.69},
                                                     {"reed-loss-table 0 1", 0.5}}));
    EXPECT_NE(errorOf([&] { saxdata::mergePositions(in + "anchor holes-positions-table 2 7 0.5\n", "positions", {}); })
                  .find("line 5"),
              std::string::npos);
}

TEST(CalibrationLoop, ReportReadsBackAndBadReportsAreNamed)
{
    saxdata::CalibrationPoint a{"classic", 48000, 18, 64, 4, true, -3.2, -18.5, 42.0, ""};
    saxdata::CalibrationPoint b{"classic", 44100, 41, 127, 6, false, 0.0, -90.0, 0.0,
                                "holes-positions-table[6,41]=0.11"};
    const std::string text = saxdata::formatCalibrationReport({a, b}, 44);
    const auto back = saxdata::parseCalibrationReport(text, "report");
    ASSERT_EQ(back.size(), 2u);
    // The round trip is compared as text, since printing rounds the numbers. The MIDI column is
    // not a field of its own: the formatter derives it again from the note and 44.
    EXPECT_EQ(saxdata::formatCalibrationReport(back, 44), text);
    EXPECT_EQ(back[1].adjusted, b.adjusted);
    EXPECT_EQ(back[0].speaks, true);

    const std::string header = text.substr(0, text.find('\n') + 1);
    struct Case {
        std::string text;
        const char* named;
    } const cases[] = {
        {"", "empty"},
        {"note\tcents\n", "line 1: not a calibration report header"},
        {header + "classic\t44100\t3\t46\t64\t4\tyes\t-3.2\t-18.50\t42.0\n", "line 2: expected 11 columns"},
        {header + "classic\t44100\t3\t46\t64\t4\tmaybe\t-3.2\t-18.50\t42.0\t-\n", "neither yes nor no"},
        {header + "classic\t44100\t3\t46\t64\t4\tyes\tflat\t-18.50\t42.0\t-\n", "\"flat\" is not a number"},
    };
    for (const Case& c : cases)
        EXPECT_NE(errorOf([&] { saxdata::parseCalibrationReport(c.text, "report"); }).find(c.named), std::string::npos)
            << c.named;
}

// One note through the command: a report line per velocity, and a positions
// file that anchors every free position played and keeps every other anchor.
TEST(CalibrationLoop, CommandWritesTheReportAndThePositions)
{
    ScratchDir dir;
    // Only paths are made here; the command has to create both files.
    const std::string report = dir.file("report.txt"), positions = dir.file("positions.txt");
    testing::internal::CaptureStderr();
    const int rc = saxdata::runCommand({"loop", "classic", params("classic-patch.txt"), params("classic-voicing.txt"),
                                        params("classic-tuned-positions.txt"), report, positions, "--notes", "18-18",
                                        "--iterations", "1"});
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0);
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto points = saxdata::parseCalibrationReport(text, report);
    // No velocities are given, so the default five are played, and they read layers 2 to 6 in
    // order.
    ASSERT_EQ(points.size(), 5u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].note, 18);
        EXPECT_EQ(points[i].layer, int(i) + 2);
        EXPECT_TRUE(points[i].adjusted.empty()) << "one render moves nothing";
    }

    const saxdata::Params before = saxdata::Params::load(params("classic-tuned-positions.txt"));
    const saxdata::Params after = saxdata::Params::load(positions);
    std::map<std::string, double> anchored;
    for (const auto& e : after.entries("anchor"))
        anchored[e.words[0] + " " + e.words[1] + " " + e.words[2]] = after.numberIn("anchor", e, 3);
    // Only the presence of each old anchor is checked here, as the loop may give the played ones
    // new values.
    for (const auto& e : before.entries("anchor"))
        EXPECT_EQ(anchored.count(e.words[0] + " " + e.words[1] + " " + e.words[2]), 1u) << e.line;
    // With nothing moved, the free entries that were played are anchored at their compiled values,
    // within the rounding of the written digits. A missing anchor reads as 0 from the map and
    // fails as well.
    for (int layer = 2; layer <= 6; ++layer)
        EXPECT_NEAR(anchored["holes-positions-table " + std::to_string(layer) + " 18"],
                    saxdata::compiledTableValue("classic", "holes-positions-table", layer, 18), 1e-6);
}

TEST(CalibrationLoop, BadLoopInputWritesNothing)
{
    ScratchDir dir;
    const std::string positions = params("classic-tuned-positions.txt");
    // This anchor has a layer and a note but no value.
    const std::string broken = dir.file("broken.txt", "anchor holes-positions-table 2 5\n");
    // Several cases carry --points only to get past the check that demands it, so that the fault
    // under test is the one reported. Among the note ranges, 5-2 runs backwards and 40-42 goes
    // past note 41.
    struct Case {
        std::string positions;
        std::vector<std::string> options;
        const char* named;
    } const cases[] = {
        {positions, {"--notes", "5-2"}, "expected A-B"},
        {positions, {"--notes", "40-42"}, "expected A-B"},
        {positions, {"--notes", "4,x", "--points", "3:1"}, "expected A-B or notes"},
        {positions, {"--notes", "4,42", "--points", "3:1"}, "expected A-B or notes"},
        {positions, {"--notes", "4,7"}, "need --points"},
        {positions, {"--velocity-weight", "1"}, "need --points"},
        {positions, {"--velocity-weight", "-1", "--points", "3:1"}, "outside 0..10"},
        {positions, {"--velocity-cents", "x", "--points", "3:1"}, "--velocity-cents"},
        {positions, {"--between-zetas", "1,3", "--points", "3:1"}, "expected zeta layers"},
        {positions, {"--rate", "22050"}, "22050"},
        {positions, {"--iterations", "0"}, "outside 1..50"},
        {positions, {"--tolerance"}, "has no value"},
        {(dir.path / "missing.txt").string(), {}, "missing.txt"},
        {broken, {}, "expected NAME LAYER NOTE VALUE"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"loop",      "classic",
                                      params("classic-patch.txt"), params("classic-voicing.txt"),
                                      c.positions, dir.file("report.txt"),
                                      dir.file("positions.txt")};
        // The options come last, so --tolerance ends the command line and really has no value
        // after it.
        args.insert(args.end(), c.options.begin(), c.options.end());
        testing::internal::CaptureStderr();
        EXPECT_NE(saxdata::runCommand(args), 0) << c.named;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.named), std::string::npos) << said;
        // Both outputs are checked in each case, so a run that fails may not leave one of them
        // behind.
        EXPECT_FALSE(fs::exists(dir.path / "report.txt")) << c.named;
        EXPECT_FALSE(fs::exists(dir.path / "positions.txt")) << c.named;
    }
}

} // namespace
