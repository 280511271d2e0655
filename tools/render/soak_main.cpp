// strelo-soak: plays a repeating phrase through every factory kit (or one) in
// small blocks, as a host's audio thread does, and prints the block-time
// histogram and the page faults taken inside processBlock after prepareToPlay.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "Sound/MessageReporter.h"
#include "tools/render/RenderSession.h"
#include "tools/render/Soak.h"
#include "tools/ToolHelp.h"

// JUCE's factory function for the plug-in. The raw pointer it returns belongs to the caller, so
// both uses below put it straight into a unique_ptr.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

class StderrReporter : public OMVELA::MessageReporter {
public:
    void showMessage(const std::string& title, const std::string& text) override
    {
        std::fprintf(stderr, "strelo-soak: %s: %s\n", title.c_str(), text.c_str());
    }
};

// The same text answers a help request and, on stderr with exit code 2, a command line that is
// refused.
const char* kUsage =
    "usage: strelo-soak [--seconds S] [--block N] [--rate HZ] [--kit NAME] [--runs R] [--times FILE]\n"
    "                   [--phrase mixed|legato] [--sweep] [--trace-marks]\n"
    "  plays every kit preset (or the one named) for S seconds (default 60) in blocks\n"
    "  of N samples (default 32) at HZ (default 44100).\n"
    "  --runs R plays each kit R times (default 1), each time in a fresh processor, and\n"
    "  adds each block's least time over the runs: what the block's own work costs, a\n"
    "  block slowed by the machine in one run only set apart.\n"
    "  --times writes every block's time of the first run to FILE (index, seconds,\n"
    "  seconds into the phrase, wall-clock us, CPU us; the kit's index is appended\n"
    "  when more than one kit plays)\n"
    "  --phrase legato plays eight notes a second, legato, on every slot for 2.4 s of\n"
    "  each 4 s instead of the mixed phrase.\n"
    "  --sweep plays every kit (or the one named) at blocks of 32, 64, 256 and 1024\n"
    "  and at 44.1, 48 and 96 kHz, and prints one line each: the worst block's least\n"
    "  time over the runs in % of its deadline, the blocks whose least time is over\n"
    "  70 % of it, and the speed while playing.\n"
    "  --trace-marks makes no system call of the soak's own on the audio thread\n"
    "  (no CPU time, no page-fault count) and marks the first and last block with a\n"
    "  getppid call each, for a system-call trace of that thread.\n";

// The reports stand in run order, the first run at the front. The field least is filled by playKit
// when there are two runs or more and otherwise keeps its default, so callers test the run count
// before reading it.
struct Played {
    std::vector<OMVELA::Render::SoakReport> reports;
    OMVELA::Render::SoakLeast least;
};

// Plays kit k `runs` times, each in a fresh processor.
Played playKit(int k, const OMVELA::Render::SoakOptions& options, int runs, bool print)
{
    Played played;
    for (int run = 0; run < runs; ++run) {
        // The processor is destroyed at the end of the loop body, so no voices, buffers or caches
        // it owns carry over into the next run.
        std::unique_ptr<juce::AudioProcessor> p(createPluginFilter());
        // Kit, channel layout (no inputs, two outputs), rate and block size are set before
        // prepareToPlay, so that preparation already sees what the soak will play.
        p->setCurrentProgram(k);
        p->setPlayConfigDetails(0, 2, options.sampleRate, options.blockSize);
        p->setRateAndBufferSizeDetails(options.sampleRate, options.blockSize);
        p->prepareToPlay(options.sampleRate, options.blockSize);
        played.reports.push_back(OMVELA::Render::soak(*p, options));
        p->releaseResources();
        const OMVELA::Render::SoakReport& r = played.reports.back();
        // The empty branch is the quiet case used by the sweep, which prints a line of its own.
        // Otherwise the first run gets the full description and later runs one line each.
        if (!print) {
        } else if (run == 0) {
            std::fputs(OMVELA::Render::describe(r).c_str(), stdout);
        } else {
            std::printf("  run %d: worst %.1f us (%.1f %%, block %lld), blocks above 30 %% after the first: %lld "
                        "(%lld by CPU time), page faults %lld\n",
                        run + 1, r.worstUs, 100.0 * r.worstUs / r.deadlineUs, static_cast<long long>(r.worstBlock),
                        static_cast<long long>(r.late), static_cast<long long>(r.lateOnCpu),
                        static_cast<long long>(r.faults));
        }
        std::fflush(stdout);
    }
    // With a single run its own report already holds the least times, so nothing is combined.
    if (runs > 1)
        played.least = OMVELA::Render::leastOfRuns(played.reports);
    return played;
}

