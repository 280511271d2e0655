#pragma once
// The builder's step table and the helpers the saxophone patch's step lists
// are written with. Shared by the files that hold parts of the one-piece
// patch's steps; not for other code.
#include "voice_patches/PatchSteps.h"
#include "voice_patches/generated/SaxophoneData.h"

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace OMVELA::sax_steps {

inline StepArg text(const char* t) { return {StepArg::Text, t}; }
inline StepArg name(const char* t) { return {StepArg::Name, t}; }
inline StepArg integer(int v) { return {StepArg::Int, nullptr, double(v)}; }
inline StepArg number(double v) { return {StepArg::Double, nullptr, v}; }
inline StepArg slot(int s) { return {StepArg::Slot, nullptr, 0.0, s}; }
inline StepArg doubles(const double* v, int n) { return {StepArg::Doubles, nullptr, 0.0, 0, n, v}; }

class Table {
public:
    std::vector<Step> steps;
    int next = 1;

    void add(int slotNumber, StepCall call, std::initializer_list<StepArg> args)
    {
        steps.push_back({next++, call, slotNumber, args});
    }
    // Steps of the build this table does not hold yet are left out; the ones
    // after them keep their numbers.
    void skipTo(int number) { next = number; }
    void constant(int s, double v) { add(s, StepCall::Controller, {text("CONSTANT"), integer(1), number(v)}); }
    void constants(int s, const double* v, int n)
    {
        add(s, StepCall::Controller, {text("CONSTANT"), integer(n), doubles(v, n)});
    }
    void dynamic(int s, const char* n, double v)
    {
        add(s, StepCall::Controller, {text("DYNAMIC"), integer(1), number(-1.0), number(v), name(n)});
    }
    void dynamics(int s, const char* n, const double* v, int count)
    {
        add(s, StepCall::Controller, {text("DYNAMIC"), integer(count), number(-1.0), doubles(v, count), name(n)});
    }
    void container(int s, int of) { add(s, StepCall::Controller, {text("CONTAINER"), integer(1), slot(of)}); }
    void script(int s, const char* t, std::initializer_list<int> inputs, int dimension = 1, double period = -1.0)
    {
        Step step{next++, StepCall::Controller, s,
                  {text("EXPRESSION"), integer(dimension), number(period), text(t)}};
        m_inputs.emplace_back(inputs);
        const std::vector<int>& held = m_inputs.back();
        if (!held.empty()) step.args.push_back({StepArg::Slots, nullptr, 0.0, 0, int(held.size()), nullptr, held.data()});
        steps.push_back(step);
    }
    void arithmetic(int s, int dimension, const char* op, std::initializer_list<int> inputs)
    {
        m_inputs.emplace_back(inputs);
        const std::vector<int>& held = m_inputs.back();
        steps.push_back({next++, StepCall::Controller, s,
                         {text("ARITHMETIC"), integer(dimension), text(op),
                          {StepArg::Slots, nullptr, 0.0, 0, int(held.size()), nullptr, held.data()}}});
    }
    void table(int s, int containerSlot, const char* n)
    {
        const SaxophoneVoicingTable* t = findVoicingTable(classicVoicingData(), n);
        std::string templ = std::string(n) + "_t01";
        m_names.push_back(templ);
        dynamics(s, m_names.back().c_str(), t ? t->values : nullptr, t ? t->count : 0);
        container(containerSlot, s);
    }
    void access(int s, int object, int location, const char* type)
    {
        add(s, StepCall::Access, {slot(object), slot(location), text(type)});
    }
    // A "BREAKPOINT" that follows slot `of`: it announces each start and end of
    // a ramp of what it follows, so the scripts that take it as an input wake then.
    void follower(int s, int of) { add(s, StepCall::Controller, {text("BREAKPOINT"), integer(1), slot(of)}); }
    // A script whose quoted controller names carry the voice digit.
    void voiceScript(int s, const char* t, std::initializer_list<int> inputs, int dimension = 1,
                     double period = -1.0)
    {
        script(s, t, inputs, dimension, period);
        steps.back().args[3].kind = StepArg::VoiceText;
    }

private:
    // Storage the steps point into; lists never move once made.
    std::deque<std::vector<int>> m_inputs;
    std::deque<std::string> m_names;
};

// Steps 428 to 557 of the one-piece patch: the notes, the note mapping and the
// dynamics of the control network.
void addNoteAndDynamicsSteps(Table& t);
// Steps 558 to 625: vibrato, noise and growl.
void addModulationSteps(Table& t);

// Script texts that several automations of the control network share.
//
// The automation player walks an envelope of (duration, value) pairs point by
// point. Inputs: (1) container of the controlled value, (2) its follower,
// (3) the envelope (600 values), (4) the record (point count, time scale, value
// scale, start delay, loop flag, time and value randomness), (5) the
// sample-period script. A point count beyond the 300 pairs the envelope holds
// is read as 300, and one that is not a number as 0, so a player never reads
// past its envelope.
inline constexpr char kAutomationPlayerScript[] =
    "state = out(1); ff = out(2); n = min(max(in(4,1),0),300); if state == 1 && in(4,4)   "
    "set_value_time(in(1),0,get_value(in(1),0),in(4,4));   state = 1.1;   ff = 1 ; else   if state > "
    "n && in(4,5)     state = 1.1 ;     ff = 0 ;   else     if 1 <= state && state <= n       if "
    "ff         ff = xor(ff,1) ;       else         state = round(state);         i = "
    "2*state;         dt = in(3,i-1)*in(4,2)*(1+2*(in(4,6)*(rand()-.5)));        val = "
    "in(3,i)*in(4,3)*(1+2*(in(4,7)*(rand()-.5)));         set_value_time(in(1),0,val,dt);         "
    "state = state + 1 ;         if dt > 2*in(5,1)           ff = xor(ff,1) ;         end       "
    "end     else       state = 0 ; ff = 0;    end ;   end ;end; [state,ff] ";

// Starts its automation player when a note starts with the gate open, stops it
// when the last held note ends. Inputs: (1) the note-activity script,
// (2) container of the controlled value (not read), (3) the gate, (4) container
// of the player.
inline constexpr char kAutomationGateScript[] =
    "an_prev = out(1); an = in(1,1);  if (an ~= an_prev)   if an     if in(3,1)       "
    "set_value(in(4),0,1);       set_value(in(4),1,0);     end ;   else     set_value(in(4),0,0);   "
    "end ; end ; an ";

} // namespace OMVELA::sax_steps
