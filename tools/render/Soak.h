#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace OMVELA::Render {

// A long run of the processor as a host's audio thread drives it: small
// blocks, a repeating phrase with legato, chords and pauses, every block
// timed and the page faults it took counted.
struct SoakOptions {
    double sampleRate = 44100.0;
    int blockSize = 32;
    double seconds = 60.0;
};

struct SoakReport {
    // Upper edges of the histogram's bins, in percent of the block's deadline
    // (the last bin holds everything above the last edge).
    static constexpr std::array<double, 8> kEdges{2.0, 5.0, 10.0, 20.0, 30.0, 50.0, 100.0, 200.0};
    std::array<std::int64_t, kEdges.size() + 1> bins{};
    std::int64_t blocks = 0;
    double deadlineUs = 0.0;
    double firstUs = 0.0;          // the first block (it may warm caches)
    double worstUs = 0.0;          // the slowest block after the first
    std::int64_t worstBlock = -1;  // its index
    // Blocks above 30 % of the deadline after the first: count, and the first
    // few with their wall-clock and thread CPU times (a block whose CPU time
    // is far below its wall-clock time was pre-empted by another process).
    struct Late {
        std::int64_t block;
        double us, cpuUs;
    };
    std::int64_t late = 0;
    std::int64_t lateOnCpu = 0; // of those, blocks whose CPU time alone was above 30 %
    std::vector<Late> lateBlocks;
    double meanUs = 0.0;
    double playingMeanUs = 0.0;    // blocks while a note is held
    double silentMeanUs = 0.0;     // blocks more than 1.1 s after the last note ended
    std::int64_t faults = 0;       // page faults (minor and major) inside processBlock
    std::int64_t faultBlocks = 0;  // blocks that took any
    std::int64_t firstFaultBlock = -1;
};

// Plays the phrase through `processor`, which must be prepared for the
// options' rate and block size. Runs on the calling thread.
SoakReport soak(juce::AudioProcessor& processor, const SoakOptions& options);

// The report as text: one histogram line and the figures.
std::string describe(const SoakReport& report);

} // namespace OMVELA::Render
