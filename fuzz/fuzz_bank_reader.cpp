// Imports arbitrary bytes as a riff bank into a library over a private data
// folder: the import gives 0 or a negative code, and every preset it adds
// can be read back.

#include "FuzzDataDir.h"
#include "utils/PresetManager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace
{
std::filesystem::path g_root;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = makeFuzzDataDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path bank = g_root / "input.bkriff";
    {
        std::FILE* f = std::fopen(bank.c_str(), "wb");
        if (f == nullptr)
            std::abort();
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    {
        OMVELA::PresetManager riffs(OMVELA::PresetLibraryKind::kRiffs);
        const int32_t r = riffs.importBankFromFile(bank.string());
        if (r > 0)
            std::abort();
        for (const auto& id : riffs.getPresetIds())
        {
            std::vector<char> chunk;
            const int32_t read = riffs.readPresetData(id, &chunk);
            if (read != 0 && read != OMVELA::PresetLibraryResult::kNoData)
                std::abort();
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(g_root / "data" / "save" / "riffs", ec);
    return 0;
}
