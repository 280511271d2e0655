/*
 * Exercises the effects section as a whole: the first channel goes through a chorus that makes up
 * to four instances, and a room places these in the stereo pair written back to the first two
 * channels. The instance count is held by the section, the chorus and the room, and much of the
 * testing is about keeping the three in step through setters, parameters and chunks, including
 * chunks that fail to load. A separate test covers the humanization settings and their chunk.
 */
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
// One block for process, which works in place. The pointers refer to this object's own arrays, so
// a copy would still point into the original.
struct SlotBuffers
{
    float b[4][64] = {};
    float* p[4] = {b[0], b[1], b[2], b[3]};
};
} // namespace

TEST(SoundBoxEffects, PlacementTables)
{
    struct Case { int n; float pan[4]; float depth[4]; };
    // Pan and depth expected for each count; entries past n are not compared. The room's own depth
    // is scaled by 0.95, so 0.9 in the table becomes 0.855 there.
    const Case cases[] = {
        {1, {0.0f}, {0.5f}},
        {2, {-0.9f, 0.9f}, {0.9f, 0.9f}},
        {3, {0.0f, -0.9f, 0.9f}, {0.5f, 0.9f, 0.9f}},
        {4, {-0.9f, 0.9f, -0.9f, 0.9f}, {0.9f, 0.9f, 0.1f, 0.1f}},
    };
    for (const Case& c : cases)
    {
        // A new section for each count, so the change flags cannot be left over from the previous
        // case. They must be raised for a count of one as well.
        SoundBoxEffects fx;
        fx.setChorusCount(c.n);
        EXPECT_EQ(fx.instanceCount, c.n);
        EXPECT_EQ(fx.chorus.m_nb_instances, c.n);
        EXPECT_EQ(fx.room.m_nb_instances, c.n);
        EXPECT_TRUE(fx.instancesChanged);
        EXPECT_TRUE(fx.chorus.m_changed);
        for (int i = 0; i < c.n; ++i)
        {
            EXPECT_EQ(fx.room.mPan[i], c.pan[i]) << c.n << " " << i;
            EXPECT_EQ(fx.room.room->inst[i].pan, c.pan[i]);
            EXPECT_EQ(fx.room.mDepth[i], c.depth[i]);
            EXPECT_FLOAT_EQ(fx.room.room->inst[i].depth, 0.95f * c.depth[i]);
        }
    }
    SoundBoxEffects fx;
    fx.setParameter(108, 7.0f); // brought into 1..4
    EXPECT_EQ(fx.instanceCount, 4);
    // Set through 108 and read back through 107: both ids reach the same count.
    EXPECT_EQ(fx.getParameter(107), 4.0f);
}

TEST(SoundBoxEffects, RoomOffCopiesTheFirstChannelToBothSides)
{
    SoundBoxEffects fx;
    fx.prepare(64, 44100.0f);
    SlotBuffers s;
    std::vector<float> x = sine(500.0, 44100.0, 64);
    std::memcpy(s.b[0], x.data(), sizeof(float) * 64);
    fx.process(s.p, 64);
    for (int i = 0; i < 64; ++i)
    {
        // The offset of 1e-12 matters only where the input is close to zero; next to a sample of
        // 0.5 it is lost in float rounding.
        ASSERT_FLOAT_EQ(s.b[0][i], x[static_cast<std::size_t>(i)] + 1e-12f);
        ASSERT_EQ(s.b[1][i], s.b[0][i]);
    }
}

