// Parses arbitrary bytes as a preset file image. A parse gives 0 or one of
// the preset codes; an image that parsed is written back, and that image
// must parse again to the same properties and chunks.

#include "FuzzDataDir.h"
#include "utils/MemoryFileIO.h"
#include "utils/Preset.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
const uint32_t kKind = fourCC("wsnd");

// Keeps the presets of this fuzzer from ever writing a file.
void forget(Preset& preset)
{
    preset.deleteFile();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    makeFuzzDataDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryFileIO image(std::vector<char>(data, data + size));
    Preset preset("fuzz", "p.wsnd", kKind, true);
    const int32_t r = preset.readFromFile(image);
    if (r != PresetResult::kOk)
    {
        forget(preset);
        if (r != PresetResult::kWrongKind && r != PresetResult::kReadFailed && r != PresetResult::kNoChunkMarker &&
            r != PresetResult::kChunkTooLarge)
            std::abort();
        return 0;
    }

    CMemoryFileIO out;
    out.startWriting();
    if (preset.writeToFile(out) != PresetResult::kOk)
        std::abort();
    CMemoryFileIO back(out.getBytes());
    Preset again("fuzz", "q.wsnd", kKind, true);
    if (again.readFromFile(back) != PresetResult::kOk || again.getVersion() != 1)
        std::abort();
    if (again.getProperties() != preset.getProperties())
        std::abort();
    std::vector<char> a;
    std::vector<char> b;
    if (preset.readChunk(&a, PresetTags::kData) != again.readChunk(&b, PresetTags::kData) || a != b)
        std::abort();
    forget(preset);
    forget(again);
    return 0;
}
