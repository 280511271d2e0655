// The saxophone's voicing tool (sax-scale, tools/voicing/SaxophoneScale.h):
// its choice of each note's trim and vibrato factor from what the notes
// measure, on a fixture of made-up notes (aims reached, caps held, notes out
// of their register left neutral, a vibrato that leaves its pitch), and on
// two notes played through the processor, which its trims bring together.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SaxophoneScale.h"
#include "TestEnvironment.h"

namespace OMVELA {
namespace {

using namespace SaxophoneScale;

// Made-up notes: each answers its trim and factor as a note would, its level
// the untrimmed one plus the trim, its swing as given.
struct FakeNote {
    int midi;
    double untrimmedDb;
    double cents;
    std::function<double(double factor)> swing;
};

struct Fixture {
    std::vector<FakeNote> notes;
    SaxophoneNoteVoicing table[kSaxophoneVoicingNotes];
    int measured = 0;

    Take measure(int midi, bool vibrato)
    {
        ++measured;
        for (const FakeNote& n : notes)
            if (n.midi == midi) {
                const SaxophoneNoteVoicing& v = table[midi - kLowest];
                Take t;
                t.levelDb = n.untrimmedDb + v.trimDb;
                t.hz = 100.0;
                t.cents = n.cents;
                t.speaks = true;
                t.inRegister = std::fabs(n.cents) <= Goals{}.registerCents;
                if (vibrato && t.inRegister)
                    t.swingCents = n.swing(v.vibratoDepth);
                return t;
            }
        return {};
    }
    std::vector<NoteChoice> choose(int lowest, int highest)
    {
        return SaxophoneScale::choose([this](int midi, bool vibrato) { return measure(midi, vibrato); }, table, lowest,
                                      highest);
    }
};

const NoteChoice& noteOf(const std::vector<NoteChoice>& notes, int midi)
{
    for (const NoteChoice& c : notes)
        if (c.midi == midi)
            return c;
    static const NoteChoice none;
    ADD_FAILURE() << "no note " << midi;
    return none;
}

TEST(SaxophoneScaleChoice, ReachesItsAimsHoldsItsCapsAndLeavesNotesOutOfTheirRegister)
{
    const Goals goals;
    Fixture f;
    const auto linear = [](double centsAtOne) { return [=](double d) { return centsAtOne * d; }; };
    f.notes = {
        {50, -18.0, 1.0, linear(80.0)},   // loud, a wide vibrato
        {51, -26.0, -20.0, linear(30.0)}, // quiet, a narrow one
        {52, -40.0, 5.0, linear(5.0)},    // far too quiet, a vibrato that hardly moves: both capped
        {53, -23.0, -1200.0, linear(50.0)}, // an octave low: left neutral
        // A wide vibrato that leaves the note's pitch (700 cents) beyond a
        // factor of 0.6: it ends on the best factor that keeps it.
        {54, -22.0, 0.0, [](double d) { return d > 0.6 ? 700.0 : 60.0 * d; }},
    };
    const SaxophoneNoteVoicing before{3.0f, 2.0f}; // whatever the table held
    for (auto& v : f.table)
        v = before;
    const std::vector<NoteChoice> notes = f.choose(50, 54);
    ASSERT_EQ(notes.size(), 5u);

    const NoteChoice& loud = noteOf(notes, 50);
    EXPECT_NEAR(loud.voicing.trimDb, -4.0f, 0.01);
    EXPECT_NEAR(loud.heard.levelDb, goals.levelDb, 0.01);
    EXPECT_NEAR(loud.heard.swingCents, goals.swingCents, 0.5);
    EXPECT_TRUE(loud.trimmed);
    EXPECT_FALSE(loud.trimCapped || loud.depthCapped);

    const NoteChoice& quiet = noteOf(notes, 51);
    EXPECT_NEAR(quiet.heard.levelDb, goals.levelDb, 0.01);
    EXPECT_NEAR(quiet.heard.swingCents, goals.swingCents, 0.5);

    const NoteChoice& capped = noteOf(notes, 52);
    EXPECT_FLOAT_EQ(capped.voicing.trimDb, static_cast<float>(goals.trimCapDb));
    EXPECT_FLOAT_EQ(capped.voicing.vibratoDepth, static_cast<float>(goals.depthHigh));
    EXPECT_TRUE(capped.trimCapped);
    EXPECT_TRUE(capped.depthCapped);

    const NoteChoice& low = noteOf(notes, 53);
    EXPECT_FALSE(low.trimmed);
    EXPECT_EQ(low.voicing.trimDb, 0.0f);
    EXPECT_EQ(low.voicing.vibratoDepth, 1.0f);
    EXPECT_EQ(f.table[53 - kLowest].trimDb, 0.0f);

    const NoteChoice& edge = noteOf(notes, 54);
    EXPECT_TRUE(edge.leftPitch);
    EXPECT_LE(edge.voicing.vibratoDepth, 0.6f);
    EXPECT_LT(edge.heard.swingCents, goals.leavesPitchCents);
    for (const auto& [factor, swing] : edge.tried) {
        if (swing < goals.leavesPitchCents) {
            EXPECT_LE(std::fabs(edge.heard.swingCents - goals.swingCents), std::fabs(swing - goals.swingCents) + 1e-9)
                << "factor " << factor << " came nearer the aim";
        }
    }

    // Notes outside the range chosen are neutral, whatever they were.
    EXPECT_EQ(f.table[49 - kLowest].trimDb, 0.0f);
    EXPECT_EQ(f.table[60 - kLowest].vibratoDepth, 1.0f);
    // The table as written back is what was chosen.
    for (const NoteChoice& c : notes) {
        EXPECT_EQ(f.table[c.midi - kLowest].trimDb, c.voicing.trimDb) << c.midi;
        EXPECT_EQ(f.table[c.midi - kLowest].vibratoDepth, c.voicing.vibratoDepth) << c.midi;
    }

    // The same measurements give the same table and report, byte for byte.
    const std::string source = tableSource(f.table), text = report(notes, goals);
    Fixture again;
    again.notes = f.notes;
    for (auto& v : again.table)
        v = before;
    const std::vector<NoteChoice> second = again.choose(50, 54);
    EXPECT_EQ(tableSource(again.table), source);
    EXPECT_EQ(report(second, goals), text);
    EXPECT_NE(text.find("53 0.00 1.000 -23.00 -1200.0"), std::string::npos) << text;
    EXPECT_NE(text.find("trim-capped"), std::string::npos);
    EXPECT_NE(text.find("vibrato-leaves-pitch"), std::string::npos);
}

// Through the processor with the factory solo kit: two notes that speak in
// their register, pulled 10 dB apart by the starting table, end within a
// fraction of a decibel of each other and of the aim.
TEST(SaxophoneScaleChoice, TrimsBringTwoNotesPlayedThroughTheProcessorTogether)
{
    Testing::FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    SaxophoneNoteVoicing table[kSaxophoneVoicingNotes];
    table[50 - kLowest].trimDb = 5.0f;
    table[60 - kLowest].trimDb = -5.0f;
    overrideSaxophoneNoteVoicing(0, table);
    Player player;
    Goals goals;
    goals.passes = 2;
    std::vector<double> untrimmed;
    const std::vector<NoteChoice> notes = choose(
        [&](int midi, bool) {
            if (midi != 50 && midi != 60)
                return Take{};
            Take t = player.held(midi);
            if (untrimmed.size() < 2)
                untrimmed.push_back(t.levelDb);
            return t;
        },
        table, 50, 60, goals);
    overrideSaxophoneNoteVoicing(0, nullptr);
    const NoteChoice& a = noteOf(notes, 50);
    const NoteChoice& b = noteOf(notes, 60);
    ASSERT_TRUE(a.trimmed && b.trimmed) << "50 and 60 speak in their register";
    ASSERT_EQ(untrimmed.size(), 2u);
    std::printf("SAX scale tool: 50 and 60 at %.2f and %.2f dB before, %.2f and %.2f dB after (trims %+.2f, %+.2f)\n",
                untrimmed[0], untrimmed[1], a.heard.levelDb, b.heard.levelDb, static_cast<double>(a.voicing.trimDb),
                static_cast<double>(b.voicing.trimDb));
    EXPECT_GT(std::fabs(untrimmed[0] - untrimmed[1]), 5.0);
    EXPECT_NEAR(a.heard.levelDb, goals.levelDb, 0.3);
    EXPECT_NEAR(b.heard.levelDb, goals.levelDb, 0.3);
    EXPECT_NEAR(a.heard.levelDb, b.heard.levelDb, 0.3);
    for (int midi = 51; midi < 60; ++midi)
        EXPECT_EQ(table[midi - kLowest].trimDb, 0.0f) << "a note never measured keeps no trim";
}

} // namespace
} // namespace OMVELA
