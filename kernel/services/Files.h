// How the engine opens the data files it reads and writes (modal data,
// controller values, MIDI files), through a host's opener when one is
// installed, and a scope in which numbers are read and written in the C
// locale whatever the host process set.
#pragma once

#include "pherin_export.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace Pherin {

// A host's opener: gives the bytes of the file of that name (the name as the
// engine's caller gave it) in a buffer from malloc, which the engine frees,
// and their number; 0 on success.
using ForeignOpener = int (*)(const char* name, void** data, unsigned long* size);

// Largest file the engine takes from an opener.
inline constexpr unsigned long kMaxForeignFile = 1ul << 30;

// Opens a file by name and mode; null after a report (-1) in the current
// context. A name beginning with '~' is taken in the sound directory. With
// an opener installed, files are read-only: the opener's bytes are copied
// into a temporary file of the engine's (see TemporaryFiles.h), which is
// unlinked as soon as it is open, and a writing mode ('w', 'a', '+') is
// refused.
PHERIN_API std::FILE* Open(const char* name, const char* mode);
// Closes a file opened by Open; answers fclose's result (EOF when a write failed).
PHERIN_API int Close(std::FILE* file);
// Installs a host's opener (null: none, the files are opened by name).
PHERIN_API void set_foreign_opener(ForeignOpener opener);
PHERIN_API ForeignOpener foreign_opener();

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