TEST(SoundBoxEffects, TwoInstancesThroughTheRoomGiveAStereoPair)
{
    setParkMillerSeed(1); // the chorus spread is random: make the run repeatable
    SoundBoxEffects fx;
    fx.prepare(64, 44100.0f);
    fx.setChorusCount(2);
    fx.setParameter(81, 0.5f);
    // Switches the room on; without it both sides would be the same copy.
    fx.setParameter(40, 1.0f);
    std::vector<float> x = sine(330.0, 44100.0, 64 * 300);
    std::vector<float> l, r;
    for (std::size_t i = 0; i < x.size(); i += 64)
    {
        // The output overwrites the input, so every block starts from zeroed buffers and a new
        // copy of the source.
        SlotBuffers s;
        std::memcpy(s.b[0], x.data() + i, sizeof(float) * 64);
        fx.process(s.p, 64);
        l.insert(l.end(), s.b[0], s.b[0] + 64);
        r.insert(r.end(), s.b[1], s.b[1] + 64);
    }
    EXPECT_TRUE(fx.room.ringing);
    // Measures after 150 blocks, past the onset: samples 9600 to 17791 of 19200.
    const std::size_t from = 64 * 150;
    std::printf("left rms %.4f right rms %.4f (input %.4f)\n", rms(l.data() + from, 8192), rms(r.data() + from, 8192),
                rms(x.data() + from, 8192));
    EXPECT_GT(rms(l.data() + from, 8192), 0.02);
    EXPECT_GT(rms(r.data() + from, 8192), 0.02);
    double diff = 0.0;
    for (std::size_t i = from; i < from + 8192; ++i)
        diff += std::fabs(l[i] - r[i]);
    // The level checks alone would pass with identical sides; a mean difference above 0.01 shows
    // that they really differ.
    EXPECT_GT(diff / 8192.0, 0.01);
    EXPECT_TRUE(allFiniteNormal(l.data(), l.size()));
}

TEST(SoundBoxEffects, Names)
{
    SoundBoxEffects fx;
    char text[Effect::kParameterTextSize];
    // Pan ids run as 41 + 8 * instance + instrument, both counted from zero, and depth ids start
    // at 45. So 50 = 41 + 8 + 1 is the second instrument's second instance, and 72 = 45 + 24 + 3
    // is the fourth of each.
    fx.getParameterName(50, text);
    EXPECT_STREQ(text, "Instrument 2 instance 2 pan");
    fx.getParameterName(72, text);
    EXPECT_STREQ(text, "Instrument 4 instance 4 depth");
    fx.getParameterName(106, text);
    EXPECT_STREQ(text, "Instrument 1 chorus number");
    // Ids without a name here must leave the buffer alone; the three calls share one text, so a
    // write by any of them shows.
    std::strcpy(text, "keep");
    fx.getParameterName(38, text);
    fx.getParameterName(81, text);
    fx.getParameterName(200, text);
    EXPECT_STREQ(text, "keep");
}

TEST(SoundBoxEffects, ChunkRestoresTheInstancesAndRoom)
{
    SoundBoxEffects a;
    a.setChorusCount(2);
    a.setParameter(38, 0.2f);
    a.setParameter(40, 1.0f);
    std::vector<char> bytes = a.toBytes();
    EXPECT_LE(bytes.size(), 1000u);
    SoundBoxEffects b;
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(b.instanceCount, 2);
    EXPECT_EQ(b.chorus.m_nb_instances, 2);
    EXPECT_EQ(b.room.m_nb_instances, 2);
    EXPECT_TRUE(b.room.m_is_active);
    // This pan was not set by hand: it comes from the placement table for two instances.
    EXPECT_FLOAT_EQ(b.room.mPan[1], 0.9f);
    EXPECT_FLOAT_EQ(b.room.mSize, 0.2f);
    EXPECT_EQ(b.toBytes(), bytes);

    SoundBoxEffects c;
    // A chunk of length zero is not an error; it leaves the section with one instance.
    c.readChunk(bytes.data(), 0);
    EXPECT_EQ(c.instanceCount, 1);
}

namespace
{
// Writes a section chunk with chosen counts. The counts are assigned straight to the members, past
// the limits that setChorusCount applies, so the bytes are well formed and only the numbers are
// out of range.
struct OddSection : SoundBoxEffects
{
    int32_t goal = 1;
    int32_t chorusInstances = 1;
    int32_t roomInstances = 1;
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        chorus.m_nb_instances = chorusInstances;
        room.m_nb_instances = roomInstances;
        writeObject("m_chorus", chorus);
        writeInt("m_nb_ins_goal", goal);
        beginList("m_spatialisation_tab");
        writeObjectElement(room);
        endList();
        return scope.finish();
    }
};
} // namespace

