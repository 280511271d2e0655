#pragma once
// The expression scripts of the two-part saxophone patch, exactly as its
// builder passes them. Shared by the files that hold its steps; not for other
// code.
//
// Comparisons that guard a table lookup or a position are written so that a
// value that is not a number fails them: in the engine's scripts "a < b",
// "a <= b" and "a == b" hold when either side is not a number, "a > b" and
// "a >= b" do not. For the same reason a value is kept inside a range as
// min(max(x, low), high), which gives `low` for a value that is not a number.

namespace OMVELA::jazz_steps {

// ------------------------------------------------------------------ exciter

inline constexpr char kSamplePeriod[] = "get_info('SAMPLE-PERIOD')";
inline constexpr char kStaticStiffness[] = "get_info('STATIC-STIFFNESS',in(1))";
// The driving-point admittance of an access (the reed's, the mouthpiece's).
inline constexpr char kAdmittance[] = "get_info('ADMITTANCE',in(1))";

// ------------------------------------------------------------- note tracking

// Outputs: a note is active, the active count, the latest transition (1 a
// start, -1 a release), the latest start's velocity, armed. Inputs:
// (1) "velocity", (2) container of "note-count".
inline constexpr char kNoteActivity[] =
    "act_not = out(2); vel=in(1,1); trans = 0; last_pos_velo = out(4); dont_ignore = out(5);"
    "  if dont_ignore   if vel    set_value(in(2),0,get_value(in(2),0)+1);    trans = 1 ;"
    "    last_pos_velo = vel;   else     trans = -1 ;   end ;   act_not = max(act_not + trans,0) ;"
    " else   dont_ignore = 1; end ; [act_not ~= 0,act_not,trans,last_pos_velo,dont_ignore]";

// Turns the pending note-on and note-off into events of the voice's own
// "midi-note-event" (its quoted name carries the voice digit). Inputs:
// (1) "midi-note-on", (2) "midi-note-off", (3), (4) their containers,
// (5) container of "midi-expression-coarse" (not read).
inline constexpr char kNoteEvent[] =
    "mn_on = in(1,2); mn_off = in(2,2) ; vel_on = in(1,3);  vel_off = in(2,3);"
    "  if mn_on && mn_off   if mn_on == mn_off     1 ;"
    "   else     send_message('midi-note-event_t01',1,1,mn_on,vel_on);"
    "     send_message('midi-note-event_t01',2,1,mn_off,vel_off);   end ;"
    "     set_value(in(3),1,0);  set_value(in(4),1,0);"
    "  else   if mn_on     send_message('midi-note-event_t01',1,1,mn_on,vel_on);     set_value(in(3),1,0);"
    "    else     if mn_off       send_message('midi-note-event_t01',2,1,mn_off,vel_off);"
    "       set_value(in(4),1,0);     end   end end ";

// The held-note stack (outputs 1..14, oldest first): the newest note plays,
// releasing it falls back to the one below. Inputs: (1) "midi-note-event",
// containers of (2) the note activity, (3) "note-count", (4) "midi-note",
// (5) "velocity", (6) the tube (not read).
inline constexpr char kHeldNote[] =
    "an = get_value(in(2),1); mn = in(1,3); velo = in(1,4) ; if an < 14   if in(1,1) == 1"
    "     set_value(in(4),0,mn);     set_value(in(5),0,velo);     out(1+an) = mn ;"
    "   else     if in(1,1) == 2       i = 1 ;       while ( out(i) ~= mn && i <= an )         i = i + 1;"
    "       end ;       if an > 1 && i == an         set_value(in(4),0,out(i-1));"
    "         set_value(in(3),0,get_value(in(3),0)+1);       end ;"
    "       while ( i < an )         out(i) = out(i+1);         i = i + 1 ;       end ;"
    "       out(i) = 0 ;       set_value(in(5),0,0);     end ;   end ; else   set_value(in(5),0,0); end ; out(1) ";

// ------------------------------------------------------------- pitch control

inline constexpr char kPitchQuantiser[] = "if in(1,1) set_value(in(2),0,in(3,1)); end";

// Inputs: (1) "midi-note", (2) "midi-pitch-bend", (3) container of
// "note-freq", (4) the lowest note, (5) container of "note-index",
// (6) "pitch-control-quantised", (7) the tube; 4, 5 and 7 are not read.
inline constexpr char kNoteFrequency[] =
    "mn=in(1,1);f = midi_to_freq(mn)*power(1.059463094359295, 2*in(2,2))*in(6,1);set_value(in(3),0,f) ";

// The nearest note of the sounding frequency, counted from MIDI 44.
inline constexpr char kNoteIndex[] = "ni=freq_to_midi(in(1,1))-43;set_value(in(3),0,ni)";

// ----------------------------------------------------------------- embouchure

// Sets gamma to 0 when the automatic gamma gate closes. Inputs: (1) the gate,
// (2) container of "gamma".
inline constexpr char kGammaGate[] =
    "state = out(1); new_state = in(1,1); if state && ~new_state set_value(in(2),0,0) ; end ; new_state ";

// At a note start (and at a release or an index change while a note is
// active): the playing intensity from the latest start's velocity, the zeta
// scaler and gamma from their tables at the note. An index outside the table
// rows (a bend past the range's ends) reads no table; the intensity is kept at
// 0 or more so that every layer read is a layer of the table. Inputs:
// (1) the note activity, (2) "note-index", (3) the tube (not read), (4) the
// automatic gamma gate, (5) "gamma-range-table", containers of (6) "gamma" and
// (7) "intensity", (8) "num-notes", (9) "gamma-mapping-extension-factor",
// (10) "gamma-auto-mode" (not read), (11) "zeta-scaler-table", (12) container
// of "zeta-scaler", (13) "zeta-interpolation-time", (14) container of
// "midi-expression-coarse".
inline constexpr char kNoteOnEmbouchure[] =
    "gamma_auto_gate=in(4,1); an=in(1,1); velo=in(1,4); ni=in(2,1); n_notes = in(8,1);"
    " if velo && an && ni >= 1 && n_notes >= ni && 41 >= n_notes && floor(ni) == ni"
    "   intensity = if(velo==1,0,if(velo==127,128,velo))/128 ;"
    "   intensity = (1-intensity) * .25 * in(9,1) + intensity * .75 * in(9,2) ;"
    "   intensity = max(intensity,0) ;"
    "   x = 4 * intensity ; i = min(3,floor(x));"
    "   index_t01_5 = i*n_notes + ni ; w_t01_5 = x-i; w_t01_5_ = max(0,1-w_t01_5);"
    "   x = 2 * intensity ; i = min(1,floor(x));"
    "   index_t01_3 = i*n_notes + ni ; w_t01_3 = x-i; w_t01_3_ = max(0,1-w_t01_3);"
    "   zeta = w_t01_3_ * in(11,index_t01_3) + w_t01_3 * in(11,index_t01_3 + n_notes);"
    "   set_value_time(in(12),0,zeta,in(13,1));"
    "   set_value_time(in(7),0,intensity,0.0);"
    "   if( gamma_auto_gate || get_value(in(14),1) )"
    "     gamma = w_t01_5_ * in(5,index_t01_5) + w_t01_5 * in(5,index_t01_5 + n_notes);"
    "     set_value_time(in(6),0,gamma,0.0);"
    "   end ;"
    " end ";

// While a note is active: the intensity, the zeta scaler and gamma from the
// expression value; an expression of 0 takes gamma to 0. Same rule for the
// index and the intensity. Inputs: (1) "midi-expression-coarse", (2) container
// of "note-index", (3) the tube (not read), (4) "gamma-range-table",
// (5) container of "gamma", (6) "midi-expression-coarse-transition-time",
// (7) "num-notes", (8) "gamma-mapping-extension-factor", (9) container of
// "intensity", (10) "zeta-scaler-table", (11) container of "zeta-scaler",
// (12) container of the note activity, (13) "zeta-interpolation-time".
inline constexpr char kExpressionEmbouchure[] =
    "if get_value(in(12),0)   velo=in(1,2); ni=get_value(in(2),0); n_notes = in(7,1);"
    "   if velo"
    "     if ni >= 1 && n_notes >= ni && 41 >= n_notes && floor(ni) == ni"
    "       intensity = if(velo==1,0,if(velo==127,128,velo))/128 ;"
    "       intensity = (1-intensity) * .25 * in(8,1) + intensity * .75 * in(8,2) ;"
    "       intensity = max(intensity,0) ;"
    "       x = 4 * intensity ; i = min(3,floor(x));"
    "       index_t01_5 = i*n_notes + ni ; w_t01_5 = x-i; w_t01_5_ = max(0,1-w_t01_5);"
    "       x = 2 * intensity ; i = min(1,floor(x));"
    "       index_t01_3 = i*n_notes + ni ; w_t01_3 = x-i; w_t01_3_ = max(0,1-w_t01_3);"
    "       zeta = w_t01_3_ * in(10,index_t01_3) + w_t01_3 * in(10,index_t01_3 + n_notes);"
    "       set_value_time(in(11),0,zeta,in(13,1));"
    "       gamma = w_t01_5_ * in(4,index_t01_5) + w_t01_5 * in(4,index_t01_5 + n_notes);"
    "       set_value_time(in(9),0,intensity,0.0);"
    "       set_value_time(in(5),0,gamma,in(6,1));"
    "     end ;"
    "   else     set_value_time(in(5),0,0,in(6,1));   end ;"
    " end ";

// The zeta lane's trigger: starts the lane at a phrase start with its gate
// open, else sets the control to 1. Inputs as kAutomationGateScript's.
inline constexpr char kZetaGate[] =
    "an_prev = out(1); an = in(1,1);  if (an ~= an_prev)   if an     if in(3,1)       "
    "set_value(in(4),0,1);       set_value(in(4),1,0);     else       set_value(in(2),0,1);     end "
    ";   end ; end ; an ";

// ------------------------------------------------------------ breath pressure

// Copies the chosen attack preset over the head of the attack envelope and
// sets the attack record's point count. A choice that is not a whole number
// from 1 to 6 names no preset: the envelope and the record stay as they are.
inline constexpr char kAttackPresetLoader[] =
    "choice = in(1,1); if choice >= 1 && 6 >= choice && choice == floor(choice)   i=1;"
    " len = in(4+(choice-1)*2,1); while i <= len   val = in(4+(choice-1)*2+1,i);"
    "   set_value(in(3),i-1,val);   i = i + 1 ; end ;set_value(in(2),0,len/2) ; end ";

inline constexpr char kTimeScaleLink[] = "set_value(in(1),1,in(2,1))";

// The attack and release players: the envelope's points one after the other
// into the pressure scaler. A point count beyond the envelope's pairs (300 for
// the attack, 20 for the release) is read as that many, one that is not a
// number as 0. Inputs: (1) container of "pressure-control", (2) its breakpoint,
// (3) the envelope, (4) the record, then for the attack (5) a constant 0 and
// (6) container of the note activity (neither read) and (7) the sample period,
// for the release (5) the sample period.
inline constexpr char kAttackPlayer[] =
    "state = out(1); flip_flop = out(2); n = min(max(in(4,1),0),300);"
    " if 1 <= state && state <= n   if in(4,4) && (state == 1)     set_value_time(in(1),0,0,in(4,4));"
    "     state = 1.1;     flip_flop = 1 ;   else     if flip_flop       flip_flop = xor(flip_flop,1) ;"
    "     else       state = round(state);       i = 2*state;       dt = in(3,i-1)*in(4,2);"
    "       set_value_time(in(1),0,in(3,i)*in(4,3),dt);       state = state + 1 ;"
    "       if dt > 2*in(7,1)         flip_flop = xor(flip_flop,1) ;       end     end ;   end"
    " else   state = 0 ; flip_flop = 0 ; end; [state, flip_flop] ";
inline constexpr char kReleasePlayer[] =
    "state = out(1); flip_flop = out(2); n = min(max(in(4,1),0),20);"
    " if 1 <= state && state <= n   if in(4,4) && (state == 1)     set_value_time(in(1),0,0,in(4,4));"
    "     state = 1.1;     flip_flop = 1 ;   else     if flip_flop       flip_flop = xor(flip_flop,1) ;"
    "     else       state = round(state);       i = 2*state;       dt = in(3,i-1)*in(4,2) ;"
    "       set_value_time(in(1),0,in(3,i)*in(4,3),dt);       state = state + 1 ;"
    "       if dt > 2*in(5,1)         flip_flop = xor(flip_flop,1) ;       end     end   end"
    " else   state = 0 ; flip_flop = 0; end; [state, flip_flop] ";

// Starts the attack at a phrase start and the release at its end (or sets the
// scaler to 1 where a gate is closed). Inputs: (1) the note activity,
// (2) container of "pressure-control", (3) the attack gate, (4) container of
// the attack player, (5) the release gate, (6) container of the release player.
inline constexpr char kBreathTrigger[] =
    "an_prev = out(1); an = in(1,1);  if (an ~= an_prev)   if an     if in(3,1)       "
    "set_value(in(4),0,1);       set_value(in(4),1,0);       set_value(in(6),0,0);     else       "
    "set_value(in(2),0,1);     end ;   else     if in(5,1)       set_value(in(4),0,0);       "
    "set_value(in(6),0,1);       set_value(in(6),1,0);     else       set_value(in(2),0,1);     end "
    ";   end ; end ; an ";

// The pressure-user lane's trigger: starts the lane at a phrase start with
// its gate open, sets the control to 1 at the phrase end.
inline constexpr char kPressureUserGate[] =
    "an_prev = out(1); an = in(1,1);  if (an ~= an_prev)   if an     if in(3,1)       "
    "set_value(in(4),0,1);       set_value(in(4),1,0);     end ;   else     set_value(in(2),0,1);   "
    "end ; end ; an ";

// ------------------------------------------------------- fingering transitions

// At a change of the note index or the sounding frequency (and of the
// intensity or zeta with continuous update or a new note count): the active
// radiating hole's position (the other hole takes over at a new note on
// another index), the speaker and silent holes, the reed and the mouthpiece
// breakpoint from the fingering tables, a bend following part of the way to
// the neighbouring note; each ramped over its transition time. A note index
// outside the table rows, a row length other than the tables' 41, or an
// intensity below 0 reads no entry outside its table; a bend that the index
// does not match is followed at most half a semitone; every position and the
// breakpoint stay inside the range their engine entities take, also for
// table values that are not numbers. Outputs: note index, active hole (0 hole
// 2, 1 hole 3), note count, frequency, active position, intensity, zeta, as
// read at the run. Inputs: see the resonator half's step 423.
inline constexpr char kFingeringTransition[] =
    "ni = get_value(in(1),0) ; ni_prev = out(1) ; nf = in(18,1); nf_prev = out(4);"
    " nc = get_value(in(17),0); velo = get_value(in(20),3) ; hi = out(2) ; acc_pos = out(5);"
    " cont_upd = in(37,1); n_notes = in(16,1); intensity = in(29,1); zeta = in(23,1);"
    " if( velo && ni >= 1 && n_notes >= ni && 41 >= n_notes && floor(ni) == ni )"
    "   if( ni ~= ni_prev || nf ~= nf_prev || ( (cont_upd || (nc ~= out(3))) && ( (intensity ~= out(6)) || zeta ~= out(7) ) ) )"
    "     transition_time_scale = if( in(32,1) == 1, (1+abs(ni-ni_prev)/12)*in(33,1) , in(33,1)) ;"
    "     hole_weight_dt = in(12,1) * transition_time_scale ;"
    "     if nc ~= out(3) && ni ~= ni_prev"
    "       hi = xor(out(2),1) ;"
    "       set_value_time(in(3+hi),0,1,hole_weight_dt);"
    "       set_value_time(in(3+(~hi)),0,0,hole_weight_dt);"
    "     end;"
    "     li = max(intensity,0) ;"
    "     x = 8 * li; i = min(7,floor(x));"
    "     index_t01_9 = i*n_notes + ni ; w_t01_9 = min(1,x-i); w_t01_9_cmpl = 1 - w_t01_9 ;"
    "     x = 2 * li ; i = min(1,floor(x));"
    "     index_t01_3 = i*n_notes + ni ; w_t01_3 = min(1,x-i);"
    "     index_t01_1 = ni ;"
    "     acc_pos = w_t01_9_cmpl * in(5,index_t01_9) + w_t01_9 * in(5,index_t01_9 + n_notes) ;"
    "     reed_loss = (1-w_t01_3) * in(31,index_t01_3) + w_t01_3 * in(31,index_t01_3 + n_notes) ;"
    "     reed_freq = in(28,index_t01_1);"
    "     speaker_pos = in(22,index_t01_1);"
    "     speaker_weight = in(21,index_t01_1);"
    "     mouthpiece_brk = (1-w_t01_3) * in(26,index_t01_3) + w_t01_3 * in(26,index_t01_3 + n_notes);"
    "     dead_weight = in(14,index_t01_1);"
    "     acc_pos_silent_hole = in(24,index_t01_1);"
    "     delta = nf/midi_to_freq(ni+in(19,1)-1) ;"
    "     w_pb = 17.31234049066756242041*log(delta);"
    "     w_pb = if(.5 >= abs(w_pb), w_pb, if(w_pb > .5, .5, if(-.5 > w_pb, -.5, 0)));"
    "     zl = if(1e30 > abs(zeta), zeta, .7);"
    "     zeta_y = (zl-.5)*5;"
    "     index_zeta = min(1,max(floor(zeta_y),0));"
    "     w_zeta = zeta_y-index_zeta;"
    "     index_base = index_zeta * n_notes * 9 + index_t01_9;"
    "     acc_pos_delta = (1-w_zeta) * (w_t01_9_cmpl * in(38,index_base) + w_t01_9 * in(38,index_base+n_notes))"
    "       + w_zeta * (w_t01_9_cmpl * in(38,index_base+n_notes * 9) + w_t01_9 * in(38,index_base+10*n_notes));"
    "     if w_pb > 0"
    "       if ni < n_notes"
    "         index_t01_9_nxt = index_t01_9+1; index_t01_3_nxt = index_t01_3+1; index_t01_1_nxt = index_t01_1+1;"
    "         w_pb_cmpl = 1-w_pb ;"
    "         if ni ~= 18"
    "           acc_pos_nxt = ((1-w_t01_9) * in(5,index_t01_9_nxt) + w_t01_9 * in(5,index_t01_9_nxt + n_notes));"
    "           speaker_pos_nxt = in(22,index_t01_1_nxt);"
    "           speaker_weight_nxt = in(21,index_t01_1_nxt);"
    "           acc_pos_silent_hole_nxt = in(24,index_t01_1_nxt);"
    "           index_base = index_zeta * n_notes * 9 + index_t01_9_nxt;"
    "           acc_pos_delta_nxt = (1-w_zeta) * (w_t01_9_cmpl * in(38,index_base) + w_t01_9 * in(38,index_base+n_notes))"
    "             + w_zeta * (w_t01_9_cmpl * in(38,index_base+n_notes * 9) + w_t01_9 * in(38,index_base+10*n_notes));"
    "         else"
    "           acc_pos_nxt = acc_pos / 1.054;"
    "           speaker_pos_nxt = speaker_pos / 1.054;"
    "           speaker_weight_nxt = speaker_weight;"
    "           acc_pos_silent_hole_nxt = acc_pos_silent_hole / 1.054;"
    "           acc_pos_delta_nxt = acc_pos_delta;"
    "         end ;"
    "         acc_pos = w_pb_cmpl*acc_pos + w_pb * acc_pos_nxt;"
    "         speaker_pos = w_pb_cmpl*speaker_pos + w_pb * speaker_pos_nxt;"
    "         speaker_weight = w_pb_cmpl*speaker_weight + w_pb * speaker_weight_nxt;"
    "         acc_pos_silent_hole = w_pb_cmpl*acc_pos_silent_hole + w_pb * acc_pos_silent_hole_nxt;"
    "         reed_loss = w_pb_cmpl*reed_loss + w_pb * ((1-w_t01_3) * in(31,index_t01_3_nxt) + w_t01_3 * in(31,index_t01_3_nxt + n_notes));"
    "         reed_freq = w_pb_cmpl*reed_freq + w_pb * in(28,index_t01_1_nxt);"
    "         mouthpiece_brk = w_pb_cmpl*mouthpiece_brk + w_pb * ((1-w_t01_3) * in(26,index_t01_3_nxt) + w_t01_3 * in(26,index_t01_3_nxt + n_notes));"
    "         dead_weight = w_pb_cmpl*dead_weight + w_pb * in(14,index_t01_1_nxt);"
    "         acc_pos_delta = w_pb_cmpl*acc_pos_delta + w_pb * acc_pos_delta_nxt;"
    "       end ;"
    "     else"
    "       if ni > 1"
    "         index_t01_9_nxt = index_t01_9-1; index_t01_3_nxt = index_t01_3-1; index_t01_1_nxt = index_t01_1-1;"
    "         w_pb_cmpl = 1+w_pb ;"
    "         if ni ~= 19"
    "           acc_pos_nxt = ((1-w_t01_9) * in(5,index_t01_9_nxt) + w_t01_9 * in(5,index_t01_9_nxt + n_notes));"
    "           speaker_pos_nxt = in(22,index_t01_1_nxt);"
    "           speaker_weight_nxt = in(21,index_t01_1_nxt);"
    "           acc_pos_silent_hole_nxt = in(24,index_t01_1_nxt);"
    "           index_base = index_zeta * n_notes * 9 + index_t01_9_nxt;"
    "           acc_pos_delta_nxt = (1-w_zeta) * (w_t01_9_cmpl * in(38,index_base) + w_t01_9 * in(38,index_base+n_notes))"
    "             + w_zeta * (w_t01_9_cmpl * in(38,index_base+n_notes * 9) + w_t01_9 * in(38,index_base+10*n_notes));"
    "         else"
    "           acc_pos_nxt = acc_pos * 1.054;"
    "           speaker_pos_nxt = speaker_pos * 1.054;"
    "           speaker_weight_nxt = speaker_weight;"
    "           acc_pos_silent_hole_nxt = acc_pos_silent_hole * 1.054;"
    "           acc_pos_delta_nxt = acc_pos_delta;"
    "         end ;"
    "         acc_pos = w_pb_cmpl*acc_pos - w_pb * acc_pos_nxt;"
    "         speaker_pos = w_pb_cmpl*speaker_pos - w_pb * speaker_pos_nxt;"
    "         speaker_weight = w_pb_cmpl*speaker_weight - w_pb * speaker_weight_nxt;"
    "         acc_pos_silent_hole = w_pb_cmpl*acc_pos_silent_hole - w_pb * acc_pos_silent_hole_nxt;"
    "         reed_loss = w_pb_cmpl*reed_loss - w_pb * ((1-w_t01_3) * in(31,index_t01_3_nxt) + w_t01_3 * in(31,index_t01_3_nxt + n_notes));"
    "         reed_freq = w_pb_cmpl*reed_freq - w_pb * in(28,index_t01_1_nxt);"
    "         mouthpiece_brk = w_pb_cmpl*mouthpiece_brk - w_pb * ((1-w_t01_3) * in(26,index_t01_3_nxt) + w_t01_3 * in(26,index_t01_3_nxt + n_notes));"
    "         dead_weight = w_pb_cmpl*dead_weight - w_pb * in(14,index_t01_1_nxt);"
    "         acc_pos_delta = w_pb_cmpl*acc_pos_delta - w_pb * acc_pos_delta_nxt;"
    "       end ;"
    "     end;"
    "     acc_pos = acc_pos+acc_pos_delta;"
    "     pos_corrector_a = in(13,1); pos_corrector_b = in(13,2);"
    "     acc_pos = min(max(acc_pos,0.001),.999);"
    "     acc_pos = pos_corrector_a + acc_pos * pos_corrector_b;"
    "     acc_pos_silent_hole = min(max(pos_corrector_a + acc_pos_silent_hole * pos_corrector_b,0),1);"
    "     speaker_pos = min(max(pos_corrector_a + pos_corrector_b * speaker_pos,0),.999);"
    "     dead_weight = min(max(dead_weight,0),1);"
    "     speaker_weight = min(max(speaker_weight,0),1);"
    "     mouthpiece_brk = min(max(mouthpiece_brk,0.001),1);"
    "     reed_freq = max(reed_freq,1);"
    "     reed_loss = max(reed_loss,0);"
    "     weight_dt = in(11,1) * transition_time_scale ;"
    "     small_dt = 7e-5*transition_time_scale;"
    "     pos_dt = in(2,1) * transition_time_scale;"
    "     silent_pos_dt = in(10,1) * transition_time_scale;"
    "     set_value_time(in(6+hi),0,acc_pos,pos_dt) ;"
    "     set_value_time(in(15),0,dead_weight,weight_dt) ;"
    "     set_value_time(in(8),0,acc_pos_silent_hole,silent_pos_dt) ;"
    "     set_value_time(in(25),0,mouthpiece_brk,10*5e-5);"
    "     set_value_time(in(34),0,speaker_weight,weight_dt);"
    "     set_value_time(in(35),0,speaker_pos,silent_pos_dt);"
    "     set_value_time(in(27),0,reed_freq,small_dt);"
    "     set_value_time(in(30),0,reed_loss,small_dt);"
    "   end ;"
    " end ;"
    " [ni, hi, nc, nf, acc_pos,intensity,zeta]";

// -------------------------------------------------------------------- vibrato

// Starts the vibrato oscillator and its two lanes at a phrase start (or sets
// what a closed gate leaves at rest), stops them at its end. Inputs: (1) the
// note activity, (2) container of "vibrato-control", (3) the vibrato gate,
// (4) container of the oscillator, (5) container of the rate lane's player,
// (6) container of "vibrato-freq-control", (7) the rate lane's gate,
// (8) container of the depth lane's player, (9) container of
// "vibrato-ampl-control", (10) the depth lane's gate.
inline constexpr char kVibratoTrigger[] =
    "an_prev = out(1); an = in(1,1);"
    "  if (an ~= an_prev)   if an     if in(3,1)       set_value(in(4),0,1);       set_value(in(4),1,0);"
    "       set_value(in(4),2,0);      set_value(in(4),3,0);    else       set_value(in(2),0,0);"
    "     end ;     if in(7,1)       set_value(in(5),0,1);       set_value(in(5),1,0);"
    "     else       set_value(in(6),0,1);     end ;    if in(10,1)       set_value(in(8),0,1);"
    "       set_value(in(8),1,0);     else       set_value(in(9),0,1);     end ;"
    "  else     set_value(in(4),0,0);     set_value(in(5),0,0);     set_value(in(9),0,0);   end ; end ;"
    " an ";

// A unit sine at the vibrato rate, drawn as moves of "vibrato-control" 5 to
// 20 ms long whose lengths and speed wander with the noisiness. A rate of 0,
// or one that is not a finite number, holds the oscillator where it is (from
// rest it stays 0) and it resumes from there when a rate comes back; a
// noisiness that is not a finite number counts as 0. Inputs: (1) container of
// the rate, (2) "vibrato-noisiness", (3) container of "vibrato-control",
// (4) its breakpoint (not read).
inline constexpr char kVibratoOscillator[] =
    "state = out(1); flip_flop = out(2) ; y = out(3); y_ = out(4);"
    " if state >= 1   if flip_flop     flip_flop = xor(flip_flop,1);   else     f = get_value(in(1));"
    "     omega = 2*pi*f;     omega_inv = if(omega,1/omega);     dt = min(max(.7*omega_inv,.005),.02);"
    "     toggle = out(5);     if toggle       r = if(1e30 > abs(in(2,1)),in(2,1),0) * (rand()-.5);"
    "     else       r = out(6) ;     end ;     out(5) = xor(toggle,1);     out(6) = r;"
    "     dt_curr = max(0,dt * (1+r));"
    "     if omega && 1e30 > abs(omega)     if( ~(y || y_) && f )       y_ = omega;"
    "     else       omega_dt = omega*dt;       c_t01_0 = cos(omega_dt);"
    "       c_t01_1 = if(omega_dt < .1,dt*(1-.16666*omega_dt*omega_dt),sin(omega_dt)*omega_inv);"
    "       c_t01_2 = -omega*sin(omega_dt);       c_t01_3 = c_t01_0;"
    "       ynew  = y*c_t01_0 + y_ * c_t01_1;       y_ = y*c_t01_2+y_ *c_t01_3;       y = ynew;     end ;"
    "     corr = if(omega && y_,omega/hypot(omega*y,y_),1);     y = y*corr ;    y_ = y_*corr*(1+r) ;"
    " end ;    set_value_time(in(3),0,y,dt_curr);     flip_flop = xor(flip_flop,1);   end ;end ;"
    " [state,flip_flop,y,y_]";

// -------------------------------------------------------------- breath noise

// An always-running oscillation near "noise-freq" with a strong random jitter;
// a noisiness that is not a finite number counts as 0. Inputs: (1) "noise-freq",
// (2) "noise-noisiness", (3) container of the oscillator's "noise-control",
// (4) its breakpoint (not read).
inline constexpr char kNoiseOscillator[] =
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

inline constexpr char kNoiseSmoother[] = ".5*(in(1,1)+out(1))";
inline constexpr char kNoiseNoteScale[] = "ni=in(1,1);val=if(ni<16,1,1-.04*(in(1,1)-16)); val";
inline constexpr char kNoiseSignal[] = "in(1,1)*in(2,1)*in(3,1)*in(4,1)*in(5,1)";

// ---------------------------------------------------------------------- growl

// Starts the growl at a note start with the gate open, stops it when no note
// sounds or the gate closes. Inputs: (1) the note activity, (2) "growl-gate",
// (3) container of the oscillator, (4) container of "growl-control".
inline constexpr char kGrowlTrigger[] =
    "growling = out(1); if ~growling && in(2,1) && (in(1,3) == 1)   set_value(in(3),0,1);"
    "   set_value(in(3),1,0);   set_value(in(3),2,0);   set_value(in(3),3,0);   growling = 1;"
    " else   if growling && (~in(1,1) || ~in(2,1))     set_value(in(3),0,0);     set_value(in(4),0,0);"
    "     growling = 0 ;   end ; end ; growling";

// A unit sine at "growl-freq-factor" times the note frequency, about twelve
// moves a period; a noisiness that is not a finite number counts as 0.
// Inputs: (1) a constant 0 (not read), (2) "growl-noisiness", (3) container of
// "growl-control", (4) its breakpoint (not read), (5) "growl-freq-factor",
// (6) container of "note-freq".
inline constexpr char kGrowlOscillator[] =
    "state = out(1); flip_flop = out(2) ; y = out(3) ; y_ = out(4) ;"
    " if state >= 1   if flip_flop     flip_flop = xor(flip_flop,1);"
    "   else     f = in(5,1)*get_value(in(6),0);     omega = 2*pi*f;     omega_inv = if(omega,1/omega);"
    "     toggle = out(5);     if toggle       r = if(1e30 > abs(in(2,1)),in(2,1),0) * (rand()-.5);"
    "     else       r = out(6) ;     end ;     out(5) = xor(toggle,1);     dt = min(max(.5*omega_inv,.5e-4),.1);"
    "     dt_curr = max(0,dt * (1+r));     if( ~(y || y_) && f )       y_ = omega;"
    "     else       y__ = -omega*omega * y;      y_ = y_ + y__ * dt;       y = y + y_ * dt ;"
    "       corr = omega/hypot(y*omega,y_);       y = y * corr;       y_ = y_ * corr * (1+r);     end ;"
    "     set_value_time(in(3),0,y,dt_curr);     flip_flop = xor(flip_flop,1);   end ;end ;"
    " [state,flip_flop,y,y_]";

// -------------------------------------------------------------- reed coupling

// Inputs: the reed's admittance, the mouthpiece's.
inline constexpr char kReedForceGain[] = "-1e4*in(1,1)*in(2,1)";
// The vibrato signal plus 1.5 x "reed-force-weight"; a value that is not a
// finite number (a raw message of one) pushes nothing.
inline constexpr char kReedForceSignal[] = "w = in(1,1)+1.5*in(2,1); if(1e30 > abs(w),w,0)";
// Inputs: the reed's static stiffness, the mouthpiece access (not read), the
// air density, the mouthpiece admittance, the rest opening.
inline constexpr char kValveArea[] =
    "k_r = in(1,1);Zc=in(4,1);ad=in(3,1);y_t01_0=in(5,1);z = .7/Zc; .5*(ad*k_r/y_t01_0)*z*z";
// Inputs: the reed's static stiffness, the valve area, the rest opening.
inline constexpr char kClosingPressure[] =
    "k_r = in(1,1); fa = in(2,1); y_t01_0 = in(3,1); K = if(fa,k_r/fa,0); K*y_t01_0";
// Inputs: the closing pressure, the pressure scaler, the user's pressure
// factor, gamma, the noise and the growl signals.
inline constexpr char kValvePressure[] = "in(1,1)*in(2,1)*in(3,1)*in(4,1)*(1+in(5,1)+in(6,1))";

} // namespace OMVELA::jazz_steps
