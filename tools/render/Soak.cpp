/*
 * Drives an audio processor through a looping MIDI phrase in fixed-size blocks and reports how
 * long each call to processBlock takes against the block's real-time deadline. soak() builds the
 * note list, runs the loop and gathers times, page faults, peaks and an output hash into one
 * SoakReport. With block times kept, the reports of several runs go to leastOfRuns(), which pairs
 * them by block index to separate the cost of the work from disturbance by the machine. Both sort
 * their percentages into the same histogram edges through binOf(), and the describe functions only
 * turn finished figures into text.
 */
#include "tools/render/Soak.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace OMVELA::Render {

namespace {

// Start and length are in seconds from the beginning of the phrase, so one table serves any sample
// rate; soak() converts them to samples.
struct PhraseNote {
    double start, length;
    int key, velocity;
};

// Four seconds: a legato line, a repeated note, a chord, then 1.6 s of
// silence (long enough for the tails to die and the slots to go idle).
constexpr PhraseNote kPhrase[] = {
    {0.00, 0.45, 60, 100}, {0.40, 0.45, 64, 80},  {0.80, 0.45, 67, 110}, {1.20, 0.20, 72, 70},
    {1.45, 0.20, 72, 120}, {1.70, 0.60, 55, 90},  {1.70, 0.60, 62, 90},  {2.30, 0.10, 65, 60},
};

// Eight notes a second for 2.4 s, each held 25 ms into the next: a run up
// and down by thirds and steps over an octave and a half.
constexpr int kLegatoNotes = 19;
// Note i starts at 0.125 * i seconds and lasts 0.15 s, which gives the 25 ms overlap. The last
// one, i = 18, starts at 2.25 s and gets what remains up to 2.4 s. Only neighbours overlap and no
// two neighbours share a key, so a release never falls on a key that is pressed twice. Velocities
// run through 70 to 119.
constexpr PhraseNote legatoNote(int i)
{
    // Needs one entry per note. The static_assert on the last note evaluates this table at compile
    // time, so raising kLegatoNotes without adding entries stops the build.
    constexpr int steps[] = {0, 4, 7, 5, 9, 12, 11, 14, 17, 16, 19, 14, 12, 9, 7, 11, 5, 4, 2};
    return {0.125 * i, i + 1 < kLegatoNotes ? 0.15 : 2.4 - 0.125 * i, 55 + steps[i], 70 + (i * 13) % 50};
}
constexpr double kPhraseLength = kSoakPhraseSeconds;
// The last 0.5 s of the phrase come 1.1 s after the last note ended: the
// tails have died away and the slots have been silent long enough to idle.
constexpr double kPhraseIdleFrom = kSoakSilentFrom;

// Takes the maximum over all notes rather than the end of the last entry, so the table need not be
// ordered by end time. Here it is 2.30 + 0.10 = 2.4 s.
constexpr double lastNoteEnd()
{
    double end = 0.0;
    for (const PhraseNote& n : kPhrase)
        end = n.start + n.length > end ? n.start + n.length : end;
    return end;
}
static_assert(lastNoteEnd() <= kSoakLastNoteEnds + 1e-9 && lastNoteEnd() >= kSoakLastNoteEnds - 1e-9);
static_assert(legatoNote(kLegatoNotes - 1).start + legatoNote(kLegatoNotes - 1).length <= kSoakLastNoteEnds + 1e-9);

std::vector<PhraseNote> phraseNotes(SoakPhrase phrase)
{
    if (phrase == SoakPhrase::Mixed)
        return {std::begin(kPhrase), std::end(kPhrase)};
    std::vector<PhraseNote> notes;
    for (int i = 0; i < kLegatoNotes; ++i)
        notes.push_back(legatoNote(i));
    return notes;
}

// A level under which a block counts as silent for the rest figure.
constexpr float kRestLevel = 3.1622777e-5f; // -90 dBFS

// CPU time used so far by the calling thread alone. Time spent pre-empted does not advance it, so
// the difference of two readings can be set against wall-clock time.
double threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

// RUSAGE_THREAD restricts the running count to the calling thread, so faults taken by other
// threads of the process do not show up in the difference.
std::int64_t pageFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<std::int64_t>(u.ru_minflt) + static_cast<std::int64_t>(u.ru_majflt);
}

