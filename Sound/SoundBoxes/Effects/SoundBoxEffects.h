#pragma once

#include "Sound/SoundBoxes/Effects/Chorus.h"
#include "Sound/SoundBoxes/Effects/Spacializor.h"
#include "utils/Serializable.h"

namespace OMVELA
{

// The effect section of one kit slot: the chorus spreads the slot's mono
// signal into 1..4 instances, the room places them in a stereo image.
// Owned by a play mode and lent to a kit slot.
class SoundBoxEffects : public Serializable
{
public:
    static constexpr int kWorkBuffers = 16;
    static constexpr int kBlock = 64;
    static constexpr int kMaxInstances = 4;

    SoundBoxEffects();

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    // "m_nb_ins_goal" outside 1..4 is a ChunkException (checked before anything changes).
    void readChunk(const char* buffer, int32_t size) override;

    void setSampleRate(float rate);
    // Convenience for owners: prepares the chorus for the block size and rate,
    // gives the room the rate and resets it, and keeps the chosen instance count.
    void prepare(int32_t blockSize, float rate);
    // buffers: the slot's four buffers; afterwards 0 and 1 hold left and right.
    // Blocks longer than 64 samples are processed in pieces.
    void process(float** buffers, int32_t count);
    void setParameter(int32_t id, float value);
    float getParameter(int32_t id);
    // Writes the name for the section's ids; leaves out unchanged for the others.
    void getParameterName(int32_t id, char* out);
    // Places 1..4 instances (values outside are brought into 1..4).
    void setChorusCount(int32_t n);

    float workBuffers[kWorkBuffers][kBlock] = {};
    float sampleRate = 44100.0f;
    Chorus chorus;
    int32_t instanceCount = 1;
    spacializor room;
    bool instancesChanged = false;

private:
    void processPiece(float** buffers, int32_t count);
};

// One slot's humanisation settings. The amount is saved as its complement, "m_ratio".
class Humanization : public Serializable
{
public:
    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    void setSampleRate(float rate) { sampleRate = rate; }
    void setAmount(float a)
    {
        ratio = 1.0f - a;
        changed = true;
    }
    float getAmount() const { return 1.0f - ratio; }
    void setCutoff(float v) { cutoff = v * 1000.0f; }
    // "Beginner Mode" below 0.33, "Human Mode" below 0.66, else "Computer Mode".
    const char* getModeText() const;

    float amplitude = 0.5f;
    float cutoff = 375.0f;
    float rate = 2.75f;
    float sampleRate = 44100.0f;
    float ratio = 0.5f;
    bool changed = false;
};

} // namespace OMVELA
