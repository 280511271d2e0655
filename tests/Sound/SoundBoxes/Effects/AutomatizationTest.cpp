/*
 * Checks a step curve and the automation that plays it back. Edits to a curve wait until the next
 * getValue takes them over, so a test reads a value where it wants an edit to have arrived.
 * Automatization holds normalised speed and delay; updateTiming turns them into samples, from
 * seconds or from the tempo last handed to getValue, and getValue then looks the curve up at a
 * sample position and scales it by the amplitude. The chunk tests send both through bytes and
 * back.
 */
#include "Sound/SoundBoxes/Effects/Automatization.h"
#include "tests/support/RecordingListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace OMVELA;
using OMVELA::test::RecordingListener;

namespace
{
// Writes a curve chunk with a chosen announced size and element count.
struct OddCurve : Serializable
{
    // Counted in points, while elements holds two floats per point, x then y; setting them
    // separately lets a test make them disagree.
    int32_t announced = 0;
    std::vector<float> elements;
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeInt("m_enveloppes_size", announced);
        beginList("enveloppes");
        for (float e : elements)
            writeFloatElement(e);
        endList();
        return scope.finish();
    }
    void readChunk(const char*, int32_t) override {}
};
} // namespace

TEST(Curve, StepReads)
{
    Curve c;
    // A curve without points reads -5, and the table below expects the same left of the first
    // point, at x = -0.1.
    EXPECT_EQ(c.getValue(0.3f), -5.0f);
    c.addPoint(0.0f, 0.2f);
    c.addPoint(0.5f, 0.8f);
    struct Case { float x, y; };
    // A read takes the y of the last point at or before x: 0.4 still gives 0.2, 0.5 itself already
    // gives 0.8, and 0.9 holds 0.8 because nothing follows.
    for (Case k : {Case{0.4f, 0.2f}, Case{0.5f, 0.8f}, Case{0.9f, 0.8f}, Case{-0.1f, -5.0f}, Case{0.0f, 0.2f}})
        EXPECT_EQ(c.getValue(k.x), k.y) << k.x;
}

TEST(Curve, EditsReachTheAudioSideAtItsNextRead)
{
    Curve c;
    c.addPoint(0.0f, 1.0f);
    EXPECT_TRUE(c.isSwapPending());
    // The read itself makes the swap: it is pending before and done after, and the edit map is
    // then behind the active one until the next edit.
    EXPECT_EQ(c.getValue(0.5f), 1.0f);
    EXPECT_FALSE(c.isSwapPending());
    EXPECT_TRUE(c.isEditStale());
    c.addPoint(0.25f, 2.0f); // refreshes the edit map from the active one first
    c.addPoint(0.5f, 3.0f);
    c.addPoint(0.5f, 9.0f); // existing x keeps its y
    EXPECT_EQ(c.getValue(0.3f), 2.0f);
    EXPECT_EQ(c.getValue(0.6f), 3.0f);
    EXPECT_EQ(c.getValue(0.1f), 1.0f);
    c.clear();
    EXPECT_EQ(c.getValue(0.6f), -5.0f);
    EXPECT_TRUE(c.m_changed);
}

TEST(Curve, ChunkRoundTripAndRepeatedX)
{
    Curve a;
    a.addPoint(0.0f, 0.1f);
    a.addPoint(0.75f, 0.6f);
    // Takes over the first two points, so that the point at 0.5 is still waiting when the bytes
    // are made; b reading 0.3 at x = 0.6 shows it was written.
    a.getValue(0.0f);
    a.addPoint(0.5f, 0.3f); // pending edit goes into the chunk
    std::vector<char> bytes = a.toBytes();
    Curve b;
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(b.isSwapPending());
    EXPECT_EQ(b.getValue(0.6f), 0.3f);
    EXPECT_EQ(b.toBytes(), bytes);

    OddCurve odd;
    odd.announced = 2;
    // Two points at the same x = 0.5: on loading, the later y (0.7) wins, whereas addPoint keeps
    // the earlier one.
    odd.elements = {0.5f, 0.1f, 0.5f, 0.7f};
    std::vector<char> twice = odd.toBytes();
    Curve c;
    c.readChunk(twice.data(), static_cast<int32_t>(twice.size()));
    EXPECT_EQ(c.getValue(0.5f), 0.7f);
}

