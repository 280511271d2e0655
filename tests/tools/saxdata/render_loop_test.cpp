// The render loop's fixed interfaces: the message script and the calibration report.

#include "Params.h"
#include "RenderLoop.h"

#include <gtest/gtest.h>

namespace {

TEST(RenderLoopInterfaces, MessageScriptReadsTimesNamesAndValues)
{
    // Five lines of text give three messages: the whole-line comment and the blank line yield
    // nothing, and the text after # on the zeta line is cut off before the values are read.
    auto m = saxdata::parseMessageScript("# a note\n0.0 midi-note-on 0 60 100\n\n0.5 zeta 0.9 # brighter\n"
                                         "1.5 midi-note-off 0 60 0\n",
                                         "script");
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].controller, "midi-note-on");
    EXPECT_EQ(m[0].values, (std::vector<double>{0, 60, 100}));
    EXPECT_EQ(m[1].time, 0.5);
    EXPECT_EQ(m[1].values, std::vector<double>{0.9});
    EXPECT_EQ(m[2].time, 1.5);
}

TEST(RenderLoopInterfaces, BadScriptsNameTheLine)
{
    // In the two-line texts the first line is valid, so the reported number shows that lines are
    // counted from 1. The nan case needs an explicit refusal, since common number parsers accept
    // that word.
    struct Case {
        const char* text;
        const char* named;
    } const cases[] = {{"0.0 zeta\n", "line 1: expected TIME NAME VALUE"},
                       {"0.0 zeta 0.7\n-1 zeta 0.8\n", "line 2: time -1 is negative"},
                       {"1.0 zeta 0.7\n0.5 zeta 0.8\n", "line 2: time 0.5 comes before"},
                       {"0.0 zeta nan\n", "line 1"},
                       {"soon zeta 0.7\n", "\"soon\" is not a number"}};
    for (const auto& c : cases) {
        std::string error;
        try {
            saxdata::parseMessageScript(c.text, "script");
        } catch (const saxdata::ParamError& e) {
            // When nothing is thrown the string stays empty, the search below finds nothing, and
            // the case fails.
            error = e.what();
        }
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(RenderLoopInterfaces, CalibrationReportHasOneLinePerPoint)
{
    // -3.25 is exact in binary, so printing it with one decimal is a tie that goes to the even
    // digit: -3.2, not -3.3.
    saxdata::CalibrationPoint a{"classic", 48000, 18, 64, 4, true, -3.25, -18.5, 42.0, ""};
    saxdata::CalibrationPoint b{"classic", 44100, 41, 127, 8, false, 0.0, -90.0, 0.0,
                                "holes-positions-table[8,41]=0.11"};
    // 44 is the MIDI number of note 1, so note 18 prints as 61 and note 41 as 84.
    std::string r = saxdata::formatCalibrationReport({a, b}, 44);
    EXPECT_EQ(r, "mouthpiece\trate\tnote\tmidi\tvelocity\tlayer\tspeaks\tcents\tlevel_db\tonset_ms\tadjusted\n"
                 "classic\t48000\t18\t61\t64\t4\tyes\t-3.2\t-18.50\t42.0\t-\n"
                 "classic\t44100\t41\t84\t127\t8\tno\t0.0\t-90.00\t0.0\tholes-positions-table[8,41]=0.11\n");
}

} // namespace
