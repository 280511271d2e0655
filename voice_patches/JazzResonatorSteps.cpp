// The resonator half of the two-part saxophone patch: the tube's other mode
// shapes and the tube, the mouthpiece coupling, the tone holes with the
// voice's outputs, the fingering tables, the control network (note tracking,
// pitch, embouchure, breath pressure, fingering transitions, vibrato, breath
// noise, growl) and the reed's force and valve couplings to the tube. Step n
// keeps its handle at entry 313 + n of the shared block.
//
// The steps are made in the order the engine must register them: within a
// sample the controllers run in the order they were made.
#include "voice_patches/JazzScripts.h"
#include "voice_patches/JazzSteps.h"
#include "voice_patches/SaxophoneStepTable.h"

#include <deque>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace OMVELA {

namespace {

using namespace sax_steps;
using namespace jazz_steps;

// The attack player's script clamps its point count to a literal 300, half of this size. Shrink
// one without the other and the script would read past the envelope.
constexpr int kEnvelopeValues = 600;       // automation and attack envelopes: 300 (duration, value) pairs
// The release player clamps to 20 points in the same way, so this size and the literal in its
// script belong together.
constexpr int kReleaseEnvelopeValues = 40; // 20 pairs

// Storage the steps point into; never moves once made.
const char* keep(std::string s)
{
    // A deque does not move its elements when it grows at the end, so earlier c_str() pointers
    // stay good, even for short strings whose characters lie inside the string object. A vector
    // would break them.
    static std::deque<std::string> held;
    return held.emplace_back(std::move(s)).c_str();
}
const double* padded(std::initializer_list<double> head, int count)
{
    static std::deque<std::vector<double>> held;
    std::vector<double>& v = held.emplace_back(head);
    // The resize may reallocate, so the data pointer is taken only after it. A head longer than
    // count would be cut off here.
    v.resize(std::size_t(count), 0.0);
    return v.data();
}
const double* padded(const double* head, int size, int count)
{
    static std::deque<std::vector<double>> held;
    std::vector<double>& v = held.emplace_back(head, head + size);
    v.resize(std::size_t(count), 0.0);
    return v.data();
}

// Adds the half's steps in order; each returns the entry of the handle it makes.
class Builder {
public:
    explicit Builder(Table& t) : t_(t) {}
    // The entry follows from the step number alone, so adding, dropping or reordering a step moves
    // the handle of each step after it. The methods below read it before adding, to return the
    // number the new step gets.
    int next() const { return jazzResonatorEntry(t_.next); }
    int step() const { return t_.next; }

