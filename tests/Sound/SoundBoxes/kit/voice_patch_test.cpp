/*
 * Checks the voice patch interface without building a patch: the size and null start of the handle
 * block, the suffix of each slot, and the negative result the builders give for a bad context,
 * block or slot.
 */
#include <gtest/gtest.h>

#include <memory>

#include "voice_patches/VoicePatch.h"

using namespace OMVELA;

TEST(VoicePatchHandles, HoldsEightHundredNinetySixPointerSizedHandles)
{
    static_assert(kVoicePatchHandleCount == 896);
    static_assert(sizeof(VoicePatchHandles{}.handles) == 896 * sizeof(void*));
    auto block = std::make_unique<VoicePatchHandles>();
    for (auto h : block->handles)
        EXPECT_EQ(h, nullptr);
}

TEST(VoicePatch, SlotSuffixes)
{
    EXPECT_STREQ(voicePatchSuffix(0), "_t01");
    EXPECT_STREQ(voicePatchSuffix(3), "_t04");
    EXPECT_STREQ(voicePatchSuffix(4), "");
    EXPECT_STREQ(voicePatchSuffix(-1), "");
}

TEST(VoicePatch, BuildersRefuseBadArguments)
{
    // No context exists at this address; it is only non-null and aligned. Each call below
    // therefore has to be refused by its other argument before the context is read.
    auto* fakeContext = reinterpret_cast<Pherin::Context*>(alignof(std::max_align_t));
    auto block = std::make_unique<VoicePatchHandles>();
    VoicePatchHandles* p = block.get();
    VoicePatchHandles* none = nullptr;
    EXPECT_LT(buildVoicePatch(nullptr, 0), 0);
    EXPECT_LT(buildVoicePatch(fakeContext, 4), 0);
    EXPECT_LT(buildVoicePatchExciter(fakeContext, nullptr, 0), 0);
    EXPECT_LT(buildVoicePatchExciter(fakeContext, &none, 0), 0);
    EXPECT_LT(buildVoicePatchResonator(nullptr, &p, 0), 0);
    EXPECT_LT(buildVoicePatchResonator(fakeContext, &p, -1), 0);
}
