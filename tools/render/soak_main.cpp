// strelo-soak: plays a repeating phrase through every factory kit (or one) in
// small blocks, as a host's audio thread does, and prints the block-time
// histogram and the page faults taken inside processBlock after prepareToPlay.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "Sound/MessageReporter.h"
#include "tools/render/RenderSession.h"
#include "tools/render/Soak.h"
#include "tools/ToolHelp.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

class StderrReporter : public OMVELA::MessageReporter {
public:
    void showMessage(const std::string& title, const std::string& text) override
    {
        std::fprintf(stderr, "strelo-soak: %s: %s\n", title.c_str(), text.c_str());
    }
};

const char* kUsage =
    "usage: strelo-soak [--seconds S] [--block N] [--rate HZ] [--kit NAME] [--runs R] [--times FILE]\n"
    "  plays every kit preset (or the one named) for S seconds (default 60) in blocks\n"
    "  of N samples (default 32) at HZ (default 44100).\n"
    "  --runs R plays each kit R times (default 1), each time in a fresh processor, and\n"
    "  adds each block's least time over the runs: what the block's own work costs, a\n"
    "  block slowed by the machine in one run only set apart.\n"
    "  --times writes every block's time of the first run to FILE (index, seconds,\n"
    "  seconds into the phrase, wall-clock us, CPU us; the kit's index is appended\n"
    "  when more than one kit plays)\n";

} // namespace

int main(int argc, char** argv)
{
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(kUsage);
    OMVELA::Render::SoakOptions options;
    std::string onlyKit;
    std::string timesFile;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--seconds")
            options.seconds = std::atof(v);
        else if (a == "--block")
            options.blockSize = std::atoi(v);
        else if (a == "--rate")
            options.sampleRate = std::atof(v);
        else if (a == "--kit")
            onlyKit = v;
        else if (a == "--runs")
            runs = std::atoi(v);
        else if (a == "--times")
            timesFile = v;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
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
    std::unique_ptr<juce::AudioProcessor> probe(createPluginFilter());
    const int kits = probe->getNumPrograms();
    options.keepBlockTimes = !timesFile.empty() || runs > 1;
    for (int k = 0; k < kits; ++k) {
        const std::string name = probe->getProgramName(k).toStdString();
        if (!onlyKit.empty() && name != onlyKit)
            continue;
        std::printf("%s: %.0f s at %.0f Hz in blocks of %d\n", name.c_str(), options.seconds, options.sampleRate,
                    options.blockSize);
        std::vector<OMVELA::Render::SoakReport> reports;
        for (int run = 0; run < runs; ++run) {
            std::unique_ptr<juce::AudioProcessor> p(createPluginFilter());
            p->setCurrentProgram(k);
            p->setPlayConfigDetails(0, 2, options.sampleRate, options.blockSize);
            p->setRateAndBufferSizeDetails(options.sampleRate, options.blockSize);
            p->prepareToPlay(options.sampleRate, options.blockSize);
            reports.push_back(OMVELA::Render::soak(*p, options));
            p->releaseResources();
            const OMVELA::Render::SoakReport& r = reports.back();
            if (run == 0) {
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
        if (runs > 1)
            std::fputs(OMVELA::Render::describe(OMVELA::Render::leastOfRuns(reports), reports.front().deadlineUs).c_str(),
                       stdout);
        std::fflush(stdout);
        const OMVELA::Render::SoakReport& report = reports.front();
        if (!timesFile.empty()) {
            const std::string path = onlyKit.empty() ? timesFile + "." + std::to_string(k) : timesFile;
            std::FILE* f = std::fopen(path.c_str(), "w");
            const std::string text = OMVELA::Render::describeBlockTimes(report);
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
