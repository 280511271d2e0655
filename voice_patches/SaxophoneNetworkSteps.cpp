// Control network of the one-piece saxophone patch: the note path, the note
// mapping, the dynamics (intensity, zeta, gamma) and the pressure envelopes.
//
// Every controller here is made in the order the engine must register it:
// scripts made earlier run earlier within a sample.
#include "voice_patches/SaxophoneStepTable.h"
#include "voice_patches/SaxophoneSteps.h"

#include <deque>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace OMVELA::sax_steps {

namespace {

// The scripts of the note path and the dynamics, exactly as the engine receives
// them (some hold TAB characters).

const char kNoteActivity[] =
    "act_not = out(2); vel=in(1,1); trans = 0; last_pos_velo = out(4); dont_ignore = out(5);  if "
    "dont_ignore   if vel \t   set_value(in(2),0,get_value(in(2),0)+1); \t   trans = 1 ;\t   "
    "last_pos_velo = vel;   else     trans = -1 ;   end ;   act_not = max(act_not + trans,0) ; "
    "else   dont_ignore = 1;end ; [act_not ~= 0,act_not,trans,last_pos_velo,dont_ignore]";

const char kPitchSampler[] =
    "if in(1,1) set_value(in(2),0,in(3,1)); end";

const char kNoteFrequency[] =
    "mn=in(1,1);f = midi_to_freq(mn)*power(1.059463094359295, "
    "2*in(2,2))*in(6,1);set_value(in(3),0,f) ";

// The note index is the note nearest the sounding frequency, but the pitch
// wheel never takes it across the register break (indexes 18 and 19, MIDI 61
// and 62): a bent note keeps the register of the note played (as the pitch
// automation moves it), as a player bends with the lip on one fingering. A
// bend across the break that changed the register changed the speaker hole
// and the hole positions at once, mid-note: the pitch leapt for some 30 ms
// and landed off the wheel. Nor does it take a note of the range outside the
// tables (44 bent down, 84 up): the end note's index stays, and the mapping
// lengthens or shortens its tube (a note played outside the range stays
// outside, and the mapping leaves it alone). Inputs (5) and (6) are the
// containers of "midi-note" and "pitch-control-quantised", read only.
const char kNoteIndex[] =
    "ni=freq_to_midi(in(1,1))-43;nu=freq_to_midi(midi_to_freq(get_value(in(5),0))*get_value(in(6),0))-43;"
    "if nu >= 19 ni = max(ni,19); else ni = min(ni,18); end;"
    "if nu >= 1 && nu <= 41 ni = min(41,max(1,ni)); end;set_value(in(3),0,ni)";

const char kNoteEvent[] =
    "mn_on = in(1,2); mn_off = in(2,2) ; vel_on = in(1,3);  vel_off = in(2,3);  if mn_on && mn_off   "
    "if mn_on == mn_off     1 ;   else     send_message('midi-note-event_t01',1,1,mn_on,vel_on);     "
    "send_message('midi-note-event_t01',2,1,mn_off,vel_off);   end ;     set_value(in(3),1,0);  "
    "set_value(in(4),1,0);  else   if mn_on     "
    "send_message('midi-note-event_t01',1,1,mn_on,vel_on);         set_value(in(3),1,0);    else     "
    "if mn_off       send_message('midi-note-event_t01',2,1,mn_off,vel_off);       "
    "set_value(in(4),1,0);     end   end end ";

const char kHeldNote[] =
    "an = get_value(in(2),1); mn = in(1,3); velo = in(1,4) ; if an < 14   if in(1,1) == 1     "
    "set_value(in(4),0,mn);     set_value(in(5),0,velo);     out(1+an) = mn ;   else \t   if in(1,1) "
    "== 2 \t     i = 1 ; \t     while ( out(i) ~= mn && i <= an ) \t\t     i = i + 1; \t     end "
    "; \t     if an > 1 && i == an  \t\t     set_value(in(4),0,out(i-1)); \t\t     "
    "set_value(in(3),0,get_value(in(3),0)+1); \t     end ; \t     while ( i < an ) \t\t     out(i) = "
    "out(i+1); \t\t     i = i + 1 ; \t     end ; \t     out(i) = 0 ; \t     "
    "set_value(in(5),0,0);     end ;   end ; else   set_value(in(5),0,0); end ; out(1) ";

const char kZetaGate[] =
    "an_prev = out(1); an = in(1,1);  if (an ~= an_prev)   if an     if in(3,1)       "
    "set_value(in(4),0,1);       set_value(in(4),1,0);     else       set_value(in(2),0,1);     end "
    ";   end ; end ; an ";

const char kGammaGate[] =
    "state = out(1); new_state = in(1,1); if state && ~new_state set_value(in(2),0,0) ; end ; "
    "new_state ";

// The breath and the zeta scaler of a bent note follow the wheel as the holes
// do: between the note index ni and its neighbour on the side of the bend,
// in proportion to the bend in semitones (nf, the sounding frequency), so
// that the breath moves smoothly from one note's to the next note's where
// the index changes (a bend that changed the index changed the breath at
// once: a slow sweep climbed in a staircase of 50 to 60 cent jumps). Across
// the register break and past the ends of the range (a bend the note index
// does not follow) the note keeps its own. Sets bw (the neighbour's weight)
// and nb (its index) from ni and nf.
#define STRELO_SAX_BEND_NEIGHBOUR \
    "bw = 17.31234049066756242041*log(nf/midi_to_freq(ni+43)); nb = if(bw > 0, ni+1, ni-1); bw = abs(bw); " \
    "if nb < 1 || nb > n_notes || (ni == 18 && nb == 19) || (ni == 19 && nb == 18) nb = ni; end; "
// Gamma from the 5-layer table and the zeta scaler from the 3-layer one at
// `intensity`, mixed between ni and nb.
#define STRELO_SAX_BEND_TABLES(GAMMA, ZETA)                                                                      \
    "x = 4 * intensity ; i = min(3,floor(x)); w5 = x-i; w5_ = max(0,1-w5); "                                  \
    "gamma = (1-bw) * (w5_ * in(" GAMMA ",i*n_notes+ni) + w5 * in(" GAMMA ",i*n_notes+ni+n_notes)) + "          \
    "bw * (w5_ * in(" GAMMA ",i*n_notes+nb) + w5 * in(" GAMMA ",i*n_notes+nb+n_notes)); "                      \
    "x = 2 * intensity ; i = min(1,floor(x)); w3 = x-i; w3_ = max(0,1-w3); "                                  \
    "zeta = (1-bw) * (w3_ * in(" ZETA ",i*n_notes+ni) + w3 * in(" ZETA ",i*n_notes+ni+n_notes)) + "            \
    "bw * (w3_ * in(" ZETA ",i*n_notes+nb) + w3 * in(" ZETA ",i*n_notes+nb+n_notes)); "

// The velocity mapping. A run that a bend alone made (the sounding frequency
// moved, no note event came, input (16) the container of "note-count" and
// (17) "note-freq") keeps the intensity and takes the breath and the zeta
// scaler at the bent pitch; every other run maps the last velocity as it
// stands. Output (note count, frequency, note index) as last seen.
//
// A soft phrase start low in the range begins with a firmer breath: gamma
// 1.4 times the note's, easing to it over 80 ms. Near its threshold such a
// note's oscillation grew so slowly that it reached 90 % of its level 105 to
// 180 ms after the press; pushed at first it is there in 20 to 65 ms, on
// the same pitch. The push is full from intensity 0.25 (fading in from
// 0.1875) and fades out over the last 0.0625 below a top: 0.3125 on notes
// 45 to 47 (indexes 2 to 4), at zeta 0.5 only (none from 0.6, where it
// overblows them to the octave); 0.375 on 48 to 52 (5 to 9), from zeta 0.6
// only (none at 0.5, where 49 to 51 sagged 2 to 4 dB after the push, or
// sounded on the second harmonic, for 150 to 400 ms). It comes with the
// press only. Input (15) is the container of the zeta, read only.
//
// A phrase start on 44 to 49 (indexes 1 to 6) played softer than intensity
// 0.6 (fading out over the last sixteenth) from zeta 0.6 on (fading in from
// 0.55) begins with a softer breath instead, 0.8 times the note's, easing to
// it over 80 ms: at the factory keyboard's velocities 20 to 64 (zeta 0.7)
// they started in the octave above or a semitone under their pitch for 40 to
// 140 ms, where with it they speak in their register within 35 to 60 ms (44
// at velocity 64 glides up for some 90 ms whichever breath it starts with).
//
// A legato press up to a note of the lower register up to 55 (index 12)
// takes the breath to half the new note's and back to it over 20 ms, as a
// player's breath gives a little with the slur: slurred up without it, 50,
// 51 and 55 held their other regime, 40 to 98 cents sharp, where the same
// notes started from rest play in tune (the dip is 4 dB or less). A legato
// press down to a note up to 54 (index 11) takes it to a firmer breath, 1.45
// times the new note's, easing to it over 80 ms: the low note's oscillation
// grows from the old one's collapse, and without it slurs down into 44-54
// dipped 6 to 11 dB (14 of the 356 slurs of 1 to 12 semitones; 2 with it).
// Output (3) is the note index last seen.
// The slur's breath each way (a factor of the new note's) and the time it
// eases back over, chosen by scripts/sax-slur-search (which rewrites these lines;
// SLUR=up for the slur up). Up, over factors 0.35-0.8 and 0.02-0.1 s, nothing
// betters 0.5 over 20 ms: a lower breath or a longer ease brings 48-50 and 49-50
// out of their sharp regime only where slurs up into 44-55 dip over 6 dB (0.35
// over 50 ms: none held sharp, 25 dips), a firmer one holds more of them sharp.
#define STRELO_SAX_SLUR_UP_BREATH "0.5"
#define STRELO_SAX_SLUR_UP_EASE "0.02"
#define STRELO_SAX_SLUR_DOWN_BREATH "1.45"
#define STRELO_SAX_SLUR_DOWN_EASE "0.08"
const char kVelocityMapping[] =
    "gamma_auto_gate=in(4,1); an=in(1,1);velo=in(1,4);ni=in(2,1); nc = get_value(in(16),0); nf = in(17,1); "
    "pressed = nc ~= out(1); bent = ~pressed && nf ~= out(2); "
    "if velo && an   n_notes = in(8,1);   if bent     intensity = get_value(in(7),0);   else     "
    "intensity = if(velo==1,0,if(velo==127,128,velo))/128 ;   intensity = (1-intensity) * "
    ".25 * in(9,1) + intensity * .75 * in(9,2) ;   end ;   "
    STRELO_SAX_BEND_NEIGHBOUR STRELO_SAX_BEND_TABLES("5", "11")
    "set_value_time(in(12),0,zeta,in(13,1));  if ~bent set_value_time(in(7),0,intensity,0.0); end ;  "
    "if( gamma_auto_gate || get_value(in(14),1) )     a = 0;     "
    "if pressed && in(1,2) == 1 && in(1,3) == 1 && ni >= 2 && ni <= 9       "
    "top = if(ni <= 4,0.3125,0.375);       "
    "a = min(1,max(0,16*(intensity-0.1875)))*min(1,max(0,16*(top-intensity)));       "
    "if ni <= 4         a = a*min(1,max(0,10*(0.6-get_value(in(15),0))));       else         "
    "a = a*min(1,max(0,10*(get_value(in(15),0)-0.5)));       end ;     end ;     "
    "s = 0;     if pressed && in(1,2) == 1 && in(1,3) == 1 && ni <= 6       "
    "s = min(1,max(0,10*(get_value(in(15),0)-0.55)))*min(1,max(0,16*(0.6-intensity)));     end ;     "
    "if a > 0       set_value(in(6),0,gamma*(1+0.4*a));       set_value_time(in(6),0,gamma,0.08);     "
    "else if s > 0       set_value(in(6),0,gamma*(1-0.2*s));       set_value_time(in(6),0,gamma,0.08);     "
    "else if pressed && in(1,2) > 1 && ni > out(3) && ni <= 12       "
    "set_value(in(6),0," STRELO_SAX_SLUR_UP_BREATH "*gamma);       "
    "set_value_time(in(6),0,gamma," STRELO_SAX_SLUR_UP_EASE ");     "
    "else if pressed && in(1,2) > 1 && ni < out(3) && ni <= 11       "
    "set_value(in(6),0," STRELO_SAX_SLUR_DOWN_BREATH "*gamma);       "
    "set_value_time(in(6),0,gamma," STRELO_SAX_SLUR_DOWN_EASE ");     else       "
    "set_value_time(in(6),0,gamma,0.0);     end ; end ; end ; end ;  end ;  out(1) = nc ; out(2) = nf ; out(3) = ni ; end ; [out(1), out(2), out(3)]";

// The expression mapping takes the breath and the zeta scaler at the pitch
// that sounds, as the velocity mapping does (input (14), the container of
// "note-freq", read only).
const char kExpressionMapping[] =
    "if get_value(in(12),0)   velo=in(1,2);ni=get_value(in(2),0);  if velo     n_notes = "
    "in(7,1);     intensity = if(velo==1,0,if(velo==127,128,velo))/128 ;     intensity = "
    "(1-intensity) * .25 * in(8,1) + intensity * .75 * in(8,2) ;     nf = get_value(in(14),0);     "
    STRELO_SAX_BEND_NEIGHBOUR STRELO_SAX_BEND_TABLES("4", "10")
    "set_value_time(in(11),0,zeta,in(13,1));    "
    "set_value_time(in(9),0,intensity,0.0);    set_value_time(in(5),0,gamma,in(6,1));  else     "
    "set_value_time(in(5),0,0,in(6,1));   end ; end  ";

#undef STRELO_SAX_BEND_NEIGHBOUR
#undef STRELO_SAX_BEND_TABLES
#undef STRELO_SAX_SLUR_UP_BREATH
#undef STRELO_SAX_SLUR_UP_EASE
#undef STRELO_SAX_SLUR_DOWN_BREATH
#undef STRELO_SAX_SLUR_DOWN_EASE

const char kTimeScaleCopy[] =
    "set_value(in(1),1,in(2,1))";

// The attack's copy keeps the time scale at a floor while a phrase starts
// (one note held, just pressed: the only time the attack plays), in place of
// a pressure step (whose click is louder than a soft note's whole sound):
// 0.04 up to intensity 0.625, falling to 0.02 from 0.875 on (shape 1 over 1.1
// to 0.54 ms), quick enough that a loud high note starts before its reed
// closes. Notes 49 to 54 (indexes 6 to 11) played from intensity 0.625 to
// 0.9375 (50 to 1) at zeta 0.5 take 0.3 (shape 1 over 8 ms): started by the quick
// attack they first sound up to a semitone flat (or an octave up) and leap
// to their own pitch 100 to 230 ms later, where the longer breath lands on
// the note at once. The weight falls to 0 over intensity 0.625 to 0.5 and
// (but on note 50) 0.9375 to 1, and over zeta 0.5 to 0.6: louder, higher,
// lower or at a larger zeta the longer attack finds other regimes (sharp or
// flat by 20 to 150 cents). Notes 46 to 48 (indexes 3 to 5) and 61 (18)
// started loud (from intensity 0.64, in full from 0.7) from zeta 0.6 on take
// at most 0.3 (shape 1 over 8 ms; 46: 0.5, which 0.3 started in a regime 37
// cents sharp at 32 and 96 kHz; 61: 0.05, over 1.4 ms): the factory
// keyboard gives velocity 127 a time scale of 1 (27 ms), under which they
// started 70 cents to a whole tone flat for 50 to 120 ms. Any other press or
// release copies the time scale as it stands.
// Inputs (5) and (6) are the containers of the note index and the zeta, read
// only.
const char kAttackTimeScaleCopy[] =
    "if in(4,2) == 1 && in(4,3) == 1   i = in(3,1); ni = get_value(in(5),0); z = get_value(in(6),0);   "
    "f = min(0.04,max(0.02,0.02+0.08*(0.875-i)));   "
    "w = if(ni >= 6 && ni <= 11,1,0)*min(1,max(0,10*(0.6-z)))*min(1,max(0,8*(i-0.5)))"
    "*if(ni == 7,1,min(1,max(0,16*(1-i))));   "
    "t = max(f+w*(0.3-f),in(2,1));   "
    "u = if((ni >= 3 && ni <= 5) || ni == 18,1,0)*min(1,max(0,10*(z-0.5)))*min(1,max(0,16*(i-0.64)));   "
    "set_value(in(1),1,t+u*(min(t,if(ni == 18,0.05,if(ni == 3,0.5,0.3)))-t)); else   "
    "set_value(in(1),1,in(2,1)); end";

const char kAttackPlayer[] =
    "state = out(1);flip_flop = out(2);if 1 <= state && state <= in(4,1)   if in(4,4) && (state == "
    "1)     set_value_time(in(1),0,0,in(4,4));     state = 1.1;     flip_flop = 1 ;   else     if "
    "flip_flop       flip_flop = xor(flip_flop,1) ;     else       state = round(state);       i = "
    "2*state;      dt = in(3,i-1)*in(4,2);       set_value_time(in(1),0,in(3,i)*in(4,3),dt);       "
    "state = state + 1 ;       if dt > 2*in(7,1)         flip_flop = xor(flip_flop,1) ;       "
    "end     end ;   end else   state = 0 ; flip_flop = 0 ; end; [state, flip_flop] ";

const char kReleasePlayer[] =
    "state = out(1); flip_flop = out(2); if 1 <= state && state <= in(4,1)   if in(4,4) && (state == "
    "1)     set_value_time(in(1),0,0,in(4,4));     state = 1.1;     flip_flop = 1 ;   else     if "
    "flip_flop       flip_flop = xor(flip_flop,1) ;     else       state = round(state);       i = "
    "2*state;       dt = in(3,i-1)*in(4,2) ;       set_value_time(in(1),0,in(3,i)*in(4,3),dt);       "
    "state = state + 1 ;       if dt > 2*in(5,1)         flip_flop = xor(flip_flop,1) ;       "
    "end     end   end else   state = 0 ; flip_flop = 0; end; [state, flip_flop] ";

const char kPressureGate[] =
    "an_prev = out(1); an = in(1,1);  if (an ~= an_prev)   if an     if in(3,1)       "
    "set_value(in(4),0,1);       set_value(in(4),1,0);       set_value(in(6),0,0);     else       "
    "set_value(in(2),0,1);     end ;   else     if in(5,1)       set_value(in(4),0,0);       "
    "set_value(in(6),0,1);       set_value(in(6),1,0);     else       set_value(in(2),0,1);     end "
    ";   end ; end ; an ";

const char kPressureUserGate[] =
    "an_prev = out(1); an = in(1,1);  if (an ~= an_prev)   if an     if in(3,1)       "
    "set_value(in(4),0,1);       set_value(in(4),1,0);     end ;   else     set_value(in(2),0,1);   "
    "end ; end ; an ";

// Bending up from index 18 or down from index 19 the neighbour is not read
// from the other register: the own positions (open, speaker and silent hole)
// divided or multiplied by 1.07 a semitone stand for it, and the reed, the
// mouthpiece and the dead hole keep the note's own (the register is kept
// there over the wheel's two semitones, above, so the bend reaches twice as
// far as a neighbour: mixed towards the other register's reed that far, 61
// bent up ran away to the output's ceiling). The same stands for the
// neighbour past the ends of the range, bending 44 down or 84 up (44 bent
// down stops a semitone down, where its open hole reaches the end of the
// tube). Across the break the reed, the mouthpiece and the dead hole go 0.65
// of the way to the other register's: 61 bent up from velocity 64 on then
// reaches +181 to +197 cents, and 62 bent down from velocity 40 on -197 to
// -214 (1.07 a semitone up, 1.075 down); with the own values alone 61 fell to
// its lower regime at velocity 64, with the neighbour's wholly it ran away.
//
// Bent, the open hole's place in the tube (after the zeta correction and the
// corrector) mixes as its inverse, the pitch it gives, so a bend's pitch moves
// evenly with the wheel (at half a semitone from 55 it lagged the wheel by
// 15 cents).
//
// The note mapping. A note that starts a phrase (pressed while no other is
// held) finds the holes and the reed where the last phrase left them (the
// first note after a build, at note index -43): they reach the new note in a
// fifth of their shortest transition times, before the attack's pressure
// builds, whatever the transition scaler and its interval mode, which shape
// the moves between held notes.
//
// A new note changes holes as a player's fingers do, so a slur sounds on
// through it: the hole that opens is put at the new note's place while it is
// still closed, and opens in a tenth of the cross-fade's time; the hole that
// closes takes three tenths of it. The speaker and the dead hole, which hold
// the tube still at their points, move and take their new weights within a
// quarter of their times (the transition scaler slows them no further). The
// two open holes fading into each other over the whole cross-fade, the open
// one gliding to its place as it opened and the two holding holes sliding
// along the tube took the tone down by 8 to 19 dB for the length of the
// transition at every slur, as if the note had been tongued; now a slur of
// 1 to 12 semitones dips by 6 dB or less but for a few downward slurs into
// the lowest notes (up to 10.7 dB, 61 to 49).
const char kNoteMapping[] =
    "ni = get_value(in(1),0) ; ni_prev = out(1) ; nf = in(18,1); nf_prev = out(4); nc = get_value(in(17),0); "
    "velo = get_value(in(20),3) ; hi = out(2) ; acc_pos = out(5); cont_upd = in(37,1); n_notes = in(16,1); "
    "intensity = in(29,1); zeta = in(23,1); if( velo && (1 <= ni && ni <= n_notes) )     if( ni ~= ni_prev "
    "|| nf ~= nf_prev || ( (cont_upd || (nc ~= out(3))) && ( (intensity ~= out(6)) || zeta ~= out(7) "
    ") ) )      transition_time_scale = if( in(32,1) == 1,  (1+abs(ni-ni_prev)/12)*in(33,1) , in(33,1)) "
    " ;     if get_value(in(20),1) == 1 && get_value(in(20),2) == 1 && nc ~= out(3)       transition_time_scale "
    "= 0.2 ;     end ;     hole_weight_dt = in(12,1) * transition_time_scale ; opened = 0 ;     if nc "
    "~= out(3) && ni ~= ni_prev \t     hi = xor(out(2),1) ; opened = 1 ;       set_value_time(in(3+hi),0,1,0.1*hole_weight_dt); "
    "      set_value_time(in(3+(~hi)),0,0,0.3*hole_weight_dt); \t   end;     x = 8 * intensity; i = min(7,floor(x)); "
    "    index_t01_9 = i*n_notes + ni ; w_t01_9 = min(1,x-i); w_t01_9_cmpl = 1 - w_t01_9 ;     x = 4 "
    "* intensity ; i = min(3,floor(x));     index_t01_5 = i*n_notes + ni ; w_t01_5 = min(1,x-i);     "
    "x = 2 * intensity ; i = min(1,floor(x));     index_t01_3 = i*n_notes + ni ; w_t01_3 = min(1,x-i); "
    "    index_t01_1 = ni ;     acc_pos = w_t01_9_cmpl * in(5,index_t01_9) + w_t01_9 * in(5,index_t01_9 "
    "+ n_notes) ;     reed_loss = (1-w_t01_3) * in(31,index_t01_3) + w_t01_3 * in(31,index_t01_3 + n_notes) "
    ";     reed_freq = in(28,index_t01_1);     speaker_pos = in(22,index_t01_1);     speaker_weight = "
    "in(21,index_t01_1);     mouthpiece_brk = (1-w_t01_3) * in(26,index_t01_3) + w_t01_3 * in(26,index_t01_3 "
    "+ n_notes); \t   dead_weight = in(14,index_t01_1);     acc_pos_silent_hole = in(24,index_t01_1); "
    "\t   delta = nf/midi_to_freq(ni+in(19,1)-1) ; \t   w_pb = 17.31234049066756242041*log(delta);   "
    "  zeta_y = (zeta-.5)*5;     index_zeta = min(1,max(0,floor(zeta_y)));     w_zeta = zeta_y-index_zeta; "
    "    index_base = index_zeta * n_notes * 9 + index_t01_9;     acc_pos_delta = (1-w_zeta) * (w_t01_9_cmpl "
    "* in(38,index_base) + w_t01_9 * in(38,index_base+n_notes)) +                 w_zeta * (w_t01_9_cmpl "
    "* in(38,index_base+n_notes * 9) + w_t01_9 * in(38,index_base+10*n_notes));      if w_pb > 0     "
    "  index_t01_9_nxt = index_t01_9+1;         index_t01_3_nxt = index_t01_3+1;         index_t01_1_nxt "
    "= index_t01_1+1;         w_pb_cmpl = 1-w_pb ;         if ni ~= 18 && ni < n_notes           acc_pos_nxt "
    "= ((1-w_t01_9) * in(5,index_t01_9_nxt) + w_t01_9 * in(5,index_t01_9_nxt + n_notes));           speaker_pos_nxt "
    "= in(22,index_t01_1_nxt);           speaker_weight_nxt = in(21,index_t01_1_nxt);           acc_pos_silent_hole_nxt "
    "= in(24,index_t01_1_nxt);           index_base = index_zeta * n_notes * 9 + index_t01_9_nxt;    "
    "       acc_pos_delta_nxt = (1-w_zeta) * (w_t01_9_cmpl * in(38,index_base) + w_t01_9 * in(38,index_base+n_notes)) "
    "+                 w_zeta * (w_t01_9_cmpl * in(38,index_base+n_notes * 9) + w_t01_9 * in(38,index_base+10*n_notes)); "
    "          reed_loss_nxt = (1-w_t01_3) * in(31,index_t01_3_nxt) + w_t01_3 * in(31,index_t01_3_nxt "
    "+ n_notes);           reed_freq_nxt = in(28,index_t01_1_nxt);           mouthpiece_brk_nxt = (1-w_t01_3) "
    "* in(26,index_t01_3_nxt) + w_t01_3 * in(26,index_t01_3_nxt + n_notes);           dead_weight_nxt "
    "= in(14,index_t01_1_nxt);           else           acc_pos_nxt = acc_pos / 1.07;           speaker_pos_nxt "
    "= speaker_pos / 1.07;           speaker_weight_nxt = speaker_weight;           acc_pos_silent_hole_nxt "
    "= acc_pos_silent_hole / 1.07;           acc_pos_delta_nxt = acc_pos_delta;           if ni == 18 "
    "          reed_loss_nxt = reed_loss + 0.65 * ((1-w_t01_3) * in(31,index_t01_3_nxt) + w_t01_3 * in(31,index_t01_3_nxt "
    "+ n_notes) - reed_loss);           reed_freq_nxt = reed_freq + 0.65 * (in(28,index_t01_1_nxt) - "
    "reed_freq);           mouthpiece_brk_nxt = mouthpiece_brk + 0.65 * ((1-w_t01_3) * in(26,index_t01_3_nxt) "
    "+ w_t01_3 * in(26,index_t01_3_nxt + n_notes) - mouthpiece_brk);           dead_weight_nxt = dead_weight "
    "+ 0.65 * (in(14,index_t01_1_nxt) - dead_weight);           else           reed_loss_nxt = reed_loss; "
    "          reed_freq_nxt = reed_freq;           mouthpiece_brk_nxt = mouthpiece_brk;           dead_weight_nxt "
    "= dead_weight;           end ;         end ; \t       if w_pb ~= 0 la = in(13,1) + in(13,2)*(acc_pos+acc_pos_delta); "
    "lb = in(13,1) + in(13,2)*(acc_pos_nxt+acc_pos_delta_nxt); acc_pos_nxt = ((1/((1-abs(w_pb))/la + "
    "abs(w_pb)/lb) - in(13,1))/in(13,2) - w_pb_cmpl*acc_pos_delta - w_pb*acc_pos_delta_nxt - w_pb_cmpl*acc_pos)/(w_pb); "
    "end ; if speaker_weight_nxt == 0 speaker_pos_nxt = speaker_pos; end ; if speaker_weight == 0 speaker_pos "
    "= speaker_pos_nxt; end ; \t       acc_pos = w_pb_cmpl*acc_pos + w_pb * acc_pos_nxt; \t       speaker_pos "
    "= w_pb_cmpl*speaker_pos + w_pb * speaker_pos_nxt; \t       speaker_weight = w_pb_cmpl*speaker_weight "
    "+ w_pb * speaker_weight_nxt; \t       acc_pos_silent_hole = w_pb_cmpl*acc_pos_silent_hole + w_pb "
    "* acc_pos_silent_hole_nxt; \t       reed_loss = w_pb_cmpl*reed_loss + w_pb * reed_loss_nxt; \t  "
    "     reed_freq = w_pb_cmpl*reed_freq + w_pb * reed_freq_nxt; \t       mouthpiece_brk = w_pb_cmpl*mouthpiece_brk "
    "+ w_pb * mouthpiece_brk_nxt; \t       dead_weight = w_pb_cmpl*dead_weight + w_pb * dead_weight_nxt; "
    "        acc_pos_delta = w_pb_cmpl*acc_pos_delta + w_pb * acc_pos_delta_nxt;     else       index_t01_9_nxt "
    "= index_t01_9-1;         index_t01_3_nxt = index_t01_3-1;         index_t01_1_nxt = index_t01_1-1; "
    "        w_pb_cmpl = 1+w_pb ;         if ni ~= 19 && ni > 1           acc_pos_nxt = ((1-w_t01_9) "
    "* in(5,index_t01_9_nxt) + w_t01_9 * in(5,index_t01_9_nxt + n_notes));           speaker_pos_nxt "
    "= in(22,index_t01_1_nxt);           speaker_weight_nxt = in(21,index_t01_1_nxt);           acc_pos_silent_hole_nxt "
    "= in(24,index_t01_1_nxt);           index_base = index_zeta * n_notes * 9 + index_t01_9_nxt;    "
    "       acc_pos_delta_nxt = (1-w_zeta) * (w_t01_9_cmpl * in(38,index_base) + w_t01_9 * in(38,index_base+n_notes)) "
    "+                 w_zeta * (w_t01_9_cmpl * in(38,index_base+n_notes * 9) + w_t01_9 * in(38,index_base+10*n_notes)); "
    "          reed_loss_nxt = (1-w_t01_3) * in(31,index_t01_3_nxt) + w_t01_3 * in(31,index_t01_3_nxt "
    "+ n_notes);           reed_freq_nxt = in(28,index_t01_1_nxt);           mouthpiece_brk_nxt = (1-w_t01_3) "
    "* in(26,index_t01_3_nxt) + w_t01_3 * in(26,index_t01_3_nxt + n_notes);           dead_weight_nxt "
    "= in(14,index_t01_1_nxt);           else           acc_pos_nxt = acc_pos * 1.075;           speaker_pos_nxt "
    "= speaker_pos * 1.075;           speaker_weight_nxt = speaker_weight;           acc_pos_silent_hole_nxt "
    "= acc_pos_silent_hole * 1.075;           acc_pos_delta_nxt = acc_pos_delta;           if ni == 19 "
    "          reed_loss_nxt = reed_loss + 0.65 * ((1-w_t01_3) * in(31,index_t01_3_nxt) + w_t01_3 * in(31,index_t01_3_nxt "
    "+ n_notes) - reed_loss);           reed_freq_nxt = reed_freq + 0.65 * (in(28,index_t01_1_nxt) - "
    "reed_freq);           mouthpiece_brk_nxt = mouthpiece_brk + 0.65 * ((1-w_t01_3) * in(26,index_t01_3_nxt) "
    "+ w_t01_3 * in(26,index_t01_3_nxt + n_notes) - mouthpiece_brk);           dead_weight_nxt = dead_weight "
    "+ 0.65 * (in(14,index_t01_1_nxt) - dead_weight);           else           reed_loss_nxt = reed_loss; "
    "          reed_freq_nxt = reed_freq;           mouthpiece_brk_nxt = mouthpiece_brk;           dead_weight_nxt "
    "= dead_weight;           end ;         end ; \t       if w_pb ~= 0 la = in(13,1) + in(13,2)*(acc_pos+acc_pos_delta); "
    "lb = in(13,1) + in(13,2)*(acc_pos_nxt+acc_pos_delta_nxt); acc_pos_nxt = ((1/((1-abs(w_pb))/la + "
    "abs(w_pb)/lb) - in(13,1))/in(13,2) - w_pb_cmpl*acc_pos_delta + w_pb*acc_pos_delta_nxt - w_pb_cmpl*acc_pos)/(-w_pb); "
    "end ; if speaker_weight_nxt == 0 speaker_pos_nxt = speaker_pos; end ; if speaker_weight == 0 speaker_pos "
    "= speaker_pos_nxt; end ; \t       acc_pos = w_pb_cmpl*acc_pos - w_pb * acc_pos_nxt; \t       speaker_pos "
    "= w_pb_cmpl*speaker_pos - w_pb * speaker_pos_nxt; \t       speaker_weight = w_pb_cmpl*speaker_weight "
    "- w_pb * speaker_weight_nxt; \t       acc_pos_silent_hole = w_pb_cmpl*acc_pos_silent_hole - w_pb "
    "* acc_pos_silent_hole_nxt; \t       reed_loss = w_pb_cmpl*reed_loss - w_pb * reed_loss_nxt; \t  "
    "     reed_freq = w_pb_cmpl*reed_freq - w_pb * reed_freq_nxt; \t       mouthpiece_brk = w_pb_cmpl*mouthpiece_brk "
    "- w_pb * mouthpiece_brk_nxt; \t       dead_weight = w_pb_cmpl*dead_weight - w_pb * dead_weight_nxt; "
    "        acc_pos_delta = w_pb_cmpl*acc_pos_delta - w_pb * acc_pos_delta_nxt;     end;     acc_pos "
    "= acc_pos+acc_pos_delta;     pos_corrector_a = in(13,1); pos_corrector_b = in(13,2);     acc_pos "
    "= max(0.001,min(.999,acc_pos));     acc_pos = pos_corrector_a + acc_pos * pos_corrector_b;\t   acc_pos_silent_hole "
    "= min(.999,pos_corrector_a + acc_pos_silent_hole * pos_corrector_b);    speaker_pos = min(.999,pos_corrector_a "
    "+ pos_corrector_b * speaker_pos);     weight_dt = in(11,1) * min(.25,transition_time_scale) ;   "
    "  small_dt = 7e-5*transition_time_scale;     pos_dt = in(2,1) * transition_time_scale;     silent_pos_dt "
    "= in(10,1) * min(.25,transition_time_scale); \t   set_value_time(in(6+hi),0,acc_pos,if(opened,0,pos_dt)) "
    "; \t   set_value_time(in(15)  ,0,dead_weight,weight_dt) ; \t   set_value_time(in(8)   ,0,acc_pos_silent_hole,silent_pos_dt) "
    ";     set_value_time(in(25)  ,0,mouthpiece_brk,10*5e-5);     set_value_time(in(34)  ,0,speaker_weight,weight_dt); "
    "    set_value_time(in(35)  ,0,speaker_pos,silent_pos_dt);     set_value_time(in(27)  ,0,reed_freq,small_dt); "
    "    set_value_time(in(30)  ,0,reed_loss,small_dt);   end ; end ; [ni, hi, nc, nf, acc_pos,intensity,zeta]";

// Copies the chosen attack shape over the head of the attack envelope and sets
// the record's point count. A choice that is not a whole number from 1 to 6
// names no shape: the envelope and the record stay as they are.
const char kChoice[] =
    "choice = in(1,1); if choice >= 1 && choice <= 6 && choice == floor(choice)   i=1; len = "
    "in(4+(choice-1)*2,1); while i <= len   val = in(4+(choice-1)*2+1,i);   "
    "set_value(in(3),i-1,val);   i = i + 1 ; end ;set_value(in(2),0,len/2) ; end ";

// The attack shapes the choice script copies into the attack envelope:
// (duration in seconds, level) pairs, levels relative to the note's full pressure.
constexpr double kAttackShape1[] = {0.0046,     0.0,     0.0032,     0.126513, 0.0032,     0.480749, 0.004,
                                    0.792814,   0.0038,  1.00367,    0.0022,   1.10488,    0.0015,   1.12596,
                                    0.00192426, 1.13512, 0.00161924, 1.06458,  0.000487865, 1.0};
constexpr double kAttackShape2[] = {0.000753, 0.25974,  0.001142, 0.493506, 0.002284,
                                    0.662338, 0.004909, 1.33766,  0.004107, 1.0};
constexpr double kAttackShape3[] = {0.000753, 0.25974,  0.001142, 0.493506, 0.000559, 0.909091, 9.7e-05,
                                    1.48052,  0.000219, 1.5974,   0.000316, 1.48052,  9.7e-05,  1.2987,
                                    0.000292, 0.623377, 0.000656, 1.0,      0.005638, 1.0};
constexpr double kAttackShape4[] = {0.000437, 1.06493, 0.000996, 1.55844,  0.00175, 1.98701, 0.001337,
                                    1.74026,  0.000656, 1.28571, 0.00384, 0.779221, 0.00418, 1.0};
constexpr double kAttackShape5[] = {0.000753, 0.25974,  0.001142, 0.493506, 0.000559, 0.909091, 9.7e-05,
                                    1.48052,  0.000219, 1.5974,   0.000316, 1.48052,  9.7e-05,  1.2987,
                                    0.00034,  0.883117, 0.000608, 1.0,      0.005638, 1.0};
constexpr double kAttackShape6[] = {0.001701,   1.83117, 0.001239,   0.558442, 0.001628,    0.376623, 0.005273,
                                    1.0,        0.0038,  1.00367,    0.0022,   1.10488,     0.0015,   1.12596,
                                    0.00192426, 1.13512, 0.00161924, 1.06458,  0.000487865, 1.0};

constexpr int kEnvelopeValues = 600;      // automation and attack envelopes: 300 (duration, value) pairs
constexpr int kReleaseEnvelopeValues = 40; // 20 pairs

// Initial values of a multi-component controller: `head`, then zeros up to
// `count`. The storage lives as long as the step table that points into it.
const double* padded(const double* head, int size, int count)
{
    static std::deque<std::vector<double>> held;
    std::vector<double>& v = held.emplace_back(head, head + size);
    v.resize(std::size_t(count), 0.0);
    return v.data();
}
const double* padded(std::initializer_list<double> head, int count)
{
    return padded(head.begin(), int(head.size()), count);
}

} // namespace

