#include "voice_patches/SaxophoneSteps.h"

#include "voice_patches/SaxophoneStepTable.h"

namespace OMVELA {

namespace {

using namespace sax_steps;

const char kSamplePeriod[] = "get_info('SAMPLE-PERIOD')";
const char kStaticStiffness[] = "get_info('STATIC-STIFFNESS',in(1))";
// The engine's admittance is the speed a unit force gives over one sample, so
// it scales with the sample period. The width term, the closing pressure and
// the reed force built on it would then move with the rate (the mouth pressure
// as the square of the period), and with them the pitch and the register the
// voicing tables were tuned for. Read at the 44.1 kHz period those tables were
// made at, it gives every rate the same valve. A mode near the top of the band,
// or a heavily damped one, gives less than its share over a whole period
// (sin(wT)/w against T), so the period alone does not carry the rate away:
// four times the compliance over the period, less the admittance, is the period
// times the sum of the squared weights to within (wT)^4/360 and a third of the
// damping the admittance alone has, so the valve keeps one tube at every rate.
const char kAdmittance[] =
    "(4*get_info('COMPLIANCE',in(1))/get_info('SAMPLE-PERIOD')-get_info('ADMITTANCE',in(1)))/"
    "(44100*get_info('SAMPLE-PERIOD'))";
const char kWidthTerm[] = "k_r = in(1,1);Zc=in(4,1);ad=in(3,1);y_t01_0=in(5,1);z = .7/Zc; .5*(ad*k_r/y_t01_0)*z*z";
const char kClosingPressure[] =
    "k_r = in(1,1); fa = in(2,1); y_t01_0 = in(3,1); K = if(fa,k_r/fa,0); K*y_t01_0";
const char kReedForce[] = "-1e4*in(1,1)*in(2,1)";
// The reed's force weight: the vibrato term plus 1.5 x "reed-force-weight";
// a weight that is not a finite number (a raw message of one) pushes nothing,
// so the reed and the tube are never given one.
const char kReedForceWeight[] = "w = in(1,1)+1.5*in(2,1); if(1e30 > abs(w),w,0)";
// Inputs: the closing pressure, the pressure envelope, the user's pressure
// factor, gamma, the noise and the growl terms.
const char kMouthPressure[] = "in(1,1)*in(2,1)*in(3,1)*in(4,1)*(1+in(5,1)+in(6,1))";

constexpr int kTubeModes = 336;
constexpr int kTubePoints = 188;

std::vector<Step> makeSteps()
{
    static Table t; // the steps point into its list storage
    const SaxophoneTubeData& tube = classicTubeData();

    // Output clip level and the shared sample-period script.
    t.add(-1, StepCall::SetInfo, {text("CLIP"), number(1.0)});
    t.script(1, kSamplePeriod, {});
    t.dynamic(2, "num-notes_t01", 41.0);

    // Reed: a one-mode oscillator with its access and the engine's view of it.
    t.dynamic(3, "reed-freq_t01", 1200.0);
    t.container(4, 3);
    t.dynamic(5, "reed-loss_t01", 9000.0);
    t.container(6, 5);
    t.constant(7, 1.0);
    t.dynamic(8, "reed-ampl_t01", 1.0);
    t.add(9, StepCall::Object, {text("SINGLE-POINT"), slot(7), slot(3), slot(5), slot(8)});
    t.constant(22, 1.0);
    t.access(kReedAccessSlot, 9, 22, "NORMAL");
    t.script(28, kStaticStiffness, {kReedAccessSlot, 3, 5});
    t.script(26, kAdmittance, {kReedAccessSlot, 3, 5});
    t.table(32, 29, "reed-freq-table");
    t.table(31, 30, "reed-loss-table");

    // Tube: the position corrector, the mode shapes, the mode data and the object.
    static const double corrector[2] = {0.0425532, 0.957447};
    t.constants(34, corrector, 2);
    static std::vector<int> shapeSlots;
    shapeSlots.clear();
    for (int k = 0; k < kTubeModes; ++k) {
        const int s = k == 0 ? 33 : 34 + k;
        shapeSlots.push_back(s);
        const bool fits = tube.modes == kTubeModes && tube.points == kTubePoints;
        t.constants(s, fits ? tube.shapes + std::size_t(k) * kTubePoints : nullptr, fits ? kTubePoints : 0);
    }
    t.dynamic(370, "tube-num-modes_t01", 300.0);
    t.add(371, StepCall::Controller,
          {text("DYNAMIC"), integer(kTubeModes), number(-1.0), doubles(tube.frequencies, kTubeModes),
           text("tube_freqs")});
    t.dynamic(372, "tube-freq-loss_t01", 0.6);
    t.dynamic(373, "tube-const-loss_t01", 0.1);
    t.add(374, StepCall::Controller,
          {text("DIMENSION-MAPPING"), integer(kTubeModes), {StepArg::Mapping, nullptr, 0.0, 372, kTubeModes}});
    t.add(375, StepCall::Controller,
          {text("DIMENSION-MAPPING"), integer(kTubeModes), {StepArg::Mapping, nullptr, 0.0, 373, kTubeModes}});
    t.arithmetic(376, kTubeModes, "SQRT", {371});
    t.arithmetic(377, kTubeModes, "*", {374, 376});
    t.arithmetic(379, kTubeModes, "+", {375, 377});
    t.add(kTubeSlot, StepCall::Object,
          {text("MULTIPLE-POINTS"), slot(370), slot(371), slot(379),
           {StepArg::Slots, nullptr, 0.0, 0, kTubeModes, nullptr, shapeSlots.data()}});

    // Mouthpiece coupling: decoded weights over the mouthpiece points.
    t.table(392, 393, "mouthpiece-breakpoint-table");
    t.dynamic(395, "mouthpiece-breakpoint_t01", 1.0);
    t.container(394, 395);
    t.add(396, StepCall::Controller,
          {text("CUSTOM"), integer(kTubePoints), text("OMVELA-TUBE-DECODED"), slot(395), number(4.0), number(2.0)});
    t.add(-1, StepCall::SetInfo, {text("VECTOR-LIMIT"), slot(396), integer(8)});
    t.access(kMouthpieceAccessSlot, kTubeSlot, 396, "DECODED");
    t.script(401, kAdmittance, {kMouthpieceAccessSlot, 395});

    // Tone-hole points on the tube, in the order 2, 3, 1, 4.
    t.dynamic(399, "tube-hole-access-position-2_t01", 0.9);
    t.access(402, kTubeSlot, 399, "NORMAL");
    t.dynamic(406, "tube-hole-access-position-3_t01", 0.9);
    t.access(405, kTubeSlot, 406, "NORMAL");
    t.dynamic(409, "tube-hole-access-position-1_t01", 0.9);
    t.access(410, kTubeSlot, 409, "NORMAL");
    t.dynamic(414, "tube-hole-access-position-4_t01", 0.9);
    t.access(413, kTubeSlot, 414, "NORMAL");

    // Hole parameters.
    t.dynamic(418, "hole-radius_t01", 0.03);
    t.dynamic(419, "hole-angle_t01", 90.0);
    // Each parameter the note mapping moves is followed by its container.
    const struct {
        int slot;
        const char* name;
        double value;
    } held[] = {{420, "hole-weight-2_t01", 1.0},   {422, "hole-weight-3_t01", 0.0},  {424, "hole-weight-1_t01", 0.0},
                {426, "hole-weight-4_t01", 0.0},   {428, "hole-freq_t01", 4600.0},   {430, "hole-loss_t01", 6000.0},
                {432, "hole-ampl_t01", 60000.0}};
    for (const auto& h : held) {
        t.dynamic(h.slot, h.name, h.value);
        t.container(h.slot + 1, h.slot);
    }
    t.constant(434, 0.00291036);

    // Two radiating hole oscillators on the voice's own channel.
    // Slots of hole A's and hole B's entities: mode count, object, location,
    // access, the tube point it couples to, coupling weight, coupling, gain, output.
    const struct {
        int count, object, location, access, point, weight, coupling, gain, output;
    } holes[] = {{435, 436, 449, 450, 402, 420, 453, 456, 457}, {460, 461, 474, 475, 405, 422, 478, 481, 482}};
    for (const auto& h : holes) {
        t.constant(h.count, 1.0);
        t.add(h.object, StepCall::Object, {text("SINGLE-POINT"), slot(h.count), slot(428), slot(430), slot(432)});
        t.constant(h.location, 1.0);
        t.access(h.access, h.object, h.location, "NORMAL");
        t.add(h.coupling, StepCall::Connection, {text("ADHERE"), slot(h.point), slot(h.access), slot(h.weight)});
        t.arithmetic(h.gain, 1, "*", {434, h.weight});
        t.add(h.output, StepCall::PointOutput, {slot(h.access), {StepArg::Voice}, slot(h.gain)});
    }
    t.dynamic(484, "silent-hole-freq_t01", 5000.0);
    t.dynamic(485, "silent-hole-loss_t01", 80000.0);
    t.dynamic(486, "silent-hole-ampl_t01", 50000.0);
    t.add(487, StepCall::Connection, {text("ADHERE"), slot(410), slot(424)});
    t.add(490, StepCall::Connection, {text("ADHERE"), slot(413), slot(426)});

    // Note-indexed position and weight tables.
    t.table(493, 494, "holes-positions-table");
    t.table(495, 497, "silent-hole-positions-table");
    t.table(496, 498, "silent-hole-weights-table");
    t.table(501, 499, "speaker-hole-positions-table");
    t.table(502, 0, "speaker-hole-weights-table");

    // The control network.
    addNoteAndDynamicsSteps(t);
    addModulationSteps(t);

    // Reed force.
    t.dynamic(704, "reed-force-weight_t01", 0.0);
    t.script(706, kReedForce, {26, 401});
    t.script(708, kReedForceWeight, {671, 704});
    t.add(707, StepCall::Connection, {text("FORCE"), slot(kReedAccessSlot), slot(706), slot(708)});

    // The reed-to-tube valve.
    t.constant(710, 1.2);
    t.constant(711, 180.0);
    t.constant(713, 0.005);
    t.script(715, kWidthTerm, {28, kMouthpieceAccessSlot, 710, 401, 713});
    t.script(716, kClosingPressure, {28, 715, 713});
    t.script(717, kMouthPressure, {716, 579, 613, 566, 693, 703}, 1, 0.0); // every sample
    t.constant(714, 0.0);
    t.add(kValveSlot, StepCall::Connection,
          {text("VALVE"), slot(kReedAccessSlot), number(0.005), slot(kMouthpieceAccessSlot), slot(717), slot(710),
           slot(714), slot(715), slot(711), slot(564)});
    return t.steps;
}

} // namespace

const std::vector<Step>& saxophonePatchSteps()
{
    static const std::vector<Step> steps = makeSteps();
    return steps;
}

bool saxophonePatchComplete()
{
    return saxophonePatchSteps().size() == std::size_t(kSaxophonePatchSteps);
}

const std::vector<PatchScript>& saxophonePatchScripts()
{
    static const std::vector<PatchScript> scripts = {
        {"sample-period", kSamplePeriod},       {"reed-static-stiffness", kStaticStiffness},
        {"reed-admittance", kAdmittance},       {"tube-admittance", kAdmittance},
        {"width-term", kWidthTerm},             {"closing-pressure", kClosingPressure},
        {"mouth-pressure", kMouthPressure},
    };
    return scripts;
}

} // namespace OMVELA
