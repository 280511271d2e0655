/*
 * Checks that equaliser material tables travel through a preset library: one kit writes them and
 * another picks them up as it starts. The fixture gives the configuration store a fake library
 * that the kits of a test share. One test makes the whole round trip; the others plant presets by
 * hand, to pin what missing keys become and that a foreign or malformed preset leaves the tables
 * as they were.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "FakeKitEngine.h"
#include "FakeLibrary.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "TestChunk.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

class MaterialStoreTest : public ::testing::Test {
protected:
    // The library is set through a static call and so outlives a single test; TearDown has to
    // clear it before the fixture destroys the object it points to.
    void SetUp() override { InstrumentConfigurationStore::setLibrary(&library); }
    void TearDown() override { InstrumentConfigurationStore::setLibrary(nullptr); }

    // The kit gets the address of the fixture's lock. Kits are locals of the test bodies, so they
    // are gone before the lock is.
    void start(SoundBoxKit& kit)
    {
        kit.setEngine(&silentKitEngine());
        kit.startEngine(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 44100.0f, 64, &lock, false);
    }

    FakeLibrary library;
    std::mutex lock;
    CapturingReporter reporter; // the kit starts without a context
};

} // namespace

TEST_F(MaterialStoreTest, WrittenTablesAreReadBackByTheNextKitWithoutSelectingMaterials)
{
    SoundBoxKit writer;
    start(writer);
    // Puts the equalisers on material 2, while the edits below go to 5 and 9: tables are edited
    // and stored whether or not their material is selected.
    writer.setParameter(119, 2.0f);
    Equalizer& eq = writer.masterEqualizer(0);
    eq.setMaterialParameter(5, 0, 0.75f);  // general gain
    eq.setMaterialParameter(5, 1, 1.0f);   // parallel
    eq.setMaterialParameter(5, 7, 0.25f);  // band 0 gain
    eq.setMaterialParameter(9, 16, 0.6f);  // band 2 frequency
    // Taken after the edits, so the later comparison shows the effect of the write alone.
    const int fadeBefore = eq.m_fade_state;

    writer.setParameter(617, 1.0f);
    ASSERT_EQ(library.presets.size(), 1u);
    const auto& preset = library.presets.begin()->second;
    EXPECT_EQ(preset.attributes.at("Instrument"), "Master");
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(library.presets.begin()->first.rfind("config", 0), 0u);
    // The running equalisers kept their material and were not faded.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(writer.masterEqualizer(c).m_materiau_id, 2);
    EXPECT_EQ(eq.m_fade_state, fadeBefore);

    // Nothing is selected or read explicitly here; starting the kit is enough to load the tables.
    SoundBoxKit reader;
    start(reader);
    for (int c = 0; c < 2; ++c) {
        Equalizer& r = reader.masterEqualizer(c);
        EXPECT_FLOAT_EQ(r.getMaterialParameter(5, 0), 0.75f);
        EXPECT_FLOAT_EQ(r.getMaterialParameter(5, 1), 1.0f);
        EXPECT_FLOAT_EQ(r.getMaterialParameter(5, 7), 0.25f);
        EXPECT_NEAR(r.getMaterialParameter(9, 16), 0.6f, 1e-5f);
        // Material 1 was never edited, so this covers values the writer stored untouched.
        for (int d = 0; d < Equalizer::kParameterCount; ++d)
            EXPECT_NEAR(r.getMaterialParameter(1, d), eq.getMaterialParameter(1, d), 1e-5f) << d;
    }

    // A second write goes to the same preset.
    writer.setParameter(617, 1.0f);
    EXPECT_EQ(library.presets.size(), 1u);
}

TEST_F(MaterialStoreTest, MissingKeysTakeTheirDefaults)
{
    const std::string id = library.newPreset("config");
    library.setAttribute(id, "Instrument", "Master");
    // The number ending a key is the material, the one after "filter" is the band: filter1_type_7
    // lands in m_materiau_filter_type[7][1].
    std::vector<char> data = TestChunk()
                                 .real("m_materiau_general_gain_3", 0.4f)
                                 .real("m_materiau_filter1_type_7", 1.0f)
                                 .real("m_materiau_filter2_type_7", 0.8f)
                                 .toBytes();
    library.writePresetData(id, data.data(), static_cast<int32_t>(data.size()));
    SoundBoxKit kit;
    start(kit);
    EXPECT_TRUE(kit.readMaterialConfiguration());
    const Equalizer& eq = kit.masterEqualizer(1);
    EXPECT_FLOAT_EQ(eq.m_materiau_general_gain[3], 0.4f);
    EXPECT_FLOAT_EQ(eq.m_materiau_general_gain[4], 1.0f);
    // Stored types are scaled numbers, not indices: 1.0 and 0.8 both give type 4.
    EXPECT_EQ(eq.m_materiau_filter_type[7][1], 4);
    EXPECT_EQ(eq.m_materiau_filter_type[7][2], 4);
    // Material 3 has a stored general gain but no filter keys, so defaults are filled in key by
    // key, not per material.
    for (int k = 0; k < 4; ++k) {
        EXPECT_FALSE(eq.m_materiau_filter_kf[3][k]);
        EXPECT_EQ(eq.m_materiau_filter_type[3][k], 0);
        EXPECT_FLOAT_EQ(eq.m_materiau_filter_gain[3][k], 0.0f);
        EXPECT_FLOAT_EQ(eq.m_materiau_filter_freq[3][k], 20000.0f);
        EXPECT_NEAR(eq.m_materiau_filter_Q[3][k], 0.1f, 1e-6f);
    }
    EXPECT_FALSE(eq.m_materiau_is_parallel[3]);
}

TEST_F(MaterialStoreTest, WithoutAMasterPresetOrWithBadDataTheBuiltInMaterialsStay)
{
    // Started while the library is still empty, so its gain is the built-in one.
    SoundBoxKit reference;
    start(reference);
    const float builtIn = reference.masterEqualizer(0).m_materiau_general_gain[0];

    const std::string other = library.newPreset("config");
    library.setAttribute(other, "Instrument", "Trumpet");
    std::vector<char> data = TestChunk().real("m_materiau_general_gain_0", 0.123f).toBytes();
    library.writePresetData(other, data.data(), static_cast<int32_t>(data.size()));
    SoundBoxKit kit;
    start(kit);
    EXPECT_FALSE(kit.readMaterialConfiguration());
    EXPECT_FLOAT_EQ(kit.masterEqualizer(0).m_materiau_general_gain[0], builtIn);

    const std::string master = library.newPreset("config");
    library.setAttribute(master, "Instrument", "Master");
    // A value of the wrong size, after one that would be accepted on its own.
    std::vector<char> bad = TestChunk().real("m_materiau_general_gain_0", 0.3f).text("m_materiau_is_parallel_0", "on").toBytes();
    library.writePresetData(master, bad.data(), static_cast<int32_t>(bad.size()));
    // The 0.3 ahead of the bad entry must not show up below: a failed read applies none of its
    // values.
    EXPECT_FALSE(kit.readMaterialConfiguration());
    EXPECT_FLOAT_EQ(kit.masterEqualizer(0).m_materiau_general_gain[0], builtIn);
    EXPECT_TRUE(kit.isIdle());
}