// Digital silence has no logarithm, so zero prints as -999 dB instead of minus infinity.
double toDb(float x)
{
    return x > 0.0f ? 20.0 * std::log10(static_cast<double>(x)) : -999.0;
}

std::string histogram(const std::array<std::int64_t, SoakReport::kEdges.size() + 1>& bins)
{
    std::string text;
    char line[128];
    double lower = 0.0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        // There is one bin more than there are edges. The last bin has no upper edge to read and
        // prints as open-ended above the edge left in lower.
        if (i < SoakReport::kEdges.size())
            std::snprintf(line, sizeof line, "    %6.1f - %6.1f %%: %lld\n", lower, SoakReport::kEdges[i],
                          static_cast<long long>(bins[i]));
        else
            std::snprintf(line, sizeof line, "    above %6.1f %%: %lld\n", lower, static_cast<long long>(bins[i]));
        text += line;
        if (i < SoakReport::kEdges.size())
            lower = SoakReport::kEdges[i];
    }
    return text;
}

// Finds the first edge not below the percentage, so a value on an edge belongs to the bin under
// it: 12 % gives index 3 (10 to 20), exactly 30 % gives index 4 (20 to 30), and 250 % gives index
// 8, the open bin. This matches the strict "above 30" test for late blocks, so the late count
// equals the sum of bins 5 to 8.
std::size_t binOf(double percent)
{
    return static_cast<std::size_t>(std::lower_bound(SoakReport::kEdges.begin(), SoakReport::kEdges.end(), percent)
                                    - SoakReport::kEdges.begin());
}

} // namespace

