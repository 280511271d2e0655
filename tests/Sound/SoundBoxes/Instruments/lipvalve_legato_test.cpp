// Legato moves of the brass voices with the shipped configuration: a slurred
// note lands on the pitch of the note played, not on a neighbouring regime of
// the lips and bore. The full sweep of every slur is the survey tool
// brass-legato (tools/voicing); a test here reads the report it wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/Instruments/LipValveVoice.h"
#include "instrument_test_env.h"
#include "tools/voicing/LegatoSurvey.h"
#include "tools/voicing/PitchEstimate.h"

using namespace OMVELA;
using namespace voicing::legato;

namespace {

// Puts the shipped presets into the test data folder for the time of a test.
class BrassLegato : public test::ShippedBrassTest<&InstrumentConfigurationStore::reset> {};

} // namespace

// Until the expert sets another, each note's lips are buzzed at the pitch the
// note is tuned to sound at in the model.
TEST_F(BrassLegato, LipBuzzFollowsTheTunedPitchOfEachNote)
{
    for (bool trombone : {false, true}) {
        auto v = make_voice(trombone);
        auto* voice = dynamic_cast<LipValveVoice*>(v.get());
        ASSERT_NE(voice, nullptr);
        for (int midi : {v->getLowestNote(), 66, 79, v->getHighestNote()}) {
            const int n = trombone ? midi : midi - 12;
            float tune = 0.0f;
            for (int p : {4, 5})
                for (int t : {4, 5})
                    tune += 0.25f * v->getTuneValue(n, 0, p, t);
            // The tempered pitch of the model note (whole Hz) over its correction.
            const double expected = v->getNoteFrequency(n) / tune;
            EXPECT_LT(std::fabs(voicing::cents(expected * tune, v_model_hz(midi, trombone))), 11.0) << midi;
            v->noteOn(midi, 100);
            EXPECT_NEAR(voice->model()->lips->buzzFrequency, expected, 0.01) << trombone << " " << midi;
            char text[InstrumentClass::kTextSize] = {};
            v->getExpertParameterText(581, text);
            EXPECT_NEAR(std::atof(text), expected, 0.5) << text;
            v->noteOff(midi);
        }
    }
}

namespace {

// Timing of a checked move: the first note held, then the new one settled
// and measured (seconds). The trombone's model runs at half the output rate,
// so its transitions take twice as long.
double first_seconds(bool)
{
    return 0.6;
}
double settle_seconds(bool trombone)
{
    return trombone ? 0.5 : 0.35;
}
constexpr double kMeasureSeconds = 0.3;

} // namespace

// Legato moves of 2 and 5 semitones, up and down, over the whole range: each
// lands within 10 cents of the note played once the transition has settled.
struct MoveSet {
    bool trombone;
    int step; // semitones, signed
};

void PrintTo(const MoveSet& m, std::ostream* os)
{
    *os << (m.trombone ? "trombone" : "trumpet") << (m.step > 0 ? " up " : " down ") << std::abs(m.step);
}

class BrassLegatoMoves : public BrassLegato, public ::testing::WithParamInterface<MoveSet> {};

TEST_P(BrassLegatoMoves, LandOnTheNotePlayed)
{
    const MoveSet set = GetParam();
    const int lo = set.trombone ? 48 : 52, hi = set.trombone ? 84 : 91;
    int played = 0;
    for (int from = lo; from <= hi; ++from) {
        const int to = from + set.step;
        if (to < lo || to > hi)
            continue;
        std::unique_ptr<InstrumentClass> v = make_voice(set.trombone);
        const Move m{set.trombone, from, to};
        const Landing l = play_move(*v, m, first_seconds(set.trombone), settle_seconds(set.trombone), kMeasureSeconds);
        EXPECT_LT(std::fabs(l.before), 5.0) << from;
        EXPECT_LT(std::fabs(l.after), 10.0) << from << " -> " << to << ": landed " << l.after << " cents";
        EXPECT_GT(l.level, l.levelBefore - 20.0) << from << " -> " << to;
        ++played;
    }
    EXPECT_GT(played, 25);
}

INSTANTIATE_TEST_SUITE_P(Steps, BrassLegatoMoves,
    ::testing::Values(MoveSet{false, 2}, MoveSet{false, -2}, MoveSet{false, 5}, MoveSet{false, -5},
        MoveSet{true, 2}, MoveSet{true, -2}, MoveSet{true, 5}, MoveSet{true, -5}),
    [](const ::testing::TestParamInfo<MoveSet>& p) {
        return std::string(p.param.trombone ? "Trombone" : "Trumpet") + (p.param.step > 0 ? "Up" : "Down")
            + std::to_string(std::abs(p.param.step));
    });

// The report of `brass-legato sweep` (data/voicing/legato_report.txt, made
// from the shipped presets) holds every slur of 1 to 12 semitones up and
// down of both voices, each starting in tune and landing within 10 cents of
// the note played; the notes a slur starts afresh are also played by hand
// (held short and long, soft and full, into and out of each), every such slur
// landing within 10 cents too.
TEST(BrassLegatoSweep, EverySlurInTheReportLands)
{
    std::ifstream in(test::sourceDir() / "data" / "voicing" / "legato_report.txt");
    ASSERT_TRUE(in.good()) << "run brass-legato sweep <source tree>";
    std::size_t seen[2] = {0, 0};
    std::size_t byHand[2] = {0, 0};
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string voice;
        Move m{};
        double first = NAN, landed = NAN, level = NAN;
        if (line.rfind("held ", 0) == 0) {
            std::string held;
            ASSERT_TRUE(fields >> held >> voice >> m.from >> m.to >> m.hold >> m.velocity >> first >> landed >> level)
                << line;
            ASSERT_TRUE(voice == "trumpet" || voice == "trombone") << line;
            ++byHand[voice == "trombone"];
            EXPECT_LT(std::fabs(landed), 10.0) << line;
            continue;
        }
        ASSERT_TRUE(fields >> voice >> m.from >> m.to >> first >> landed >> level) << line;
        ASSERT_TRUE(voice == "trumpet" || voice == "trombone") << line;
        m.trombone = voice == "trombone";
        ++seen[m.trombone];
        EXPECT_LT(std::fabs(first), 5.0) << line;
        EXPECT_LT(std::fabs(landed), 10.0) << line;
    }
    for (const bool trombone : {false, true})
        EXPECT_EQ(seen[trombone], moves_of_steps(trombone, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).size())
            << (trombone ? "trombone" : "trumpet") << ": the report misses slurs";
    // Trumpet 52 (the lowest key, a slur attack) and the trombone's slur
    // attacks are played by hand in the report.
    for (const bool trombone : {false, true})
        EXPECT_GE(byHand[trombone], hand_moves(trombone, trombone ? 54 : 52).size())
            << (trombone ? "trombone" : "trumpet") << ": the report misses the slurs played by hand";
    std::printf("BRASS legato report: %zu slurs, %zu by hand\n", seen[0] + seen[1], byHand[0] + byHand[1]);
}
