/*
 * Checks the queue that holds MIDI events until their time comes. The tests push events with a
 * time and take them back with popDue(limit), which gives the earliest event whose time is below
 * the limit, or a no-event record when none is due. They also pin down the full queue: a new note
 * on is refused, while a release is still accepted, so that no note is left sounding once
 * everything has been played.
 */
#include <gtest/gtest.h>

#include "Sound/ModeManagers/Live/BufferEvt.h"

namespace OMVELA {
namespace {

MidiEvt on(int note, int time, int channel = 1)
{
    MidiEvt e;
    e.kind = MidiEvt::kNoteOn;
    e.channel = channel;
    e.note = note;
    e.velocity = 100;
    e.time = time;
    return e;
}

MidiEvt off(int note, int time, int channel = 1)
{
    MidiEvt e = on(note, time, channel);
    e.kind = MidiEvt::kNoteOff;
    e.velocity = 0;
    return e;
}

TEST(BufferEvt, EmptyQueueGivesTheNoEventRecord)
{
    BufferEvt q;
    const MidiEvt e = q.popDue(1000);
    EXPECT_EQ(e.kind, -1);
    EXPECT_EQ(e.channel, -1);
    EXPECT_EQ(e.note, -1);
    EXPECT_EQ(e.velocity, 0);
    EXPECT_EQ(e.time, 0);
}

TEST(BufferEvt, EarliestDueFirstAndLaterEventsWait)
{
    BufferEvt q;
    ASSERT_TRUE(q.push(on(60, 300)));
    ASSERT_TRUE(q.push(on(62, 10)));
    ASSERT_TRUE(q.push(on(64, 10)));
    ASSERT_TRUE(q.push(on(65, 5000)));

    EXPECT_EQ(q.popDue(64).note, 62);  // equal times: the one met first
    EXPECT_EQ(q.popDue(64).note, 64);
    EXPECT_TRUE(q.popDue(64).isNone()); // 300 is not below 64
    EXPECT_EQ(q.popDue(301).note, 60);
    EXPECT_TRUE(q.popDue(301).isNone());
    EXPECT_EQ(q.pending(), 1);
    EXPECT_EQ(q.popDue(5001).note, 65);
    EXPECT_TRUE(q.empty());
}

TEST(BufferEvt, WrapsAroundItsRing)
{
    BufferEvt q;
    for (int round = 0; round < 5; ++round) {
        // 350 events pass through in all while at most 70 are pending, so every round must start
        // from a queue the last one emptied.
        for (int k = 0; k < 70; ++k)
            ASSERT_TRUE(q.push(on(k, k)));
        for (int k = 0; k < 70; ++k)
            ASSERT_EQ(q.popDue(1000).note, k);
        ASSERT_TRUE(q.empty());
    }
}

TEST(BufferEvt, FullQueueDropsNewNoteOnsButKeepsEveryPending)
{
    BufferEvt q;
    // The times rise with k, so the events must come out in the order they went in.
    for (int k = 0; k < BufferEvt::kCapacity; ++k)
        ASSERT_TRUE(q.push(on(k % 128, k)));
    EXPECT_TRUE(q.full());
    // Its time of 0 would bring it out near the front, so the pops below would show it if it had
    // got in or pushed another event out.
    EXPECT_FALSE(q.push(on(127, 0)));
    EXPECT_EQ(q.pending(), BufferEvt::kCapacity);
    for (int k = 0; k < BufferEvt::kCapacity; ++k)
        EXPECT_EQ(q.popDue(1 << 20).note, k % 128);
}

// Whatever fills the queue, a release that arrives afterwards leaves no
// note sounding once everything is played.
TEST(BufferEvt, FullQueueNeverLosesARelease)
{
    struct Case {
        const char* what;
        int fillOns;       // note ons first (notes 0..), then note offs of other notes
        int releasedNote;  // the release that arrives into the full queue
        bool alreadySounding;
    };
    const Case cases[] = {
        {"release of a pending note on", BufferEvt::kCapacity, 5, false},
        {"release of a sounding note, note ons pending", BufferEvt::kCapacity, 120, true},
        {"release of a sounding note, only note offs pending", 0, 121, true},
        {"all notes off into a queue of note ons", BufferEvt::kCapacity, MidiEvt::kAllNotes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BufferEvt q;
        bool sounding[128] = {};
        // Only a real note number may index the array; the all notes value is negative and is
        // handled next.
        if (c.alreadySounding && c.releasedNote >= 0)
            sounding[c.releasedNote] = true;
        if (c.releasedNote == MidiEvt::kAllNotes)
            sounding[126] = true;
        // The fill uses notes 0 to 99 only, so 120, 121 and 126 can be silenced by nothing but the
        // release under test.
        for (int k = 0; k < BufferEvt::kCapacity; ++k)
            ASSERT_TRUE(q.push(k < c.fillOns ? on(k % 100, k) : off(k % 100, k)));
        ASSERT_TRUE(q.full());
        const MidiEvt release = c.releasedNote == MidiEvt::kAllNotes ? off(MidiEvt::kAllNotes, 500) : off(c.releasedNote, 500);
        EXPECT_TRUE(q.push(release));
        // Plays the queue out as a synth would, applying each event in the order it is popped. The
        // limit, 1048576, lies beyond all the times pushed.
        for (MidiEvt e = q.popDue(1 << 20); !e.isNone(); e = q.popDue(1 << 20)) {
            if (e.kind == MidiEvt::kNoteOn)
                sounding[e.note] = true;
            else if (e.note == MidiEvt::kAllNotes)
                for (bool& s : sounding)
                    s = false;
            else
                sounding[e.note] = false;
        }
        if (c.releasedNote >= 0)
            EXPECT_FALSE(sounding[c.releasedNote]);
        else
            for (int n = 0; n < 128; ++n)
                EXPECT_FALSE(sounding[n]) << n;
    }
}

} // namespace
} // namespace OMVELA