SoakReport soak(juce::AudioProcessor& processor, const SoakOptions& options)
{
    using Clock = std::chrono::steady_clock;
    SoakReport report;
    // A block size of zero would leave the loop below never advancing, and the deadline would be
    // zero.
    const int block = std::max(1, options.blockSize);
    const double rate = options.sampleRate;
    // The time the block lasts when played: 32 samples at 44.1 kHz give about 725.6 us.
    report.deadlineUs = 1e6 * block / rate;
    const auto total = static_cast<std::int64_t>(options.seconds * rate);
    const auto phraseSamples = static_cast<std::int64_t>(kPhraseLength * rate);

    report.phraseSeconds = kPhraseLength;
    // Reserved up front so that storing a time never reallocates in the middle of the run. The
    // extra element covers a partial block at the end: 2,646,000 samples in blocks of 32 make
    // 82,688 blocks, the last one running past the total.
    if (options.keepBlockTimes)
        report.blockTimes.reserve(static_cast<std::size_t>(total / block + 1));
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::uint64_t hash = 14695981039346656037ull;
    double sum = 0.0, playingSum = 0.0, silentSum = 0.0, restSum = 0.0;
    std::int64_t playing = 0, silent = 0;
    // Samples since a note was held or the output was above the rest level.
    std::int64_t quietSamples = 0;
    const auto restAfter = static_cast<std::int64_t>(0.5 * rate);
    const std::vector<PhraseNote> notes = phraseNotes(options.phrase);
    // Comes after the buffers, the note list and the reserve, so the memory they ask for is
    // obtained before the mark.
    if (options.traceMarks)
        syscall(SYS_getppid);
    for (std::int64_t pos = 0; pos < total; pos += block) {
        buffer.clear();
        midi.clear();
        const std::int64_t inPhrase = pos % phraseSamples;
        bool held = false;
        for (const PhraseNote& n : notes) {
            // Events go in at their exact offset within the block. In the first phrase at 44.1 kHz
            // with 32-sample blocks, the chord at 1.70 s is sample 74970, so it lands at offset 26
            // of the block starting at 74944.
            const auto on = static_cast<std::int64_t>(n.start * rate);
            const auto off = static_cast<std::int64_t>((n.start + n.length) * rate);
            if (on >= inPhrase && on < inPhrase + block)
                midi.addEvent(juce::MidiMessage::noteOn(1, n.key, static_cast<juce::uint8>(n.velocity)),
                              static_cast<int>(on - inPhrase));
            if (off >= inPhrase && off < inPhrase + block)
                midi.addEvent(juce::MidiMessage::noteOff(1, n.key), static_cast<int>(off - inPhrase));
            // Judged at the block's first sample only: a block in which a note starts after a gap
            // does not yet count as held, the next one does.
            held = held || (inPhrase >= on && inPhrase < off);
        }
        const bool measureCpu = !options.traceMarks;
        // The readings are nested with the wall clock innermost, so the cost of the CPU and fault
        // queries stays out of the wall-clock figure. With traceMarks the CPU time is simply set
        // to the wall-clock time, so lateOnCpu then equals late.
        const std::int64_t faultsBefore = measureCpu ? pageFaults() : 0;
        const double cpuBefore = measureCpu ? threadCpuUs() : 0.0;
        const auto a = Clock::now();
        processor.processBlock(buffer, midi);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - a).count();
        const double cpuUs = measureCpu ? threadCpuUs() - cpuBefore : us;
        const std::int64_t faults = measureCpu ? pageFaults() - faultsBefore : 0;
        // The voices at rest: no note held, the output quiet for half a second.
        const bool resting = quietSamples >= restAfter;

        const bool silentBlock = !held && inPhrase >= static_cast<std::int64_t>(kPhraseIdleFrom * rate);
        float blockPeak = 0.0f;
        for (int c = 0; c < 2; ++c) {
            const float* x = buffer.getReadPointer(c);
            float peak = 0.0f;
            for (int i = 0; i < block; ++i) {
                peak = std::max(peak, std::fabs(x[i]));
                // Hashes the bit pattern, so even a change of the last bit or of the sign of zero
                // shows. The order is channel by channel within each block, so hashes compare only
                // between runs of the same block size.
                std::uint32_t bits;
                std::memcpy(&bits, &x[i], sizeof bits);
                hash = (hash ^ bits) * 1099511628211ull;
            }
            if (held)
                report.playingPeak = std::max(report.playingPeak, peak);
            else if (silentBlock)
                report.silentPeak = std::max(report.silentPeak, peak);
            blockPeak = std::max(blockPeak, peak);
        }
        // Updated after resting was decided, so a block rests on the strength of the blocks before
        // it. At 44.1 kHz and 32 samples, 690 quiet blocks are needed to reach 22050 samples, and
        // the 691st is the first that can count.
        quietSamples = !held && blockPeak < kRestLevel ? quietSamples + block : 0;
        const std::int64_t index = report.blocks++;
        if (options.keepBlockTimes)
            report.blockTimes.push_back({static_cast<float>(us), static_cast<float>(cpuUs)});
        if (faults > 0) {
            report.faults += faults;
            ++report.faultBlocks;
            if (report.firstFaultBlock < 0)
                report.firstFaultBlock = index;
        }
        // The first block still counts in the block total, hash, peaks, faults and kept times, but
        // leaves before the means, the worst time and the histogram.
        if (index == 0) {
            report.firstUs = us;
            continue;
        }
        sum += us;
        if (us > report.worstUs) {
            report.worstUs = us;
            report.worstBlock = index;
        }
        const double percent = 100.0 * us / report.deadlineUs;
        if (percent > 30.0) {
            ++report.late;
            if (100.0 * cpuUs / report.deadlineUs > 30.0)
                ++report.lateOnCpu;
            // Caps the list, not the count: late goes on rising after eight examples are kept.
            if (report.lateBlocks.size() < 8)
                report.lateBlocks.push_back({index, us, cpuUs});
        }
        ++report.bins[binOf(percent)];
        // Blocks in the release tail, or in short gaps between notes, belong to neither group, so
        // the two counts do not add up to the number of timed blocks.
        if (held) {
            playingSum += us;
            ++playing;
        } else if (silentBlock) {
            silentSum += us;
            ++silent;
        }
        if (resting && !held) {
            restSum += us;
            ++report.restBlocks;
        }
    }
    if (options.traceMarks)
        syscall(SYS_getppid);
    report.outputHash = hash;
    // Leaves out the untimed first block; the lower limit of 1 keeps a run of one block or none
    // from dividing by zero.
    const std::int64_t timed = std::max<std::int64_t>(1, report.blocks - 1);
    report.meanUs = sum / static_cast<double>(timed);
    report.playingMeanUs = playing > 0 ? playingSum / static_cast<double>(playing) : 0.0;
    report.silentMeanUs = silent > 0 ? silentSum / static_cast<double>(silent) : 0.0;
    report.restMeanUs = report.restBlocks > 0 ? restSum / static_cast<double>(report.restBlocks) : 0.0;
    return report;
}