// Blocks whose least time over the runs is above `percent` of the deadline.
long long leastAbove(const std::vector<OMVELA::Render::SoakReport>& runs, double percent)
{
    if (runs.empty())
        return 0;
    // Runs are compared block by block, so the count stops at the shortest run; a longer one would
    // be read past the end of the others.
    std::size_t blocks = runs.front().blockTimes.size();
    for (const auto& r : runs)
        blocks = std::min(blocks, r.blockTimes.size());
    long long over = 0;
    // Starts at 1 because the first block is left out of the count, as in the "after the first"
    // figure that playKit prints.
    for (std::size_t i = 1; i < blocks; ++i) {
        double us = runs.front().blockTimes[i].us;
        for (const auto& r : runs)
            us = std::min(us, static_cast<double>(r.blockTimes[i].us));
        // The comparison is strict. With a deadline of 1000 us and a limit of 70, a block that
        // took 900 us in one run and 400 us in another has a least time of 40 % and is not
        // counted; 900 and 750 us give 75 % and count as one.
        over += 100.0 * us / runs.front().deadlineUs > percent ? 1 : 0;
    }
    return over;
}

} // namespace

int main(int argc, char** argv)
{
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(kUsage);
    OMVELA::Render::SoakOptions options;
    std::string onlyKit;
    std::string timesFile;
    int runs = 1;
    bool sweep = false;
    // Flags without a value are handled first and skip the rest of the loop body. What remains
    // must be an option followed by its value, so an option at the very end of the line gets the
    // usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sweep") {
            sweep = true;
            continue;
        }
        if (a == "--trace-marks") {
            options.traceMarks = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        // Taking the value advances i past it. Text that is no number becomes 0 through atof or
        // atoi, and the range check after the loop refuses 0 for seconds, block size and runs.
        const std::string v = argv[++i];
        if (a == "--seconds")
            options.seconds = std::atof(v.c_str());
        else if (a == "--block")
            options.blockSize = std::atoi(v.c_str());
        else if (a == "--rate")
            options.sampleRate = std::atof(v.c_str());
        else if (a == "--kit")
            onlyKit = v;
        else if (a == "--runs")
            runs = std::atoi(v.c_str());
        else if (a == "--times")
            timesFile = v;
        else if (a == "--phrase" && (v == "mixed" || v == "legato"))
            options.phrase = v == "legato" ? OMVELA::Render::SoakPhrase::FastLegato : OMVELA::Render::SoakPhrase::Mixed;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // The floating-point ranges are written as negated conditions so that NaN, which atof accepts
    // as "nan", is refused too: a comparison with NaN is false, and the negation makes it an
    // error.
    if (!(options.seconds > 0.0 && options.seconds <= 3600.0) || options.blockSize < 1
        || options.blockSize > OMVELA::Render::kMaxBlock
        || !(options.sampleRate >= OMVELA::Render::kMinRate && options.sampleRate <= OMVELA::Render::kMaxRate)
        || runs < 1 || runs > 100) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Large blocks always come fresh from the system (untouched zero pages),
    // whatever was freed before: the worst case for page faults.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    static StderrReporter reporter;
    OMVELA::setMessageReporter(&reporter);
    juce::ScopedJuceInitialiser_GUI juce;
    // The probe supplies the number of programs and their names and is not prepared or played;
    // playKit creates the processors that are measured.
    std::unique_ptr<juce::AudioProcessor> probe(createPluginFilter());
    const int kits = probe->getNumPrograms();
    // Times of single blocks are needed for the --times file, for the least over several runs, and
    // in a sweep for leastAbove, even with one run.
    options.keepBlockTimes = !timesFile.empty() || runs > 1 || sweep;
    const char* phrase = options.phrase == OMVELA::Render::SoakPhrase::FastLegato ? "fast legato" : "mixed";
    if (sweep) {
        std::printf("sweep: %s phrase, %.0f s a take, least time of each block over %d run%s\n", phrase,
                    options.seconds, runs, runs > 1 ? "s" : "");
        int failing = 0;
        for (int k = 0; k < kits; ++k) {
            const std::string name = probe->getProgramName(k).toStdString();
            if (!onlyKit.empty() && name != onlyKit)
                continue;
            for (double rate : {44100.0, 48000.0, 96000.0})
                for (int block : {32, 64, 256, 1024}) {
                    // A copy takes the sweep's rate and block size, so these replace --rate and
                    // --block while the length, phrase and other settings carry over. Three rates
                    // and four block sizes make twelve takes per kit, times the number of runs.
                    OMVELA::Render::SoakOptions o = options;
                    o.sampleRate = rate;
                    o.blockSize = block;
                    const Played played = playKit(k, o, runs, false);
                    const auto& r = played.reports.front();
                    const double worst = runs > 1 ? played.least.worstUs : r.worstUs;
                    const long long over = leastAbove(played.reports, 70.0);
                    // Zero stands for "no value yet", so the first run's mean is taken as it is
                    // and later ones can only lower it. The speed below is the deadline divided by
                    // this mean: 1000 us against 50 us prints 20.0 x real time.
                    double playing = 0.0;
                    for (const auto& x : played.reports)
                        playing = playing == 0.0 ? x.playingMeanUs : std::min(playing, x.playingMeanUs);
                    // Counts settings, not blocks: a kit at one rate and block size adds 1 however
                    // many of its blocks are over. The total is printed and does not change the
                    // exit code.
                    failing += over > 0 ? 1 : 0;
                    std::printf("%-24s %6.0f Hz %5d frames: worst block %6.1f %% of its deadline, %lld over 70 %%; "
                                "%.1f x real time while playing\n",
                                name.c_str(), rate, block, 100.0 * worst / r.deadlineUs, over,
                                playing > 0.0 ? r.deadlineUs / playing : 0.0);
                    std::fflush(stdout);
                }
        }
        std::printf("sweep: %d setting%s with a block over 70 %% of its deadline\n", failing, failing == 1 ? "" : "s");
        return 0;
    }
    for (int k = 0; k < kits; ++k) {
        const std::string name = probe->getProgramName(k).toStdString();
        if (!onlyKit.empty() && name != onlyKit)
            continue;
        std::printf("%s: %.0f s at %.0f Hz in blocks of %d, %s phrase\n", name.c_str(), options.seconds,
                    options.sampleRate, options.blockSize, phrase);
        const Played played = playKit(k, options, runs, true);
        if (runs > 1)
            std::fputs(OMVELA::Render::describe(played.least, played.reports.front().deadlineUs).c_str(), stdout);
        // Flushed per kit so that progress shows during a long soak even when stdout goes to a
        // file or pipe.
        std::fflush(stdout);
        const OMVELA::Render::SoakReport& report = played.reports.front();
        if (!timesFile.empty()) {
            // With no --kit, the kit's index is appended to keep the kits from overwriting each
            // other: "times.txt" becomes "times.txt.3" for program 3.
            const std::string path = onlyKit.empty() ? timesFile + "." + std::to_string(k) : timesFile;
            std::FILE* f = std::fopen(path.c_str(), "w");
            const std::string text = OMVELA::Render::describeBlockTimes(report);
            // A short write counts as a failure like a file that cannot be opened, and ends the
            // whole soak with 1; the file is closed on that path only if it was opened.
            if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
                std::fprintf(stderr, "strelo-soak: cannot write %s\n", path.c_str());
                if (f)
                    std::fclose(f);
                return 1;
            }
            std::fclose(f);
        }
    }
    return 0;
}