void addNoteAndDynamicsSteps(Table& t)
{
    static const double zero2[2] = {0.0, 0.0};
    static const double zero3[3] = {0.0, 0.0, 0.0};
    static const double zero4[4] = {0.0, 0.0, 0.0, 0.0};
    static const double unit2[2] = {1.0, 1.0};

    // Playing intensity, velocity and the note counter, the note activity.
    t.dynamic(500, "intensity_t01", 0.0);
    t.container(503, 500);
    t.dynamic(504, "velocity_t01", 0.0);
    t.container(505, 504);
    t.dynamic(506, "note-count_t01", 0.0);
    t.container(507, 506);
    t.script(511, kNoteActivity, {504, 507}, 5);
    t.container(508, 511);
    t.dynamics(509, "midi-expression-coarse_t01", zero2, 2);
    t.container(510, 509);

    // Note index, lowest note, the sounding note and its frequency, pitch bend.
    t.dynamic(513, "note-index_t01", 1.0);
    t.container(514, 513);
    t.constant(515, 44.0);
    t.dynamic(516, "midi-note_t01", 0.0);
    t.container(517, 516);
    t.dynamic(518, "note-freq_t01", 103.826);
    t.container(519, 518);
    t.dynamics(520, "midi-pitch-bend_t01", zero2, 2);

    // Pitch automation: a frequency factor played from an envelope while its
    // gate is open, applied to the note in 5 ms steps.
    t.dynamic(521, "pitch-automation-gate_t01", 0.0);
    t.dynamic(522, "pitch-control_t01", 1.0);
    t.container(523, 522);
    t.follower(525, 522);
    t.dynamics(524, "pitch-automation-envelope_t01", padded({0.0, 1.0, 1.0, 1.5}, kEnvelopeValues),
               kEnvelopeValues);
    t.dynamics(526, "pitch-automation-info_t01", padded({2.0, 1.0, 1.0}, 7), 7);
    t.container(527, 526);
    t.script(528, kAutomationPlayerScript, {523, 525, 524, 526, 1}, 2);
    t.container(512, 528);
    t.script(532, kAutomationGateScript, {511, 523, 521, 512});
    t.dynamic(529, "pitch-control-quantised_t01", 1.0);
    t.container(531, 529);
    t.script(534, kPitchSampler, {521, 531, 522}, 1, 0.005);
    t.script(537, kNoteFrequency, {516, 520, 519, 515, 514, 529, kTubeSlot}, 0);
    t.script(538, kNoteIndex, {518, 515, 514, kTubeSlot, 517, 531}, 0);

    // Note events: presses and releases become one event stream, one event a
    // sample, which the held-note list consumes.
    t.dynamics(535, "midi-note-on_t01", zero3, 3);
    t.container(539, 535);
    t.dynamics(540, "midi-note-off_t01", zero3, 3);
    t.container(541, 540);
    t.voiceScript(547, kNoteEvent, {535, 540, 539, 541, 510}, 0);
    t.dynamics(543, "midi-note-event_t01", zero4, 4);
    t.script(546, kHeldNote, {543, 508, 507, 517, 505, kTubeSlot}, 16);
    t.dynamic(544, "continuous-pitch-update_t01", 0.0);

    // Zeta and its scaler, the zeta automation and the valve's flow factor.
    t.dynamic(545, "zeta_t01", 0.7);
    t.container(549, 545);
    t.table(548, 551, "zeta-scaler-table");
    t.dynamic(552, "zeta-scaler_t01", 1.0);
    t.container(553, 552);
    t.dynamic(554, "zeta-automation-gate_t01", 0.0);
    t.dynamic(555, "zeta-control_t01", 1.0);
    t.container(556, 555);
    t.follower(557, 555);
    t.dynamics(550, "zeta-automation-envelope_t01", padded({0.0, 1.0, 0.5, 2.0, 0.5, 1.0}, kEnvelopeValues),
               kEnvelopeValues);
    t.dynamics(559, "zeta-automation-info_t01", padded({3.0, 1.0, 1.0}, 7), 7);
    t.container(560, 559);
    t.script(558, kAutomationPlayerScript, {556, 557, 550, 559, 1}, 2);
    t.container(561, 558);
    t.script(563, kZetaGate, {511, 556, 554, 561});
    t.constant(562, 1.42);
    t.arithmetic(564, 1, "*", {545, 555, 552, 562});
    t.dynamic(565, "zeta-interpolation-time_t01", 0.002);

    // Gamma, from the velocity at a note start or from the expression.
    t.dynamic(566, "gamma_t01", 0.0);
    t.container(567, 566);
    t.table(568, 569, "gamma-range-table");
    t.dynamic(570, "gamma-auto-gate_t01", 1.0);
    t.script(573, kGammaGate, {570, 567});
    t.dynamics(572, "gamma-mapping-extension-factor_t01", unit2, 2);
    t.dynamic(574, "gamma-auto-mode_t01", 0.0);
    t.script(576, kVelocityMapping,
             {511, 513, kTubeSlot, 570, 568, 567, 503, 2, 572, 574, 548, 553, 565, 510, 549, 507, 518}, 3);
    t.dynamic(577, "midi-expression-coarse-transition-time_t01", 0.004);
    t.script(533, kExpressionMapping, {509, 514, kTubeSlot, 568, 567, 577, 2, 572, 503, 548, 553, 508, 565, 519}, 0);

    // The pressure envelope: attack shapes, the attack and release players and
    // the gate that starts them.
    t.dynamic(579, "pressure-control_t01", 0.0);
    t.follower(580, 579);
    t.container(581, 579);
    t.dynamics(578, "pressure-scaler-automation-attack-envelope_t01",
               padded(kAttackShape1, int(std::size(kAttackShape1)), kEnvelopeValues), kEnvelopeValues);
    t.container(582, 578);
    t.dynamics(583, "pressure-scaler-automation-attack-info_t01", padded({10.0, 1.0, 1.0}, 5), 5);
    t.container(584, 583);
    t.dynamic(585, "pressure-automation-attack-envelope-choice_t01", 1.0);
    const struct {
        int length, values;
        const double* shape;
        int count;
    } shapes[] = {{586, 588, kAttackShape1, int(std::size(kAttackShape1))},
                  {587, 590, kAttackShape2, int(std::size(kAttackShape2))},
                  {589, 592, kAttackShape3, int(std::size(kAttackShape3))},
                  {591, 594, kAttackShape4, int(std::size(kAttackShape4))},
                  {593, 596, kAttackShape5, int(std::size(kAttackShape5))},
                  {595, 598, kAttackShape6, int(std::size(kAttackShape6))}};
    for (const auto& s : shapes) {
        t.constant(s.length, double(s.count));
        t.constants(s.values, s.shape, s.count);
    }
    t.script(601, kChoice, {585, 584, 582, 586, 588, 587, 590, 589, 592, 591, 594, 593, 596, 595, 598}, 0);
    t.dynamic(597, "pressure-scaler-automation-attack-info-time-scale_t01", 1.0);
    t.script(599, kAttackTimeScaleCopy, {584, 597, 500, 511, 514, 549}, 0);
    t.dynamic(600, "pressure-automation-attack-gate_t01", 1.0);
    t.constant(602, 0.0);
    t.script(605, kAttackPlayer, {581, 580, 578, 583, 602, 508, 1}, 2);
    t.container(606, 605);
    t.dynamics(604, "pressure-scaler-automation-release-envelope_t01",
               padded({0.01, 0.397163, 0.03, 0.0}, kReleaseEnvelopeValues), kReleaseEnvelopeValues);
    t.dynamics(603, "pressure-scaler-automation-release-info_t01", padded({2.0, 1.0, 1.0}, 5), 5);
    t.container(607, 603);
    t.dynamic(609, "pressure-scaler-automation-release-info-time-scale_t01", 1.0);
    t.script(610, kTimeScaleCopy, {607, 609}, 0);
    t.dynamic(611, "pressure-automation-release-gate_t01", 1.0);
    t.script(608, kReleasePlayer, {581, 580, 604, 603, 1}, 2);
    t.container(615, 608);
    t.script(616, kPressureGate, {511, 581, 600, 606, 611, 615});

    // The user's pressure automation.
    t.dynamic(612, "pressure-user-automation-gate_t01", 0.0);
    t.dynamic(613, "pressure-user-control_t01", 1.0);
    t.container(614, 613);
    t.follower(618, 613);
    t.dynamics(617, "pressure-user-automation-envelope_t01", padded({0.0, 1.0}, kEnvelopeValues), kEnvelopeValues);
    t.dynamics(620, "pressure-user-automation-info_t01", padded({1.0, 1.0, 1.0}, 7), 7);
    t.container(621, 620);
    t.script(619, kAutomationPlayerScript, {614, 618, 617, 620, 1}, 2);
    t.container(622, 619);
    t.script(625, kPressureUserGate, {511, 614, 612, 622});

    // Note mapping: the zeta correction table, the transition times, the
    // containers of the four tube points, and the mapping script.
    t.table(623, 624, "holes-positions-delta-table");
    t.dynamic(626, "hole-position-transition-time_t01", 0.0024);
    t.dynamic(627, "hole-weight-transition-time_t01", 0.0032);
    t.dynamic(628, "dead-hole-position-transition-time_t01", 0.004);
    t.dynamic(629, "silent-hole-weight-transition-time_t01", 0.004);
    t.dynamic(630, "transition-time-scaler-mode_t01", 0.0);
    t.dynamic(631, "transition-time-scaler_t01", 1.0);
    t.container(632, 409);
    t.container(633, 399);
    t.container(634, 406);
    t.container(635, 414);
    t.script(636, kNoteMapping,
             {514, 626, 421, 423, 493, 633, 634, 635, 553, 628, 629, 627, 34, 496, 427, 2, 507, 518, 515,
              508, 502, 501, 545, 495, 394, 392, 4, 32, 500, 6, 31, 630, 631, 425, 632, 548, 544, 623},
             7);
}

} // namespace OMVELA::sax_steps
