#pragma once

// The compiled-in saxophone data, as the tools' own structures (for checks and tuning).

#include "TubeData.h"
#include "Voicing.h"
#include "voice_patches/generated/SaxophoneData.h"

namespace saxdata {

TubeData toTubeData(const OMVELA::SaxophoneTubeData& compiled);
VoicingData toVoicingData(const OMVELA::SaxophoneVoicingData& compiled);

// The compiled data set by name ("classic", "jazz"); throws for an unknown name.
TubeData compiledTube(const std::string& name);
VoicingData compiledVoicing(const std::string& name);

} // namespace saxdata
