#pragma once
// Where a test finds files of the source tree (shipped data, parameter sets,
// MIDI files written by other programs): STRELO_SOURCE_DIR when set (CTest sets
// it), else the tree the test was built from, whose path is compiled in. A test
// run by hand thus works from any working directory; when neither names a
// source tree, the program stops with a message saying so.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace OMVELA::test {

inline std::filesystem::path sourceDir()
{
    namespace fs = std::filesystem;
    const char* named = std::getenv("STRELO_SOURCE_DIR");
#ifdef STRELO_BUILT_FROM
    const fs::path dir = named != nullptr && *named != '\0' ? fs::path(named) : fs::path(STRELO_BUILT_FROM);
#else
    const fs::path dir = named != nullptr && *named != '\0' ? fs::path(named) : fs::path();
#endif
    std::error_code ec;
    if (dir.empty() || !fs::is_regular_file(dir / "CMakeLists.txt", ec) || !fs::is_directory(dir / "data", ec)) {
        std::fprintf(stderr,
                     "test set-up: no source tree at '%s' (the shipped data is read from there); "
                     "set STRELO_SOURCE_DIR to the source folder\n",
                     dir.string().c_str());
        std::exit(2);
    }
    return dir;
}

} // namespace OMVELA::test
