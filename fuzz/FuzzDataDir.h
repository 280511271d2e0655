#pragma once
// A private data folder for a fuzzer process, on a memory file system when
// there is one, so that nothing the fuzzer does reaches the user's files.
// It is removed when the process ends.

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tests/support/TempDataFolder.h"

// /dev/shm when there is one; empty (the temporary folder) otherwise.
inline std::filesystem::path fuzzMemoryFolder()
{
    const std::filesystem::path shm("/dev/shm");
    std::error_code ec;
    return std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::path();
}

// Makes the folder on the first call; returns its root (data/ and factory/ in it).
inline std::filesystem::path makeFuzzDataDir()
{
    using OMVELA::test::TempDataFolder;
    static const TempDataFolder folder("strelo-fuzz", TempDataFolder::Factory::Empty, fuzzMemoryFolder());
    if (!folder.ok())
        std::abort();
    std::error_code ec;
    std::filesystem::create_directories(folder.data() / "save", ec);
    return folder.root();
}
