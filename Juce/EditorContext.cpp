/*
 * Chooses the play mode the pages work on, an override going before the sound manager's, and turns
 * a ChunkException or std::exception from a preset choice into an error message and a false
 * result.
 */
#include "Juce/EditorContext.h"

#include <exception>
#include <string>

#include "Sound/MessageReporter.h"
#include "Sound/SoundManager.h"
#include "utils/Serializable.h"

namespace OMVELA {

ModeManager* EditorContext::mode() const
{
    return modeOverride ? modeOverride() : sound.currentMode();
}

bool EditorContext::readPreset(const char* what, const std::function<void()>& choice)
{
    std::string why;
    try {
        choice();
        return true;
    } catch (const ChunkException& e) {
        why = e.getMessage();
    } catch (const std::exception& e) {
        why = e.what();
    }
    reportMessage("Error", std::string("The ") + what + " could not be read: " + why);
    return false;
}

} // namespace OMVELA
