/*
 * Checks the factory MIDI configurations in two ways. The files in the source tree must match,
 * byte for byte, what the generator builds. Then a fresh temporary data folder is opened through
 * the preset library, which is filtered by instrument and controller; the one preset found is read
 * into a mapper, whose name and connections are checked. The fixture must set up the folder before
 * a library is created.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FactoryMidiConfigs.h"
#include "Sound/ModeManagers/Live/LiveMidiMapper.h"
#include "tests/support/SourceDir.h"
#include "tests/support/TempDataFolder.h"
#include "utils/PresetManager.h"

namespace OMVELA {
namespace {

namespace fs = std::filesystem;

fs::path factoryFolder()
{
    return test::sourceDir() / "data" / "save" / "LiveMidiConfig" / "Factory";
}

TEST(FactoryMidiConfigs, ShippedFilesAreWhatTheToolMakes)
{
    const auto files = MidiConfig::buildFactoryMidiConfigs();
    // Three instruments times three controller kinds, the same pairs the library test below looks
    // up.
    ASSERT_EQ(files.size(), 9u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.fileName);
        // Binary mode keeps line-ending translation from changing the bytes compared.
        std::ifstream in(factoryFolder() / f.fileName, std::ios::binary);
        ASSERT_TRUE(in.good());
        const std::vector<char> shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(shipped, f.bytes);
    }
}

// Reads the mapper out of a configuration's data.
class ConfigurationReader : public Serializable {
public:
    // Keeps only a reference, so the mapper must outlive the reader.
    explicit ConfigurationReader(LiveMidiMapper& mapper) : m_mapper(mapper) {}
    int32_t writeChunk(char*, int32_t) override { return 0; }
    void readChunk(const char* buffer, int32_t size) override
    {
        // The scope is what ties the buffer and its size to this object, so it has to exist before
        // readObject, which is given only a key and a target.
        ReadScope scope(*this, buffer, size);
        // Data without a mapper throws; the test does not catch it and so fails instead of
        // checking an empty mapper.
        if (!readObject("midi_mapper", m_mapper))
            throw ChunkException("no mapper");
    }

private:
    LiveMidiMapper& m_mapper;
};

class FactoryLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::make_unique<test::TempDataFolder>("strelo-lmc", test::TempDataFolder::Factory::Shipped);
        ASSERT_TRUE(m_folder->ok());
        m_root = m_folder->data();
        fs::create_directories(m_root / "save");
    }
    void TearDown() override { m_folder.reset(); }
    std::unique_ptr<test::TempDataFolder> m_folder;
    fs::path m_root;
};

// A new data folder receives the configurations, and each one is found the
// way the live mode looks for the default of a slot and controller kind.
TEST_F(FactoryLibrary, EveryInstrumentAndControllerHasAConfiguration)
{
    PresetManager library(PresetLibraryKind::kLiveMidiConfigs);
    // The brass breath drives pressure and level (the brightness follows
    // the pressure); the reed's drives pressure (which carries the level)
    // and timbre.
    const struct {
        const char* controller;
        int brassBreath;
        int reedBreath;
    } kinds[] = {{"Keyboard", 0, 0}, {"KeyboardBC", 2, 2}, {"EWI", 2, 2}};
    for (const char* instrument : {"Trumpet", "Saxo", "Trombone"}) {
        const bool reed = std::string(instrument) == "Saxo";
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(instrument) + " " + k.controller);
            // The same library serves all nine pairs, so the previous pair's filters have to go
            // first.
            library.clearFilter();
            library.addFilter("instrument", instrument);
            library.addFilter("controller", k.controller);
            const auto ids = library.getPresetIds();
            // Must stop the test here, since taking the first id of an empty result would be
            // undefined.
            ASSERT_EQ(ids.size(), 1u);
            const std::string id = *ids.begin();
            EXPECT_FALSE(library.isUserPreset(id));
            std::vector<char> data;
            ASSERT_EQ(library.readPresetData(id, &data), 0);
            LiveMidiMapper mapper;
            ConfigurationReader(mapper).readChunk(data.data(), static_cast<int32_t>(data.size()));
            EXPECT_GE(mapper.getConnectionCount(), 5);
            EXPECT_EQ(mapper.getSourceConnectionCount(2), reed ? k.reedBreath : k.brassBreath);
            EXPECT_EQ(mapper.getSourceConnectionCount(LiveMidiMapper::SOURCE_PITCH_BEND), 1);
            std::string name;
            library.getAttribute(id, "name", &name);
            // The name is stored twice, as a library attribute and inside the data, and the two
            // must agree.
            EXPECT_EQ(mapper.getName(), name);
            for (int c = 0; c < mapper.getConnectionCount(); ++c) {
                // A negative parameter or an amount of zero fails, so each connection must have a
                // target and a positive amount.
                EXPECT_GE(mapper.getConnection(c).parameter, 0);
                EXPECT_GT(mapper.getConnection(c).amount, 0.0f);
            }
        }
    }
}

} // namespace
} // namespace OMVELA
