// The saxophone voices (the classic mouthpiece's one-piece patch and the jazz
// mouthpiece's two-part patch) allocate nothing while they play: four voices
// built as the kit builds them, in one context and split over threads, play legato
// sixteenths (every note change starts the note mapping's ramps, the valve's
// and the holes' measures, the attack and the gates) while every allocation
// of the process is counted.
#include "voice_patches/VoicePatch.h"

#include "pherin.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kVoices = 4;
constexpr unsigned kBlock = 64;

TEST(VoiceRealTime, LegatoNoteChangesAllocateNothing)
{
    const std::pair<bool, bool> runs[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& [jazz, split] : runs) {
        SCOPED_TRACE(jazz ? "two-part patch" : "one-piece patch");
        SCOPED_TRACE(split ? "split over threads" : "one thread");
        Pherin_Context* own = pherin_get_current_context();
        Pherin_Context* c = pherin_make_context();
        ASSERT_NE(c, nullptr);
        pherin_set_precision(c, "float");
        pherin_set_sample_rate(c, 44100.0);
        for (int v = 0; v < kVoices; ++v) {
            if (!jazz) {
                ASSERT_EQ(OMVELA::buildVoicePatch(c, v), 0) << "voice " << v;
                continue;
            }
            auto block = std::make_unique<OMVELA::VoicePatchHandles>();
            OMVELA::VoicePatchHandles* handles = block.get();
            ASSERT_EQ(OMVELA::buildVoicePatchExciter(c, &handles, v), 0) << "voice " << v;
            ASSERT_EQ(OMVELA::buildVoicePatchResonator(c, &handles, v), 0) << "voice " << v;
        }
        if (split) {
            ASSERT_EQ(pherin_multi(c), 0);
        }
        pherin_set_current_context(own);

        // Message names made before anything is counted.
        std::array<std::string, kVoices> on, off;
        for (int v = 0; v < kVoices; ++v) {
            on[std::size_t(v)] = std::string("midi-note-on") + OMVELA::voicePatchSuffix(v);
            off[std::size_t(v)] = std::string("midi-note-off") + OMVELA::voicePatchSuffix(v);
        }
        std::vector<std::vector<float>> out(kVoices, std::vector<float>(kBlock));
        float* channels[kVoices];
        for (int v = 0; v < kVoices; ++v) channels[v] = out[std::size_t(v)].data();
        const int base[kVoices] = {46, 53, 58, 63};
        const int steps[8] = {0, 2, 4, 5, 7, 5, 4, 2};
        int held[kVoices] = {};
        double energy = 0.0;
        const auto play = [&](int notes, int blocksPerNote) {
            for (int n = 0; n < notes; ++n) {
                for (int v = 0; v < kVoices; ++v) {
                    const int note = base[v] + steps[n % 8];
                    const double press[3] = {0.0, double(note), 90.0};
                    pherin_message(c, on[std::size_t(v)].c_str(), 3, press);
                    if (held[v] && held[v] != note) {
                        const double release[3] = {0.0, double(held[v]), 0.0};
                        pherin_message(c, off[std::size_t(v)].c_str(), 3, release);
                    }
                    held[v] = note;
                }
                for (int b = 0; b < blocksPerNote; ++b) {
                    ASSERT_EQ(pherin_max_synthesis(c, kBlock, 0, kVoices, nullptr, channels), 0);
                    for (const std::vector<float>& ch : out)
                        for (float x : ch) energy += double(x) * x;
                }
            }
        };
        play(3, 86); // the first notes speak and every controller has run once
        energy = 0.0;
        OMVELA::test::AllocationCounter allocations(OMVELA::test::AllocationCounter::Threads::All);
        play(6, 86); // sixteenths at 120 bpm
        EXPECT_EQ(allocations.stop(), 0);
        EXPECT_GT(std::sqrt(energy / (6.0 * 86 * kBlock * kVoices)), 1e-3) << "the voices sound";
        pherin_destroy_context(c);
    }
}

} // namespace