std::string describe(const SoakReport& r)
{
    std::string text;
    char line[512];
    std::snprintf(line, sizeof line, "  blocks %lld, deadline %.1f us; block time in %% of the deadline:\n",
                  static_cast<long long>(r.blocks), r.deadlineUs);
    text += line;
    text += histogram(r.bins);
    // Ratios against the playing mean print as 0 when no held block was timed. The real-time
    // factor is deadline over mean, so a tenth of the deadline reads as 10 x.
    std::snprintf(line, sizeof line,
                  "  first block %.1f us; after it: worst %.1f us (%.1f %%, block %lld), mean %.2f us\n"
                  "  mean while playing %.2f us (%.1f x real time), while silent %.2f us (%.1f %%)\n"
                  "  at rest (no note, output under -90 dBFS for 0.5 s or more): %lld blocks, mean %.2f us (%.1f %% "
                  "of playing)\n"
                  "  output peak while playing %.1f dBFS, while silent %.1f dBFS\n"
                  "  page faults in processBlock: %lld in %lld blocks (first at block %lld)\n",
                  r.firstUs, r.worstUs, 100.0 * r.worstUs / r.deadlineUs, static_cast<long long>(r.worstBlock),
                  r.meanUs, r.playingMeanUs, r.playingMeanUs > 0.0 ? r.deadlineUs / r.playingMeanUs : 0.0,
                  r.silentMeanUs, r.playingMeanUs > 0.0 ? 100.0 * r.silentMeanUs / r.playingMeanUs : 0.0,
                  static_cast<long long>(r.restBlocks), r.restMeanUs,
                  r.playingMeanUs > 0.0 ? 100.0 * r.restMeanUs / r.playingMeanUs : 0.0, toDb(r.playingPeak),
                  toDb(r.silentPeak),
                  static_cast<long long>(r.faults), static_cast<long long>(r.faultBlocks),
                  static_cast<long long>(r.firstFaultBlock));
    text += line;
    std::snprintf(line, sizeof line, "  blocks above 30 %% after the first: %lld (%lld of them by CPU time)",
                  static_cast<long long>(r.late), static_cast<long long>(r.lateOnCpu));
    text += line;
    for (const SoakReport::Late& l : r.lateBlocks) {
        // The position is the block's start in the played stream, index times block duration, not
        // the time elapsed while the soak ran.
        std::snprintf(line, sizeof line, " [block %lld at %.3f s: %.1f us, CPU %.1f us]",
                      static_cast<long long>(l.block), static_cast<double>(l.block) * r.deadlineUs * 1e-6, l.us,
                      l.cpuUs);
        text += line;
    }
    text += "\n";
    return text;
}