    // Returns an entry even for connections and outputs, where the callers drop it; such steps
    // still take a number.
    int add(StepCall call, std::initializer_list<StepArg> args)
    {
        const int s = next();
        t_.add(s, call, args);
        return s;
    }
    // Passes -1 because this step keeps no handle. It still counts in the numbering: the
    // mouthpiece's range 232 to 239 includes it.
    void setInfo(std::initializer_list<StepArg> args) { t_.add(-1, StepCall::SetInfo, args); }
    int constant(double v)
    {
        const int s = next();
        t_.constant(s, v);
        return s;
    }
    int constants(const double* v, int n)
    {
        const int s = next();
        t_.constants(s, v, n);
        return s;
    }
    int dynamic(const char* name, double v)
    {
        const int s = next();
        t_.dynamic(s, name, v);
        return s;
    }
    int dynamics(const char* name, const double* v, int n)
    {
        const int s = next();
        t_.dynamics(s, name, v, n);
        return s;
    }
    // The braced list's array dies at the end of the caller's statement, so the values are first
    // copied to lasting storage. The count equals the list's size, so no zeros are added.
    int dynamics(const char* name, std::initializer_list<double> v)
    {
        return dynamics(name, padded(v, int(v.size())), int(v.size()));
    }
    // A per-note table of the jazz voicing data, "<stem>_t01".
    int table(const char* stem)
    {
        // A stem that is not found still makes its step, with a null pointer and a count of 0, so
        // the numbering of later steps does not change.
        const SaxophoneVoicingTable* v = findVoicingTable(jazzVoicingData(), stem);
        return dynamics(keep(std::string(stem) + "_t01"), v ? v->values : nullptr, v ? v->count : 0);
    }
    // Scripts write to a controller through its container, as in set_value(in(k),index,value).
    // That index counts from 0 while in(k,j) counts from 1: the note-event script reads the
    // pending note as in(1,2) and clears it at index 1.
    int container(int of)
    {
        const int s = next();
        t_.container(s, of);
        return s;
    }
    int follower(int of)
    {
        const int s = next();
        t_.follower(s, of);
        return s;
    }
    // The inputs become in(1), in(2) and so on in list order, so the order must match the script
    // text. The dimension is the number of outputs, which scripts also use as memory through
    // out(n); 0 suits one that works only by writing to containers. The period is in seconds, and
    // 0.0 runs the script every sample.
    int script(const char* text, std::initializer_list<int> inputs, int dimension = 1, double period = -1.0)
    {
        const int s = next();
        t_.script(s, text, inputs, dimension, period);
        return s;
    }
    int voiceScript(const char* text, std::initializer_list<int> inputs, int dimension = 1)
    {
        const int s = next();
        t_.voiceScript(s, text, inputs, dimension);
        return s;
    }
    int arithmetic(int dimension, const char* op, std::initializer_list<int> inputs)
    {
        const int s = next();
        t_.arithmetic(s, dimension, op, inputs);
        return s;
    }
    int access(int object, int location, const char* type)
    {
        const int s = next();
        t_.access(s, object, location, type);
        return s;
    }

private:
    Table& t_;
};

// One automation lane: a gate, a control played from an envelope of up to
// 300 (duration, value) points by a player, its record, and (but on the two
// vibrato lanes, which the vibrato's trigger starts) a trigger at phrase starts.
struct Lane {
    // These are entries in the shared block, not values. Callers multiply `control` into a signal,
    // and a trigger starts the lane by writing to the player's container.
    int gate, control, controlContainer, controlFollower, envelope, info, player, playerContainer;
};
struct LaneDefaults {
    const char* stem; // "pitch": "pitch-automation-gate_t01", "pitch-control_t01", ...
    // The gate decides whether a trigger starts the player. The control is a factor in a later
    // product, so 1 leaves that product unchanged and 0 silences it.
    double gate, control;
    // Holds at most 300 pairs. The list's array lives only as long as the call to lane(), which
    // therefore stores padded copies.
    std::initializer_list<double> envelope;
    std::initializer_list<double> info;
};

// Makes ten steps, or nine when trigger is null; the step ranges in the section headings count on
// this.
Lane lane(Builder& b, const LaneDefaults& d, int noteActivity, const char* trigger, bool followerFirst = false)
{
    const std::string stem = d.stem;
    Lane l{};
    l.gate = b.dynamic(keep(stem + "-automation-gate_t01"), d.gate);
    l.control = b.dynamic(keep(stem + "-control_t01"), d.control);
    // Swapping the two steps swaps their entries and their place in the running order, so the flag
    // has to stay as each caller sets it.
    if (followerFirst) {
        l.controlFollower = b.follower(l.control);
        l.controlContainer = b.container(l.control);
    } else {
        l.controlContainer = b.container(l.control);
        l.controlFollower = b.follower(l.control);
    }
    l.envelope = b.dynamics(keep(stem + "-automation-envelope_t01"), padded(d.envelope, kEnvelopeValues), kEnvelopeValues);
    l.info = b.dynamics(keep(stem + "-automation-info_t01"), padded(d.info, 7), 7);
    // The handle is dropped, but the step holds a number; without it all later entries would shift
    // by one.
    b.container(l.info);
    l.player = b.script(kAutomationPlayerScript,
                        {l.controlContainer, l.controlFollower, l.envelope, l.info, kJazzSamplePeriodEntry}, 2);
    l.playerContainer = b.container(l.player);
    // The order is fixed by the trigger scripts: in(1) the activity, in(2) the control to reset,
    // in(3) the gate, in(4) the player, whose state is set to 1 and flip-flop to 0 to start it.
    if (trigger) b.script(trigger, {noteActivity, l.controlContainer, l.gate, l.playerContainer});
    return l;
}

// The attack presets: (duration in seconds, level) pairs, levels relative to
// the note's full pressure.
constexpr double kAttack1[] = {0.0046,     0.0,     0.0032,     0.126513, 0.0032,      0.480749, 0.004,
                               0.792814,   0.0038,  1.00367,    0.0022,   1.10488,     0.0015,   1.12596,
                               0.00192426, 1.13512, 0.00161924, 1.06458,  0.000487865, 1.0};
// Five points in about 13 ms, with one overshoot to 1.34. Like the other presets it ends at 1.0,
// because the scaler stays at the last point for as long as the note is held.
constexpr double kAttack2[] = {0.000753, 0.25974, 0.001142, 0.493506, 0.002284,
                               0.662338, 0.004909, 1.33766, 0.004107, 1.0};
constexpr double kAttack3[] = {0.000753, 0.25974,  0.001142, 0.493506, 0.000559, 0.909091, 0.000097,
                               1.48052,  0.000219, 1.5974,   0.000316, 1.48052,  0.000097, 1.2987,
                               0.000292, 0.623377, 0.000656, 1.0,      0.005638, 1.0};
// Seven points in about 13 ms. It has the highest peak of the six, 1.99 after 3.2 ms, then dips to
// 0.78 before settling.
constexpr double kAttack4[] = {0.000437, 1.06493, 0.000996, 1.55844, 0.00175, 1.98701, 0.001337,
                               1.74026,  0.000656, 1.28571, 0.00384, 0.779221, 0.00418, 1.0};
// Differs from kAttack3 only in the eighth and ninth points: the dip stops at 0.88, and the two
// durations still add up to 0.948 ms, so both presets last equally long.
constexpr double kAttack5[] = {0.000753, 0.25974,  0.001142, 0.493506, 0.000559, 0.909091, 0.000097,
                               1.48052,  0.000219, 1.5974,   0.000316, 1.48052,  0.000097, 1.2987,
                               0.00034,  0.883117, 0.000608, 1.0,      0.005638, 1.0};
// A sharp spike to 1.83 and a dip to 0.38, after which the last six points are those of kAttack1.
constexpr double kAttack6[] = {0.001701,   1.83117, 0.001239,   0.558442, 0.001628,    0.376623, 0.005273,
                               1.0,        0.0038,  1.00367,    0.0022,   1.10488,     0.0015,   1.12596,
                               0.00192426, 1.13512, 0.00161924, 1.06458,  0.000487865, 1.0};

std::vector<Step> makeResonatorSteps()
{
    // The returned vector is a copy whose steps still point into this table, so the table has to
    // outlive the call.
    static Table t; // the steps point into its storage
    Builder b(t);
    const SaxophoneTubeData& tube = jazzTubeData();
    // Mode m's shape is read at row m of the data, which holds only if the first mode is number 0
    // and both sizes match. On a mismatch the data steps below get null and a count of 0 instead
    // of reading out of bounds, and the numbering stays intact.
    const bool fits = tube.modes == kJazzTubeModes && tube.points == kJazzTubePoints && tube.firstModeNumber == 0;

    // ---- The tube (steps 1 to 231): the shapes of modes 280..500, the mode
    // count, the frequencies, the losses c + a sqrt(f) and the object.
    static std::vector<int> shapes;
    shapes.clear();
    // The lower mode shapes are not made again here; their entries in the shared block are listed
    // first, so that the list runs in mode order.
    for (int m = 0; m < kJazzExciterModes; ++m) shapes.push_back(jazzModeShapeEntry(m));
    for (int m = kJazzExciterModes; m < kJazzTubeModes; ++m)
        shapes.push_back(b.constants(fits ? tube.shapes + std::size_t(m) * kJazzTubePoints : nullptr,
                                     fits ? kJazzTubePoints : 0));
    const int modeCount = b.dynamic("tube-num-modes_t01", 600.0);
    const int freqs = b.add(StepCall::Controller, {text("DYNAMIC"), integer(kJazzTubeModes), number(-1.0),
                                                   doubles(fits ? tube.frequencies : nullptr, fits ? kJazzTubeModes : 0),
                                                   text("tube_freqs")});
    const int freqLoss = b.dynamic("tube-freq-loss_t01", 0.242);
    const int constLoss = b.dynamic("tube-const-loss_t01", 0.1);
    // Spreads the single loss value over all modes, so that it can be combined with the frequency
    // vector mode by mode.
    const int freqLossVector = b.add(StepCall::Controller, {text("DIMENSION-MAPPING"), integer(kJazzTubeModes),
                                                            {StepArg::Mapping, nullptr, 0.0, freqLoss, kJazzTubeModes}});
    const int constLossVector = b.add(StepCall::Controller, {text("DIMENSION-MAPPING"), integer(kJazzTubeModes),
                                                             {StepArg::Mapping, nullptr, 0.0, constLoss, kJazzTubeModes}});
    const int freqRoot = b.arithmetic(kJazzTubeModes, "SQRT", {freqs});
    const int freqLossTerm = b.arithmetic(kJazzTubeModes, "*", {freqLossVector, freqRoot});
    // With the default losses, a mode at frequency 400 gets 0.1 + 0.242 * 20 = 4.94.
    const int losses = b.arithmetic(kJazzTubeModes, "+", {constLossVector, freqLossTerm});
    // Takes shapes.data() only after the last push_back, since growth would move the array. The
    // step keeps the pointer, which is why the vector is static.
    const int tubeObject =
        b.add(StepCall::Object, {text("MULTIPLE-POINTS"), slot(modeCount), slot(freqs), slot(losses),
                                 {StepArg::Slots, nullptr, 0.0, 0, kJazzTubeModes, nullptr, shapes.data()}});

    // ---- The mouthpiece coupling (232 to 239): the breakpoint decoded into
    // weights of the eight mouthpiece points, the access and its admittance.
    const int breakpointTable = b.table("mouthpiece-breakpoint-table");
    b.container(breakpointTable);
    // The fingering script ramps this value over 0.5 ms and keeps it between 0.001 and 1.
    const int breakpoint = b.dynamic("mouthpiece-breakpoint_t01", 1.0);
    const int breakpointContainer = b.container(breakpoint);
    const int location = b.add(StepCall::Controller, {text("CUSTOM"), integer(kJazzTubePoints), text("OMVELA-TUBE-DECODED"),
                                                      slot(breakpoint), number(4.0), number(2.0)});
    b.setInfo({text("VECTOR-LIMIT"), slot(location), integer(8)});
    const int mouthpiece = b.access(tubeObject, location, "DECODED");
    // The admittance depends on the weights decoded from the breakpoint, though the script text
    // itself reads only the access.
    const int mouthpieceAdmittance = b.script(kAdmittance, {mouthpiece, breakpoint});

    // ---- Tone holes and radiation (240 to 283). Holes 2 and 3 radiate
    // through an oscillator each on the voice's channel; hole 1 (the speaker
    // hole) and hole 4 (the silent hole) act on the tube alone.
    int position[5] = {}, hole[5] = {};
    // The arrays are indexed by hole number, leaving element 0 unused. The order 2, 3, 1, 4 only
    // sets the order of the steps.
    for (int h : {2, 3, 1, 4}) {
        position[h] = b.dynamic(keep("tube-hole-access-position-" + std::to_string(h) + "_t01"), 0.9);
        hole[h] = b.access(tubeObject, position[h], "NORMAL");
    }
    b.dynamic("hole-radius_t01", 0.03);
    b.dynamic("hole-angle_t01", 90.0);
    int weight[5] = {}, weightContainer[5] = {};
    for (int h : {2, 3, 1, 4}) {
        // Hole 2 starts as the open one, in line with the fingering script, where an active-hole
        // output of 0 stands for hole 2.
        weight[h] = b.dynamic(keep("hole-weight-" + std::to_string(h) + "_t01"), h == 2 ? 1.0 : 0.0);
        weightContainer[h] = b.container(weight[h]);
    }
    const int holeFreq = b.dynamic("hole-freq_t01", 4600.0);
    b.container(holeFreq);
    const int holeLoss = b.dynamic("hole-loss_t01", 6000.0);
    b.container(holeLoss);
    const int holeAmpl = b.dynamic("hole-ampl_t01", 60000.0);
    b.container(holeAmpl);
    const int outputScale = b.constant(0.00291036);
    // One weight drives both the coupling to the tube and the output gain, so when the fingering
    // script fades one hole out and the other in, the sound moves with the coupling.
    for (int h : {2, 3}) {
        const int count = b.constant(1.0);
        const int radiator = b.add(StepCall::Object, {text("SINGLE-POINT"), slot(count), slot(holeFreq), slot(holeLoss),
                                                      slot(holeAmpl)});
        const int point = b.constant(1.0);
        const int radiatorAccess = b.access(radiator, point, "NORMAL");
        b.add(StepCall::Connection, {text("ADHERE"), slot(hole[h]), slot(radiatorAccess), slot(weight[h])});
        const int gain = b.arithmetic(1, "*", {outputScale, weight[h]});
        b.add(StepCall::PointOutput, {slot(radiatorAccess), {StepArg::Voice}, slot(gain)});
    }
    b.dynamic("silent-hole-freq_t01", 5000.0);
    b.dynamic("silent-hole-loss_t01", 80000.0);
    b.dynamic("silent-hole-ampl_t01", 50000.0);
    // With no second access, these connections act on the tube at the hole's position, in the
    // strength of the weight alone.
    b.add(StepCall::Connection, {text("ADHERE"), slot(hole[1]), slot(weight[1])});
    b.add(StepCall::Connection, {text("ADHERE"), slot(hole[4]), slot(weight[4])});

    // ---- Fingering tables (284 to 293), each followed by a container nothing takes.
    int fingering[5] = {};
    const char* fingeringNames[5] = {"holes-positions-table", "silent-hole-positions-table", "silent-hole-weights-table",
                                     "speaker-hole-positions-table", "speaker-hole-weights-table"};
    // The order of the names fixes both the step numbers and the meaning of fingering[k], which is
    // unpacked below by index.
    for (int k = 0; k < 5; ++k) {
        fingering[k] = b.table(fingeringNames[k]);
        b.container(fingering[k]);
    }
    const int holePositions = fingering[0], silentPositions = fingering[1], silentWeights = fingering[2],
              speakerPositions = fingering[3], speakerWeights = fingering[4];

    // ---- Note tracking, first part (294 to 310).
    const int intensity = b.dynamic("intensity_t01", 0.0);
    const int intensityContainer = b.container(intensity);
    const int velocity = b.dynamic("velocity_t01", 0.0);
    const int velocityContainer = b.container(velocity);
    // A running count, not the number of held notes: it goes up at each start and when a release
    // falls back to a lower held note. The fingering script compares it with its stored copy to
    // recognise a new note.
    const int noteCount = b.dynamic("note-count_t01", 0.0);
    const int noteCountContainer = b.container(noteCount);
    // The first run only arms the script; otherwise the initial velocity of 0 would count as a
    // release. After that, a nonzero velocity adds one active note and a zero removes one, never
    // going below 0.
    const int noteActivity = b.script(kNoteActivity, {velocity, noteCountContainer}, 5);
    const int noteActivityContainer = b.container(noteActivity);
    const int expression = b.dynamics("midi-expression-coarse_t01", {0.0, 0.0});
    const int expressionContainer = b.container(expression);
    const int noteIndex = b.dynamic("note-index_t01", 1.0);
    const int noteIndexContainer = b.container(noteIndex);
    // Index 1 stands for MIDI note 44, whose frequency is the default 103.826. The note-index
    // script has the matching 43 as a literal and does not read this constant, so a change here
    // must be made there too.
    const int lowestNote = b.constant(44.0);
    const int midiNote = b.dynamic("midi-note_t01", 0.0);
    const int midiNoteContainer = b.container(midiNote);
    const int noteFreq = b.dynamic("note-freq_t01", 103.826);
    const int noteFreqContainer = b.container(noteFreq);

    // ---- Pitch control (311 to 326): the bend, the pitch lane sampled every
    // 5 ms, the sounding frequency and its note index.
    const int bend = b.dynamics("midi-pitch-bend_t01", {0.0, 0.0});
    const Lane pitch = lane(b, {"pitch", 0.0, 1.0, {0.0, 1.0, 1.0, 1.5}, {2, 1, 1, 0, 0, 0, 0}}, noteActivity,
                            kAutomationGateScript);
    const int quantised = b.dynamic("pitch-control-quantised_t01", 1.0);
    const int quantisedContainer = b.container(quantised);
    // Copies the lane's control only while its gate is open, so pitch automation reaches the
    // frequency, and all that follows from it, at most 200 times a second. With the gate closed
    // the last copy stays in force.
    b.script(kPitchQuantiser, {pitch.gate, quantisedContainer, pitch.control}, 1, 0.005);
    b.script(kNoteFrequency, {midiNote, bend, noteFreqContainer, lowestNote, noteIndexContainer, quantised, tubeObject},
             0);
    // Last link of the pitch chain: the script above writes the frequency, this one turns it into
    // the index that the table lookups use. A bend can therefore change the index in mid-note.
    b.script(kNoteIndex, {noteFreq, lowestNote, noteIndexContainer, tubeObject}, 0);

    // ---- Note tracking, second part (327 to 334): note events and the
    // held-note stack.
    const int noteOn = b.dynamics("midi-note-on_t01", {0.0, 0.0, 0.0});
    const int noteOnContainer = b.container(noteOn);
    const int noteOff = b.dynamics("midi-note-off_t01", {0.0, 0.0, 0.0});
    const int noteOffContainer = b.container(noteOff);
    b.voiceScript(kNoteEvent, {noteOn, noteOff, noteOnContainer, noteOffContainer, expressionContainer}, 0);
    // The target of the messages sent by the script above, matched by name. Its values are the
    // kind (1 start, 2 release), a 1, the note and the velocity.
    const int noteEvent = b.dynamics("midi-note-event_t01", {0.0, 0.0, 0.0, 0.0});
    // Writes the velocity, which in turn drives the activity count read here as the stack's
    // height. With 13 notes held the next goes to out(14); at 14 or more no note is stored, and
    // the velocity is just set to 0. Releasing a note that is not the newest closes the gap
    // without changing the sounding note.
    b.script(kHeldNote, {noteEvent, noteActivityContainer, noteCountContainer, midiNoteContainer, velocityContainer,
                         tubeObject},
             16);
    // While this is 0, a change of intensity or zeta alone does not move the fingering of a held
    // note; it counts only together with a new note count.
    const int continuousPitch = b.dynamic("continuous-pitch-update_t01", 0.0);

    // ---- Embouchure (335 to 364): zeta with its lane, the valve's flow
    // factor, gamma and the two scripts that set them with the intensity.
    const int zeta = b.dynamic("zeta_t01", 0.7);
    b.container(zeta);
    const int zetaScalerTable = b.table("zeta-scaler-table");
    b.container(zetaScalerTable);
    const int zetaScaler = b.dynamic("zeta-scaler_t01", 1.0);
    const int zetaScalerContainer = b.container(zetaScaler);
    const Lane zetaLane =
        lane(b, {"zeta", 0.0, 1.0, {0.0, 1.0, 0.5, 2.0, 0.5, 1.0}, {3, 1, 1, 0, 0, 0, 0}}, noteActivity, kZetaGate);
    const int zetaGain = b.constant(1.42);
    // With the default values the factor is 0.7 * 1 * 1 * 1.42 = 0.994. It goes straight into the
    // valve connection at the end.
    const int zetaProduct = b.arithmetic(1, "*", {zeta, zetaLane.control, zetaScaler, zetaGain});
    const int zetaTime = b.dynamic("zeta-interpolation-time_t01", 0.002);
    const int gamma = b.dynamic("gamma_t01", 0.0);
    const int gammaContainer = b.container(gamma);
    const int gammaTable = b.table("gamma-range-table");
    b.container(gammaTable);
    const int gammaGate = b.dynamic("gamma-auto-gate_t01", 1.0);
    // Acts only on the change from open to closed, so a gamma set by hand while the gate is closed
    // is left alone.
    b.script(kGammaGate, {gammaGate, gammaContainer});
    // Scales the quiet and the loud end of the intensity. With both at 1, velocity 96 gives 0.25 *
    // 0.25 + 0.75 * 0.75 = 0.625. For gamma, 4 * 0.625 = 2.5 then means an equal mix of the
    // table's third and fourth layers.
    const int mapping = b.dynamics("gamma-mapping-extension-factor_t01", {1.0, 1.0});
    const int gammaMode = b.dynamic("gamma-auto-mode_t01", 0.0);
    // kJazzNoteCountEntry is the number of notes in a table row, by which the script steps from
    // layer to layer; it is not the running "note-count" made above. Gamma is set only if the gate
    // is open or an expression value is present.
    b.script(kNoteOnEmbouchure,
             {noteActivity, noteIndex, tubeObject, gammaGate, gammaTable, gammaContainer, intensityContainer,
              kJazzNoteCountEntry, mapping, gammaMode, zetaScalerTable, zetaScalerContainer, zetaTime,
              expressionContainer},
             0);
    const int expressionTime = b.dynamic("midi-expression-coarse-transition-time_t01", 0.004);
    // Writes the same intensity, zeta scaler and gamma as the note-on script, so the later writer
    // wins. Here gamma glides over the transition time, where a note start sets it at once.
    b.script(kExpressionEmbouchure,
             {expression, noteIndexContainer, tubeObject, gammaTable, gammaContainer, expressionTime,
              kJazzNoteCountEntry, mapping, intensityContainer, zetaScalerTable, zetaScalerContainer,
              noteActivityContainer, zetaTime},
             0);

    // ---- Breath pressure (365 to 410): the pressure scaler played by the
    // attack at a phrase start and the release at its end, and the user's lane.
    const int pressure = b.dynamic("pressure-control_t01", 0.0);
    const int pressureFollower = b.follower(pressure);
    const int pressureContainer = b.container(pressure);
    const int attack = b.dynamics("pressure-scaler-automation-attack-envelope_t01",
                                  padded(kAttack1, int(std::size(kAttack1)), kEnvelopeValues), kEnvelopeValues);
    const int attackContainer = b.container(attack);
    // The values are the point count, the time scale, the level scale and, if not 0, the duration
    // of a ramp to 0 played before the first point. The count matches kAttack1's ten pairs.
    const int attackInfo = b.dynamics("pressure-scaler-automation-attack-info_t01", {10.0, 1.0, 1.0, 0.0, 0.0});
    const int attackInfoContainer = b.container(attackInfo);
    const int choice = b.dynamic("pressure-automation-attack-envelope-choice_t01", 1.0);
    const struct {
        const double* values;
        int count;
    } presets[] = {{kAttack1, int(std::size(kAttack1))}, {kAttack2, int(std::size(kAttack2))},
                   {kAttack3, int(std::size(kAttack3))}, {kAttack4, int(std::size(kAttack4))},
                   {kAttack5, int(std::size(kAttack5))}, {kAttack6, int(std::size(kAttack6))}};
    int preset[12] = {};
    for (int k = 0; k < 6; ++k) {
        preset[2 * k] = b.constant(double(presets[k].count));
        preset[2 * k + 1] = b.constants(presets[k].values, presets[k].count);
    }
    // The script finds a preset by position: choice 2 reads its length at in(6) and its values at
    // in(7), copies 10 numbers and sets the count to 5. Older values beyond a shorter preset
    // remain, but the count keeps the player from reaching them.
    b.script(kAttackPresetLoader,
             {choice, attackInfoContainer, attackContainer, preset[0], preset[1], preset[2], preset[3], preset[4],
              preset[5], preset[6], preset[7], preset[8], preset[9], preset[10], preset[11]},
             0);
    const int attackScale = b.dynamic("pressure-scaler-automation-attack-info-time-scale_t01", 1.0);
    // Writes the record's second value, by which the player multiplies each duration: a scale of 2
    // stretches the default attack from about 26.5 to 53 ms.
    b.script(kTimeScaleLink, {attackInfoContainer, attackScale}, 0);
    const int attackGate = b.dynamic("pressure-automation-attack-gate_t01", 1.0);
    const int attackZero = b.constant(0.0);
    // Each step of the player starts one ramp. If the ramp is longer than two sample periods the
    // flip-flop is set, so the next run is passed over and the one after it takes the next point.
    // After the last point the state goes back to 0.
    const int attackPlayer = b.script(kAttackPlayer, {pressureContainer, pressureFollower, attack, attackInfo,
                                                      attackZero, noteActivityContainer, kJazzSamplePeriodEntry},
                                      2);
    const int attackPlayerContainer = b.container(attackPlayer);
    // Falls to about 0.4 in 10 ms and to 0 in another 30 ms. It has to end at 0, because the valve
    // pressure is a product with this scaler.
    const int release = b.dynamics("pressure-scaler-automation-release-envelope_t01",
                                   padded({0.01, 0.397163, 0.03, 0.0}, kReleaseEnvelopeValues), kReleaseEnvelopeValues);
    const int releaseInfo = b.dynamics("pressure-scaler-automation-release-info_t01", {2.0, 1.0, 1.0, 0.0, 0.0});
    const int releaseInfoContainer = b.container(releaseInfo);
    const int releaseScale = b.dynamic("pressure-scaler-automation-release-info-time-scale_t01", 1.0);
    b.script(kTimeScaleLink, {releaseInfoContainer, releaseScale}, 0);
    const int releaseGate = b.dynamic("pressure-automation-release-gate_t01", 1.0);
    const int releasePlayer = b.script(
        kReleasePlayer, {pressureContainer, pressureFollower, release, releaseInfo, kJazzSamplePeriodEntry}, 2);
    const int releasePlayerContainer = b.container(releasePlayer);
    // Both players write the same scaler, so each is stopped when the other starts. The trigger
    // looks only at whether any note is active, so notes joined within a phrase do not restart the
    // attack.
    b.script(kBreathTrigger,
             {noteActivity, pressureContainer, attackGate, attackPlayerContainer, releaseGate, releasePlayerContainer});
    // With the gate closed, a phrase start leaves this factor as it was set; the phrase end always
    // returns it to 1.
    const Lane pressureUser =
        lane(b, {"pressure-user", 0.0, 1.0, {0.0, 1.0}, {1, 1, 1, 0, 0, 0, 0}}, noteActivity, kPressureUserGate);

    // ---- Fingering transitions (411 to 423).
    const int delta = b.table("holes-positions-delta-table");
    b.container(delta);
    const int positionTime = b.dynamic("hole-position-transition-time_t01", 0.0024);
    const int weightTime = b.dynamic("hole-weight-transition-time_t01", 0.0032);
    const int deadPositionTime = b.dynamic("dead-hole-position-transition-time_t01", 0.004);
    const int silentWeightTime = b.dynamic("silent-hole-weight-transition-time_t01", 0.004);
    // At 1 the transition times grow with the interval: a leap of 12 indices doubles them, so 2.4
    // ms becomes 4.8 ms. At other values only the scaler below applies.
    const int scalerMode = b.dynamic("transition-time-scaler-mode_t01", 0.0);
    const int scaler = b.dynamic("transition-time-scaler_t01", 1.0);
    int positionContainer[5] = {};
    for (int h : {1, 2, 3, 4}) positionContainer[h] = b.container(position[h]);
    // Places 3 and 4 (weights of holes 2 and 3) and 6 and 7 (their positions) must stay adjacent,
    // since the script picks the active hole as in(3+hi) and in(6+hi). A frequency 0.3 semitone
    // above the index's note mixes 0.7 of its entries with 0.3 of the next note's. Between indices
    // 18 and 19 it scales the positions by 1.054 instead of mixing them with the neighbour's.
    b.script(kFingeringTransition,
             {noteIndexContainer, positionTime, weightContainer[2], weightContainer[3], holePositions,
              positionContainer[2], positionContainer[3], positionContainer[4], zetaScalerContainer, deadPositionTime,
              silentWeightTime, weightTime, kJazzPositionCorrectorEntry, silentWeights, weightContainer[4],
              kJazzNoteCountEntry, noteCountContainer, noteFreq, lowestNote, noteActivityContainer, speakerWeights,
              speakerPositions, zeta, silentPositions, breakpointContainer, breakpointTable,
              kJazzReedFreqContainerEntry, kJazzReedFreqTableEntry, intensity, kJazzReedLossContainerEntry,
              kJazzReedLossTableEntry, scalerMode, scaler, weightContainer[1], positionContainer[1], zetaScalerTable,
              continuousPitch, delta},
             7);

    // ---- Vibrato (424 to 456): the rate and depth, their lanes, the
    // oscillator, the signal that moves the reed force, and its trigger.
    const int vibratoAmpl = b.dynamic("vibrato-ampl_t01", 0.0);
    const int vibratoFreq = b.dynamic("vibrato-freq_t01", 4.5);
    // Stays at 0 for 0.3 s, then rises to 1 over the next 0.3 s. A rate of 0 holds the oscillator,
    // so the vibrato sets in late.
    const Lane rateLane =
        lane(b, {"vibrato-freq", 1.0, 0.0, {0.3, 0.0, 0.3, 1.0}, {2, 1, 1, 0, 0, 0, 0}}, noteActivity, nullptr, true);
    const int vibratoGate = b.dynamic("vibrato-automation-gate_t01", 1.0);
    const int rate = b.arithmetic(1, "*", {vibratoFreq, rateLane.control});
    const int rateContainer = b.container(rate);
    const int vibrato = b.dynamic("vibrato-control_t01", 0.0);
    const int vibratoContainer = b.container(vibrato);
    const int vibratoFollower = b.follower(vibrato);
    const int vibratoNoisiness = b.dynamic("vibrato-noisiness_t01", 0.5);
    // Each move lasts 0.7 / (2 * pi * rate), kept within 5 to 20 ms. At 4.5 Hz that would be 24.8
    // ms, so 20 ms is used, about 11 moves a cycle before the random variation.
    const int oscillator =
        b.script(kVibratoOscillator, {rateContainer, vibratoNoisiness, vibratoContainer, vibratoFollower}, 6);
    const int oscillatorContainer = b.container(oscillator);
    const Lane depthLane =
        lane(b, {"vibrato-ampl", 1.0, 0.0, {0.3, 0.1, 0.3, 1.0}, {2, 1, 1, 0, 0, 0, 0}}, noteActivity, nullptr, true);
    const int depth = b.arithmetic(1, "*", {vibratoAmpl, depthLane.control});
    const int vibratoGain = b.constant(1.2);
    // The amplitude defaults to 0, so this signal is 0 until a depth is sent.
    const int vibratoSignal = b.arithmetic(1, "*", {vibrato, depth, vibratoGain});
    // One trigger serves the oscillator and both lanes, which were made without their own. At the
    // phrase end it sets the depth control to 0, which silences the product above wherever the
    // oscillator stopped.
    b.script(kVibratoTrigger, {noteActivity, vibratoContainer, vibratoGate, oscillatorContainer, rateLane.playerContainer,
                               rateLane.controlContainer, rateLane.gate, depthLane.playerContainer,
                               depthLane.controlContainer, depthLane.gate});

    // ---- Breath noise (457 to 476).
    const int noiseFreq = b.dynamic("noise-freq_t01", 650.0);
    const int noise = b.dynamic("noise-control_t01", 0.0);
    const int noiseContainer = b.container(noise);
    const int noiseFollower = b.follower(noise);
    const int noiseNoisiness = b.dynamic("noise-noisiness_t01", 1.0);
    b.script(kNoiseOscillator, {noiseFreq, noiseNoisiness, noiseContainer, noiseFollower}, 6);
    // Averages each sample with the script's own last output, rounding off the corners of the
    // noise ramps. It must run every sample, as its smoothing depends on the rate.
    const int smoothed = b.script(kNoiseSmoother, {noise}, 1, 0.0);
    const int noiseLevel = b.dynamic("noise-level_t01", 0.2);
    const Lane noiseLane =
        lane(b, {"noise", 1.0, 1.0, {0.0, 1.0}, {1, 1, 1, 0, 0, 0.1, 0.1}}, noteActivity, kAutomationGateScript);
    // Full level up to index 16, then 0.04 less for each note: 0.6 at index 26 and 0 at index 41.
    const int noteScale = b.script(kNoiseNoteScale, {noteIndex});
    const int noiseSignal = b.script(kNoiseSignal, {noiseLevel, smoothed, noiseLane.control, intensity, noteScale}, 1, 0.0);

    // ---- Growl (477 to 488).
    const int growlGate = b.dynamic("growl-gate_t01", 0.0);
    const int growl = b.dynamic("growl-control_t01", 0.0);
    const int growlContainer = b.container(growl);
    const int growlFollower = b.follower(growl);
    const int growlNoisiness = b.dynamic("growl-noisiness_t01", 0.0);
    const int growlFactor = b.dynamic("growl-freq-factor_t01", 1.1);
    const int growlAmpl = b.dynamic("growl-ampl_t01", 1.0);
    const int growlZero = b.constant(0.0);
    // Follows the note frequency by its container, so bends carry over: at 220 Hz the default
    // factor gives 242 Hz.
    const int growlOscillator = b.script(
        kGrowlOscillator, {growlZero, growlNoisiness, growlContainer, growlFollower, growlFactor, noteFreqContainer}, 6);
    const int growlOscillatorContainer = b.container(growlOscillator);
    // Starting needs the latest transition to be a note start, so after a release that leaves
    // other notes sounding the growl waits for the next start. Stopping also clears the control,
    // which would otherwise stay as a constant offset in the valve pressure.
    b.script(kGrowlTrigger, {noteActivity, growlGate, growlOscillatorContainer, growlContainer});
    const int growlSignal = b.arithmetic(1, "*", {growl, growlAmpl});

    // ---- Reed coupling (489 to 500): the force on the reed and the valve
    // between the mouth and the mouthpiece.
    const int forceWeight = b.dynamic("reed-force-weight_t01", 0.0);
    const int forceGain = b.script(kReedForceGain, {kJazzReedAdmittanceEntry, mouthpieceAdmittance});
    const int forceSignal = b.script(kReedForceSignal, {vibratoSignal, forceWeight});
    b.add(StepCall::Connection, {text("FORCE"), slot(kJazzReedAccessEntry), slot(forceGain), slot(forceSignal)});
    const int airDensity = b.constant(1.2);
    const int angle = b.constant(180.0);
    const int restOpening = b.constant(0.005);
    // Computes 0.5 * density * stiffness / opening * z * z with z = 0.7 / mouthpiece admittance,
    // so the area follows the mouthpiece coupling as the breakpoint moves.
    const int area = b.script(kValveArea, {kJazzReedStiffnessEntry, mouthpiece, airDensity, mouthpieceAdmittance,
                                           restOpening});
    // Stiffness times opening over area. As the area is itself proportional to the stiffness, the
    // stiffness cancels out, and the result varies with the mouthpiece admittance alone. An area
    // of 0 gives 0 instead of a division by zero.
    const int closing = b.script(kClosingPressure, {kJazzReedStiffnessEntry, area, restOpening});
    // Noise and growl enter as 1 + noise + growl, so they vary the breath in proportion to it and
    // vanish along with it when the scaler, the user's factor or gamma is 0.
    const int valvePressure = b.script(kValvePressure, {closing, pressure, pressureUser.control, gamma, noiseSignal,
                                                        growlSignal},
                                       1, 0.0); // every sample
    const int minPressureArea = b.constant(0.0);
    // Brings together the reed, the mouthpiece and the results of the control network. The literal
    // 0.005 repeats the value of restOpening but is not linked to it.
    b.add(StepCall::Connection, {text("VALVE"), slot(kJazzReedAccessEntry), number(0.005), slot(mouthpiece),
                                 slot(valvePressure), slot(airDensity), slot(minPressureArea), slot(area), slot(angle),
                                 slot(zetaProduct)});
    return t.steps;
}

} // namespace

const std::vector<Step>& jazzResonatorSteps()
{
    // Built on the first call only. Another run of the builder would add to the same static table,
    // so callers should come through here.
    static const std::vector<Step> steps = makeResonatorSteps();
    return steps;
}

} // namespace OMVELA
