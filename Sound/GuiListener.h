#pragma once
#include <cstdint>

namespace OMVELA {

// What the sound side tells the GUI side. Implemented by the audio processor.
// Called on the audio thread or the message thread: implementations only store
// values and raise flags, never touch components.
class GuiListener {
public:
    virtual ~GuiListener() = default;
    virtual void playPositionChanged(double position) = 0;
    virtual void soundChanged() = 0;
    virtual void updateKeyboardRange() = 0;
    virtual void stateReloaded() = 0;
    virtual void presetListChanged() = 0;
    virtual void setParameter(std::int32_t id, float value) = 0;
    virtual bool usesBreathController() = 0;
    virtual void parameterChanged(std::int32_t id, float value) = 0;
};

} // namespace OMVELA
