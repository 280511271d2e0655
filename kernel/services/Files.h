// How the engine opens the files it reads and writes (modal data), through a
// host's opener when one is installed, and a scope in which numbers are read
// and written in the C locale whatever the host process set.
#pragma once

#include "pherin_export.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace Pherin {

using FileOpener = std::FILE* (*)(const char* path, const char* mode);

// Opens a file by name and mode (the host's opener when installed); null on failure.
PHERIN_API std::FILE* Open(const char* path, const char* mode);
// Closes a file opened by Open; answers fclose's result (EOF when a write failed).
PHERIN_API int Close(std::FILE* file);
// Installs a host's opener (null: the C library's); answers the previous one.
PHERIN_API FileOpener setFileOpener(FileOpener opener);

// Numbers in the C locale on this thread while the scope lives.
class PHERIN_API CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_ = nullptr;
};

} // namespace Pherin
