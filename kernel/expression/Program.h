// The interpreter of the expression language. A text is parsed, checked and
// turned into a Program when its controller is made; running a Program
// allocates nothing and locks nothing, and computes what the native code
// computes, operation for operation, in the context's precision:
//   - operands of two-operand nodes are evaluated right to left, and leading
//     extra arguments of fixed-arity functions are not evaluated;
//   - a node that computes nothing (an arity message, a string, "mod") leaves
//     the running value as it was; a run starts with value 0 and no pointer;
//   - indexes computed at run time round to the nearest integer (ties to
//     even), literal ones truncate; an index outside the inputs, their
//     components or the outputs reads 0 and writes nothing;
//   - comparisons, "not", "sign", the logic operators, "if" and "while" treat
//     NaN as the SSE comparisons do; min and max give the second operand;
//   - every run computes in round-to-nearest.
#pragma once

#include "pherin.h"
#include "pherin_export.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ExpressionNode;

namespace Pherin {

class Context;
class Root;

namespace expression {

// One input as a run sees it: the components of an ordinary input (in the
// context's precision), or the entity a container holds.
struct InputView {
    const void* data = nullptr;
    unsigned count = 0;
    Root* entity = nullptr;
    bool isEntity = false;
};

// Engine calls on objects; the object C API installs them when the library
// loads. accessInfo answers "ADMITTANCE", "COMPLIANCE" and "STATIC-STIFFNESS"
// of get_info: 0 unless the entity is an access or a connection.
struct ObjectCalls {
    double (*accessInfo)(Context* ctx, _Pherin_Arguments* args) = nullptr;
    int (*setLoss)(_Pherin_Arguments* args) = nullptr;
    int (*setFrequency)(_Pherin_Arguments* args) = nullptr;
    int (*freezeObject)(Root* object) = nullptr;
    int (*unfreezeObject)(Root* object) = nullptr;
    int (*resetObjectsDynamics)(Root* object) = nullptr;
};
PHERIN_API ObjectCalls& objectCalls();

class PHERIN_API Program {
public:
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Parses and checks a text for a controller of `outputs` components and
    // `inputs` inputs, in the context's precision. Null when the text does
    // not parse, addresses inputs or outputs it cannot have, reads an
    // undefined variable or is otherwise refused (the reason went to standard
    // error or the context's error manager). Serialised: one text at a time.
    static std::unique_ptr<Program> make(Context* ctx, const char* text, unsigned outputs, unsigned inputs);

    // One run: reads the inputs, writes the outputs (float* or double* by the
    // precision, `outputs` components). Not for two threads at once.
    void run(const InputView* inputs, unsigned inputCount, void* outputs, unsigned outputCount, Context* ctx);

    bool isSingle() const { return single_; }

    // Which backend runs the texts made from now on: native code where the
    // text compiles and executable memory is granted, the interpreter
    // otherwise. `automatic` follows PHERIN_EXPRESSIONS ("interpreter" or
    // "native"; native when unset). Tests set it directly.
    enum class Backend { automatic, interpreter, native };
    static void setBackend(Backend backend);
    // Whether this program runs as native code, and how many bytes of code.
    bool isNative() const;
    std::size_t nativeBytes() const;

    // Deepest tree a text may make (a chain of 1000 operators, or the
    // deepest nesting the parser allows, fits).
    static constexpr std::size_t kMaxDepth = 1100;

    // Passes the "while" loops of one run may make, all loops of the text
    // together. A loop whose condition stays true ends at the pass after
    // that, every loop still to come in the run ends at once, and the run
    // reports error -1 "expression loops ran more than 1000000 passes in one
    // run" on its context: the synthesis stops, and a controller whose first
    // value runs into it is not made. Neither a caller nor the audio thread
    // waits for ever.
    static constexpr std::int64_t kMaxLoopPasses = 1000000;

    struct Node;
    struct Record;

private:
    Program() = default;
    template <class T> struct Machine;
    template <class T> void exec(int node, Machine<T>& m);
    void runOnce(const InputView* inputs, unsigned inputCount, void* outputs, unsigned outputCount, Context* ctx);
    void runSettingRounding(const InputView* inputs, unsigned inputCount, void* outputs, unsigned outputCount,
                            Context* ctx);
    template <class T> void runAs(const InputView* inputs, unsigned inputCount, T* outputs, unsigned outputCount,
                                  Context* ctx);
    friend class Compiler;
    friend class NativeCompiler;
    struct Native;

    bool single_ = false;
    int root_ = -1;
    bool storeResult_ = false;
    std::vector<Node> nodes_;
    std::vector<int> lists_;
    std::vector<std::unique_ptr<Record>> records_;
    std::vector<std::string> texts_;
    unsigned numberSlots_ = 0;
    unsigned pointerSlots_ = 0;
    std::vector<double> doubleSlots_;
    std::vector<float> floatSlots_;
    std::vector<void*> pointerSlotValues_;
    std::vector<char> pointerSlotEntity_;
    std::vector<double> doubleArea_;
    std::vector<float> floatArea_;
    std::unique_ptr<Native> native_;
    // The compiled function (null without native code), and whether it calls
    // routines, which may use the x87 unit.
    const void* entry_ = nullptr;
    bool entryCalls_ = false;
    // Whether the text has a "while" loop, and the count of passes its runs
    // have left: the interpreter's own, or the native code's in its data
    // block (null without native code).
    bool loops_ = false;
    std::int64_t passes_ = 0;
    std::int64_t* nativePasses_ = nullptr;
};

} // namespace expression
} // namespace Pherin
