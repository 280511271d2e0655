#pragma once
// Every instrument test runs against empty data and factory folders of its
// own, so the configuration library never reads or writes the user's files
// and does not depend on the factory presets shipped with the program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

namespace OMVELA::test {

inline std::string* g_testDataFolderToRemove = nullptr;

inline const std::string& testDataFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/strelo_instrument_tests_XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string path = made != nullptr ? made : "/tmp/strelo_instrument_tests";
        std::filesystem::create_directories(path + "/data");
        std::filesystem::create_directories(path + "/factory");
        setenv("STRELO_DATA_DIR", (path + "/data").c_str(), 1);
        setenv("STRELO_FACTORY_DIR", (path + "/factory").c_str(), 1);
        g_testDataFolderToRemove = new std::string(path); // outlives the static strings
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*g_testDataFolderToRemove, ignored);
        });
        return path;
    }();
    return folder;
}

inline const bool kTestDataFolderSet = !testDataFolder().empty();

// The source tree, for tests that play the shipped brass voicing.
inline std::filesystem::path sourceDir()
{
    if (const char* dir = std::getenv("STRELO_SOURCE_DIR"))
        return dir;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().parent_path();
}

// Puts the shipped brass configuration presets into the test data folder
// (under names starting with prefix) while it lives. The caller resets the
// configuration store so the next instrument reads them.
class ShippedBrassConfiguration {
public:
    explicit ShippedBrassConfiguration(const std::string& prefix)
    {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(testDataFolder()) / "data" / "save" / "config";
        fs::create_directories(folder);
        const fs::path shipped = sourceDir() / "data" / "voicing" / "config";
        for (const char* name : {"trumpet", "trumpet_pitch_correction_0", "trombone", "trombone_pitch_correction_0"}) {
            const fs::path from = shipped / (std::string(name) + ".cfg");
            if (!fs::exists(from)) {
                m_missing = from.string();
                return;
            }
            const fs::path to = folder / (prefix + name + ".cfg");
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
            m_copies.push_back(to);
        }
    }
    ~ShippedBrassConfiguration()
    {
        std::error_code ignored;
        for (const auto& p : m_copies)
            std::filesystem::remove(p, ignored);
    }
    ShippedBrassConfiguration(const ShippedBrassConfiguration&) = delete;
    ShippedBrassConfiguration& operator=(const ShippedBrassConfiguration&) = delete;

    // Empty when every preset was copied, else the one that is missing.
    const std::string& missing() const { return m_missing; }

private:
    std::vector<std::filesystem::path> m_copies;
    std::string m_missing;
};

// A test that plays the shipped brass presets; the derived test resets the
// configuration store around it (see resetStore).
template <void (*resetStore)()>
class ShippedBrassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_shipped = std::make_unique<ShippedBrassConfiguration>("shipped_");
        ASSERT_TRUE(m_shipped->missing().empty()) << m_shipped->missing();
        resetStore();
    }
    void TearDown() override
    {
        m_shipped.reset();
        resetStore();
    }

private:
    std::unique_ptr<ShippedBrassConfiguration> m_shipped;
};

} // namespace OMVELA::test
