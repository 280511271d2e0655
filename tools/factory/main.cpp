// strelo-factory: makes the factory sounds and kits and writes them into a
// data folder (the repository's data/):
//   strelo-factory <data folder>           writes save/sounds/Factory, save/Harmonization/Factory,
//                                          save/kits/Factory, save/riffs/Factory
//   strelo-factory --check [--every-note] <data folder>
//                                          renders the factory kits and sounds of it
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "FactoryBuilder.h"
#include "FactoryCheck.h"
#include "FactoryRiffs.h"
#include "Sound/MessageReporter.h"
#include "tools/ToolHelp.h"

namespace {

// Prints the messages reported by the OMVELA code on standard error, so that they stay apart from
// the closing count on standard output.
class StderrReporter : public OMVELA::MessageReporter {
public:
    void showMessage(const std::string& title, const std::string& text) override
    {
        std::fprintf(stderr, "strelo-factory: %s: %s\n", title.c_str(), text.c_str());
    }
};

const char* const kUsage = "usage: strelo-factory [--check [--every-note]] <data folder>\n";

// Status 2 marks a wrong command line, status 1 a run that failed.
int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// Removes the presets of one kind a folder holds, keeping its marker.
void clearPresets(const std::filesystem::path& folder, const std::string& extension)
{
    std::error_code ec;
    // A folder that does not exist yet has nothing to clear and is no error.
    if (!std::filesystem::is_directory(folder, ec))
        return;
    // Looks at the folder itself, not at its subfolders. The extension is compared with its dot,
    // as in ".wkit".
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            std::filesystem::remove(entry.path(), ec);
}

} // namespace

int main(int argc, char** argv)
{
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(kUsage);
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool check = false;
    bool everyNote = false;
    std::filesystem::path data;
    // Options may stand before or after the folder. The first other argument is the folder, a
    // second one is an error.
    for (const std::string& a : args) {
        if (a == "--check")
            check = true;
        else if (a == "--every-note")
            everyNote = true;
        else if (data.empty())
            data = a;
        else
            return usage();
    }
    if (data.empty())
        return usage();
    data = std::filesystem::absolute(data);
    // Asking for a save folder stops a mistyped path before anything is built or removed.
    if (!std::filesystem::is_directory(data / "save")) {
        std::fprintf(stderr, "strelo-factory: %s has no save folder\n", data.c_str());
        return 1;
    }

    // Static, because the program keeps the pointer: the reporter has to outlive the JUCE shutdown
    // at the end of main.
    static StderrReporter reporter;
    OMVELA::setMessageReporter(&reporter);
    // JUCE has to be up before a processor is made, and stays up until main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    if (check)
        return OMVELA::Factory::checkFactoryContent(data, everyNote);

    std::vector<OMVELA::Factory::BuiltFile> files;
    // Both builds come before the clearing below, so a failed one returns with the old presets
    // still in place.
    const std::string error = OMVELA::Factory::buildFactoryContent(data, files);
    if (!error.empty()) {
        std::fprintf(stderr, "strelo-factory: %s\n", error.c_str());
        return 1;
    }
    std::vector<OMVELA::Factory::BuiltFile> riffs;
    // The riffs are built with the factory sounds found in `data`, which is another reason to run
    // this before the .wsnd files are removed.
    if (const std::string riffError = OMVELA::Factory::buildFactoryRiffs(data, riffs); !riffError.empty()) {
        std::fprintf(stderr, "strelo-factory: %s\n", riffError.c_str());
        return 1;
    }
    files.insert(files.end(), riffs.begin(), riffs.end());
    // Clearing first means that a preset dropped or renamed in the tables does not linger beside
    // the new ones.
    clearPresets(data / "save" / "riffs" / "Factory", ".wriff");
    clearPresets(data / "save" / "sounds" / "Factory", ".wsnd");
    clearPresets(data / "save" / "kits" / "Factory", ".wkit");
    clearPresets(data / "save" / "Harmonization" / "Factory", ".hrm");
    if (!OMVELA::Factory::installFiles(data, files)) {
        std::fprintf(stderr, "strelo-factory: cannot write into %s\n", data.c_str());
        return 1;
    }
    std::printf("%zu presets written to %s\n", files.size(), (data / "save").c_str());
    return 0;
}
