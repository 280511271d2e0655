#include "Sound/ModeManagers/Riff/RiffManager.h"

#include <algorithm>

namespace OMVELA {

int32_t RiffManager::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    return scope.finish();
}

void RiffManager::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
}

void RiffManager::init(GuiListener*, Pherin::Context*, const ModeLibraries&, float sampleRate, int blockSize,
                       EngineLock*)
{
    m_sample_rate = sampleRate;
    m_block_size = blockSize;
}

void RiffManager::processBlock(float* const* outputs, int count, float, float)
{
    if (count <= 0)
        return;
    for (int c = 0; c < 2; ++c)
        if (outputs[c] != nullptr)
            std::fill(outputs[c], outputs[c] + count, 0.0f);
}

void RiffManager::getSlotMeters(float out[4])
{
    std::fill(out, out + 4, 0.0f);
}

} // namespace OMVELA
