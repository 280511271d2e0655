#include "Juce/StreloPageComp.h"

namespace OMVELA {

StreloPageComp::~StreloPageComp()
{
    // Last child first, as JUCE's deleteAllChildren does.
    deleteAllChildren();
}

} // namespace OMVELA
