#pragma once
#include <algorithm>

#include "utils/BufferCirculaireFloat.h"

namespace OMVELA {

// Turns a play mode's 64-sample blocks into host blocks of any length. Two
// float rings (left, right) keep what a block rendered beyond the host
// block; long host blocks are taken in pieces of at most kMaxPiece samples,
// so the rings (8000 floats) never hold more than a piece plus two blocks.
// Everything is allocated at construction: rendering allocates nothing.
//
// The output runs kDelay samples (one block) behind the blocks: the rings
// start with that much silence. A mode can then spread a block's work over
// host blocks shorter than it (processStaged): the block is begun where it
// would be rendered at once, computed a piece at a time over the host blocks
// that follow, and finished before the next block begins and before its
// samples are due. When blocks begin, and so which block a MIDI event plays
// in, stays as it is without the delay: a block begins whenever the samples
// rendered and not yet handed out (buffered()) do not exceed the piece asked
// for. The delay is the same for every block size and rate.
class HostBlockSplitter {
public:
    static constexpr int kMaxPiece = 4096;
    static constexpr int kBlock = BufferCirculaireFloat::kBlockSize;
    static constexpr int kDelay = kBlock;

    HostBlockSplitter()
    {
        for (auto& ring : m_rings)
            ring.allocate(BufferCirculaireFloat::kDefaultCapacity);
        restart();
    }

    // Empties the rings, puts the delay's silence in front of what comes
    // next and forgets any block begun (its owner closes it first).
    void restart()
    {
        for (auto& ring : m_rings) {
            ring.read(ring.available(), nullptr);
            ring.write64(m_silence);
        }
        m_level = 0;
        m_open = false;
    }

    // Fills outputs[0] and outputs[1] with count samples. renderBlock(blocks,
    // buffered) renders the next 64 samples into blocks[0] (left) and
    // blocks[1] (right); blocks[2] and blocks[3] are scratch space of 64
    // floats; buffered is what buffered() answered before that block.
    template <class RenderBlock>
    void process(float* const* outputs, int count, RenderBlock&& renderBlock)
    {
        struct Whole {
            RenderBlock& render;
            void begin(float** b, int buffered) { render(b, buffered); }
            bool advance(int) { return true; }
            void finish(float**) {}
        } whole{renderBlock};
        processStaged(outputs, count, whole);
    }

    // The same with each block in steps (see the class comment):
    // stages.begin(blocks, buffered) begins the next block, stages.advance(frames)
    // computes about `frames` samples more of the block begun and answers
    // true once all of it is computed, stages.finish(blocks) completes it into
    // blocks[0] and blocks[1]. A block is finished before the next begins.
    template <class Stages>
    void processStaged(float* const* outputs, int count, Stages& stages)
    {
        if (count <= 0 || outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
            return;
        float* blocks[4] = {m_blocks[0], m_blocks[1], m_blocks[2], m_blocks[3]};
        for (int done = 0; done < count;) {
            const int piece = std::min(count - done, kMaxPiece);
            while (m_level <= piece) {
                if (m_open)
                    finishOpen(stages, blocks);
                stages.begin(blocks, m_level);
                m_open = true;
                m_level += kBlock;
            }
            if (m_open && stages.advance(piece))
                finishOpen(stages, blocks);
            // The rings hold the delay and every finished block: at least
            // buffered() samples, more than the piece.
            if (m_rings[0].available() < piece)
                finishOpen(stages, blocks);
            m_rings[0].read(piece, outputs[0] + done);
            m_rings[1].read(piece, outputs[1] + done);
            m_level -= piece;
            done += piece;
        }
    }

    // Completes the block begun, if any, into the rings (before a mode stops
    // being played, or at a restart that keeps nothing of it).
    template <class Stages>
    void finishOpen(Stages& stages)
    {
        float* blocks[4] = {m_blocks[0], m_blocks[1], m_blocks[2], m_blocks[3]};
        if (m_open)
            finishOpen(stages, blocks);
    }

    // Samples rendered and not yet handed to the host, as they would stand
    // without the delay (between 1 and 64 after each host block).
    int buffered() const { return m_level; }
    bool blockOpen() const { return m_open; }
    void clearBlocks()
    {
        for (auto& block : m_blocks)
            std::fill(std::begin(block), std::end(block), 0.0f);
    }

private:
    template <class Stages>
    void finishOpen(Stages& stages, float** blocks)
    {
        if (!m_open)
            return;
        stages.finish(blocks);
        m_open = false;
        m_rings[0].write64(m_blocks[0]);
        m_rings[1].write64(m_blocks[1]);
    }

    BufferCirculaireFloat m_rings[2];
    float m_blocks[4][kBlock] = {};
    float m_silence[kBlock] = {};
    int m_level = 0;
    bool m_open = false;
};

} // namespace OMVELA
