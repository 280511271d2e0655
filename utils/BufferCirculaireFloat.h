#pragma once
// Single-channel float FIFO between the 64-sample synthesis blocks and the
// host's block size. It never allocates while running, never locks and does
// not check fill levels: its owner writes whole 64-sample blocks, keeps the
// fill level below the capacity and reads at most what is available.

#include <cstdint>
#include <memory>

namespace OMVELA
{

class BufferCirculaireFloat
{
public:
    static constexpr int32_t kBlockSize = 64;
    static constexpr int32_t kDefaultCapacity = 8000;

    BufferCirculaireFloat() = default;
    virtual ~BufferCirculaireFloat();
    BufferCirculaireFloat(const BufferCirculaireFloat&) = delete;
    BufferCirculaireFloat& operator=(const BufferCirculaireFloat&) = delete;

    // Releases any storage, then allocates capacity zeroed floats and resets
    // both positions. Done once by the owner, never while audio runs.
    void allocate(int32_t capacity = kDefaultCapacity);

    // Removes count samples into destination (discarded when it is null).
    // Returns 0 without storage (or for a count outside 0..capacity), else
    // a non-zero value.
    int32_t read(int32_t count, float* destination);
    // Appends exactly 64 samples. Returns 0 without storage, else non-zero.
    int32_t write64(const float* source);

    // Samples written and not read yet.
    int32_t available() const
    {
        if (!m_data)
            return 0;
        return m_write >= m_read ? m_write - m_read : m_capacity - m_read + m_write;
    }
    int32_t getCapacity() const { return m_capacity; }
    int32_t getReadPosition() const { return m_read; }
    int32_t getWritePosition() const { return m_write; }
    const float* getData() const { return m_data.get(); }

private:
    std::unique_ptr<float[]> m_data;
    int32_t m_capacity = 0;
    int32_t m_read = 0;
    int32_t m_write = 0;
};

} // namespace OMVELA
