// The splitter between the modes' 64-sample blocks and host blocks: the
// output one block behind the blocks, blocks begun where they begin without
// that delay, and a block's work spread over host blocks shorter than it.
#include <gtest/gtest.h>

#include <vector>

#include "Sound/ModeManagers/HostBlockSplitter.h"

using namespace OMVELA;

namespace {

// Stages that write block k as the samples 64 k + 1 ... 64 k + 64 and keep a
// record of what happened: which host block each block began in, the frames
// each advance was given, and whether a block was ever begun while another
// was open or left unfinished where its samples were due.
struct RecordingStages {
    int hostBlock = 0;            // the host block being processed
    int blocks = 0;               // begun
    bool open = false;
    int computed = 0;             // of the open block, through advance
    bool overlapped = false;
    std::vector<int> beganIn;     // host block of each begin
    std::vector<int> advances;    // frames of each advance

    void begin(float**, int)
    {
        overlapped = overlapped || open;
        open = true;
        computed = 0;
        beganIn.push_back(hostBlock);
        ++blocks;
    }
    bool advance(int frames)
    {
        advances.push_back(frames);
        computed += frames;
        return computed >= 64;
    }
    void finish(float** out)
    {
        for (int i = 0; i < 64; ++i)
            out[0][i] = out[1][i] = float(64 * (blocks - 1) + i + 1);
        open = false;
    }
};

// Where blocks begin without the delay: a block whenever the samples
// rendered and not handed out do not exceed the piece asked for.
std::vector<int> undelayedBegins(const std::vector<int>& hostBlocks)
{
    std::vector<int> began;
    int level = 0;
    for (std::size_t h = 0; h < hostBlocks.size(); ++h)
        for (int done = 0; done < hostBlocks[h];) {
            const int piece = std::min(hostBlocks[h] - done, HostBlockSplitter::kMaxPiece);
            while (level <= piece) {
                began.push_back(int(h));
                level += 64;
            }
            level -= piece;
            done += piece;
        }
    return began;
}

} // namespace

TEST(HostBlockSplitter, BlocksBeginWhereTheyWouldAndTheOutputIsOneBlockBehind)
{
    const std::vector<std::vector<int>> patterns = {
        std::vector<int>(300, 1),  std::vector<int>(90, 7),    std::vector<int>(40, 32), std::vector<int>(40, 63),
        std::vector<int>(20, 64),  std::vector<int>(20, 65),   std::vector<int>(20, 100), {4097, 3, 8192, 1, 64},
        {1, 2, 63, 64, 65, 31, 33, 200, 5, 1, 1, 90, 17, 8000, 7, 64, 48, 16}};
    for (const bool staged : {false, true})
        for (const auto& hostBlocks : patterns) {
            HostBlockSplitter splitter;
            RecordingStages stages;
            std::vector<float> out, buffer(8192 * 2);
            for (std::size_t h = 0; h < hostBlocks.size(); ++h) {
                stages.hostBlock = int(h);
                float* outputs[2] = {buffer.data(), buffer.data() + 8192};
                if (staged) {
                    splitter.processStaged(outputs, hostBlocks[h], stages);
                } else {
                    splitter.process(outputs, hostBlocks[h], [&](float** blocks, int buffered) {
                        stages.begin(blocks, buffered);
                        stages.finish(blocks);
                    });
                }
                out.insert(out.end(), buffer.begin(), buffer.begin() + hostBlocks[h]);
                EXPECT_GE(splitter.buffered(), 1);
                EXPECT_LE(splitter.buffered(), 64);
            }
            EXPECT_EQ(stages.beganIn, undelayedBegins(hostBlocks)) << hostBlocks.size();
            EXPECT_FALSE(stages.overlapped);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], i < 64 ? 0.0f : float(i - 64 + 1)) << "sample " << i << " of pattern of "
                                                                        << hostBlocks.size() << " host blocks";
            if (staged) {
                // Each advance is given at most the host block.
                int largest = 0;
                for (int f : stages.advances)
                    largest = std::max(largest, f);
                int longest = 0;
                for (int b : hostBlocks)
                    longest = std::max(longest, std::min(b, HostBlockSplitter::kMaxPiece));
                EXPECT_LE(largest, longest);
            }
        }
}

TEST(HostBlockSplitter, AShortHostBlockCarriesAShareOfABlockAndARestartKeepsNothing)
{
    // Host blocks of 32: every block is computed over the two host blocks
    // from its start, half in each; finished in the second.
    HostBlockSplitter splitter;
    RecordingStages stages;
    float left[32], right[32];
    float* outputs[2] = {left, right};
    for (int h = 0; h < 12; ++h) {
        stages.hostBlock = h;
        const int advancesBefore = int(stages.advances.size());
        splitter.processStaged(outputs, 32, stages);
        ASSERT_EQ(int(stages.advances.size()) - advancesBefore, 1) << h;
        EXPECT_EQ(stages.advances.back(), 32);
    }
    EXPECT_EQ(stages.blocks, 7); // begun in host blocks 0, 1, 3, 5, 7, 9 and 11
    // A restart finishes the open block (here none is left open) and starts
    // the output again behind the delay's silence.
    splitter.finishOpen(stages);
    splitter.restart();
    EXPECT_EQ(splitter.buffered(), 0);
    EXPECT_FALSE(splitter.blockOpen());
    stages.hostBlock = 12;
    splitter.processStaged(outputs, 32, stages);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(left[i], 0.0f) << i;
}