TEST(Curve, DamagedSizesAreChunkErrors)
{
    struct Case { int32_t announced; int elements; };
    // Three points would need six floats but four are there; a count below zero; a million points
    // backed by a single pair.
    for (Case k : {Case{3, 4}, Case{-1, 0}, Case{1000000, 2}})
    {
        OddCurve odd;
        odd.announced = k.announced;
        odd.elements.assign(static_cast<std::size_t>(k.elements), 0.5f);
        std::vector<char> bytes = odd.toBytes();
        Curve c;
        // Still waiting when readChunk throws. Reading 4.0 afterwards shows that a failed load
        // leaves both the curve and the pending edit as they were.
        c.addPoint(0.0f, 4.0f);
        EXPECT_THROW(c.readChunk(bytes.data(), static_cast<int32_t>(bytes.size())), ChunkException) << k.announced;
        EXPECT_EQ(c.getValue(0.5f), 4.0f);
        EXPECT_TRUE(c.isIdle());
    }
}

// The GUI side rewrites the curve while the audio side reads it: every read
// sees one whole generation, and generations only move forward.
TEST(Curve, HandOverUnderConcurrentEditing)
{
    Curve c;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread audio([&] {
        float last = -5.0f;
        while (!stop.load())
        {
            const float v0 = c.getValue(0.0f);
            if (v0 < last)
                bad.fetch_add(1);
            last = v0;
        }
    });
    for (int g = 1; g <= 300; ++g)
    {
        // Generation g writes its own number as y at all 32 points, so a value names the map it
        // came from, and a drop at x = 0 means an older map came back.
        Curve::Points p;
        for (int i = 0; i < 32; ++i)
            p[static_cast<float>(i) / 32.0f] = static_cast<float>(g);
        c.setPoints(p);
        c.addPoint(2.0f + static_cast<float>(g), static_cast<float>(g)); // beyond x = 1
    }
    stop = true;
    // After the join this thread may take the audio side's part. 0.99 lies past the last point at
    // 31/32, so it reads generation 300.
    audio.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(c.getValue(0.99f), 300.0f);
}

TEST(Automatization, UnsyncedTimingAndTexts)
{
    Automatization a;
    a.setSampleRate(44100.0f);
    a.setSpeed(0.0f);
    EXPECT_FLOAT_EQ(a.m_speed, 0.001f);
    a.setDelay(0.5f);
    a.updateTiming();
    // The period in seconds is speed squared x 9.99 + 0.01, hence 10.00 at speed 1 below. A delay
    // of 0.5 gives 2.5 s, which is 10 x 0.5 squared.
    EXPECT_FLOAT_EQ(a.getPeriodSamples(), 44100.0f * (0.001f * 0.001f * 9.99f + 0.01f));
    EXPECT_FLOAT_EQ(a.getDelaySamples(), 44100.0f * 2.5f);
    char text[Automatization::kTextSize];
    a.getDelayText(text);
    EXPECT_STREQ(text, "2.50 sec.");
    a.setSpeed(1.0f);
    a.getSpeedText(text);
    EXPECT_STREQ(text, "10.00 sec.");
}

TEST(Automatization, SyncedTimingFollowsTheTempo)
{
    struct Case { float delay; float beats; const char* text; };
    for (Case k : {Case{0.5f, 1.0f, "tempo"}, Case{0.0f, 0.125f, "tempo/8"}, Case{1.0f, 9.0f, "tempo*9"},
                   Case{0.2f, 1.0f / 5.0f, "tempo/5"}, Case{0.6f, 3.0f, "tempo*3"}})
    {
        Automatization a;
        a.setMidiSync(true);
        a.setDelay(k.delay);
        // Called to hand over the tempo, which updateTiming then works from. At 120 a beat lasts
        // 0.5 s, so an eighth of a beat is 0.0625 s or 2756.25 samples.
        a.getValue(120.0f, 0);
        a.updateTiming();
        EXPECT_FLOAT_EQ(a.getDelaySamples(), k.beats * 0.5f * 44100.0f) << k.delay;
        char text[Automatization::kTextSize];
        a.getDelayText(text);
        EXPECT_STREQ(text, k.text);
    }
    // A new tempo takes effect at the next timing update; no tempo counts as 120.
    Automatization a;
    a.setMidiSync(true);
    a.setDelay(0.5f);
    a.getValue(60.0f, 0);
    a.updateTiming();
    EXPECT_FLOAT_EQ(a.getDelaySamples(), 44100.0f);
    // getValue marks the timing as dirty but leaves the durations alone; they change in
    // updateTiming.
    a.getValue(0.0f, 0);
    EXPECT_TRUE(a.isTimingDirty());
    a.updateTiming();
    EXPECT_FLOAT_EQ(a.getDelaySamples(), 22050.0f);
    // Turning the sync off brings the durations back to seconds.
    a.setMidiSync(false);
    a.updateTiming();
    EXPECT_FLOAT_EQ(a.getDelaySamples(), 44100.0f * 2.5f);
}

