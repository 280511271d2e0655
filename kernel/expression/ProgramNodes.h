// The operations a Program is made of, shared by the interpreter and the
// native-code compiler.
#pragma once

#include "expression/Code.h"
#include "expression/Program.h"

#include <string>
#include <vector>

namespace Pherin::expression {

enum class Op : unsigned char {
    Statements, Vector, Number, Zero, Pi, One, LoadNumber, LoadPointer, StoreNumber, StorePointer, StoreNothing,
    Not, Or, Xor, And, Different, Equal, GreaterOrEqual, Greater, LessOrEqual, Less,
    Add, Substract, Multiply, Divide, Min, Max, Inv, Negate, Sign, Abs, Sqrt, Math, Power, Atan2, Hypot,
    Rand, If, While, OutRead, OutWrite, In, GetValue, SetValue, SetValueTime, Freeze, Unfreeze, ObjectCall,
    RecordCall, ObjectRecordCall, SendMessage, Stop, Ttest,
};

enum class Fn : unsigned char {
    Exp, Exp2, Log, Log10, Log2, Sinh, Cosh, Tanh, Sin, Cos, Tan, Asin, Acos, Atan, Floor, Ceil, Round,
    Factorial, MidiToFreq, FreqToMidi,
};

// Routines that both backends call, so that they compute the same bits:
// a function of one number, of two numbers (power, atan2, hypot) and the
// random numbers, each in the precision asked.
const void* mathRoutine(Fn fn, bool single);
const void* pairRoutine(Op op, bool single);
const void* randRoutine(bool single);

// Engine calls of native code, each doing what the interpreter does for its
// operation (a pointer state is the running pointer and its entity flag):
enum class EngineRoutine {
    InputPointer, // void (const InputView*, uint64 count, int64 k, void* state[2])
    GetValue,     // T (void* state[2], int64 j)
    SetValue,     // void (void* pointer, int64 entity, int64 j, int64 withTime, T value, T time)
    EntityCall,   // void (void* pointer, int64 entity, int64 op, int64 kind)
    RecordArg,    // void (Record*, int64 k, int64 object, void* pointer, int64 entity, T value)
    RecordCall,   // T (Record*, int64 op, int64 base, Context*)
    SendMessage,  // void (Context*, const char* text, int64 count, T* values)
    Stop,         // void ()
    Ttest,        // T (void* pointer, int64 entity)
};
const void* engineRoutine(EngineRoutine which, bool single);

// Compiles a made program to native code when that backend is asked for and
// can run it; false (the reason reported, code 136) on a fault of the
// compilation.
bool compileNative(Program& p, Context* ctx);

// One operation. Children are node indexes (-1: nothing to run); a list
// (statements, vector) is `count` indexes in lists_ from `first`.
struct Program::Node {
    Op op;
    Fn fn = Fn::Exp;
    int a = -1, b = -1, c = -1, d = -1;
    int first = 0, count = 0;
    double number = 0.0;
    int slot = 0;     // variable slot, record, text, object call kind
    int base = 0;     // -1 for in (from 1), 0 for vget (from 0)
    bool literalA = false, literalB = false;
    int indexA = 0, indexB = 0;
};

// An argument record built when the text is made and filled at every run.
struct Program::Record {
    _Pherin_Arguments* args = nullptr;
    std::string keyword;
    std::vector<std::string> strings; // copies of string arguments
    std::vector<char> letters;        // type letter of each further argument
    std::vector<int> values;          // node of each further argument
    bool accessInfo = false;          // a get_info that measures an access
    // The get_info keywords answered without the keyword table: what the
    // keyword names when it is one of them (spelled out in full).
    enum class Info { other, admittance, compliance, staticStiffness, samplePeriod };
    Info info = Info::other;
    ~Record() { pherin_free_arguments(args); }
};

// A program compiled to native code: its sealed pages and its pool.
struct Program::Native {
    Code::Block block;
    std::size_t bytes = 0;
    Native() = default;
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() { Code::free(block); }
};

} // namespace Pherin::expression
