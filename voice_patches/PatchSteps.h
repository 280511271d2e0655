#pragma once
// Table-driven patch building: a patch is a list of steps, each one engine
// call with literal arguments, run in order by one interpreter. Handles made by
// a step go into a slot of a handle table (the build's own, or one the caller
// shares between the parts of a patch); later steps name them by slot.
#include "pherin.h"

#include <string>
#include <vector>

namespace OMVELA {

// The engine calls a build makes. The real table calls the engine library;
// tests put a recording fake in its place.
struct PherinCalls {
    int (*setInfo)(Pherin_Context*, _Pherin_Arguments*);
    Pherin_Root* (*makeController)(_Pherin_Arguments*);
    Pherin_Root* (*makeObject)(_Pherin_Arguments*);
    Pherin_Root* (*makeAccess)(Pherin_Root*, Pherin_Root*, const char*);
    Pherin_Root* (*makeConnection)(_Pherin_Arguments*);
    Pherin_Root* (*makePointOutput)(_Pherin_Arguments*);
    int (*errorCode)(Pherin_Context*);
    Pherin_Context* (*currentContext)();
    int (*setCurrentContext)(Pherin_Context*);
    // Whether the engine makes the reed-to-tube "VALVE" connection at all.
    bool (*makesValve)();
};

const PherinCalls& enginePherinCalls();

enum class StepCall : unsigned char { SetInfo, Controller, Object, Access, Connection, PointOutput };

// One argument of a step. A run of values or handles of one element is passed
// bare, of several inside parentheses.
struct StepArg {
    enum Kind : unsigned char {
        Text,      // 's': constant text (keyword, operator, script)
        Name,      // 's': a name template ending in "_t01"; the voice digit replaces the 1
        VoiceText, // 's': a script whose quoted controller names ending in "_t01" get the voice digit
        Int,       // 'i'
        Voice,     // 'i': the voice index
        Double,    // 'd'
        Doubles,   // 'd' run: `count` values from `values`
        Slot,      // 'p': the handle of a slot
        Slots,     // 'p' run: the handles of `count` slots from `slots`
        Mapping,   // (pii) run: component 0 of slot `slot` into components 0..count-1
    };
    Kind kind;
    const char* text = nullptr;
    double number = 0.0;
    int slot = 0;
    int count = 0;
    const double* values = nullptr;
    const int* slots = nullptr;
};

struct Step {
    int number; // the step's place in the build, from 1
    StepCall call;
    int slot;   // where the result goes; -1: nowhere
    std::vector<StepArg> args;
};

// The size of a build's own handle table.
inline constexpr int kPatchHandleSlots = 731;

// The record a list of steps needs: the value slots and format letters of its
// largest step (the interpreter's one record is sized from them).
struct StepRecordSize {
    int values = 0;
    int letters = 0;
};
StepRecordSize stepRecordSize(const std::vector<Step>& steps);

// Result of one run: the engine's last error after the final call, and the
// first step whose call failed (0: none) with its kind (the step's keyword;
// "ACCESS", "POINT-OUTPUT") and the engine's code then.
struct StepRun {
    int result = 0;
    int firstFailedStep = 0;
    int firstFailedCode = 0;
    const char* firstFailedKind = "";
};

// Runs `steps` for `voice` (0..3) on the calling thread's current context.
// Every step runs even when an earlier one failed; a step given a handle that
// was never made fails in the engine in its turn. `handles` (optional)
// receives the handle table.
StepRun runPatchSteps(const PherinCalls& calls, Pherin_Context* context, const std::vector<Step>& steps,
                      int voice, std::vector<Pherin_Root*>* handles = nullptr);

// The same on the caller's table of `count` handles: steps read the handles
// they name from it and write each one they make into it; a slot no step
// writes keeps what it held, and a slot outside the table reads as null.
StepRun runPatchStepsInto(const PherinCalls& calls, Pherin_Context* context, const std::vector<Step>& steps,
                          int voice, void** table, int count);

// `name` (a template ending in "_t01") for `voice`.
std::string voiceName(const char* name, int voice);
// `text` with the digit of every quoted name ending in "_t01" replaced;
// script-local variables such as y_t01_0 stay as written.
std::string voiceText(const char* text, int voice);

} // namespace OMVELA
