// Damaged saved states: every read either succeeds or raises ChunkException,
// and the kit stays usable afterwards (checked under the address sanitizer).

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <vector>

#include "FakeKitEngine.h"
#include "FakeModel.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"

using namespace OMVELA;
using namespace OMVELA::test;

// Saves the state of a kit with three occupied slots, then loads 300 damaged copies into that same
// kit, so each round starts from whatever the last one left. After every load, taken or refused,
// the kit must be neither busy nor mid-read. The intact state, a note and one block end the test.
TEST(KitStateRobustness, DamagedStatesAreReadOrRefused)
{
    SoundBoxInstrument::setModelFactory(&makeFakeModel);
    CapturingReporter reporter;
    std::mutex lock;
    FakeKitEngine engine;
    {
        // Destroyed at the end of this block, while the engine and lock still exist and before the
        // model factory is reset.
        SoundBoxKit kit;
        kit.setEngine(&engine);
        kit.startEngine(nullptr, fakeContext(), nullptr, nullptr, nullptr, nullptr, 44100.0f, 64, &lock, false);
        SoundBoxEffects sections[4];
        SoundBoxEffects* lent[4] = {&sections[0], &sections[1], &sections[2], &sections[3]};
        kit.attachEffectSections(lent);
        kit.setSlotInstrument(0, 0, true);
        kit.setSlotInstrument(1, 1, true);
        kit.setSlotInstrument(3, 2, true);
        kit.setParameter(208 + 4, 1.0f);
        const std::vector<char> good = kit.toBytes();

        // The fixed seed repeats the same damage on each run.
        std::mt19937 random(20261217u);
        int refused = 0, read = 0;
        for (int round = 0; round < 300; ++round) {
            std::vector<char> bad = good;
            switch (round % 3) {
            case 0: // a few bytes changed
                // One to five writes: round 9 makes 1 + 9 % 5 = 5. Positions may repeat.
                for (int k = 0; k < 1 + round % 5; ++k)
                    bad[random() % bad.size()] = static_cast<char>(random());
                break;
            case 1: // cut short
                // The remainder is below the size, so at least one byte goes; 0 leaves an empty
                // state.
                bad.resize(random() % bad.size());
                break;
            default: // random bytes
                bad.assign(1 + random() % 600, 0);
                for (char& c : bad)
                    c = static_cast<char>(random());
                break;
            }
            try {
                kit.loadKitPreset("k", "n", bad.data(), static_cast<int32_t>(bad.size()), nullptr, nullptr);
                ++read;
            } catch (const ChunkException&) {
                // Any other exception type escapes and fails the test.
                ++refused;
            }
            ASSERT_FALSE(kit.isBusy());
            ASSERT_TRUE(kit.isIdle());
            for (int s = 0; s < 4; ++s) {
                const int code = kit.getSlotCode(s);
                ASSERT_GE(code, -1);
                ASSERT_LE(code, 6);
            }
        }
        // Both outcomes must occur, or the loop would have exercised only one path.
        EXPECT_GT(refused, 0);
        EXPECT_GT(read, 0);
        // Still plays and saves.
        kit.loadKitPreset("k", "n", good.data(), static_cast<int32_t>(good.size()), nullptr, nullptr);
        float l[64], r[64];
        float* out[2] = {l, r};
        kit.noteOn(60, 100, 1);
        kit.synthesizeBlock(out, 64, 120.0f, 64);
        EXPECT_NO_THROW(kit.toBytes());
        kit.releaseReplacedInstruments();
    }
    SoundBoxInstrument::setModelFactory(nullptr);
}