std::string describeBlockTimes(const SoakReport& r)
{
    std::string text;
    char line[128];
    const double blockSeconds = r.deadlineUs * 1e-6;
    for (std::size_t i = 0; i < r.blockTimes.size(); ++i) {
        // Multiplied from the index rather than summed, so rounding does not build up over a long
        // run.
        const double t = static_cast<double>(i) * blockSeconds;
        const double inPhrase = r.phraseSeconds > 0.0 ? std::fmod(t, r.phraseSeconds) : t;
        std::snprintf(line, sizeof line, "%zu %.6f %.6f %.2f %.2f\n", i, t, inPhrase,
                      static_cast<double>(r.blockTimes[i].us), static_cast<double>(r.blockTimes[i].cpuUs));
        text += line;
    }
    return text;
}

SoakLeast leastOfRuns(const std::vector<SoakReport>& runs)
{
    SoakLeast least;
    least.runs = static_cast<int>(runs.size());
    if (runs.empty())
        return least;
    // Only the blocks that every run has are compared. If any run kept no block times this is zero
    // and the result holds no timings, though the hashes are still compared.
    std::size_t blocks = runs.front().blockTimes.size();
    for (const SoakReport& r : runs) {
        blocks = std::min(blocks, r.blockTimes.size());
        least.sameOutput = least.sameOutput && r.outputHash == runs.front().outputHash;
    }
    const double deadline = runs.front().deadlineUs;
    // Starts at 1 for the same reason soak() sets the first block apart. A block that took 300, 90
    // and 95 us in three runs counts as 90 us, 12.4 % of a 725.6 us deadline, and is not late. The
    // wall-clock and CPU minima are taken separately and may come from different runs.
    for (std::size_t i = 1; i < blocks; ++i) {
        double us = runs.front().blockTimes[i].us, cpuUs = runs.front().blockTimes[i].cpuUs;
        for (const SoakReport& r : runs) {
            us = std::min(us, static_cast<double>(r.blockTimes[i].us));
            cpuUs = std::min(cpuUs, static_cast<double>(r.blockTimes[i].cpuUs));
        }
        const double percent = 100.0 * us / deadline;
        ++least.bins[binOf(percent)];
        if (us > least.worstUs) {
            least.worstUs = us;
            least.worstBlock = static_cast<std::int64_t>(i);
        }
        if (percent > 30.0) {
            ++least.late;
            if (least.lateBlocks.size() < 8)
                least.lateBlocks.push_back({static_cast<std::int64_t>(i), us, cpuUs});
        }
    }
    return least;
}

// The deadline is passed in because SoakLeast does not store it; it must be that of the runs
// compared, or the percentages and positions come out wrong.
std::string describe(const SoakLeast& l, double deadlineUs)
{
    std::string text;
    char line[512];
    std::snprintf(line, sizeof line, "  least time of each block over %d runs (%s output); in %% of the deadline:\n",
                  l.runs, l.sameOutput ? "the same" : "NOT the same");
    text += line;
    text += histogram(l.bins);
    std::snprintf(line, sizeof line,
                  "  worst least time %.1f us (%.1f %%, block %lld at %.3f s); blocks above 30 %% by least time: %lld",
                  l.worstUs, 100.0 * l.worstUs / deadlineUs, static_cast<long long>(l.worstBlock),
                  static_cast<double>(l.worstBlock) * deadlineUs * 1e-6, static_cast<long long>(l.late));
    text += line;
    for (const SoakReport::Late& b : l.lateBlocks) {
        std::snprintf(line, sizeof line, " [block %lld at %.3f s: %.1f us]", static_cast<long long>(b.block),
                      static_cast<double>(b.block) * deadlineUs * 1e-6, b.us);
        text += line;
    }
    text += "\n";
    return text;
}

} // namespace OMVELA::Render
