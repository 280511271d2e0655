#pragma once

#include "utils/Serializable.h"

#include <cstdint>

namespace OMVELA
{

// Base of every signal unit of a slot's path and of the kit's master output.
// Parameters are addressed by the global parameter ids; a unit ignores ids it
// does not own (setParameter does nothing, getParameter answers 0, the name and
// text operations write nothing).
class Effect : public Serializable
{
public:
    // Text buffers handed to getParameterName / getParameterText hold at least this many bytes.
    static constexpr int kParameterTextSize = 64;

    Effect() = default;
    ~Effect() override = default;

    virtual void setSampleRate(float rate) = 0;
    // Processes count samples from the channel buffers in into the channel buffers out.
    virtual void process(float** in, float** out, int32_t count) = 0;
    // value is normalised to 0..1 unless the unit says otherwise.
    virtual void setParameter(int32_t id, float value) = 0;
    virtual float getParameter(int32_t id) = 0;
    virtual void getParameterName(int32_t id, char* text) = 0;
    virtual void getParameterText(int32_t id, char* text) = 0;

    // Whether the unit is switched on (the mute's on/off state, the chorus's ready flag).
    bool m_activated = false;
};

} // namespace OMVELA
