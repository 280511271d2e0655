/*
 * Checks the ring buffer's positions, its wrap and its refusals, with the capacity and the
 * 64-float block of write64() as the units. Blocks from ramp() count upwards, so a lost, doubled
 * or misplaced sample shows as a wrong value. Tests move the write position first and the read
 * position after it, since read() takes what write64() has stored.
 */
#include "utils/BufferCirculaireFloat.h"

#include <gtest/gtest.h>

#include <vector>

using OMVELA::BufferCirculaireFloat;

namespace
{
std::vector<float> ramp(float start)
{
    // write64() gets a bare pointer, so the source must hold 64 floats.
    std::vector<float> v(64);
    for (int k = 0; k < 64; ++k)
        v[static_cast<size_t>(k)] = start + static_cast<float>(k);
    return v;
}
} // namespace

TEST(BufferCirculaireFloat, WithoutStorageNothingHappens)
{
    BufferCirculaireFloat ring;
    std::vector<float> dest(64, 7.0f);
    EXPECT_EQ(ring.read(10, dest.data()), 0);
    EXPECT_EQ(ring.write64(ramp(0).data()), 0);
    EXPECT_EQ(ring.available(), 0);
    EXPECT_EQ(dest, std::vector<float>(64, 7.0f));
}

TEST(BufferCirculaireFloat, AllocationZeroesAndResets)
{
    BufferCirculaireFloat ring;
    ring.allocate();
    EXPECT_EQ(ring.getCapacity(), 8000);
    // Values start at 1, so none is zero and the second allocate() has both data and a position to
    // reset.
    ASSERT_NE(ring.write64(ramp(1).data()), 0);
    ring.allocate();
    EXPECT_EQ(ring.getWritePosition(), 0);
    EXPECT_EQ(ring.available(), 0);
    for (int k = 0; k < 8000; ++k)
        ASSERT_EQ(ring.getData()[k], 0.0f);
}

TEST(BufferCirculaireFloat, ReadToTheEndLandsOnZero)
{
    BufferCirculaireFloat ring;
    ring.allocate(8000);
    // 124 blocks * 64 = 7936, which leaves room for exactly one more block before 8000.
    for (int k = 0; k < 124; ++k)
        ring.write64(ramp(0).data());
    ring.read(7936, nullptr); // a null destination only advances
    EXPECT_EQ(ring.getReadPosition(), 7936);
    const std::vector<float> block = ramp(100);
    ring.write64(block.data()); // at 7936 the block fits exactly, then wraps
    EXPECT_EQ(ring.getWritePosition(), 0);
    std::vector<float> out(64);
    ASSERT_NE(ring.read(64, out.data()), 0); // exactly capacity - read
    EXPECT_EQ(ring.getReadPosition(), 0);
    EXPECT_EQ(out, block);
}

TEST(BufferCirculaireFloat, TenBeforeTheEndGivesTenAtTheEndAndFiftyFourAtTheStart)
{
    // Use a capacity where a block boundary lands 10 before the end.
    BufferCirculaireFloat small;
    small.allocate(74);
    small.write64(ramp(0).data());
    small.read(64, nullptr);
    ASSERT_EQ(small.getWritePosition(), 64);
    const std::vector<float> block = ramp(500);
    // The block is split 10 + 54: 500 to 509 go to indexes 64 to 73, then 510 to 563 to indexes 0
    // to 53.
    small.write64(block.data());
    EXPECT_EQ(small.getWritePosition(), 54);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(small.getData()[64 + k], block[static_cast<size_t>(k)]);
    for (int k = 0; k < 54; ++k)
        EXPECT_EQ(small.getData()[k], block[static_cast<size_t>(10 + k)]);
    std::vector<float> out(64);
    ASSERT_NE(small.read(64, out.data()), 0);
    EXPECT_EQ(out, block);
    EXPECT_EQ(small.getReadPosition(), 54);
}

TEST(BufferCirculaireFloat, HoldsAtMost124BlocksAndStreamsInOrder)
{
    BufferCirculaireFloat ring;
    ring.allocate();
    // A 125th block would bring the write position to 8000, which wraps to 0, where the read
    // position still stands.
    for (int k = 0; k < 124; ++k)
        ring.write64(ramp(static_cast<float>(k * 64)).data());
    EXPECT_EQ(ring.available(), 7936);
    // Host blocks of odd sizes read back the same stream.
    std::vector<float> out(7936);
    int32_t done = 0;
    // 1 + 511 + 1000 + 2047 + 4377 = 7936, so the last read empties the buffer.
    for (int32_t size : {1, 511, 1000, 2047, 4377})
    {
        ASSERT_NE(ring.read(size, out.data() + done), 0);
        done += size;
    }
    ASSERT_EQ(done, 7936);
    for (int k = 0; k < 7936; ++k)
        ASSERT_EQ(out[static_cast<size_t>(k)], static_cast<float>(k));
    // A count beyond the capacity is refused.
    EXPECT_EQ(ring.read(8001, nullptr), 0);
}
