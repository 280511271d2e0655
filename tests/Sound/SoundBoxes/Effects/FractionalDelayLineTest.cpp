/*
 * Checks a delay line kept in a linear buffer about twice its capacity. Appends move the write
 * index forward until the buffer is full; the next one shifts recent history and both indices
 * back, then writes. The tests follow the index arithmetic, the split of a delay into a whole step
 * and a weight, and the return codes, where 0 is success and 1 is failure or a limited value.
 */
#include "Sound/SoundBoxes/Effects/FractionalDelayLine.h"

#include <gtest/gtest.h>

using namespace OMVELA;

namespace
{
// Owns the line and frees it when the test ends, also when an ASSERT leaves early. The braces zero
// the fields, so the first make finds null pointers.
struct Line
{
    FractionalDelayLine* p = new FractionalDelayLine{};
    ~Line() { fractionalDelayLineFree(&p); }
};
} // namespace

TEST(FractionalDelayLine, MakeZeroesAndPlacesIndices)
{
    Line l;
    ASSERT_EQ(fractionalDelayLineMake(l.p, 100, 1.0f), 0);
    // 2 * (100 + 4) = 208: two stretches of capacity plus 4. The items start 4 floats into the
    // buffer, and writing starts at 100 + 4.
    EXPECT_EQ(l.p->bufferSize, 208);
    EXPECT_EQ(l.p->items, l.p->buffer + 4);
    EXPECT_EQ(l.p->writeIndex, 104);
    EXPECT_EQ(l.p->compactionBase, 104);
    EXPECT_EQ(l.p->capacityCopy, 100);
    for (int i = 0; i < l.p->bufferSize; ++i)
        ASSERT_EQ(l.p->buffer[i], 0.0f);
}

TEST(FractionalDelayLine, WholeAndFractionalDelays)
{
    // The read index goes back by the delay rounded up, and the weight is what rounding added:
    // 2.25 reads 3 behind with weight 3 - 2.25 = 0.75. Whole delays have weight 0.
    struct Case { float delay; float weight; int behind; };
    const Case cases[] = {
        {1.0f, 0.0f, 1},   {10.0f, 0.0f, 10}, {0.0f, 0.0f, 0},
        {2.25f, 0.75f, 3}, {7.5f, 0.5f, 8},   {99.9f, 1.0f - (99.9f - 99.0f), 100},
    };
    Line l;
    ASSERT_EQ(fractionalDelayLineMake(l.p, 100, 1.0f), 0);
    for (const Case& c : cases)
    {
        EXPECT_EQ(fractionalDelayLineSetDelay(l.p, c.delay), 0);
        EXPECT_FLOAT_EQ(l.p->fractionWeight, c.weight) << c.delay;
        EXPECT_EQ(l.p->writeIndex - l.p->readIndex, c.behind) << c.delay;
        EXPECT_EQ(l.p->delay, c.delay);
    }
}

TEST(FractionalDelayLine, TooLongDelayIsLimitedWithMessage)
{
    Line l;
    ASSERT_EQ(fractionalDelayLineMake(l.p, 50, 1.0f), 0);
    testing::internal::CaptureStderr();
    // 50.5 exceeds the capacity of 50, so the delay is cut to 50 and the return value of 1 reports
    // it.
    EXPECT_EQ(fractionalDelayLineSetDelay(l.p, 50.5f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Delay too long! - Setting to maximum\n");
    EXPECT_EQ(l.p->delay, 50.0f);
    EXPECT_EQ(l.p->fractionWeight, 0.0f);
    EXPECT_EQ(l.p->writeIndex - l.p->readIndex, 50);
}

TEST(FractionalDelayLine, RingScheduleAtLargeCapacity)
{
    Line l;
    ASSERT_EQ(fractionalDelayLineMake(l.p, 125000, 1.0f), 0);
    EXPECT_EQ(l.p->writeIndex, 125004);
    EXPECT_EQ(fractionalDelayLineAppendsLeft(l.p), 125000);
    for (int i = 0; i < 125000; ++i)
        fractionalDelayLineAppend(l.p, 1.0f);
    EXPECT_EQ(l.p->writeIndex, 250004);
    const int readBefore = l.p->readIndex;
    // The write index falls by capacity + 4, from 250004 to 125000, and ends at 125001 after the
    // write. The read index falls by the same amount, which keeps the delay.
    fractionalDelayLineAppend(l.p, 2.0f); // steps back, then writes
    EXPECT_EQ(l.p->writeIndex, 125001);
    EXPECT_EQ(l.p->readIndex, readBefore - 125004);
    EXPECT_EQ(l.p->items[125000], 2.0f);
    EXPECT_EQ(l.p->items[124999], 1.0f);
    EXPECT_EQ(fractionalDelayLineAppendsLeft(l.p), 125003);
    for (int i = 0; i < 125003; ++i)
        fractionalDelayLineAppend(l.p, 1.0f);
    EXPECT_EQ(l.p->writeIndex, 250004);
}

// Reading back across many turns of the ring: every lag up to the capacity
// returns the sample written that many appends earlier.
TEST(FractionalDelayLine, HistorySurvivesTheRingsTurns)
{
    const int cap = 37;
    Line l;
    ASSERT_EQ(fractionalDelayLineMake(l.p, cap, 5.0f), 0);
    long written = 0;
    // 413 appends with a step back about every 41 give some ten turns.
    for (int n = 0; n < 10 * (cap + 4) + 3; ++n)
    {
        fractionalDelayLineAppend(l.p, static_cast<float>(++written));
        // Both are fetched anew after each append, since a turn moves the write index back.
        const float* h = l.p->items;
        const int w = l.p->writeIndex;
        for (int lag = 1; lag <= cap; ++lag)
        {
            const float expected = written - lag + 1 > 0 ? static_cast<float>(written - lag + 1) : 0.0f;
            ASSERT_EQ(h[w - lag], expected) << "append " << written << " lag " << lag;
        }
    }
}

TEST(FractionalDelayLine, RemakeAndFree)
{
    Line l;
    ASSERT_EQ(fractionalDelayLineMake(l.p, 10, 3.0f), 0);
    fractionalDelayLineAppend(l.p, 4.0f);
    // Making a line again replaces the buffer: the size is 2 * 24 = 48, and the slot before the
    // write index is zero, so the earlier 4.0 is gone.
    ASSERT_EQ(fractionalDelayLineMake(l.p, 20, 2.5f), 0);
    EXPECT_EQ(l.p->bufferSize, 48);
    EXPECT_EQ(l.p->writeIndex, 24);
    EXPECT_EQ(l.p->items[23], 0.0f);
    EXPECT_EQ(fractionalDelayLineFree(nullptr), 1);
    FractionalDelayLine* none = nullptr;
    EXPECT_EQ(fractionalDelayLineFree(&none), 1);
}

TEST(FractionalDelayLine, AllocationFailureLeavesNoBuffer)
{
    Line l;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fractionalDelayLineMake(l.p, -3, 1.0f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Delay line memory allocation failed!\n");
    // Both pointers are null after the failure, so the free in Line's destructor meets a line
    // without a buffer.
    EXPECT_EQ(l.p->buffer, nullptr);
    EXPECT_EQ(l.p->items, nullptr);
}
