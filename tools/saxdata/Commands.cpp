#include "Commands.h"

#include "CompiledData.h"
#include "Params.h"
#include "SourceWriter.h"
#include "TubeData.h"
#include "Validator.h"
#include "Voicing.h"

#include <cstdio>
#include <string>
#include <vector>

namespace saxdata {

namespace {

int usage()
{
    std::fputs("usage:\n"
               "  saxdata fit TUBE_PARAMS FITTED_OUT\n"
               "  saxdata generate NAME TUBE_PARAMS FITTED VOICING_PARAMS OUT_DIR\n"
               "  saxdata validate NAME TUBE_PARAMS VOICING_PARAMS\n",
               stderr);
    return 2;
}

std::vector<Check> checkAll(const TubeData& tube, const Params& tubeParams, const VoicingData& voicing,
                            const Params& voicingParams)
{
    auto layout = readLayout(tubeParams);
    auto checks = validateTube(tube, layout, readTubeFacts(tubeParams, layout));
    auto more = validateVoicing(voicing, readVoicingFacts(voicingParams));
    checks.insert(checks.end(), more.begin(), more.end());
    return checks;
}

} // namespace

int runCommand(const std::vector<std::string>& args)
{
    try {
        if (args.empty())
            return usage();
        const std::string& cmd = args[0];
        if (cmd == "fit" && args.size() == 3) {
            auto p = Params::load(args[1]);
            std::string fitted = fitTubeGeometry(p);
            writeFilesAtomically({{args[2], fitted}});
            std::fputs(fitted.c_str(), stdout);
            return 0;
        }
        if (cmd == "generate" && args.size() == 6) {
            const std::string& name = args[1];
            auto tubeParams = Params::load(args[2]);
            auto fitted = Params::load(args[3]);
            auto voicingParams = Params::load(args[4]);
            const std::string& dir = args[5];
            auto tube = makeTubeData(tubeParams, fitted);
            auto voicing = makeVoicingData(voicingParams);
            int failures = 0;
            std::string checks = formatChecks(checkAll(tube, tubeParams, voicing, voicingParams), failures);
            if (failures > 0) {
                std::fputs(checks.c_str(), stderr);
                std::fprintf(stderr, "saxdata: %d checks failed; nothing written\n", failures);
                return 1;
            }
            std::string prefix = capitalised(name);
            writeFilesAtomically({
                {dir + "/" + prefix + "TubeData.cpp", tubeSource(name, tube)},
                {dir + "/" + prefix + "VoicingData.cpp", voicingSource(name, voicing)},
                {dir + "/" + name + "-tube-report.txt", tube.report},
            });
            std::printf("%s: %zu files written, every check passed\n", dir.c_str(), std::size_t{3});
            return 0;
        }
        if (cmd == "validate" && args.size() == 4) {
            auto tubeParams = Params::load(args[2]);
            auto voicingParams = Params::load(args[3]);
            int failures = 0;
            std::string checks = formatChecks(
                checkAll(compiledTube(args[1]), tubeParams, compiledVoicing(args[1]), voicingParams),
                failures);
            std::fputs(checks.c_str(), stdout);
            return failures ? 1 : 0;
        }
        return usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "saxdata: %s\n", e.what());
        return 1;
    }
}

} // namespace saxdata
