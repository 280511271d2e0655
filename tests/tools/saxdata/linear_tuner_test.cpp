// The linear tuner's impedance model, measured on the shipped classic tube.

#include "CompiledData.h"
#include "LinearTuner.h"
#include "Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using saxdata::HoleSetting;
using saxdata::ImpedanceModel;
using saxdata::PatchConstants;

// Checks an impedance model of a tube: the weights its sections receive, the peaks of the bare
// tube, the reading of its constants, and a survey of peaks that must agree with the model's own
// peak search. The tests that build a model take the compiled classic tube and compare peaks
// through this helper, which gives the interval from b up to a in cents, negative when a is lower.
// Both frequencies must be above zero, since their ratio goes through a logarithm.
double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

// The first four weights are one channel's sections, the next four repeat them exactly, and all
// together add up to sqrt(c). At c = 0.5 the sections stand as 4:3:2:1, and 2 x (0.1414 + 0.1061 +
// 0.0707 + 0.0354) = 0.7072, the root of 0.5 within rounding. At c = 0.1 the first section takes
// everything.
TEST(LinearTuner, TubeDecodedWeightsFollowTheBreakpoint)
{
    struct Case {
        double c;
        double sections[4];
    } const cases[] = {{1.0, {0.125, 0.125, 0.125, 0.125}},
                       {0.5, {0.1414, 0.1061, 0.0707, 0.0354}},
                       {0.3, {0.1565, 0.0913, 0.0261, 0.0}},
                       {0.1, {0.1581, 0.0, 0.0, 0.0}}};
    for (const auto& c : cases) {
        auto w = ImpedanceModel::decodedWeights(c.c, 4.0, 2.0, 188);
        for (int o = 0; o < 4; ++o) {
            // The expected values are rounded to four decimals, hence 1e-4; the sum below uses the
            // unrounded weights and can be held to 1e-12.
            EXPECT_NEAR(w[o], c.sections[o], 1e-4) << "c " << c.c << " section " << o;
            EXPECT_EQ(w[o + 4], w[o]) << "c " << c.c << " channel 1, section " << o;
        }
        double sum = 0.0;
        for (double x : w)
            sum += x;
        EXPECT_NEAR(sum, std::sqrt(c.c), 1e-12);
    }
}

TEST(LinearTuner, UncoupledTubePeaksAtItsModes)
{
    auto tube = saxdata::compiledTube("classic");
    PatchConstants k;
    k.openHoleWeight = 0.0;
    ImpedanceModel model(tube, k);
    HoleSetting s; // speaker and silent weights 0: only the tube
    for (int mode = 2; mode <= 6; ++mode) {
        // Modes count from 1, the vector from 0. The window reaches about 50 cents to either side
        // of the mode.
        double f = tube.frequencies[mode - 1];
        double peak = model.peak(s, 1, f * 0.97, f * 1.03);
        EXPECT_NEAR(cents(peak, f), 0.0, 1.0) << "mode " << mode;
    }
}

TEST(LinearTuner, BadPatchConstantsNameTheValue)
{
    const char* base = "sample_rate 44100\ntube_const_loss 0.1\ntube_freq_loss 0.6\ntube_num_modes 300\n"
                       "position_corrector 0.0425532 0.957447\nhole_freq 4600\nhole_loss 6000\nhole_ampl 60000\n"
                       "tube_decoded 4 2\nopen_hole_weight 1\nzeta 0.7\nfirst_midi_note 44\nregister_break 18\n"
                       "tuning_reference 440\n";
    // The unedited text has to pass, or an error below could come from the base instead of the
    // replaced value.
    EXPECT_NO_THROW(saxdata::readPatchConstants(saxdata::Params::parse(base, "patch")));
    // `from` must occur in the base text: otherwise find gives npos and replace throws
    // out_of_range.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = base;
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        std::string text;
        const char* named;
    } const cases[] = {{replaced("tube_num_modes 300", "tube_num_modes 0"), "tube_num_modes: must be at least 1"},
                       {replaced("sample_rate 44100", "sample_rate 0"), "sample_rate: must be positive"},
                       {replaced("zeta 0.7\n", ""), "zeta: missing"},
                       {replaced("hole_loss 6000", "hole_loss inf"), "hole_loss"}};
    for (const auto& c : cases) {
        // Stays empty when nothing is thrown, so the search for the name then fails.
        std::string error;
        try {
            saxdata::readPatchConstants(saxdata::Params::parse(c.text, "patch"));
        } catch (const saxdata::ParamError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

// The peak survey finds the tuner's own peak of each layer (the one the open-hole positions
// are solved on), on its 2-cent grid, and measures the impedance at the note itself.
TEST(LinearTuner, PeakSurveyFindsTheTunersPeaks)
{
    const auto tube = saxdata::compiledTube("classic");
    const auto voicing = saxdata::compiledVoicing("classic");
    PatchConstants k;
    const ImpedanceModel model(tube, k);
    // Lower-register notes (the tuner's first peak from 9 semitones below the note) and upper ones
    // (its second peak from 9 semitones below the octave under the note).
    const std::vector<int> notes{1, 12, 18, 24, 41};
    const auto rows = saxdata::notePeaks(tube, voicing, k, notes, {0.5, 0.9});
    // One row for each note, zeta and layer: 5 x 2 x 9 = 90.
    ASSERT_EQ(rows.size(), notes.size() * 2 * 9);
    for (const auto& r : rows) {
        const double f = saxdata::noteFrequency(k, r.note);
        const bool upper = r.note > k.registerBreak;
        const double tuned = model.peak(r.setting, upper ? 2 : 1, f * std::pow(2.0, -9.0 / 12.0) / (upper ? 2.0 : 1.0),
                                        f * std::pow(2.0, 9.0 / 12.0));
        ASSERT_GT(tuned, 0.0) << "note " << r.note << " layer " << r.layer;
        const double want = cents(tuned, f);
        // Far from any real interval, so a row without peaks fails the comparison below.
        double nearest = 1e9;
        for (const auto& p : r.peaks)
            if (std::fabs(p.cents - want) < std::fabs(nearest - want))
                nearest = p.cents;
        EXPECT_NEAR(nearest, want, 2.0) << "note " << r.note << " zeta " << r.zeta << " layer " << r.layer;
        const auto cp = model.couplings(r.setting);
        EXPECT_GT(r.characteristic, 0.0);
        EXPECT_NEAR(r.atNote, std::abs(model.impedance(cp, f)) / r.characteristic, 1e-9 * r.atNote);
    }
    try {
        saxdata::notePeaks(tube, voicing, k, {42}, {0.7});
        ADD_FAILURE() << "note index 42 accepted";
    } catch (const saxdata::ParamError& e) {
        // Index 1 is MIDI 44, so index 42, one past the last note, is reported as 44 + 41 = 85.
        EXPECT_NE(std::string(e.what()).find("MIDI note 85"), std::string::npos) << e.what();
    }
}

} // namespace
