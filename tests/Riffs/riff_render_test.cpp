// A riff's block: position, note starts and ends, loops, transposition,
// tempo and curves, played over the stub kit.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "RiffTestKit.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"

namespace OMVELA::test {
namespace {

// Records the curve parameters a slot's model receives.
class CurveModel : public FakeModel {
public:
    using FakeModel::FakeModel;
    // Starts at zero, so a parameter that never arrives reads 0; the curve test relies on this for
    // the curve whose flag is off.
    float received[200] = {};
    void setParameter(int id, float value) override
    {
        // An id outside 0 to 199 is not recorded, but it still reaches the base model below.
        if (id >= 0 && id < 200)
            received[id] = value;
        FakeModel::setParameter(id, value);
    }
};

InstrumentClass* makeCurveModel(int code, Pherin::Context*)
{
    return (code >= 0 && code <= 2) ? new CurveModel(code) : nullptr;
}

constexpr float kRate = 44100.0f;

class RiffRender : public ::testing::Test {
protected:
    // The factory goes in before the riff is built and its track given an instrument, so that
    // track 0's model is a CurveModel. The sections are prepared for 64 frames at the riff's rate
    // and then lent as pointers; the fixture keeps owning them.
    void SetUp() override
    {
        SoundBoxInstrument::setModelFactory(&makeCurveModel);
        riff = makeRiff(engine, &listener, &lock, kRate);
        riff->setTrackInstrumentType(0, 0);
        for (auto& s : sections)
            s.prepare(64, kRate);
        SoundBoxEffects* lent[4] = {&sections[0], &sections[1], &sections[2], &sections[3]};
        riff->prepareForPlaying(lent);
    }
    void TearDown() override
    {
        // The riff is released and destroyed while the lent sections, the engine, the listener and
        // the lock still exist; the model factory is reset only after that.
        riff->release();
        riff.reset();
        SoundBoxInstrument::setModelFactory(nullptr);
    }

    FakeModel& model() { return *modelOf(*riff, 0); }

    // Renders blocks and returns the model's note log, each entry prefixed with its block.
    std::vector<std::string> play(int blocks, float tempo = -1.0f, bool loop = false, const Kepler& k = {})
    {
        std::vector<std::string> events;
        float left[64], right[64];
        float* out[2] = {left, right};
        for (int b = 0; b < blocks; ++b) {
            // Cleared before each block, so the entries carry the right block number and nothing
            // logged by start() or stop() between two calls slips in.
            model().log.clear();
            riff->renderRiffBlock(tempo, 0.0, out, 64, k, loop, 64);
            for (const auto& e : model().log)
                events.push_back(std::to_string(b) + ": " + e);
        }
        return events;
    }

    // The end of block `n` (counted from 0) at a tempo, in single precision as the player steps.
    static float windowEnd(int n, float tempo)
    {
        // At 120 this is about 0.0029025 per block, so windowEnd(2, 120) is about 0.0087. The
        // steps are added one at a time because a single multiplication would round differently,
        // and the tests need the exact float the riff reaches.
        const float step = tempo / kRate * 1.0666667f;
        float end = 0.0f;
        for (int i = 0; i <= n; ++i)
            end = end + step;
        return end;
    }

