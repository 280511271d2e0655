// The exciter half of the two-part saxophone patch: the output clip level,
// the reed (a one-mode oscillator with its access, the engine's view of its
// stiffness and admittance, and its per-note tables), the position corrector
// of the tube's holes and the shapes of the tube's modes 0 to 279, every
// handle at its fixed entry of the shared block.
#include "voice_patches/JazzScripts.h"
#include "voice_patches/JazzSteps.h"
#include "voice_patches/SaxophoneStepTable.h"

namespace OMVELA {

int jazzModeShapeEntry(int mode)
{
    // The entries follow the modes but for a few pairs and strays.
    if (mode < 0 || mode >= kJazzExciterModes) return -1;
    if (mode == 0) return 35;
    if (mode == 1) return 40;
    if (mode <= 3) return 34 + mode;     // 36, 37
    if (mode == 4) return 39;
    if (mode <= 14) return 36 + mode;    // 41..50
    if (mode == 15) return 33;
    if (mode <= 55) return 35 + mode;    // 51..90
    if (mode == 56) return 92;
    if (mode == 57) return 91;
    if (mode <= 99) return 35 + mode;    // 93..134
    if (mode == 100) return 38;
    if (mode <= 111) return 34 + mode;   // 135..145
    if (mode == 112) return 147;
    if (mode == 113) return 146;
    return 34 + mode;                    // 148..313
}

namespace {

using namespace sax_steps;
using namespace jazz_steps;

std::vector<Step> makeExciterSteps()
{
    static Table t; // the steps point into its storage
    const SaxophoneVoicingData& voicing = jazzVoicingData();
    const SaxophoneTubeData& tube = jazzTubeData();

    // The output clip level.
    t.add(-1, StepCall::SetInfo, {text("CLIP"), number(1.0)});

    // The reed: a one-mode oscillator at 1200 Hz, loss 9000 (note index 1 at
    // half intensity) until the first note retunes it.
    t.script(kJazzSamplePeriodEntry, kSamplePeriod, {});
    t.dynamic(kJazzNoteCountEntry, "num-notes_t01", 41.0);
    t.dynamic(3, "reed-freq_t01", 1200.0);
    t.container(kJazzReedFreqContainerEntry, 3);
    t.dynamic(5, "reed-loss_t01", 9000.0);
    t.container(kJazzReedLossContainerEntry, 5);
    t.constant(7, 1.0);
    t.dynamic(8, "reed-ampl_t01", 1.0);
    t.add(kJazzReedObjectEntry, StepCall::Object, {text("SINGLE-POINT"), slot(7), slot(3), slot(5), slot(8)});
    t.constant(22, 1.0);
    t.access(kJazzReedAccessEntry, kJazzReedObjectEntry, 22, "NORMAL");
    // Evaluated again whenever the reed's frequency or loss changes (inputs 2, 3).
    t.script(kJazzReedStiffnessEntry, kStaticStiffness, {kJazzReedAccessEntry, 3, 5});
    t.script(kJazzReedAdmittanceEntry, kAdmittance, {kJazzReedAccessEntry, 3, 5});
    // The per-note tables, each followed by a container nothing takes.
    const struct {
        int table, container;
        const char* name;
    } tables[] = {{kJazzReedFreqTableEntry, 30, "reed-freq-table"}, {kJazzReedLossTableEntry, 0, "reed-loss-table"}};
    for (const auto& e : tables) {
        const SaxophoneVoicingTable* v = findVoicingTable(voicing, e.name);
        static std::deque<std::string> names;
        const std::string& templ = names.emplace_back(std::string(e.name) + "_t01");
        t.dynamics(e.table, templ.c_str(), v ? v->values : nullptr, v ? v->count : 0);
        t.container(e.container, e.table);
    }

    // The position corrector (offset and span of the bore points on the tube's
    // points), then the shapes of modes 0..279 over the tube's 188 points.
    static const double corrector[2] = {0.0425532, 0.957447};
    t.constants(kJazzPositionCorrectorEntry, corrector, 2);
    const bool fits = tube.modes == kJazzTubeModes && tube.points == kJazzTubePoints && tube.firstModeNumber == 0;
    for (int m = 0; m < kJazzExciterModes; ++m)
        t.constants(jazzModeShapeEntry(m), fits ? tube.shapes + std::size_t(m) * kJazzTubePoints : nullptr,
                    fits ? kJazzTubePoints : 0);
    return t.steps;
}

} // namespace

const std::vector<Step>& jazzExciterSteps()
{
    static const std::vector<Step> steps = makeExciterSteps();
    return steps;
}

} // namespace OMVELA
