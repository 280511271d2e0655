#pragma once
// The voiced brass: the shipped trumpet and trombone configurations (their
// per-note voicing and pitch corrections), put in the test data folder for
// tests that play the brass as users hear it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDataFolder.h"

namespace OMVELA::test {

// The process's test data folder (see instrument_test_env.h and
// TempDataFolder): the folder STRELO_DATA_DIR names now.
inline std::filesystem::path currentDataFolder()
{
    const char* data = std::getenv("STRELO_DATA_DIR");
    return data != nullptr ? std::filesystem::path(data) : std::filesystem::path();
}

// Puts the shipped brass configuration presets into the test data folder
// (under names starting with prefix) while it lives. The caller resets the
// configuration store so the next instrument reads them.
class ShippedBrassConfiguration {
public:
    explicit ShippedBrassConfiguration(const std::string& prefix)
    {
        namespace fs = std::filesystem;
        const fs::path folder = currentDataFolder() / "save" / "config";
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
