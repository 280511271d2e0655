#pragma once
#include <algorithm>

#include "utils/BufferCirculaireFloat.h"

namespace OMVELA {

// Turns a play mode's 64-sample blocks into host blocks of any length. Two
// float rings (left, right) keep what a block rendered beyond the host
// block; long host blocks are taken in pieces of at most kMaxPiece samples,
// so the rings (8000 floats) never hold more than a piece plus one block.
// Everything is allocated at construction: rendering allocates nothing.
class HostBlockSplitter {
public:
    static constexpr int kMaxPiece = 4096;
    static constexpr int kBlock = BufferCirculaireFloat::kBlockSize;

    HostBlockSplitter()
    {
        for (auto& ring : m_rings)
            ring.allocate(BufferCirculaireFloat::kDefaultCapacity);
    }

    // Fills outputs[0] and outputs[1] with count samples. renderBlock(blocks,
    // buffered) renders the next 64 samples into blocks[0] (left) and
    // blocks[1] (right); blocks[2] and blocks[3] are scratch space of 64
    // floats; buffered is what the rings held before that block.
    template <class RenderBlock>
    void process(float* const* outputs, int count, RenderBlock&& renderBlock)
    {
        if (count <= 0 || outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
            return;
        float* blocks[4] = {m_blocks[0], m_blocks[1], m_blocks[2], m_blocks[3]};
        for (int done = 0; done < count;) {
            const int piece = std::min(count - done, kMaxPiece);
            int available = m_rings[0].available();
            while (available <= piece) {
                renderBlock(blocks, available);
                m_rings[0].write64(m_blocks[0]);
                m_rings[1].write64(m_blocks[1]);
                available = m_rings[0].available();
            }
            m_rings[0].read(piece, outputs[0] + done);
            m_rings[1].read(piece, outputs[1] + done);
            done += piece;
        }
    }

    // Samples rendered and not yet handed to the host.
    int buffered() const { return m_rings[0].available(); }
    void clearBlocks()
    {
        for (auto& block : m_blocks)
            std::fill(std::begin(block), std::end(block), 0.0f);
    }

private:
    BufferCirculaireFloat m_rings[2];
    float m_blocks[4][kBlock] = {};
};

} // namespace OMVELA
