// strelo-render: renders the instrument offline, creating the processor the
// way a plug-in host does.
#include <cstdio>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "Sound/MessageReporter.h"
#include "tools/render/RenderSession.h"

namespace {

class StderrReporter : public OMVELA::MessageReporter {
public:
    void showMessage(const std::string& title, const std::string& text) override
    {
        // Messages go to stderr, which leaves stdout to the listing and the output path, so a
        // script can read those on their own.
        std::fprintf(stderr, "strelo-render: %s: %s\n", title.c_str(), text.c_str());
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    OMVELA::Render::Options options;
    // The returned string carries three results: empty for success, the word "help" for a usage
    // request, and otherwise the error to print. Help goes to stdout with exit code 0, an error to
    // stderr with 2.
    const std::string error = OMVELA::Render::parseArguments(args, options);
    if (error == "help") {
        std::fputs(OMVELA::Render::usage().c_str(), stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "strelo-render: %s\n%s", error.c_str(), OMVELA::Render::usage().c_str());
        return 2;
    }
    // Outputs are checked before JUCE starts and before run, so exit code 2 means a bad command
    // line and 1 a run that failed.
    if (const std::string bad = OMVELA::Render::checkOutputs(options); !bad.empty()) {
        std::fprintf(stderr, "strelo-render: %s\n", bad.c_str());
        return 2;
    }

    // The reporter is registered by raw pointer; being static, it outlives the JUCE scope below,
    // which ends when main returns.
    static StderrReporter reporter;
    OMVELA::setMessageReporter(&reporter);
    juce::ScopedJuceInitialiser_GUI juce;
    std::string listing;
    const std::string failure = OMVELA::Render::run(options, &listing);
    if (!failure.empty()) {
        std::fprintf(stderr, "strelo-render: %s\n", failure.c_str());
        return 1;
    }
    // The kit list, the harmonisation lines, the drag-out path and the riff description.
    std::fputs(listing.c_str(), stdout);
    if (options.listKits)
        return 0;
    if (!options.quiet && !options.outWav.empty())
        std::printf("%s\n", juce::File::getCurrentWorkingDirectory().getChildFile(options.outWav)
                                .getFullPathName().toRawUTF8());
    return 0;
}