TEST(Automatization, DelayPeriodAndLoop)
{
    for (bool loop : {false, true})
    {
        Automatization a;
        a.setSampleRate(1000.0f);
        a.setDelay(0.1f);            // 0.1 s = 100 samples
        a.setSpeed(0.316386f);       // about 1.01 s
        a.setAmplitude(2.0f);
        a.setLoop(loop);
        a.m_enveloppe.addPoint(0.0f, 0.1f);
        a.m_enveloppe.addPoint(0.5f, 0.4f);
        a.updateTiming();
        const float P = a.getPeriodSamples();
        EXPECT_EQ(a.getValue(120.0f, 50), 0.0f);
        EXPECT_FLOAT_EQ(a.getValue(120.0f, 100), 0.2f);
        EXPECT_FLOAT_EQ(a.getValue(120.0f, 100 + static_cast<int32_t>(0.6f * P)), 0.8f);
        // 1.2 periods past the delay, a loop wraps to 0.2 and reads 0.1 x amplitude 2 = 0.2;
        // without it the end is held, 0.4 x 2 = 0.8.
        const int32_t later = 100 + static_cast<int32_t>(1.2f * P);
        EXPECT_FLOAT_EQ(a.getValue(120.0f, later), loop ? 0.2f : 0.8f);
    }
    Automatization empty;
    empty.updateTiming();
    EXPECT_FLOAT_EQ(empty.getValue(120.0f, 10), -5.0f * 0.5f);
}

TEST(Automatization, NotificationsCarryTheFieldIds)
{
    RecordingListener l;
    Automatization a;
    // Base 180 and slot 1 put the first field at 217 = 180 + 36 + 1, and the others follow 36
    // apart in the order of the calls below. The speed is reported as clamped, 0.001 instead of
    // -1, and the sync is reported although it was already off.
    a.setListener(&l, 172 + 4 * 2, 1); // automation 2 of slot 1
    a.setActive(true);
    a.setAmplitude(0.3f);
    a.setDelay(0.2f);
    a.setSpeed(-1.0f);
    a.setLoop(true);
    a.setMidiSync(false);
    const std::vector<std::pair<int32_t, float>> expected = {
        {217, 1.0f}, {253, 0.3f}, {289, 0.2f}, {325, 0.001f}, {361, 1.0f}, {397, 0.0f}};
    EXPECT_EQ(l.changes, expected);
    EXPECT_TRUE(a.m_changed);
}

TEST(Automatization, ChunkRoundTripAndDefaults)
{
    Automatization a;
    a.setAmplitude(0.7f);
    a.setSpeed(0.25f);
    a.setDelay(0.125f);
    a.setActive(true);
    a.setMidiSync(true);
    a.m_enveloppe.addPoint(0.0f, 0.5f);
    a.m_enveloppe.addPoint(0.5f, 1.0f);
    std::vector<char> bytes = a.toBytes();
    RecordingListener l;
    Automatization b;
    b.setListener(&l, 172, 0);
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_FLOAT_EQ(b.m_amplitude, 0.7f);
    EXPECT_FLOAT_EQ(b.m_speed, 0.25f);
    EXPECT_TRUE(b.m_is_active);
    EXPECT_FALSE(b.m_loop_active);
    EXPECT_TRUE(b.m_midi_sync);
    // Loading tells the listener about six fields but does not count as an edit.
    EXPECT_FALSE(b.m_changed);
    EXPECT_EQ(l.changes.size(), 6u);
    EXPECT_EQ(b.m_enveloppe.getValue(0.6f), 1.0f);
    EXPECT_EQ(b.toBytes(), bytes);

    Automatization c;
    c.setActive(true);
    // A chunk of size 0 restores the defaults; active was set first so that its return to false
    // can be seen.
    c.readChunk(bytes.data(), 0);
    EXPECT_FLOAT_EQ(c.m_amplitude, 0.5f);
    EXPECT_FLOAT_EQ(c.m_speed, 0.5f);
    EXPECT_FLOAT_EQ(c.m_delay, 0.0f);
    EXPECT_FALSE(c.m_is_active);
    EXPECT_FALSE(c.m_loop_active);
    EXPECT_FALSE(c.m_midi_sync);
    EXPECT_EQ(c.m_enveloppe.getValue(0.5f), -5.0f);
}
