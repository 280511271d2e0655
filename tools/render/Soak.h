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
// The phrase repeats every kSoakPhraseSeconds; its notes have all ended by
// kSoakLastNoteEnds, and the silent blocks (the idle cost) are those from
// kSoakSilentFrom to the phrase's end, when release and effect tails have
// died away and every slot has had half a second of silence.
constexpr double kSoakPhraseSeconds = 4.0;
constexpr double kSoakLastNoteEnds = 2.4;
constexpr double kSoakSilentFrom = 3.5;

// The phrase played: the soak's own (a legato line, a repeated note, a
// chord, silence), or a fast legato line of eight notes a second (every note
// pressed before the last is released) for the same 2.4 s, then the same
// silence.
enum class SoakPhrase { Mixed, FastLegato };

struct SoakOptions {
    double sampleRate = 44100.0;
    int blockSize = 32;
    double seconds = 60.0;
    SoakPhrase phrase = SoakPhrase::Mixed;
    // Keep every block's wall-clock and CPU time in the report (blockTimes).
    bool keepBlockTimes = false;
    // For a system-call trace of the audio thread: no system call of the
    // soak's own on its thread between the first block and the last (no CPU
    // time, no page-fault count), and one getppid() just before the first
    // block and one just after the last, to find them in the trace.
    bool traceMarks = false;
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
    // Blocks in which no note is held and whose output has stayed under
    // -90 dBFS for half a second or more (the voices at rest): their mean
    // time, and how many.
    double restMeanUs = 0.0;
    std::int64_t restBlocks = 0;
    std::int64_t faults = 0;       // page faults (minor and major) inside processBlock
    std::int64_t faultBlocks = 0;  // blocks that took any
    std::int64_t firstFaultBlock = -1;
    // With keepBlockTimes: every block's wall-clock and thread CPU time in us.
    struct BlockTime {
        float us, cpuUs;
    };
    std::vector<BlockTime> blockTimes;
    double phraseSeconds = 0.0; // length of the repeating phrase
    // What was played: the largest output sample while a note was held and
    // in the silent blocks, and a hash of every output sample's bits (equal
    // hashes: the same output, so two runs did the same work).
    float playingPeak = 0.0f;
    float silentPeak = 0.0f;
    std::uint64_t outputHash = 0;
};

// Runs of the same kit, block by block: each block's least time over the
// runs is what the block's own work costs (a block slow in one run only was
// slowed by the machine: another process, the hypervisor, a cold cache).
struct SoakLeast {
    int runs = 0;
    bool sameOutput = true;        // every run's output hash equal
    std::array<std::int64_t, SoakReport::kEdges.size() + 1> bins{};
    double worstUs = 0.0;          // the largest least time after the first block
    std::int64_t worstBlock = -1;
    std::int64_t late = 0;         // blocks whose least time is above 30 % of the deadline
    std::vector<SoakReport::Late> lateBlocks; // the first few (cpuUs: least CPU time)
};
// Needs reports kept with keepBlockTimes, of equal length.
SoakLeast leastOfRuns(const std::vector<SoakReport>& runs);
std::string describe(const SoakLeast& least, double deadlineUs);

// Plays the phrase through `processor`, which must be prepared for the
// options' rate and block size. Runs on the calling thread.
SoakReport soak(juce::AudioProcessor& processor, const SoakOptions& options);

// The report as text: one histogram line and the figures.
std::string describe(const SoakReport& report);

// Every kept block time as text, one line a block: index, seconds from the
// start, seconds into the phrase, wall-clock us, CPU us.
std::string describeBlockTimes(const SoakReport& report);

} // namespace OMVELA::Render
