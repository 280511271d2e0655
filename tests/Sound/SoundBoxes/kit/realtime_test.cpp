// The audio-thread side of the kit allocates nothing: every allocation the
// rendering thread makes while it renders is counted.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "FakeKitEngine.h"
#include "FakeModel.h"
#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"
#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "tests/support/AllocationCounter.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// Atomic because the voices may send from any thread. The test zeroes it after set-up, so that
// only messages sent during the measured blocks count.
std::atomic<int> saxophoneMessages{0};

int countMessage(void*, Pherin::Context*, const char*, int, const double*)
{
    saxophoneMessages.fetch_add(1);
    return 0;
}

// The real voices; the saxophone's messages are counted, not delivered (the
// kit's context is a stand-in).
InstrumentClass* realVoices(int code, Pherin::Context* context)
{
    // The test also puts code 5 in slot 3. With the real voices that code falls to the default and
    // yields no model, so the run covers such a slot too.
    switch (code) {
    case 0: return new TrumpetClass();
    case 1: return new ZaviVuzClass(context, {&countMessage, nullptr});
    case 2: return new TromboneClass();
    default: return nullptr;
    }
}

} // namespace

TEST(KitRealTime, NotesAndBlocksAllocateNothing)
{
    if (!AllocationCounter::plainAllocator())
        GTEST_SKIP() << "allocation count needs the plain allocator";
    struct Case { int host; bool realVoices; };
    // The host size only goes along as an argument: each call below still renders 64 samples, so
    // sizes below, equal to and above the block are covered.
    for (const Case c : {Case{1, false}, Case{64, false}, Case{100, false}, Case{1024, false}, Case{256, true}}) {
        const int host = c.host;
        CapturingReporter reporter;
        std::mutex lock;
        FakeKitEngine engine;
        engine.lock = &lock;
        // The voices themselves, or stand-ins.
        SoundBoxInstrument::setModelFactory(c.realVoices ? &realVoices : &makeFakeModel);
        SoundBoxKit kit;
        kit.setEngine(&engine);
        kit.startEngine(nullptr, fakeContext(), nullptr, nullptr, nullptr, nullptr, 48000.0f, host, &lock, false);
        SoundBoxEffects sections[4];
        SoundBoxEffects* lent[4];
        for (int s = 0; s < 4; ++s) {
            sections[s].prepare(64, 48000.0f);
            lent[s] = &sections[s];
        }
        kit.attachEffectSections(lent);
        kit.setSlotInstrument(0, 0, true);
        kit.setSlotInstrument(1, 1, true);
        kit.setSlotInstrument(2, 2, true);
        kit.setSlotInstrument(3, 5, true);
        engine.synthesisValue = 0.1f;
        // The fake engine records its calls in these containers. Room is reserved ahead, or their
        // growth inside the loop would be counted against the kit.
        engine.calls.reserve(10000);
        engine.clearedContexts.reserve(16);
        float left[64], right[64];
        float* out[2] = {left, right};
        kit.synthesizeBlock(out, 64, 120.0f, host);

        // The fake voices' text log would allocate on every note, so it is off until the count has
        // stopped.
        FakeModel::logging() = false;
        saxophoneMessages.store(0);
        AllocationCounter allocations;
        for (int b = 0; b < 200; ++b) {
            // Note-off recomputes the key from five blocks earlier: block 10 starts 60 + 3 = 63,
            // and block 15 releases 60 + (15 - 5) % 7 = 63.
            if (b % 10 == 0)
                kit.noteOn(60 + b % 7, 100, 1);
            kit.synthesizeBlock(out, 64, 120.0f, host);
            if (b % 10 == 5)
                kit.noteOff(60 + (b - 5) % 7, 1);
        }
        engine.synthesisResult = -1; // failing blocks too
        kit.synthesizeBlock(out, 64, 120.0f, host);
        // Stopped before the checks, since the test framework may allocate while it reports.
        const long allocated = allocations.stop();
        FakeModel::logging() = true;
        EXPECT_EQ(allocated, 0) << "host block " << host;
        if (c.realVoices) { // the saxophone's notes and updates were sent meanwhile
            // Blocks 0 to 199 hold 20 note-ons and 20 note-offs, so 40 asks for at least one
            // message for each.
            EXPECT_GE(saxophoneMessages.load(), 40);
        }
        kit.releaseReplacedInstruments();
        SoundBoxInstrument::setModelFactory(nullptr);
    }
}
