/*
 * Looks up voicing tables by exact, case-sensitive name.
 */
#include "voice_patches/generated/SaxophoneData.h"

#include <cstring>

namespace OMVELA {

const SaxophoneVoicingTable* findVoicingTable(const SaxophoneVoicingData& data, const char* name)
{
    if (name == nullptr)
        return nullptr;
    // Among duplicate names the first wins; the result points into `data.tables`, not a copy.
    for (int i = 0; i < data.tableCount; ++i)
        if (std::strcmp(data.tables[i].name, name) == 0)
            return &data.tables[i];
    return nullptr;
}

} // namespace OMVELA
