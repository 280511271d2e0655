// Counts heap allocations made by the rendering thread while it renders.
#include <sys/resource.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnvironment.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PagesMoved.h"

namespace OMVELA {
namespace {

TEST(Realtime, TheHookSeesAllocations)
{
    test::AllocationCounter allocations;
    static std::vector<int>* volatile keep = nullptr;
    static void* volatile keepRaw = nullptr;
    keep = new std::vector<int>(10);
    keepRaw = std::malloc(16);
    const long counted = allocations.stop();
    delete keep;
    std::free(keepRaw);
    EXPECT_GE(counted, test::AllocationCounter::countsCAllocations() ? 2 : 1);
}

TEST(Realtime, SteadyRenderingAllocatesNothing)
{
    for (int block : {1, 64, 100, 512, 8192}) {
        auto p = Testing::makeProcessor(44100.0, block);
        p->setParameter(500, 0.0f);
        p->setParameter(501, 1.0f);
        p->setParameter(502, 2.0f);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        auto render = [&](int blocks, bool withNotes) {
            for (int b = 0; b < blocks; ++b) {
                buffer.clear();
                midi.clear();
                if (withNotes && b % 7 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 60 + b % 12, static_cast<juce::uint8>(100)), 0);
                if (withNotes && b % 7 == 3)
                    midi.addEvent(juce::MidiMessage::noteOff(1, 60 + (b - 3) % 12), 0);
                // Host automation arrives on the audio thread.
                p->getParameters()[b % 37]->setValue(static_cast<float>(b % 10) / 10.0f);
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
            }
        };
        render(20, true); // warm-up: first notes, first hand-overs
        test::AllocationCounter allocations;
        render(block >= 4096 ? 10 : 200, true);
        EXPECT_EQ(allocations.stop(), 0) << "block " << block;
    }
}

long pageFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

// The factory saxophone quartet on the audio thread, its four voices split
// over worker threads where there are processors for them: fast legato on
// every slot, notes that stop long enough for the voices to rest and start
// again, in host blocks of one sample and of 32 (a kit block spread over
// them), after a first round of the same: no allocation and no page fault.
// (System calls are counted under strace, by tools/render/audio-syscalls.)
TEST(Realtime, AQuartetPlayingAndRestingAllocatesNothingAndFaultsNoPage)
{
    Testing::FreshDataFolder folder; // the factory kits
    ASSERT_TRUE(folder.ok());
    for (int block : {1, 32}) {
        auto p = Testing::makeProcessor(44100.0, block);
        int quartet = -1;
        for (int k = 0; k < p->getNumPrograms(); ++k)
            if (p->getProgramName(k) == "Saxophone Quartet")
                quartet = k;
        ASSERT_GE(quartet, 0);
        p->setCurrentProgram(quartet);
        p->prepareToPlay(44100.0, block);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        // 1.5 s of eight notes a second, then 2.5 s without a note (the voices
        // rest), from sample `from` on.
        const long noteSamples = 44100 / 8;
        auto render = [&](long from, long samples) {
            for (long at = from; at < from + samples; at += block) {
                buffer.clear();
                midi.clear();
                const long inPhrase = at % (44100 * 4);
                for (long n = 0; n * noteSamples < 44100 * 3 / 2; ++n) {
                    const long on = n * noteSamples;
                    if (on >= inPhrase && on < inPhrase + block)
                        midi.addEvent(juce::MidiMessage::noteOn(1, 55 + int(n * 5 % 17), juce::uint8(90)), int(on - inPhrase));
                    const long off = on + noteSamples + 800; // legato: after the next note-on
                    if (off >= inPhrase && off < inPhrase + block)
                        midi.addEvent(juce::MidiMessage::noteOff(1, 55 + int(n * 5 % 17)), int(off - inPhrase));
                }
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
            }
        };
        render(0, 44100 * 4); // warm-up: every path once, the voices rest and wake
        // A take in which the system moved pages of the machine's memory may
        // fault on them: such a take is played again (three times at most).
        for (int take = 0; take < 3; ++take) {
            const long moved = ::test::pagesMoved();
            test::AllocationCounter allocations;
            const long faults = pageFaults();
            render(44100 * 4 * (take + 1), 44100 * 4);
            const long faulted = pageFaults() - faults;
            EXPECT_EQ(allocations.stop(), 0) << "block " << block;
            if (faulted != 0 && moved >= 0 && ::test::pagesMoved() != moved && take < 2)
                continue;
#if !defined(__SANITIZE_ADDRESS__)
            EXPECT_EQ(faulted, 0) << "block " << block << ", take " << take;
#endif
            break;
        }
        EXPECT_TRUE(p->soundManager().liveMode().kit().engineLink().resting(0)) << "the voices rest after the phrase";
    }
}

} // namespace
} // namespace OMVELA
