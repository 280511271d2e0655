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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

class StderrReporter : public OMVELA::MessageReporter {
public:
    void showMessage(const std::string& title, const std::string& text) override
    {
        std::fprintf(stderr, "strelo-soak: %s: %s\n", title.c_str(), text.c_str());
    }
};

const char* kUsage = "usage: strelo-soak [--seconds S] [--block N] [--rate HZ] [--kit NAME]\n"
                     "  plays every kit preset (or the one named) for S seconds (default 60) in blocks\n"
                     "  of N samples (default 32) at HZ (default 44100)\n";

} // namespace

int main(int argc, char** argv)
{
    OMVELA::Render::SoakOptions options;
    std::string onlyKit;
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
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!(options.seconds > 0.0 && options.seconds <= 3600.0) || options.blockSize < 1
        || options.blockSize > OMVELA::Render::kMaxBlock
        || !(options.sampleRate >= OMVELA::Render::kMinRate && options.sampleRate <= OMVELA::Render::kMaxRate)) {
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
    for (int k = 0; k < kits; ++k) {
        const std::string name = probe->getProgramName(k).toStdString();
        if (!onlyKit.empty() && name != onlyKit)
            continue;
        std::unique_ptr<juce::AudioProcessor> p(createPluginFilter());
        p->setCurrentProgram(k);
        p->setPlayConfigDetails(0, 2, options.sampleRate, options.blockSize);
        p->setRateAndBufferSizeDetails(options.sampleRate, options.blockSize);
        p->prepareToPlay(options.sampleRate, options.blockSize);
        std::printf("%s: %.0f s at %.0f Hz in blocks of %d\n", name.c_str(), options.seconds, options.sampleRate,
                    options.blockSize);
        std::fputs(OMVELA::Render::describe(OMVELA::Render::soak(*p, options)).c_str(), stdout);
        std::fflush(stdout);
        p->releaseResources();
    }
    return 0;
}
