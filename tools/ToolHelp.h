#pragma once
// Every tool of ours answers --help (or -h), anywhere on its command line,
// with its usage on standard output and exit status 0, and does nothing
// else: no file is written, no folder named "--help" made.
#include <cstdio>
#include <cstring>

namespace OMVELA::tools {

inline bool asksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

// Prints the usage for --help; answers the exit status.
inline int printHelp(const char* usage)
{
    std::fputs(usage, stdout);
    return 0;
}

} // namespace OMVELA::tools
