/*
 * Turns the saxdata argument list into one subcommand run and an exit code. Control goes through a
 * chain of tests on the first argument and the argument count; a command that matches by name but
 * not by count falls through to the usage text. Fitting, generating, tuning, peaks and validating
 * are carried out here, while render, blend, loop and speak are handed on with the whole list.
 * Generate works on data built from the parameter files, whereas tune, peaks and validate work on
 * the compiled-in tables, so new sources count there only after a rebuild. Errors thrown as
 * standard exceptions end in a single handler.
 */
#include "Commands.h"

#include "Blend.h"
#include "CalibrationLoop.h"
#include "CompiledData.h"
#include "LinearTuner.h"
#include "Params.h"
#include "SourceWriter.h"
#include "Speak.h"
#include "TubeData.h"
#include "Validator.h"
#include "VoiceRender.h"
#include "Voicing.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include "tools/ToolHelp.h"

namespace saxdata {

namespace {

// Serves both as the help text and as the answer to a malformed call, so a change to the argument
// counts tested in runCommand has to be matched here.
const char* const kUsage = "usage:\n"
               "  saxdata fit TUBE_PARAMS FITTED_OUT\n"
               "  saxdata generate NAME TUBE_PARAMS FITTED VOICING_PARAMS OUT_DIR [TUNED_POSITIONS]\n"
               "  saxdata validate NAME TUBE_PARAMS VOICING_PARAMS\n"
               "  saxdata tune NAME PATCH_PARAMS VOICING_PARAMS TABLE_OUT [ANCHORS_OUT]\n"
               "  saxdata peaks NAME PATCH_PARAMS NOTE,... [ZETA,...]\n"
               "  saxdata render --mouthpiece classic|jazz --rate 44100|48000 --messages SCRIPT --out FILE.wav\n"
               "                 [--seconds S] [--slot 0..3]\n"
               "  saxdata blend VOICING_PARAMS BASE_POSITIONS CALIBRATED_POSITIONS POSITIONS_OUT --zetas Z,...\n"
               "                [--keep Z:NOTES]... [--positions NOTES:POSITIONS] [--hand ANCHORS] [--rerun NOTES:POSITIONS]...\n"
               "  saxdata loop NAME PATCH_PARAMS VOICING_PARAMS TUNED_POSITIONS REPORT_OUT POSITIONS_OUT\n"
               "               [--rate 44100|48000] [--notes A-B|N,A-B,...] [--iterations N] [--before REPORT]\n"
               "               [--columns on] [--threads N] [--points velocities|all|halfway|L:Z|L.5:Z|vV:Z,...]\n"
               "               [--halfway on] [--velocity-points on] [--between on|off] [--passes N]\n"
               "               [--start ANCHORS] [--velocity-weight W] [--velocity-cents C] [--between-zetas Z,...]\n"
               "  saxdata speak NAME PATCH_PARAMS VOICING_PARAMS NOTE TABLE LAYER TOWARD DEPARTURES\n"
               "                [--points L:Z,L.5:Z,vV:Z,...] [--threads N] [--rate R] [--onset MS]\n";

// Exit code 2 marks a call that matched no command form, apart from 1 for a run that failed.
int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// Shared by generate, on data just built, and validate, on compiled-in data, so both are held to
// the same checks. The tube results come first, then the voicing results.
std::vector<Check> checkAll(const TubeData& tube, const Params& tubeParams, const VoicingData& voicing,
                            const Params& voicingParams)
{
    // The layout is read once and passes to both the facts reader and the validator, so the two
    // judge the tube against the same one.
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
        // Scanned before any dispatch, so help wins wherever it stands: "fit --help" prints the
        // text and does no work.
        for (const std::string& a : args)
            if (a == "--help" || a == "-h")
                return OMVELA::tools::printHelp(kUsage);
        // Must come before args[0] is read, which an empty list does not have.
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
        if (cmd == "generate" && (args.size() == 6 || args.size() == 7)) {
            const std::string& name = args[1];
            auto tubeParams = Params::load(args[2]);
            auto fitted = Params::load(args[3]);
            auto voicingParams = Params::load(args[4]);
            const std::string& dir = args[5];
            auto tube = makeTubeData(tubeParams, fitted);
            // Stays empty without the seventh argument; makeVoicingData then gets a null pointer
            // in place of tuned positions.
            std::optional<Params> tuned;
        if (args.size() == 7)
            tuned = Params::load(args[6]);
        auto voicing = makeVoicingData(voicingParams, tuned ? &*tuned : nullptr);
            int failures = 0;
            std::string checks = formatChecks(checkAll(tube, tubeParams, voicing, voicingParams), failures);
            // Returns ahead of the write below, so files from an earlier run stay as they were
            // when a check fails.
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
            // The count is written by hand and must follow the list above; the braces give it the
            // size_t type that %zu needs.
            std::printf("%s: %zu files written, every check passed\n", dir.c_str(), std::size_t{3});
            return 0;
        }
        if (cmd == "tune" && (args.size() == 5 || args.size() == 6)) {
            // tune NAME PATCH_PARAMS VOICING_PARAMS TABLE_OUT [ANCHORS_OUT]: on the compiled-in data.
            auto patch = readPatchConstants(Params::load(args[2]));
            auto quoted = fixedEntries(Params::load(args[3]), "holes-positions-table");
            auto result = tuneOpenHoles(compiledTube(args[1]), compiledVoicing(args[1]), patch, quoted);
            // Collected first so that the table and the optional anchors go out in a single write
            // call.
            std::vector<std::pair<std::string, std::string>> files{{args[4], result.table}};
            if (args.size() == 6)
                files.push_back({args[5], "# Open-hole positions solved by `saxdata tune`.\n" + result.anchors});
            writeFilesAtomically(files);
            std::fputs(result.table.c_str(), stdout);
            return 0;
        }
        if (cmd == "peaks" && (args.size() == 4 || args.size() == 5)) {
            // peaks NAME PATCH_PARAMS NOTES [ZETAS]: MIDI notes, on the compiled-in data.
            auto patch = readPatchConstants(Params::load(args[2]));
            auto list = [](const std::string& text) {
                std::vector<double> v;
                for (const std::string& item : commaItems(text)) {
                    char* stop = nullptr;
                    double x = std::strtod(item.c_str(), &stop);
                    // strtod reads an empty item as 0 with its stop at the terminator, hence the
                    // separate test. The stop test refuses trailing text such as "60x", and
                    // isfinite refuses "nan" and "inf", which strtod accepts.
                    if (item.empty() || *stop != '\0' || !std::isfinite(x))
                        throw ParamError("peaks: \"" + item + "\" is not a number");
                    v.push_back(x);
                }
                return v;
            };
            std::vector<int> notes;
            for (double m : list(args[3])) {
                // Whole numbers only, and the bound keeps the cast to int below in range.
                if (m != std::floor(m) || std::fabs(m) > 1000.0)
                    throw ParamError(format("peaks: MIDI note %.6g is not a note number", m));
                // Note indexes count from 1: with a first MIDI note of 44, MIDI 44 becomes 1 and
                // 56 becomes 13.
                notes.push_back(static_cast<int>(m) - patch.firstMidiNote + 1);
            }
            // Without a list, the peaks are taken at the patch's own zeta alone.
            std::vector<double> zetas = args.size() == 5 ? list(args[4]) : std::vector<double>{patch.zeta};
            auto rows = notePeaks(compiledTube(args[1]), compiledVoicing(args[1]), patch, notes, zetas);
            std::fputs(formatPeaks(rows, patch).c_str(), stdout);
            return 0;
        }
        // These four get the list with the command name still at index 0, so their operands start
        // at 1. The size tests cover only the required positional arguments: loop has six, which
        // makes seven with its name.
        if (cmd == "render" && args.size() > 1)
            return runVoiceRender(args);
        if (cmd == "blend" && args.size() >= 5)
            return runBlendCommand(args);
        if (cmd == "loop" && args.size() >= 7)
            return runLoopCommand(args);
        if (cmd == "speak" && args.size() >= 9)
            return runSpeakCommand(args);
        if (cmd == "validate" && args.size() == 4) {
            auto tubeParams = Params::load(args[2]);
            auto voicingParams = Params::load(args[3]);
            int failures = 0;
            std::string checks = formatChecks(
                checkAll(compiledTube(args[1]), tubeParams, compiledVoicing(args[1]), voicingParams),
                failures);
            // The report goes to stdout whether or not checks fail; the exit code alone tells a
            // script the outcome.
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
