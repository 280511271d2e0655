// Control network of the one-piece saxophone patch: vibrato, noise and growl.
//
// Three generators draw their signals point by point onto named controllers
// with short ramps; a gate script starts and stops each with the notes. The
// vibrato moves the force on the reed, the noise and the growl the mouth
// pressure.
#include "voice_patches/SaxophoneStepTable.h"

namespace OMVELA::sax_steps {

namespace {

// Slots this part reads from the rest of the patch.
constexpr int kSamplePeriodSlot = 1;
constexpr int kIntensitySlot = 500;
constexpr int kNoteActivitySlot = 511;
constexpr int kNoteIndexSlot = 513;
constexpr int kNoteFreqContainerSlot = 519;

// Starts the vibrato generator and the two vibrato automations at a note
// start, stops them at the end of the last held note.
const char kVibratoGate[] =
    "an_prev = out(1); an = in(1,1);"
    "  if (an ~= an_prev)   if an     if in(3,1)       set_value(in(4),0,1);       set_value(in(4),1,0);"
    "       set_value(in(4),2,0);      set_value(in(4),3,0);    else       set_value(in(2),0,0);"
    "     end ;     if in(7,1)       set_value(in(5),0,1);       set_value(in(5),1,0);"
    "     else       set_value(in(6),0,1);     end ;    if in(10,1)       set_value(in(8),0,1);"
    "       set_value(in(8),1,0);     else       set_value(in(9),0,1);     end ;"
    "  else     set_value(in(4),0,0);     set_value(in(5),0,0);     set_value(in(9),0,0);   end ; end ;"
    " an ";

// A unit sine at the vibrato rate, drawn as ramps 5 to 20 ms long whose
// lengths and speed wander with the noisiness. A rate of 0, or one that is not
// a finite number, holds the signal where it is (from rest it stays 0), and
// the sine resumes from there when a rate comes back; a noisiness that is not
// a finite number counts as 0.
const char kVibratoGenerator[] =
    "state = out(1); flip_flop = out(2) ; y = out(3); y_ = out(4);"
    " if state >= 1   if flip_flop     flip_flop = xor(flip_flop,1);   else     f = get_value(in(1));"
    "     omega = 2*pi*f;     omega_inv = if(omega,1/omega);     dt = min(max(.7*omega_inv,.005),.02);"
    "     toggle = out(5);     if toggle       r = if(1e30 > abs(in(2,1)),in(2,1),0) * (rand()-.5);"
    "     else       r = out(6) ;"
    "     end ;     out(5) = xor(toggle,1);     out(6) = r;     dt_curr = max(0,dt * (1+r));"
    "     if omega && 1e30 > abs(omega)     if( ~(y || y_) && f )       y_ = omega;"
    "     else       omega_dt = omega*dt;"
    "       c_t01_0 = cos(omega_dt);"
    "       c_t01_1 = if(omega_dt < .1,dt*(1-.16666*omega_dt*omega_dt),sin(omega_dt)*omega_inv);"
    "      c_t01_2 = -omega*sin(omega_dt);       c_t01_3 = c_t01_0;"
    "       ynew  = y*c_t01_0 + y_ * c_t01_1;       y_ = y*c_t01_2+y_ *c_t01_3;       y = ynew;     end ;"
    "     corr = if(omega && y_,omega/hypot(omega*y,y_),1);     y = y*corr ;    y_ = y_*corr*(1+r) ;"
    " end ;    set_value_time(in(3),0,y,dt_curr);     flip_flop = xor(flip_flop,1);   end ;end ;"
    " [state,flip_flop,y,y_]";

// Breath noise: a randomly perturbed oscillation near "noise-freq", one point
// every 1 / (2 pi noise-freq) seconds on average. It never stops, so a
// noisiness that is not a finite number counts as 0 rather than staying in its
// state.
const char kNoiseGenerator[] =
    "state = 1; flip_flop = out(2) ; if state >= 1   if ~flip_flop"
    "     r = if(1e30 > abs(in(2,1)),in(2,1),0) * (rand()-.5);"
    "     f = in(1,1);     y = get_value(in(3),0) ;     y_ = out(3) ;"
    "     if f ~= out(4)       out(4) = f ;      omega = 2*pi*f;       out(5) = omega;"
    "       omega_inv = if(omega,1/omega);       out(6) = min(max(omega_inv,.5e-4),.1);"
    "       if( ~(y || y_) && f )         y_ = omega;       end ;     end;     omega = out(5);"
    "     dt = out(6);     dt_curr = max(0,dt * (1+r));     y__ = -omega * omega * y;"
    "    y_ = y_ + y__ * dt;     y = y + y_ * dt ;     c = 1 - omega/hypot(y*omega,y_);"
    "     y = y * (1+.1*c);     y_ = y_*c*(1 + r);     out(3) = y_;"
    "     set_value_time(in(3),0,y,dt_curr);   end ;  flip_flop = xor(flip_flop,1); end ;"
    " [state,flip_flop]";

const char kNoiseSmoother[] = ".5*(in(1,1)+out(1))";
const char kNoiseNoteFactor[] = "ni=in(1,1);val=if(ni<16,1,1-.04*(in(1,1)-16)); val";
const char kNoiseTerm[] = "in(1,1)*in(2,1)*in(3,1)*in(4,1)*in(5,1)";

const char kGrowlGate[] =
    "growling = out(1); if ~growling && in(2,1) && (in(1,3) == 1)   set_value(in(3),0,1);"
    "   set_value(in(3),1,0);   set_value(in(3),2,0);   set_value(in(3),3,0);   growling = 1;"
    " else   if growling && (~in(1,1) || ~in(2,1))     set_value(in(3),0,0);     set_value(in(4),0,0);"
    "     growling = 0 ;   end ; end ; growling";

// A unit sine at "growl-freq-factor" times the note frequency, about twelve
// ramps a period; a noisiness that is not a finite number counts as 0.
const char kGrowlGenerator[] =
    "state = out(1); flip_flop = out(2) ; y = out(3) ; y_ = out(4) ;"
    " if state >= 1   if flip_flop     flip_flop = xor(flip_flop,1);"
    "   else     f = in(5,1)*get_value(in(6),0);     omega = 2*pi*f;     omega_inv = if(omega,1/omega);"
    "     toggle = out(5);     if toggle       r = if(1e30 > abs(in(2,1)),in(2,1),0) * (rand()-.5);"
    "     else       r = out(6) ;"
    "     end ;     out(5) = xor(toggle,1);     dt = min(max(.5*omega_inv,.5e-4),.1);"
    "     dt_curr = max(0,dt * (1+r));     if( ~(y || y_) && f )       y_ = omega;"
    "     else       y__ = -omega*omega * y;      y_ = y_ + y__ * dt;       y = y + y_ * dt ;"
    "       corr = omega/hypot(y*omega,y_);       y = y * corr;       y_ = y_ * corr * (1+r);     end ;"
    "     set_value_time(in(3),0,y,dt_curr);     flip_flop = xor(flip_flop,1);   end ;end ;"
    " [state,flip_flop,y,y_]";

// A 600-value automation envelope and its 7-value record.
constexpr int kEnvelopeValues = 600;
constexpr int kRecordValues = 7;

struct Envelopes {
    double vibratoFreq[kEnvelopeValues];
    double vibratoAmpl[kEnvelopeValues];
    double noise[kEnvelopeValues];
};

const Envelopes& envelopes()
{
    static const Envelopes e = [] {
        Envelopes made{};
        // The rate factor holds 0 for 0.3 s, then jumps to 1.
        const double freq[4] = {0.3, 0.0, 0.0, 1.0};
        for (int i = 0; i < kEnvelopeValues; ++i) made.vibratoFreq[i] = i < 4 ? freq[i] : 0.3;
        // The depth factor reaches 0.1 in 0.3 s and 1 in 0.3 s more.
        const double ampl[4] = {0.3, 0.1, 0.3, 1.0};
        for (int i = 0; i < 4; ++i) made.vibratoAmpl[i] = ampl[i];
        // The noise factor: 1 at once.
        made.noise[0] = 0.0;
        made.noise[1] = 1.0;
        return made;
    }();
    return e;
}

const double kVibratoRecord[kRecordValues] = {2.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
const double kNoiseRecord[kRecordValues] = {1.0, 1.0, 1.0, 0.0, 0.0, 0.1, 0.1};

} // namespace

void addModulationSteps(Table& t)
{
    t.skipTo(558);
    const Envelopes& e = envelopes();

    // Vibrato rate and depth from the instrument class, and the rate automation.
    t.dynamic(637, "vibrato-ampl_t01", 0.0);
    t.dynamic(638, "vibrato-freq_t01", 4.5);
    t.dynamic(640, "vibrato-freq-automation-gate_t01", 1.0);
    t.dynamic(641, "vibrato-freq-control_t01", 0.0);
    t.follower(642, 641);
    t.container(643, 641);
    t.dynamics(639, "vibrato-freq-automation-envelope_t01", e.vibratoFreq, kEnvelopeValues);
    t.dynamics(645, "vibrato-freq-automation-info_t01", kVibratoRecord, kRecordValues);
    t.container(646, 645);
    t.script(644, kAutomationPlayerScript, {643, 642, 639, 645, kSamplePeriodSlot}, 2);
    t.container(647, 644);
    t.dynamic(648, "vibrato-automation-gate_t01", 1.0);

    // A second "vibrato-control" that nothing reads; a message to the name
    // reaches one of the two.
    t.dynamic(649, "vibrato-control_t01", 0.0);
    t.follower(650, 649);
    t.container(651, 649);

    // The generator on the rate (vibrato-freq x its automated factor).
    t.arithmetic(652, 1, "*", {638, 641});
    t.container(653, 652);
    t.dynamic(654, "vibrato-control_t01", 0.0);
    t.container(655, 654);
    t.follower(656, 654);
    t.dynamic(657, "vibrato-noisiness_t01", 0.5);
    t.script(659, kVibratoGenerator, {653, 657, 655, 656}, 6);
    t.container(660, 659);

    // The depth automation.
    t.dynamic(661, "vibrato-ampl-automation-gate_t01", 1.0);
    t.dynamic(662, "vibrato-ampl-control_t01", 0.0);
    t.follower(663, 662);
    t.container(664, 662);
    t.dynamics(658, "vibrato-ampl-automation-envelope_t01", e.vibratoAmpl, kEnvelopeValues);
    t.dynamics(666, "vibrato-ampl-automation-info_t01", kVibratoRecord, kRecordValues);
    t.container(667, 666);
    t.script(665, kAutomationPlayerScript, {664, 663, 658, 666, kSamplePeriodSlot}, 2);
    t.container(668, 665);

    // Vibrato term: control x depth x automated depth x 1.2, read by the reed
    // force weight.
    t.arithmetic(669, 1, "*", {637, 662});
    t.constant(670, 1.2);
    t.arithmetic(671, 1, "*", {654, 669, 670});
    t.script(677, kVibratoGate, {kNoteActivitySlot, 655, 648, 660, 647, 643, 640, 668, 664, 661});

    // Breath noise: an always-running generator, smoothed every sample.
    t.dynamic(672, "noise-freq_t01", 650.0);
    t.dynamic(673, "noise-control_t01", 0.0);
    t.container(674, 673);
    t.follower(675, 673);
    t.dynamic(676, "noise-noisiness_t01", 1.0);
    t.script(683, kNoiseGenerator, {672, 676, 674, 675}, 6);
    t.script(678, kNoiseSmoother, {673}, 1, 0.0);
    t.dynamic(679, "noise-level_t01", 0.2);

    // Its automated factor (a second "noise-control").
    t.dynamic(681, "noise-automation-gate_t01", 1.0);
    t.dynamic(682, "noise-control_t01", 1.0);
    t.container(684, 682);
    t.follower(685, 682);
    t.dynamics(680, "noise-automation-envelope_t01", e.noise, kEnvelopeValues);
    t.dynamics(686, "noise-automation-info_t01", kNoiseRecord, kRecordValues);
    t.container(687, 686);
    t.script(692, kAutomationPlayerScript, {684, 685, 680, 686, kSamplePeriodSlot}, 2);
    t.container(688, 692);
    t.script(691, kAutomationGateScript, {kNoteActivitySlot, 684, 681, 688});

    // Noise term: level x smoothed noise x automated factor x intensity x
    // note factor, read by the mouth pressure every sample.
    t.script(689, kNoiseNoteFactor, {kNoteIndexSlot});
    t.script(693, kNoiseTerm, {679, 678, 682, kIntensitySlot, 689}, 1, 0.0);

    // Growl: a unit sine at a multiple of the note frequency while the gate is open.
    t.dynamic(690, "growl-gate_t01", 0.0);
    t.dynamic(694, "growl-control_t01", 0.0);
    t.container(695, 694);
    t.follower(696, 694);
    t.dynamic(697, "growl-noisiness_t01", 0.0);
    t.dynamic(698, "growl-freq-factor_t01", 1.1);
    t.dynamic(699, "growl-ampl_t01", 1.0);
    t.constant(700, 0.0);
    t.script(701, kGrowlGenerator, {700, 697, 695, 696, 698, kNoteFreqContainerSlot}, 6);
    t.container(702, 701);
    t.script(705, kGrowlGate, {kNoteActivitySlot, 690, 702, 695});
    t.arithmetic(703, 1, "*", {694, 699});
}

} // namespace OMVELA::sax_steps