    std::mutex lock;
    FakeKitEngine engine;
    RiffListener listener;
    SoundBoxEffects sections[4];
    std::unique_ptr<Riff> riff;
};

TEST_F(RiffRender, NoteStartsAndEnds)
{
    // The cases play at the riff's own tempo, so this step of 120 holds only while a new riff's
    // tempo is 120.
    const float step = 120.0f / kRate * 1.0666667f;
    struct Case {
        const char* name;
        std::vector<Note> notes;
        int blocks;
        std::vector<std::string> events;
    };
    // A window includes its start but not its end: a note placed exactly at the end of block 2
    // belongs to block 3. A note of length 0.01 ends 3.45 steps in, inside block 3, and its
    // release is expected in block 4. The second note at half a step shares window 0 with the
    // first and is skipped, not postponed.
    const std::vector<Case> cases = {
        {"a note at 0 starts in the first block", {{60, 100, 0.0f, 0.01f}}, 6, {"0: on 60 100", "4: off 60"}},
        {"a note at a window's end starts in the next block", {{62, 90, windowEnd(2, 120.0f), 0.01f}}, 4,
         {"3: on 62 90"}},
        {"of two notes in one window only the first plays", {{60, 100, 0.0f, 0.001f}, {67, 100, step * 0.5f, 0.001f}},
         3, {"0: on 60 100", "1: off 60"}},
        {"velocity 0 plays at 64", {{60, 0, 0.0f, 0.001f}}, 1, {"0: on 60 64"}},
        {"an open note is never released", {{60, 100, 0.0f, Note::kOpenLength}}, 400, {"0: on 60 100"}},
    };
    for (const auto& c : cases) {
        riff->track(0).sequence().setNotes(c.notes);
        riff->start();
        EXPECT_EQ(play(c.blocks), c.events) << c.name;
        riff->stop();
    }
}

TEST_F(RiffRender, PositionStepsInSinglePrecisionAtEachTempoSource)
{
    // Differs from the 120 that a host tempo of 0 falls back to, so the two cases cannot be
    // mistaken for each other.
    riff->setTempo(100.0f);
    struct Case {
        const char* name;
        float tempo;    // what the player passes
        float expected; // tempo the riff steps at
    };
    const Case cases[] = {
        {"the riff's own tempo", -1.0f, 100.0f},
        {"a given tempo", 240.0f, 240.0f},
        {"a host tempo of 0 counts as 120", 0.0f, 120.0f},
        {"a host tempo beyond the range is clamped", 5000.0f, Riff::kMaxTempo},
    };
    for (const auto& c : cases) {
        // The riff plays without looping, so a shorter loop could stop it before the 1000 blocks
        // are over.
        riff->setLoopLength(Riff::kMaxLoopLength);
        riff->start();
        play(1000, c.tempo);
        // Compared exactly, not within a tolerance: one differently rounded step among the 1000
        // would show.
        EXPECT_EQ(riff->blockEnd(), windowEnd(999, c.expected)) << c.name;
        riff->stop();
    }
    // Stepping in double precision would end elsewhere after 1000 blocks.
    double d = 0.0;
    for (int i = 0; i < 1000; ++i)
        d += 240.0 / 44100.0 * 1.0666667;
    EXPECT_NE(static_cast<float>(d), windowEnd(999, 240.0f));
}

TEST_F(RiffRender, LoopEndWrapsOrStops)
{
    // The loop is 21.53 steps long, so block 21 crosses its end and starts the note at 0 again.
    // Two loop lengths are 43.07 steps, which puts the next start in block 43.
    riff->setLoopLength(0.0625f); // about 21.5 blocks at 120 bpm
    riff->track(0).sequence().setNotes({{60, 100, 0.0f, 0.01f}});
    riff->start();
    const auto looped = play(45, -1.0f, true);
    EXPECT_EQ(looped, (std::vector<std::string>{"0: on 60 100", "4: off 60", "21: on 60 100", "25: off 60",
                                                "43: on 60 100"}));
    riff->stop();
    riff->start();
    // Cleared after start(), so the last change checked below comes from this pass reaching the
    // loop end.
    listener.changes.clear();
    const auto once = play(45, -1.0f, false);
    EXPECT_EQ(once, (std::vector<std::string>{"0: on 60 100", "4: off 60"}));
    EXPECT_FALSE(riff->isPlaying());
    ASSERT_FALSE(listener.changes.empty());
    EXPECT_EQ(listener.changes.back(), std::make_pair(692, 0.0f));
}

TEST_F(RiffRender, TransposedNotesOutsideTheMidiRangeDoNotSound)
{
    // Note 60 becomes 71 and must also be released as 71. Note 120 would become 131, past the MIDI
    // range, so neither an on nor an off may reach the model.
    Kepler k;
    k.setFrom(2);  // C major
    k.setTo(35);   // B major: +11
    k.enabled = true;
    struct Case {
        const char* name;
        int note;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"in range: ends under the number that sounded", 60, {"0: on 71 100", "4: off 71"}},
        {"beyond 127: silent, nothing pending", 120, {}},
    };
    for (const auto& c : cases) {
        riff->track(0).sequence().setNotes({{c.note, 100, 0.0f, 0.01f}});
        riff->start();
        EXPECT_EQ(play(6, -1.0f, false, k), c.events) << c.name;
        for (int n = 0; n < 128; ++n)
            EXPECT_EQ(riff->track(0).pendingOff(n), Track::kNoPendingOff) << c.name << " " << n;
        riff->stop();
    }
}

TEST_F(RiffRender, CurvesDriveTheSlotWhileTheirFlagIsSet)
{
    // The bipolar 0.5 arrives as (0.5 + 1) / 2 = 0.75, while the volume's 0.25 arrives unchanged.
    // The noise curve has a point too, but its flag is never set.
    Sequence& s = riff->track(0).sequence();
    s.curve(2).addPoint(0.0f, 0.5f);  // pitch is bipolar
    s.curve(8).addPoint(0.0f, 0.25f); // volume
    s.curve(4).addPoint(0.0f, 0.75f); // noise
    s.setCurveOn(2, true);
    s.setCurveOn(8, true);
    riff->start();
    play(2);
    auto& m = dynamic_cast<CurveModel&>(model());
    EXPECT_FLOAT_EQ(m.received[162], 0.75f);
    EXPECT_FLOAT_EQ(m.received[32], 0.25f);
    EXPECT_FLOAT_EQ(m.received[164], 0.0f); // its flag is off
}

TEST_F(RiffRender, UnpreparedOrStoppedRiffsRenderSilence)
{
    riff->track(0).sequence().setNotes({{60, 100, 0.0f, 1.0f}});
    float left[64], right[64];
    // Filled with ones, so the test passes only if the block writes zeros and does not merely
    // leave the buffers alone.
    std::fill(left, left + 64, 1.0f);
    std::fill(right, right + 64, 1.0f);
    float* out[2] = {left, right};
    riff->renderRiffBlock(-1.0f, 0.0, out, 64, {}, false, 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(left[i] + right[i], 0.0f);
    EXPECT_TRUE(model().log.empty());
}

} // namespace
} // namespace OMVELA::test
