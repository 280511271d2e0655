#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CCPFileIO;

namespace OMVELA {

// The four objects the live mode exports to and imports from single files.
enum class LiveExportKind : int { kSound = 0, kKit = 1, kControl = 2, kHarmonization = 3 };

// Import results besides the file layer's codes.
constexpr int32_t kLiveImportWrongMagic = -1;  // not a file of the expected kind
constexpr int32_t kLiveImportNoMemory = -100;  // no memory for the chunk
constexpr int32_t kLiveImportBadChunk = -105;  // the chunk in the file cannot be read
constexpr int32_t kLiveImportNoPreset = -102;  // no library, or the new preset could not be made

// How each kind's file looks to the user and on disk.
struct ExportFileKind {
    uint32_t magic;
    const char* saveTitle;
    const char* extension;
    const char* saveFilter;
    const char* openFilter;
    const char* typeCode;
};
const ExportFileKind& exportFileKind(LiveExportKind kind);

// magic (4 bytes) | chunk length (u32 BE) | name length (u32 BE) | name | chunk.
// Names longer than 255 bytes are refused (-16) before anything is written.
int32_t writeLiveExportFile(CCPFileIO& file, uint32_t magic, const std::string& name, const std::vector<char>& chunk);
// Reads a whole export file; every length is checked against the bytes the
// file still holds (-27) before memory is taken. 0 or a negative code.
int32_t readLiveExportFile(CCPFileIO& file, uint32_t magic, std::string* name, std::vector<char>* chunk);

} // namespace OMVELA
