/*
 * Two positions move around one array of floats: write64 copies a block in at one, read copies
 * samples out at the other, and both wrap at the capacity. Storage must be allocated first, since
 * without it both return 0. Equal positions mean empty, so a ring filled to the brim would look
 * empty.
 */
#include "utils/BufferCirculaireFloat.h"

#include <algorithm>
#include <cstring>

namespace OMVELA
{

BufferCirculaireFloat::~BufferCirculaireFloat() = default;

void BufferCirculaireFloat::allocate(int32_t capacity)
{
    m_data.reset();
    m_capacity = 0;
    m_read = 0;
    m_write = 0;
    if (capacity <= 0)
        return;
    m_data.reset(new float[static_cast<size_t>(capacity)]());
    m_capacity = capacity;
}

int32_t BufferCirculaireFloat::read(int32_t count, float* destination)
{
    if (!m_data || count < 0 || count > m_capacity)
        return 0;
    // With capacity 100, read position 90 and count 30, first is 10 and rest is 20.
    const int32_t first = std::min(count, m_capacity - m_read);
    const int32_t rest = count - first;
    if (destination != nullptr)
    {
        std::memcpy(destination, m_data.get() + m_read, static_cast<size_t>(first) * sizeof(float));
        std::memcpy(destination + first, m_data.get(), static_cast<size_t>(rest) * sizeof(float));
    }
    m_read = (m_read + count) % m_capacity;
    return -1;
}

int32_t BufferCirculaireFloat::write64(const float* source)
{
    if (!m_data || source == nullptr || m_capacity < kBlockSize)
        return 0;
    const int32_t first = std::min(kBlockSize, m_capacity - m_write);
    const int32_t rest = kBlockSize - first;
    std::memcpy(m_data.get() + m_write, source, static_cast<size_t>(first) * sizeof(float));
    std::memcpy(m_data.get(), source + first, static_cast<size_t>(rest) * sizeof(float));
    m_write = (m_write + kBlockSize) % m_capacity;
    return -1;
}

} // namespace OMVELA
