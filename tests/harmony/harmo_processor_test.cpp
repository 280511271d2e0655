#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "harmony/HarmoProcessor.h"

using namespace OMVELA;

namespace {
struct Recorder : CNoteHandler {
    std::vector<std::pair<int, int>> notes;
    void handleNote(int note, int velocity) override { notes.emplace_back(note, velocity); }
};
} // namespace

TEST(HarmoProcessor, OnlyAlgorithmsZeroToFiveHaveAProcessor)
{
    CHarmoGlobalSettings g;
    for (int a : {-1, 0, 3, 5, 6, 100}) {
        CHarmoVoiceSettings v;
        v.m_algorithm = static_cast<int16_t>(a);
        std::unique_ptr<CHarmoProcessor> p(createHarmoProcessor(v, g));
        EXPECT_EQ(p != nullptr, a >= 0 && a <= 5) << a;
        if (p) {
            EXPECT_EQ(p->getAlgorithm(), a);
        }
    }
}

TEST(HarmoProcessor, PassesNotesThroughWithTheVoiceOctave)
{
    CHarmoGlobalSettings g;
    CHarmoVoiceSettings v;
    v.m_octave = -1;
    std::unique_ptr<CHarmoProcessor> p(createHarmoProcessor(v, g));
    Recorder r;
    p->setNextHandler(&r);
    p->processNote(64, 100);
    v.m_octave = 1; // read at every note
    p->processNote(64, 0);
    p->processNote(125, 90); // out of the MIDI range: dropped
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_EQ(r.notes[0], std::make_pair(52, 100));
    EXPECT_EQ(r.notes[1], std::make_pair(76, 0));
}

TEST(HarmoProcessor, InverseMapHonoursTheZoneAndSplit)
{
    CHarmoGlobalSettings g;
    g.m_split_note = 60;
    CHarmoVoiceSettings v;
    std::unique_ptr<CHarmoProcessor> p(createHarmoProcessor(v, g));
    struct Case { int zone; int octave; int out; int key; };
    const Case cases[] = {
        {1, 0, 72, 72}, {1, 0, 59, -1}, {1, 0, 60, 60},
        {0, 0, 40, 40}, {0, 0, 61, -1}, {0, 0, 60, 60},
        {1, 1, 84, 72}, {0, -1, 40, 52},
    };
    for (const auto& c : cases) {
        v.m_zone = c.zone;
        v.m_octave = static_cast<int16_t>(c.octave);
        EXPECT_EQ(p->inverseMap(c.out), c.key) << c.zone << " " << c.octave << " " << c.out;
    }
}
