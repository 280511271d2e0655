#include "voice_patches/VoicePatch.h"

namespace OMVELA {

// The patch generators are not wired in yet: every builder leaves the engine
// model empty, so engine slots stay silent. The argument checks are final.

const char* voicePatchSuffix(int slot)
{
    static const char* const suffixes[4] = {"_t01", "_t02", "_t03", "_t04"};
    return (slot >= 0 && slot < 4) ? suffixes[slot] : "";
}

int buildVoicePatch(Pherin::Context* context, int slot)
{
    if (context == nullptr || slot < 0 || slot > 3)
        return -1;
    return 0;
}

int buildVoicePatchExciter(Pherin::Context* context, VoicePatchHandles** handles, int slot)
{
    if (context == nullptr || handles == nullptr || *handles == nullptr || slot < 0 || slot > 3)
        return -1;
    (*handles)->used = 0;
    return 0;
}

int buildVoicePatchResonator(Pherin::Context* context, VoicePatchHandles** handles, int slot)
{
    if (context == nullptr || handles == nullptr || *handles == nullptr || slot < 0 || slot > 3)
        return -1;
    if ((*handles)->used > kVoicePatchHandleCount)
        return -1;
    return 0;
}

} // namespace OMVELA