TEST(SoundBoxEffects, DamagedCountsAreChunkErrors)
{
    struct Case { int32_t goal, chorus, room; };
    // The last case has a valid goal and chorus and only the room's count is too large, so it
    // fails after good values have already been written ahead of it.
    for (Case c : {Case{0, 1, 1}, Case{5, 1, 1}, Case{-3, 1, 1}, Case{2, 0, 1}, Case{2, 9, 1}, Case{2, 2, 40}})
    {
        OddSection w;
        w.goal = c.goal;
        w.chorusInstances = c.chorus;
        w.roomInstances = c.room;
        std::vector<char> bytes = w.toBytes();
        SoundBoxEffects fx;
        // Three occurs in none of the damaged chunks, so a count taken over before the exception
        // would be noticed.
        fx.setChorusCount(3);
        EXPECT_THROW(fx.readChunk(bytes.data(), static_cast<int32_t>(bytes.size())), ChunkException)
            << c.goal << " " << c.chorus;
        EXPECT_EQ(fx.instanceCount, 3);
        EXPECT_EQ(fx.chorus.m_nb_instances, 3);
        EXPECT_EQ(fx.room.m_nb_instances, 3);
        // The section can still be saved and read after the failure.
        std::vector<char> good = fx.toBytes();
        EXPECT_NO_THROW(fx.readChunk(good.data(), static_cast<int32_t>(good.size())));
    }
}

TEST(Humanization, AmountModesAndChunk)
{
    Humanization h;
    EXPECT_FLOAT_EQ(h.getAmount(), 0.5f);
    EXPECT_STREQ(h.getModeText(), "Human Mode");
    h.setAmount(0.8f);
    // The ratio is stored as one minus the amount: 0.8 gives 0.2, and the 0.1 set further down
    // gives the 0.9 read back from the chunk.
    EXPECT_FLOAT_EQ(h.ratio, 0.2f);
    EXPECT_FLOAT_EQ(h.getAmount(), 0.8f);
    EXPECT_TRUE(h.changed);
    EXPECT_STREQ(h.getModeText(), "Computer Mode");
    h.setAmount(0.1f);
    EXPECT_STREQ(h.getModeText(), "Beginner Mode");
    h.setCutoff(0.5f);
    EXPECT_FLOAT_EQ(h.cutoff, 500.0f);
    std::vector<char> bytes = h.toBytes();
    Humanization g;
    g.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_FLOAT_EQ(g.ratio, 0.9f);
    EXPECT_EQ(g.toBytes(), bytes);
    // Length zero brings back the middle setting instead of keeping 0.9.
    g.readChunk(bytes.data(), 0);
    EXPECT_FLOAT_EQ(g.ratio, 0.5f);
}

// The owner re-prepares the chorus directly (it restarts with one instance)
// while the room still renders two: the missing instance is silence, never
// whatever its work buffer held.
TEST(SoundBoxEffects, RoomNeverRendersStaleInstances)
{
    SoundBoxEffects fx;
    fx.prepare(64, 44100.0f);
    fx.setChorusCount(2);
    fx.setParameter(40, 1.0f);
    fx.chorus.prepare(64, 44100.0f); // back to one instance; the room keeps two
    EXPECT_EQ(fx.room.m_nb_instances, 2);
    double loudest = 0.0;
    for (int b = 0; b < 50; ++b)
    {
        // Refilled before every block, since processing may overwrite it. If the room read this
        // buffer, the ones would come out far above the 1e-6 limit.
        std::fill(fx.workBuffers[1], fx.workBuffers[1] + 64, 1.0f); // stale contents
        SlotBuffers s;                                                // silent input
        fx.process(s.p, 64);
        loudest = std::max({loudest, peak(s.b[0], 64), peak(s.b[1], 64)});
    }
    EXPECT_EQ(fx.chorus.lastOutputCount(), 1);
    EXPECT_LT(loudest, 1e-6);
}
