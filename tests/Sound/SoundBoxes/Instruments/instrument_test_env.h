#pragma once
// Every instrument test runs against empty data and factory folders of its
// own, so the configuration library never reads or writes the user's files
// and does not depend on the factory presets shipped with the program.

#include <cstdlib>
#include <filesystem>
#include <string>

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

} // namespace OMVELA::test
