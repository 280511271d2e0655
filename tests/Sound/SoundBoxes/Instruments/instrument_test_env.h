#pragma once
// Every instrument test runs against empty data and factory folders of its
// own, so the configuration library never reads or writes the user's files
// and does not depend on the factory presets shipped with the program.

#include <string>

#include "tests/support/TempDataFolder.h"
#include "tests/support/VoicedBrass.h"

namespace OMVELA::test {

// The process's data folder, made on first use and removed at exit.
inline const std::string& testDataFolder()
{
    static const TempDataFolder folder("strelo_instrument_tests");
    static const std::string root = folder.root().string();
    return root;
}

inline const bool kTestDataFolderSet = !testDataFolder().empty();

} // namespace OMVELA::test
