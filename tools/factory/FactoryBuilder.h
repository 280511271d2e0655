#pragma once
#include <filesystem>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "utils/PresetManager.h"

namespace OMVELA::Factory {

// One preset file made by the builder, relative to the data folder's "save".
struct BuiltFile {
    std::string folder;   // "sounds/Factory" or "kits/Factory"
    std::string fileName;
    std::vector<char> bytes;
};

// Makes every factory sound and kit with the live mode's preset operations,
// in a scratch data folder whose factory data (configurations, live MIDI
// configurations) comes from `factoryData` (the repository's data folder).
// Empty text on success, else what went wrong.
std::string buildFactoryContent(const std::filesystem::path& factoryData, std::vector<BuiltFile>& files);

// A fresh scratch data folder for one run (the data folder of every library
// made meanwhile), removed by the destructor.
class ScratchDataFolder {
public:
    // emptyLibraries: sounds and kits start empty instead of from the factory data.
    ScratchDataFolder(const std::filesystem::path& factoryData, bool emptyLibraries);
    ~ScratchDataFolder();
    ScratchDataFolder(const ScratchDataFolder&) = delete;
    ScratchDataFolder& operator=(const ScratchDataFolder&) = delete;
    bool ok() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Collects the presets a run created in `folder` (by their working id, the
// keys of `made`) under their factory ids and file names (its values), as
// files of save/<target>. Empty text on success.
std::string collect(const std::filesystem::path& folder, PresetLibraryKind kind,
                    const std::map<std::string, std::pair<std::string, std::string>>& made, const std::string& target,
                    std::vector<BuiltFile>& files);

// Installs files as factory presets of a data folder (save/<folder>, marked).
bool installFiles(const std::filesystem::path& dataFolder, const std::vector<BuiltFile>& files);

} // namespace OMVELA::Factory
