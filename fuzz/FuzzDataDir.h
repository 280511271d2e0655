#pragma once
// A private data folder for a fuzzer process, on a memory file system when
// there is one, so that nothing the fuzzer does reaches the user's files.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

inline std::filesystem::path& fuzzDataDir()
{
    static std::filesystem::path root;
    return root;
}

inline void removeFuzzDataDir()
{
    std::error_code ec;
    if (!fuzzDataDir().empty())
        std::filesystem::remove_all(fuzzDataDir(), ec);
}

inline std::filesystem::path makeFuzzDataDir()
{
    const std::filesystem::path shm("/dev/shm");
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
    std::string pattern = (base / "strelo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    const std::filesystem::path root(pattern);
    std::filesystem::create_directories(root / "data" / "save");
    std::filesystem::create_directories(root / "factory");
    ::setenv("STRELO_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("STRELO_FACTORY_DIR", (root / "factory").c_str(), 1);
    fuzzDataDir() = root;
    std::atexit(removeFuzzDataDir);
    return root;
}
