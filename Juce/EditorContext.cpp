#include "Juce/EditorContext.h"

#include "Sound/SoundManager.h"

namespace OMVELA {

ModeManager* EditorContext::mode() const
{
    return modeOverride ? modeOverride() : sound.currentMode();
}

} // namespace OMVELA
