// The engine's temporary files (copies of files a host's opener supplies,
// mesh views and plot dumps for outside programs): all made here.
//
// A file goes into the output directory when one is set (pherin_initialize),
// else into a folder of the engine's own, made with mode 0700 on first use
// inside $TMPDIR (or /tmp) and removed, with what is left in it, when the
// library unloads. Each file is new: its name "pherin-<stem>-XXXXXX<suffix>"
// is made unique, it is created exclusively (so never through a link planted
// at that name) with mode 0600. Names begin with "pherin", so the clean-up of
// the output directory removes what a crashed process left.
#pragma once

#include "pherin_export.h"

#include <string>

namespace Pherin {

// Creates a temporary file; answers its descriptor (open for reading and
// writing, closed on exec) and sets path, or -1 with errno set (path empty).
// stem and suffix: short plain texts ("open", ".msh"), no '/'.
PHERIN_API int makeTemporaryFile(const char* stem, const char* suffix, std::string& path) noexcept;

// The folder the next temporary file goes into (making the engine's own
// folder when it is needed); empty when none can be had.
PHERIN_API std::string temporaryFolder();

} // namespace Pherin
