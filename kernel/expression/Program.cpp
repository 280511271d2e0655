/*
 * Turns an expression text into a flat array of nodes that name each other by index, and runs that
 * array by interpreting it or through a native entry made from it. Program::make parses, checks
 * depth and index ranges, has Compiler fill the node, list, record and text tables, then sizes the
 * variable storage and calls compileNative. Program::run sets the budget of loop passes, brings
 * the rounding mode to nearest where needed, and calls the native entry or exec, which hands
 * results on in a Machine. An interpreted run writes to slots, areas and records owned by the
 * Program, so runs of one Program must not overlap.
 */
#include "expression/Program.h"

#include "controllers/Controller.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "expression/ExpressionNode.h"
#include "expression/Runtime.h"
#include "expression/ProgramNodes.h"
#include "objects/Object.h"
#include "connections/Access.h"
#include "connections/Connection.h"
#include <strings.h>

#include <xmmintrin.h>
#include <climits>
#include <cstdint>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace Pherin::expression {

namespace {
// A handle that is no live entity is never read (it may point at freed
// memory): the information call reports it.
double accessInfoUntilObjects(Context* ctx, _Pherin_Arguments* args)
{
    // Slot 1 is present because record() sets accessInfo only when an argument follows the
    // keyword. The value is fetched before its letter is checked, but it is used as a pointer only
    // once the format says 'p'; otherwise, and for null, the answer is 0 with no call made.
    auto* entity = static_cast<Root*>(args->data[1]._ptr);
    if (args->format[1] != 'p' || !entity) return 0.0;
    if (!ctx || !ctx->registry().reaches(entity)) return pherin_get_info_scalar_with_context(ctx, args);
    // dynamic_cast reads the object's memory, so it has to stay after the registry test. A live
    // entity that is neither an Access nor a Connection answers 0 without reaching the information
    // call.
    const bool measurable = dynamic_cast<Access*>(entity) || dynamic_cast<Connection*>(entity);
    return measurable ? pherin_get_info_scalar_with_context(ctx, args) : 0.0;
}
// Only accessInfo is filled in here. The callers in this file test an entry for null before
// calling through it, so an operation whose entry is null does nothing.
ObjectCalls defaultObjectCalls()
{
    ObjectCalls calls;
    calls.accessInfo = accessInfoUntilObjects;
    return calls;
}
} // namespace

// The table is built on first use and handed out by mutable reference: an entry assigned through
// it changes the behaviour of all programs from then on. Initialisation is thread-safe by the
// language, but later writes and reads take no lock.
ObjectCalls& objectCalls()
{
    static ObjectCalls calls = defaultObjectCalls();
    return calls;
}

namespace {

struct FnName {
    const char* name;
    Fn fn;
};
// Searched by exact name in compile(). A new entry also needs a case in both math()
// specialisations and in mathRoutineAs(); without them the interpreter would return the operand
// unchanged and the native side would get a null address.
constexpr FnName kMathFunctions[] = {
    {"exp", Fn::Exp},     {"exp2", Fn::Exp2},   {"log", Fn::Log},     {"log10", Fn::Log10},
    {"log2", Fn::Log2},   {"sinh", Fn::Sinh},   {"cosh", Fn::Cosh},   {"tanh", Fn::Tanh},
    {"sin", Fn::Sin},     {"cos", Fn::Cos},     {"tan", Fn::Tan},     {"asin", Fn::Asin},
    {"acos", Fn::Acos},   {"atan", Fn::Atan},   {"floor", Fn::Floor}, {"ceil", Fn::Ceil},
    {"round", Fn::Round}, {"factorial", Fn::Factorial}, {"midi_to_freq", Fn::MidiToFreq},
    {"freq_to_midi", Fn::FreqToMidi},
};

struct BinaryName {
    const char* name;
    Op op;
};
// Names are compared whole, so "greater_than" does not catch "greater_than_or_equal" and the order
// of entries is free. The strings are the node kinds of the tree and must match them letter for
// letter.
constexpr BinaryName kBinary[] = {
    {"or", Op::Or},
    {"xor", Op::Xor},
    {"and", Op::And},
    {"different", Op::Different},
    {"equal", Op::Equal},
    {"greater_than_or_equal", Op::GreaterOrEqual},
    {"greater_than", Op::Greater},
    {"less_than_or_equal", Op::LessOrEqual},
    {"less_than", Op::Less},
    {"add", Op::Add},
    {"substract", Op::Substract},
    {"multiply", Op::Multiply},
    {"divide", Op::Divide},
    {"min", Op::Min},
    {"max", Op::Max},
};

// These numbers travel in two different node fields: entityCall() puts them in slot,
// objectRecord() puts them in base.
enum ObjectCallKind : int { kFreezeObject, kUnfreezeObject, kResetObjectsDynamics, kSetLoss, kSetFrequency };

} // namespace

// The registers of one interpreted run. A numeric step leaves its result in value, a pointer step
// leaves its result in pointer and entity, and each leaves the other register as it was. entity
// tells whether pointer is an engine object or plain input data, and must be carried along
// wherever pointer is.
template <class T> struct Program::Machine {
    T value = T(0);
    void* pointer = nullptr;
    bool entity = false;
    T* numbers;
    const InputView* inputs;
    unsigned inputCount;
    T* out;
    unsigned outCount;
    Context* ctx;
    T* area;
    std::int64_t* passes; // loop passes left in this run
};

// ------------------------------------------------------------ making

class Compiler {
public:
    // Writes straight into the Program being made, so a refused compilation leaves its tables half
    // filled; make() then drops the whole Program.
    Compiler(Program& p, Context* ctx) : p_(p), ctx_(ctx), single_(p.single_) {}

    // The node index of n's code, or -1 when it computes nothing.
    int compile(const ExpressionNode& n);
    // Refusal is only a flag. compile() carries on through the remaining siblings, and its -1 is
    // also the ordinary answer for a node without code, so make() has to ask here.
    bool refused() const { return refused_; }

private:
    using Kids = std::vector<ExpressionNode*>;
    // Callers build their node as a local and add it last. Compiling the children grows nodes_ and
    // may move it, so a reference held into it meanwhile would dangle. It also means that children
    // have lower indices than their parent.
    int add(Program::Node node)
    {
        p_.nodes_.push_back(node);
        return int(p_.nodes_.size()) - 1;
    }
    // A wrong count of arguments is reported but does not set refused_: the node becomes -1, and
    // exec() skips it and leaves the registers unchanged. Use refuse() where the program must not
    // be made at all.
    int arity(const char* text, const std::string& kind = std::string())
    {
        expressionStdErr((text + kind).c_str());
        return -1;
    }
    // The flag is set even without a context, in which case the refusal is silent and make() just
    // returns null. The format must hold exactly one conversion, %s here and %i in the overload
    // below.
    int refuse(const char* format, const char* text)
    {
        refused_ = true;
        if (ctx_) ctx_->errors().error(-1, format, text);
        return -1;
    }
    int refuse(const char* format, int i)
    {
        refused_ = true;
        if (ctx_) ctx_->errors().error(-1, format, i);
        return -1;
    }
    // The children's indices are gathered in a local vector first because a nested list appends
    // its own entries to lists_ while it compiles. With an inner list of 2 inside an outer list of
    // 3 in an empty table, the inner one takes entries 0 and 1, and the outer one gets first = 2
    // and count = 3, so each stays contiguous.
    int list(Op op, const std::vector<const ExpressionNode*>& items)
    {
        std::vector<int> code;
        for (const ExpressionNode* e : items) code.push_back(compile(*e));
        Program::Node node{op};
        node.first = int(p_.lists_.size());
        node.count = int(code.size());
        p_.lists_.insert(p_.lists_.end(), code.begin(), code.end());
        return add(node);
    }
    // Two operands: the last child first, then the one before it.
    int binary(Op op, const ExpressionNode& n)
    {
        const Kids& k = n.children();
        if (k.size() < 2) return arity("expected 2 arguments for ", n.kind());
        Program::Node node{op};
        // The order matches exec(), which also runs b before a: a variable assigned within the
        // right operand is known here, and stored there, by the time the left operand reads it.
        // Children before the last two are ignored.
        node.b = compile(*k[k.size() - 1]);
        node.a = compile(*k[k.size() - 2]);
        return add(node);
    }
    // Takes the last child as operand. fn has a meaning only for Op::Math; the other operations
    // carry the default unread.
    int unary(Op op, const ExpressionNode& n, Fn fn = Fn::Exp)
    {
        if (n.children().empty()) return arity("expected 1 arguments for ", n.kind());
        Program::Node node{op, fn};
        node.a = compile(*n.children().back());
        return add(node);
    }
    bool isNumber(char letter) const { return letter == 'f' || letter == 'd'; }
    // The letter may depend on the variables recorded so far, so the moment of the call matters:
    // assign() asks only after the value has been compiled.
    char typeOf(const ExpressionNode& n) const { return n.getType(single_, variables_); }
    bool literalIndex(const ExpressionNode& n, int& index);
    int assign(const ExpressionNode& n);
    int variable(const ExpressionNode& n);
    int indexed(const ExpressionNode& n);
    int out(const ExpressionNode& n);
    int record(const ExpressionNode& n, Op op);
    int objectRecord(const ExpressionNode& n, int kind);
    int sendMessage(const ExpressionNode& n);
    int entityCall(const ExpressionNode& n, Op op, int kind = 0);

    Program& p_;
    Context* ctx_;
    bool single_;
    bool refused_ = false;
    // Maps a name to its slot and type letter. Number slots and pointer slots are counted
    // separately, so a slot number means something only together with its letter.
    ExpressionNode::Variables variables_;
};

// Selects code by the node's kind string; this cost is paid when the program is made, not when it
// runs. The order in which children are compiled decides which variables each of them can see, so
// it has to follow the order in which exec() runs them.
int Compiler::compile(const ExpressionNode& n)
{
    const std::string& kind = n.kind();
    const Kids& k = n.children();
    if (kind == "statements") {
        if (k.empty()) return add({Op::Zero});
        return list(Op::Statements, {k.begin(), k.end()});
    }
    if (kind == "vector") {
        // The elements are the children of the vector's first child, not of the vector itself.
        // Without that child the list is empty and the run writes no output for it.
        std::vector<const ExpressionNode*> items;
        if (!k.empty()) items.assign(k[0]->children().begin(), k[0]->children().end());
        return list(Op::Vector, items);
    }
    if (kind == "number") {
        Program::Node node{Op::Number};
        node.number = n.value();
        return add(node);
    }
    // A string has no run-time code. record() and sendMessage() read its text from the tree and
    // keep their own copy.
    if (kind == "string") return -1;
    if (kind == "assign") return assign(n);
    if (kind == "variable") return variable(n);
    if (kind == "not") {
        if (k.size() != 1) return arity("expected 1 arguments for binary negation");
        return unary(Op::Not, n);
    }
    for (const BinaryName& b : kBinary)
        if (kind == b.name) return binary(b.op, n);
    if (kind == "inv" || kind == "negate") {
        if (k.size() != 1) return arity("expected 1 arguments for ", kind);
        return unary(kind == "inv" ? Op::Inv : Op::Negate, n);
    }
    if (kind == "abs") return unary(Op::Abs, n);
    if (kind == "sqrt") return unary(Op::Sqrt, n);
    for (const FnName& f : kMathFunctions)
        if (kind == f.name) return unary(Op::Math, n, f.fn);
    if (kind == "power" || kind == "atan2" || kind == "hypot") {
        if (k.size() != 2) return arity("expected 2 arguments for ", kind);
        return binary(kind == "power" ? Op::Power : kind == "atan2" ? Op::Atan2 : Op::Hypot, n);
    }
    if (kind == "rand") return add({Op::Rand});
    if (kind == "if" || kind == "while") {
        if (k.size() < 2) return arity("expected 2 arguments for ", kind);
        Program::Node node{kind == "if" ? Op::If : Op::While};
        // run() refills the count of passes and reports its exhaustion only for programs with this
        // flag, so whatever adds a While node must set it.
        if (kind == "while") p_.loops_ = true;
        // A variable first assigned in a branch is known to the code compiled after it, even if
        // that branch is not taken at run time. The interpreter then reads 0 or a null pointer,
        // since runAs() clears the slots before it starts.
        node.a = compile(*k[0]);
        node.b = compile(*k[1]);
        if (kind == "if" && k.size() > 2) node.c = compile(*k[2]);
        return add(node);
    }
    if (kind == "sign") {
        if (k.empty()) return arity("expected 1 arguments for ", kind);
        Program::Node node{Op::Sign};
        node.a = compile(*k[0]);
        return add(node);
    }
    if (kind == "out") return out(n);
    if (kind == "get_value") {
        if (k.empty()) return arity("expected 2 arguments for ", kind);
        Program::Node node{Op::GetValue};
        // The index is optional: without it exec() reads component 0. It is compiled before the
        // pointer operand because exec() runs it first.
        if (k.size() > 1) node.b = compile(*k.back());
        node.a = compile(*k[0]);
        return add(node);
    }
    if (kind == "set_value") {
        if (k.size() != 3) return arity("expected 3 arguments for set_value");
        Program::Node node{Op::SetValue};
        node.a = compile(*k[0]);
        node.b = compile(*k[1]);
        node.c = compile(*k[2]);
        return add(node);
    }
    if (kind == "set_value_time") {
        if (k.size() != 4) return arity("expected 4 arguments for set_value_time");
        Program::Node node{Op::SetValueTime};
        node.a = compile(*k[0]);
        node.b = compile(*k[1]);
        // The time, the fourth child, is compiled before the value, the third, because exec() runs
        // d before c.
        node.d = compile(*k[3]);
        node.c = compile(*k[2]);
        return add(node);
    }
    if (kind == "reset_objects_dynamics") return entityCall(n, Op::ObjectCall, kResetObjectsDynamics);
    if (kind == "freeze_object") return entityCall(n, Op::ObjectCall, kFreezeObject);
    if (kind == "unfreeze_object") return entityCall(n, Op::ObjectCall, kUnfreezeObject);
    if (kind == "freeze") return entityCall(n, Op::Freeze);
    if (kind == "unfreeze") return entityCall(n, Op::Unfreeze);
    if (kind == "send_foreign_message" || kind == "get_info" || kind == "set_info") return record(n, Op::RecordCall);
    if (kind == "send_message") return sendMessage(n);
    if (kind == "stop") return add({Op::Stop});
    if (kind == "set_loss") return objectRecord(n, kSetLoss);
    if (kind == "set_frequency") return objectRecord(n, kSetFrequency);
    if (kind == "ttest") return add({Op::Ttest});
    if (kind == "in" || kind == "vget") return indexed(n);
    return -1; // "mod", "sequence" and unknown kinds compute nothing
}

int Compiler::assign(const ExpressionNode& n)
{
    const Kids& k = n.children();
    if (k.size() < 2) return arity("expected 2 arguments for ", n.kind());
    if (k[0]->kind() != "variable") return arity("expected a variable name for ", n.kind());
    const std::string& name = k[0]->text();
    Program::Node node{Op::StoreNumber};
    // The value is compiled before the name is looked up, so "x = x + 1" is refused when x has not
    // been assigned earlier. It also lets typeOf() on the next line see variables assigned inside
    // the value.
    node.a = compile(*k.back());
    const char letter = typeOf(*k.back());
    auto it = variables_.find(name);
    // A variable keeps its first slot for good. Its letter may change, but not between number and
    // pointer: the two kinds index different tables, so nodes already made for it would read the
    // wrong one.
    if (it != variables_.end()) {
        if (isNumber(it->second.second) != isNumber(letter))
            return refuse("you are giving the variable '%s' both a number and a pointer", name.c_str());
        it->second.second = letter;
    } else {
        // Each kind counts from 0. In a text that assigns a number, a pointer and another number
        // to three names, the slots are 0, 0 and 1.
        const int slot = isNumber(letter) ? int(p_.numberSlots_++) : int(p_.pointerSlots_++);
        it = variables_.emplace(name, std::make_pair(slot, letter)).first;
    }
    node.slot = it->second.first;
    // A letter that is neither a number nor 'p', such as 's', gives StoreNothing: the operand
    // still runs, but nothing is kept. The variable has a pointer slot all the same, and that slot
    // stays null in an interpreted run.
    node.op = isNumber(letter) ? Op::StoreNumber : letter == 'p' ? Op::StorePointer : Op::StoreNothing;
    return add(node);
}

int Compiler::variable(const ExpressionNode& n)
{
    const std::string& name = n.text();
    // The three constants are tested before the variables, so an assignment to one of these names
    // does not change what it reads as.
    if (name == "pi") return add({Op::Pi});
    if (name == "true") return add({Op::One});
    if (name == "false") return add({Op::Zero});
    auto it = variables_.find(name);
    if (it == variables_.end()) return refuse("you are using an undefined variable named '%s'", name.c_str());
    Program::Node node{isNumber(it->second.second) ? Op::LoadNumber : Op::LoadPointer};
    node.slot = it->second.first;
    return add(node);
}

// A literal index, truncated toward zero (saturated far out of range).
bool Compiler::literalIndex(const ExpressionNode& n, int& index)
{
    if (n.kind() != "number") return false;
    const double x = n.value();
    // The limits come before the conversion because turning an out-of-range double into int is
    // undefined. So 2.7 gives 2, 1e12 gives 1000000000 and NaN gives INT_MIN, which the callers'
    // lower bound rejects. A computed index is rounded instead: runtimeIndex() turns 2.7 into 3.
    index = std::isnan(x) ? INT_MIN : x >= 1e9 ? 1000000000 : x <= -1e9 ? -1000000000 : int(x);
    return true;
}

int Compiler::indexed(const ExpressionNode& n)
{
    const Kids& k = n.children();
    if (k.size() > 2) return arity("too many  arguments for indexed input");
    if (k.empty()) return refuse("%s without an index", n.kind().c_str());
    Program::Node node{Op::In};
    // The base is added to both indices at run time: "in" counts from 1 and "vget" from 0. For
    // "in" with a literal 3, indexA stays 3, lowest is 1 and exec() reads inputs[2]; "vget" with 2
    // reads the same input.
    node.base = n.kind() == "in" ? -1 : 0;
    const int lowest = -node.base == 1 ? 1 : 0;
    node.literalA = literalIndex(*k[0], node.indexA);
    // Only a literal can be refused here. A computed index is tested at each run, where one out of
    // range gives a null pointer or 0 rather than an error.
    if (node.literalA && node.indexA < lowest) return refuse("you are addressing (i = %i) a non-furnished controller", node.indexA);
    if (!node.literalA) node.a = compile(*k[0]);
    if (k.size() == 2) {
        // count picks the kind of result: 1 leaves the input itself in the pointer register, 2
        // reads one component into the value register.
        node.count = 2;
        node.literalB = literalIndex(*k[1], node.indexB);
        if (node.literalB && node.indexB < lowest) return refuse("you are addressing (j = %i) a non-furnished component", node.indexB);
        if (!node.literalB) node.b = compile(*k[1]);
    } else {
        node.count = 1;
    }
    return add(node);
}

int Compiler::out(const ExpressionNode& n)
{
    const Kids& k = n.children();
    if (k.empty()) return arity("expected 1 arguments for ", n.kind());
    Program::Node node{k.size() == 1 ? Op::OutRead : Op::OutWrite};
    // The lower bound of a literal is checked here, and the upper bound in make() from the tree's
    // highest index. exec() still compares with the output count of the actual run, which is
    // passed in separately.
    node.literalA = literalIndex(*k[0], node.indexA);
    if (node.literalA && node.indexA < 1) return refuse("you are addressing (i = %i) exceeding controller's dimension", node.indexA);
    if (!node.literalA) node.a = compile(*k[0]);
    if (k.size() > 1) node.b = compile(*k[1]);
    return add(node);
}

int Compiler::entityCall(const ExpressionNode& n, Op op, int kind)
{
    if (n.children().empty()) return arity("expected 1 arguments for ", n.kind());
    Program::Node node{op};
    node.a = compile(*n.children()[0]);
    // Only Op::ObjectCall reads this; Freeze and Unfreeze carry the default 0.
    node.slot = kind;
    return add(node);
}

// Prepares one argument record that all runs of this node reuse. Position 0 holds the keyword and
// position i the i-th argument; during a run recordArgAt() fills the arguments, then
// recordCallAt() makes the call.
int Compiler::record(const ExpressionNode& n, Op op)
{
    const Kids& k = n.children();
    if (k.empty() || k[0]->kind() != "string")
        return refuse("expected a keyword as the first argument of %s", n.kind().c_str());
    auto r = std::make_unique<Program::Record>();
    r->keyword = k[0]->text();
    const std::size_t count = k.size() - 1;
    // The record holds as many slots as the text has arguments, whatever
    // their number; its format is rewritten at every run.
    std::string format(count + 1, single_ ? 'f' : 'd');
    format[0] = 's';
    r->args = pherin_alloc_arguments(format.c_str());
    // The record borrows the characters of r->keyword. That holds because the Record lives on the
    // heap: moving its unique_ptr into records_ moves neither the string object nor its text, so
    // keyword must not be changed afterwards.
    r->args->data[0]._string = r->keyword.data();
    r->strings.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        const char letter = typeOf(*k[i]);
        r->letters.push_back(letter);
        // values, letters and strings run in parallel, one entry per argument. A string argument
        // compiles to -1, and recordArgAt() takes its text from strings instead of the registers.
        r->values.push_back(compile(*k[i]));
        r->strings.push_back(letter == 's' ? k[i]->text() : std::string());
    }
    Program::Node node{op};
    node.slot = int(p_.records_.size());
    // Tells recordCallAt() which call to make: 0 asks for information, 1 sets it and 2 sends a
    // foreign message.
    node.base = n.kind() == "get_info" ? 0 : n.kind() == "set_info" ? 1 : 2;
    using Info = Program::Record::Info;
    const struct {
        const char* name;
        Info info;
    } measures[] = {{"admittance", Info::admittance}, {"compliance", Info::compliance},
                    {"static-stiffness", Info::staticStiffness}};
    for (const auto& measure : measures)
        if (node.base == 0 && strcasecmp(r->keyword.c_str(), measure.name) == 0 && count > 0) {
            // accessInfo sends the call through the replaceable objectCalls() entry, while info
            // lets quickInfo() answer it directly. Both need an argument after the keyword, and
            // the keyword is matched regardless of case.
            r->accessInfo = true;
            r->info = measure.info;
        }
    // The sample period takes the short way only when nothing follows the keyword; with arguments
    // info keeps its default and the ordinary call decides.
    if (node.base == 0 && count == 0 && strcasecmp(r->keyword.c_str(), "sample-period") == 0)
        r->info = Info::samplePeriod;
    p_.records_.push_back(std::move(r));
    return add(node);
}

// This record has no keyword, so the three values fill positions 0 to 2 directly. The format given
// at allocation serves to size it: recordArgAt() replaces each letter with the one found for the
// value it writes.
int Compiler::objectRecord(const ExpressionNode& n, int kind)
{
    const Kids& k = n.children();
    if (k.size() > 3) return refuse("too many arguments for %s", n.kind().c_str());
    if (k.size() < 3) return arity("expected 3 arguments for ", n.kind());
    auto r = std::make_unique<Program::Record>();
    r->args = pherin_alloc_arguments("pid");
    for (const ExpressionNode* e : k) {
        // Unlike record(), nothing is put in strings here, which is why recordArgAt() passes over
        // an 's' argument of an object record.
        r->values.push_back(compile(*e));
        r->letters.push_back(typeOf(*e));
    }
    Program::Node node{Op::ObjectRecordCall};
    node.slot = int(p_.records_.size());
    node.base = kind;
    p_.records_.push_back(std::move(r));
    return add(node);
}

int Compiler::sendMessage(const ExpressionNode& n)
{
    const Kids& k = n.children();
    if (k.empty() || k[0]->kind() != "string")
        return refuse("expected a keyword as the first argument of %s", n.kind().c_str());
    std::vector<const ExpressionNode*> values(k.begin() + 1, k.end());
    // list() adds its node last and returns that index, so slot and base can be filled in
    // afterwards. The node is reached by index each time, with no reference kept.
    const int node = list(Op::SendMessage, values);
    p_.nodes_[std::size_t(node)].slot = int(p_.texts_.size());
    p_.texts_.push_back(k[0]->text());
    // The values' area: from the current end of the area on.
    p_.nodes_[std::size_t(node)].base = int(p_.doubleArea_.size());
    // Each message gets its own slice, one element longer than its values, so the slice is never
    // empty. With 3 values in the first message and 2 in the second, the bases are 0 and 4 and the
    // area ends at 7 elements. Separate slices keep a message nested in another's arguments from
    // overwriting values already gathered.
    p_.doubleArea_.resize(p_.doubleArea_.size() + values.size() + 1);
    return node;
}

namespace {
// Levels of the deepest node (without recursion: a long chain of operators
// makes a deep tree from a shallow parse).
std::size_t depthOf(const ExpressionNode& root)
{
    std::size_t deepest = 0;
    // The root counts as level 1, so a lone node has depth 1. The order of visits does not matter,
    // since only the maximum is kept.
    std::vector<std::pair<const ExpressionNode*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        // The pair is copied out, since pop_back() and the emplace_back() calls below would leave
        // a reference to it dangling.
        const auto [n, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const ExpressionNode* c : n->children()) pending.emplace_back(c, depth + 1);
    }
    return deepest;
}
} // namespace

// Returns a Program owned by the caller, or null on failure; the checks made here report through
// ctx when there is one. The depth has to be checked before compiling because compile() recurses
// along the tree just as exec() does.
std::unique_ptr<Program> Program::make(Context* ctx, const char* text, unsigned outputs, unsigned inputs)
{
    // One lock for the whole process: parsing, compiling and compileNative() run for one text at a
    // time, so a caller may wait here for another thread.
    static std::mutex serial;
    std::lock_guard<std::mutex> lock(serial);
    std::unique_ptr<ExpressionNode> tree = ExpressionNode::parse(text);
    if (!tree) return nullptr;
    // Runs recurse along the tree on the audio thread's stack: refuse trees
    // deeper than it may safely take.
    if (depthOf(*tree) > kMaxDepth) {
        if (ctx) ctx->errors().error(-1, "expression nested too deeply (more than %i levels)", int(kMaxDepth));
        return nullptr;
    }
    const int highestIn = tree->getHighestInIndex();
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // number and be refused. Zero and below pass.
    if (highestIn > 0 && unsigned(highestIn) > inputs) {
        if (ctx) ctx->errors().error(-1, "you are addressing (i = %i) a non-furnished controller", highestIn);
        return nullptr;
    }
    const int highestOut = tree->getHighestOutIndex();
    if (highestOut > 0 && unsigned(highestOut) > outputs) {
        if (ctx) ctx->errors().error(-1, "you are addressing (i = %i) exceeding controller's dimension", highestOut);
        return nullptr;
    }
    std::unique_ptr<Program> p(new Program);
    // Must be set before the Compiler is constructed, which copies it and derives type letters
    // from it. Without a context the program works in double precision.
    p->single_ = ctx && !ctx->isDoublePrecision();
    Compiler compiler(*p, ctx);
    p->root_ = compiler.compile(*tree);
    // A nonzero error in the context also ends the making, whether or not compile() itself refused
    // something.
    if (compiler.refused() || (ctx && ctx->lastError() != 0)) return nullptr;
    // The last statement's value goes to output 1 unless it is a vector.
    const ExpressionNode* last = tree.get();
    if (last->kind() == "statements" && !last->children().empty()) last = last->children().back();
    // A vector writes its outputs itself. Otherwise the final value also lands in output 1: if the
    // last statement writes 5 to output 2, value is still 5 and output 1 receives it too.
    p->storeResult_ = outputs > 0 && last->kind() != "vector";
    // The number of slots is known only once the whole tree is compiled. Storage is made for both
    // precisions, and the area has the same size in each, so base offsets fit either one.
    p->doubleSlots_.assign(p->numberSlots_, 0.0);
    p->floatSlots_.assign(p->numberSlots_, 0.0f);
    p->pointerSlotValues_.assign(p->pointerSlots_, nullptr);
    p->pointerSlotEntity_.assign(p->pointerSlots_, 0);
    p->floatArea_.assign(p->doubleArea_.size(), 0.0f);
    // Comes last, when tables and storage have their final sizes. A false result discards the
    // Program, whereas one that succeeds without an entry_ is interpreted by runOnce().
    if (!compileNative(*p, ctx)) return nullptr;
    return p;
}


// ------------------------------------------------------------ running

namespace {

template <class T> bool truth(T x) { return x < T(0) || x > T(0); } // 0 and NaN are false

// An index computed at run time: rounded to the nearest integer, ties to
// even; NaN and values beyond 32 bits give the processor's invalid index.
template <class T> int runtimeIndex(T x)
{
    // Written as a negation so that NaN, which fails both comparisons, also ends in INT_MIN, a
    // value that the range tests of the callers reject. lrint() follows the current rounding mode:
    // under nearest, 2.5 gives 2 and 3.5 gives 4, which is one reason why a run sets that mode
    // first.
    if (!(x > T(-2147483648.0) && x < T(2147483647.0))) return INT_MIN;
    return int(std::lrint(x));
}

template <class T> T math(Fn fn, T x);

// The two pitch conversions are computed in double and narrowed afterwards; the other cases stay
// in float. A value outside the cases returns x unchanged.
template <> float math<float>(Fn fn, float x)
{
    switch (fn) {
    case Fn::Exp: return pherin_internal_expf(x);
    case Fn::Exp2: return exp2f(x);
    case Fn::Log: return logf(x);
    case Fn::Log10: return log10f(x);
    case Fn::Log2: return log2f(x);
    case Fn::Sinh: return pherin_internal_sinhf(x);
    case Fn::Cosh: return pherin_internal_coshf(x);
    case Fn::Tanh: return pherin_internal_tanhf(x);
    case Fn::Sin: return sinf(x);
    case Fn::Cos: return cosf(x);
    case Fn::Tan: return tanf(x);
    case Fn::Asin: return asinf(x);
    case Fn::Acos: return acosf(x);
    case Fn::Atan: return atanf(x);
    case Fn::Floor: return floorf(x);
    case Fn::Ceil: return ceilf(x);
    case Fn::Round: return roundf(x);
    case Fn::Factorial: return pherin_factorial_float(x);
    case Fn::MidiToFreq: return float(pherin_midi_to_freq(double(x)));
    case Fn::FreqToMidi: return float(pherin_freq_to_midi(double(x)));
    }
    return x;
}

template <> double math<double>(Fn fn, double x)
{
    switch (fn) {
    case Fn::Exp: return std::exp(x);
    case Fn::Exp2: return std::exp2(x);
    case Fn::Log: return std::log(x);
    case Fn::Log10: return std::log10(x);
    case Fn::Log2: return std::log2(x);
    case Fn::Sinh: return std::sinh(x);
    case Fn::Cosh: return std::cosh(x);
    case Fn::Tanh: return std::tanh(x);
    case Fn::Sin: return std::sin(x);
    case Fn::Cos: return std::cos(x);
    case Fn::Tan: return std::tan(x);
    case Fn::Asin: return std::asin(x);
    case Fn::Acos: return std::acos(x);
    case Fn::Atan: return std::atan(x);
    case Fn::Floor: return std::floor(x);
    case Fn::Ceil: return std::ceil(x);
    case Fn::Round: return std::round(x);
    case Fn::Factorial: return pherin_factorial(x);
    case Fn::MidiToFreq: return pherin_midi_to_freq(x);
    case Fn::FreqToMidi: return pherin_freq_to_midi(x);
    }
    return x;
}

float power(float a, float b) { return pherin_internal_powf(a, b); }
double power(double a, double b) { return std::pow(a, b); }
float arcTangent2(float a, float b) { return atan2f(a, b); }
double arcTangent2(double a, double b) { return std::atan2(a, b); }
float hypotenuse(float a, float b) { return pherin_internal_hypotf(a, b); }
double hypotenuse(double a, double b) { return std::hypot(a, b); }

template <class T> constexpr T kPi = T(3.14159265358979323846);
// Binding the function as a template argument gives each one its own address with the plain
// signature T(T), so a caller holding that address need not pass an Fn.
template <class T, Fn F> T mathAt(T x) { return math<T>(F, x); }
template <class T> T powerAt(T a, T b) { return power(a, b); }
template <class T> T atan2At(T a, T b) { return arcTangent2(a, b); }
template <class T> T hypotAt(T a, T b) { return hypotenuse(a, b); }
template <class T> T randAt() { return T(pherin_normalised_random()); }

// The cast drops the signature: the address must be called as T(T) with the same T it was asked
// for. The cases have to cover the same functions as math().
template <class T> const void* mathRoutineAs(Fn fn)
{
    switch (fn) {
    case Fn::Exp: return reinterpret_cast<const void*>(&mathAt<T, Fn::Exp>);
    case Fn::Exp2: return reinterpret_cast<const void*>(&mathAt<T, Fn::Exp2>);
    case Fn::Log: return reinterpret_cast<const void*>(&mathAt<T, Fn::Log>);
    case Fn::Log10: return reinterpret_cast<const void*>(&mathAt<T, Fn::Log10>);
    case Fn::Log2: return reinterpret_cast<const void*>(&mathAt<T, Fn::Log2>);
    case Fn::Sinh: return reinterpret_cast<const void*>(&mathAt<T, Fn::Sinh>);
    case Fn::Cosh: return reinterpret_cast<const void*>(&mathAt<T, Fn::Cosh>);
    case Fn::Tanh: return reinterpret_cast<const void*>(&mathAt<T, Fn::Tanh>);
    case Fn::Sin: return reinterpret_cast<const void*>(&mathAt<T, Fn::Sin>);
    case Fn::Cos: return reinterpret_cast<const void*>(&mathAt<T, Fn::Cos>);
    case Fn::Tan: return reinterpret_cast<const void*>(&mathAt<T, Fn::Tan>);
    case Fn::Asin: return reinterpret_cast<const void*>(&mathAt<T, Fn::Asin>);
    case Fn::Acos: return reinterpret_cast<const void*>(&mathAt<T, Fn::Acos>);
    case Fn::Atan: return reinterpret_cast<const void*>(&mathAt<T, Fn::Atan>);
    case Fn::Floor: return reinterpret_cast<const void*>(&mathAt<T, Fn::Floor>);
    case Fn::Ceil: return reinterpret_cast<const void*>(&mathAt<T, Fn::Ceil>);
    case Fn::Round: return reinterpret_cast<const void*>(&mathAt<T, Fn::Round>);
    case Fn::Factorial: return reinterpret_cast<const void*>(&mathAt<T, Fn::Factorial>);
    case Fn::MidiToFreq: return reinterpret_cast<const void*>(&mathAt<T, Fn::MidiToFreq>);
    case Fn::FreqToMidi: return reinterpret_cast<const void*>(&mathAt<T, Fn::FreqToMidi>);
    }
    return nullptr;
}

// The three routines have the signature T(T, T), with the left operand first. Other operations
// have no routine and give null.
template <class T> const void* pairRoutineAs(Op op)
{
    if (op == Op::Power) return reinterpret_cast<const void*>(&powerAt<T>);
    if (op == Op::Atan2) return reinterpret_cast<const void*>(&atan2At<T>);
    if (op == Op::Hypot) return reinterpret_cast<const void*>(&hypotAt<T>);
    return nullptr;
}

// The entity flag is tested before the cast, since a pointer to plain input data must never be
// treated as a Root. Callers have to expect null, also for an entity that is no controller.
Controller* controllerOf(void* pointer, bool entity)
{
    return entity && pointer ? static_cast<Root*>(pointer)->asController() : nullptr;
}

} // namespace

namespace {
// The engine calls of native code (see EngineRoutine): the interpreter's
// steps for each operation, taking the running pointer state as arguments.
void inputPointerAt(const InputView* inputs, std::uint64_t count, std::int64_t k, void** state)
{
    // k counts from 0 here, so the base has already been applied. The sign is tested before the
    // unsigned comparison; a missing input gives a null pointer and a zero entity word.
    const InputView* in = k >= 0 && std::uint64_t(k) < count ? &inputs[k] : nullptr;
    state[0] = in ? (in->isEntity ? static_cast<void*>(in->entity) : const_cast<void*>(in->data)) : nullptr;
    state[1] = reinterpret_cast<void*>(std::uintptr_t(in && in->isEntity ? 1 : 0));
}

// state has the layout that inputPointerAt() writes: the pointer, then a word that is nonzero for
// an entity. Without a controller, or with a component out of range, the answer is 0 and no error
// is raised.
template <class T> T getValueAt(void** state, std::int64_t j)
{
    Controller* c = controllerOf(state[0], state[1] != nullptr);
    return c && j >= 0 && std::uint64_t(j) < c->getDimension() ? T(c->component(unsigned(j))) : T(0);
}

template <class T>
void setValueAt(void* pointer, std::int64_t entity, std::int64_t j, std::int64_t withTime, T value, T time)
{
    Controller* c = controllerOf(pointer, entity != 0);
    // The same conditions as in getValueAt(): a target that is no controller, or an index out of
    // range, makes the call do nothing. Value and time are widened to double in both precisions.
    if (c && j >= 0 && std::uint64_t(j) < c->getDimension()) {
        if (!withTime) c->changeBreakpoint(unsigned(j), double(value));
        else c->changeBreakpoint(unsigned(j), double(value), double(time));
    }
}

void entityCallAt(void* pointer, std::int64_t entity, std::int64_t op, std::int64_t kind)
{
    if (Op(op) == Op::ObjectCall) {
        // A kind that is neither freeze nor unfreeze takes the reset entry. Nothing is called when
        // the entry is null or the pointer is no entity.
        Root* e = entity ? static_cast<Root*>(pointer) : nullptr;
        const ObjectCalls& calls = objectCalls();
        int (*fn)(Root*) = kind == kFreezeObject     ? calls.freezeObject
                           : kind == kUnfreezeObject ? calls.unfreezeObject
                                                     : calls.resetObjectsDynamics;
        if (fn && e) fn(e);
        return;
    }
    Root* e = entity ? static_cast<Root*>(pointer) : nullptr;
    // A controller is recognised first and is frozen or unfrozen recursively; only what is no
    // controller is tried as an Object. Other entities are left alone.
    if (Controller* c = controllerOf(pointer, entity != 0)) {
        if (Op(op) == Op::Freeze) c->recursiveFreeze();
        else c->recursiveUnfreeze();
    } else if (auto* o = e ? dynamic_cast<Object*>(e) : nullptr) {
        if (Op(op) == Op::Freeze) o->freeze();
        else o->unfreeze();
    }
}

template <class T>
void recordArgAt(Program::Record* r, std::int64_t k, std::int64_t object, void* pointer, std::int64_t entity, T value)
{
    const char letter = r->letters[std::size_t(k)];
    // A record with a keyword has it in position 0, so argument 0 goes to position 1; an object
    // record starts at position 0.
    const std::size_t at = object ? std::size_t(k) : std::size_t(k) + 1;
    _Pherin_Value& v = r->args->data[at];
    if (letter == 'd') v._double = double(value);
    else if (letter == 'f') v._float = float(value);
    else if (letter == 'p') v._ptr = entity ? pointer : nullptr;
    else if (letter == 's' && !object) v._string = r->strings[std::size_t(k)].data();
    else return;
    // The letter is written together with the slot so that the called function reads the union
    // member that was filled. An unhandled letter returned above leaves both slot and letter as
    // they were.
    r->args->format[at] = letter;
}

// The information calls that run every sample while a location moves (an
// access's admittance, compliance and static stiffness, the sample period),
// answered as the information call answers them, without finding the keyword
// in its table or checking the record's letters against its signature again.
// Anything else, and every case that reports an error, takes the call itself.
bool quickInfo(const Program::Record* r, Context* ctx, double& answer)
{
    using Info = Program::Record::Info;
    if (r->info == Info::other || !ctx) return false;
    const _Pherin_Arguments* args = r->args;
    if (r->info == Info::samplePeriod) {
        if (std::strcmp(args->format, "s") != 0) return false;
        ctx->errors().clearLastError();
        answer = ctx->time().getSamplePeriod();
        return true;
    }
    // The format must match exactly, so a record with further arguments takes the full call. The
    // last error is cleared only on the paths that answer; a false return leaves the context for
    // the full call to deal with.
    if (std::strcmp(args->format, "sp") != 0) return false;
    auto* entity = static_cast<Root*>(args->data[1]._ptr);
    if (!entity || !ctx->registry().reaches(entity)) return false;
    // Only admittance is answered for a Connection here. For the other measures an entity that is
    // not an Access returns false below and goes through the call itself.
    if (r->info == Info::admittance)
        if (auto* c = dynamic_cast<Connection*>(entity)) {
            ctx->errors().clearLastError();
            answer = c->getSolverAdmittance();
            return true;
        }
    auto* a = dynamic_cast<Access*>(entity);
    if (!a) return false;
    ctx->errors().clearLastError();
    answer = r->info == Info::admittance ? a->computeAdmittance(a)
             : r->info == Info::compliance ? a->computeCompliance(a)
                                           : a->computeStaticStiffness(a);
    return true;
}

// Expects recordArgAt() to have filled all the arguments of this run. base depends on op: an
// ObjectCallKind for an object record, otherwise the number chosen in record(). Calls that have no
// answer give 0.
template <class T> T recordCallAt(Program::Record* r, std::int64_t op, std::int64_t base, Context* ctx)
{
    if (Op(op) == Op::ObjectRecordCall) {
        const ObjectCalls& calls = objectCalls();
        int (*fn)(_Pherin_Arguments*) = base == kSetLoss ? calls.setLoss : calls.setFrequency;
        if (fn) fn(r->args);
        return T(0);
    }
    if (base == 0) {
        double answer = 0.0;
        if (quickInfo(r, ctx, answer)) return T(answer);
        const ObjectCalls& calls = objectCalls();
        return T(r->accessInfo && calls.accessInfo ? calls.accessInfo(ctx, r->args)
                                                   : pherin_get_info_scalar_with_context(ctx, r->args));
    }
    if (base == 1) pherin_set_info(ctx, r->args);
    else pherin_send_foreign_message(ctx, r->args);
    return T(0);
}

template <class T> void sendMessageAt(Context* ctx, const char* text, std::int64_t count, T* values)
{
    pherin_message_raw(ctx, text, int(count), values);
}

void stopAt() { pherin_stop(); }

// Op::Ttest compiles no operand, so in the interpreter it sees the pointer left by whichever
// earlier step last set one, or null if none did.
template <class T> T ttestAt(void* pointer, std::int64_t entity) { return T(test(entity ? pointer : nullptr)); }

// The casts erase the signatures, so a change to the parameters of one of these functions must be
// matched wherever its address is called. Functions that neither take nor return a T serve both
// precisions.
template <class T> const void* engineRoutineAs(EngineRoutine which)
{
    switch (which) {
    case EngineRoutine::InputPointer: return reinterpret_cast<const void*>(&inputPointerAt);
    case EngineRoutine::GetValue: return reinterpret_cast<const void*>(&getValueAt<T>);
    case EngineRoutine::SetValue: return reinterpret_cast<const void*>(&setValueAt<T>);
    case EngineRoutine::EntityCall: return reinterpret_cast<const void*>(&entityCallAt);
    case EngineRoutine::RecordArg: return reinterpret_cast<const void*>(&recordArgAt<T>);
    case EngineRoutine::RecordCall: return reinterpret_cast<const void*>(&recordCallAt<T>);
    case EngineRoutine::SendMessage: return reinterpret_cast<const void*>(&sendMessageAt<T>);
    case EngineRoutine::Stop: return reinterpret_cast<const void*>(&stopAt);
    case EngineRoutine::Ttest: return reinterpret_cast<const void*>(&ttestAt<T>);
    }
    return nullptr;
}
} // namespace

const void* engineRoutine(EngineRoutine which, bool single)
{
    return single ? engineRoutineAs<float>(which) : engineRoutineAs<double>(which);
}

const void* mathRoutine(Fn fn, bool single) { return single ? mathRoutineAs<float>(fn) : mathRoutineAs<double>(fn); }
const void* pairRoutine(Op op, bool single) { return single ? pairRoutineAs<float>(op) : pairRoutineAs<double>(op); }
const void* randRoutine(bool single)
{
    return single ? reinterpret_cast<const void*>(&randAt<float>) : reinterpret_cast<const void*>(&randAt<double>);
}

// Runs node i by recursion and leaves the result in m. A negative index is a node without code: it
// returns at once, and the registers keep what the previous step left there.
template <class T> void Program::exec(int i, Machine<T>& m)
{
    if (i < 0) return;
    const Node& n = nodes_[std::size_t(i)];
    // Runs held, keeps its value in a local because the next exec() overwrites m.value, then runs
    // first. For 7 - 2 it runs b and holds 2, then runs a, leaving 7 in m.value; the caller
    // computes 7 - 2 = 5.
    auto second = [&](int held, int first) {
        exec(held, m);
        const T h = m.value;
        exec(first, m);
        return h;
    };
    switch (n.op) {
    case Op::Statements:
        for (int k = 0; k < n.count; ++k) exec(lists_[std::size_t(n.first + k)], m);
        return;
    case Op::Vector:
        for (int k = 0; k < n.count; ++k) {
            exec(lists_[std::size_t(n.first + k)], m);
            // All elements run, also those beyond the output count; only their writes are dropped.
            // Each write happens at once, so a later element that reads an output sees the value
            // just stored by an earlier one.
            if (unsigned(k) < m.outCount) m.out[k] = m.value;
        }
        return;
    case Op::Number: m.value = T(n.number); return;
    case Op::Zero: m.value = T(0); return;
    case Op::Pi: m.value = kPi<T>; return;
    case Op::One: m.value = T(1); return;
    case Op::LoadNumber: m.value = m.numbers[n.slot]; return;
    case Op::LoadPointer:
        m.pointer = pointerSlotValues_[std::size_t(n.slot)];
        m.entity = pointerSlotEntity_[std::size_t(n.slot)] != 0;
        return;
    case Op::StoreNumber:
        exec(n.a, m);
        m.numbers[n.slot] = m.value;
        return;
    case Op::StorePointer:
        exec(n.a, m);
        pointerSlotValues_[std::size_t(n.slot)] = m.pointer;
        pointerSlotEntity_[std::size_t(n.slot)] = m.entity;
        return;
    case Op::StoreNothing: exec(n.a, m); return;
    case Op::Not:
        exec(n.a, m);
        m.value = truth(m.value) ? T(0) : T(1);
        return;
    case Op::Or:
    case Op::Xor:
    case Op::And: {
        // Both operands have run before the logic is applied, so there is no short circuit: an
        // assignment or a call in either one takes place whatever the other gives.
        const bool b = truth(second(n.b, n.a));
        const bool a = truth(m.value);
        const bool r = n.op == Op::Or ? (a || b) : n.op == Op::And ? (a && b) : (a != b);
        m.value = r ? T(1) : T(0);
        return;
    }
    case Op::Different:
    case Op::Equal:
    case Op::GreaterOrEqual:
    case Op::Greater:
    case Op::LessOrEqual:
    case Op::Less: {
        const T b = second(n.b, n.a);
        const T a = m.value;
        bool r = false;
        // The forms of the comparisons decide what NaN does. With NaN on either side Less, Equal
        // and LessOrEqual give 1, while Greater, GreaterOrEqual and Different give 0.
        switch (n.op) {
        case Op::Less: r = !(a >= b); break;              // unordered counts as below
        case Op::Greater: r = a > b; break;
        case Op::Equal: r = !(a < b) && !(a > b); break; // unordered counts as equal
        case Op::Different: r = a < b || a > b; break;
        case Op::GreaterOrEqual: r = a >= b; break;
        default: r = !(a > b); break;
        }
        m.value = r ? T(1) : T(0);
        return;
    }
    case Op::Add: { const T b = second(n.b, n.a); m.value = m.value + b; return; }
    case Op::Substract: { const T b = second(n.b, n.a); m.value = m.value - b; return; }
    case Op::Multiply: { const T b = second(n.b, n.a); m.value = m.value * b; return; }
    case Op::Divide: { const T b = second(n.b, n.a); m.value = m.value / b; return; }
    // The comparison is false when either side is NaN, so b is the result: min(NaN, 3) gives 3 and
    // min(3, NaN) gives NaN. Max behaves the same way.
    case Op::Min: { const T b = second(n.b, n.a); m.value = m.value < b ? m.value : b; return; }
    case Op::Max: { const T b = second(n.b, n.a); m.value = m.value > b ? m.value : b; return; }
    case Op::Power: { const T b = second(n.b, n.a); m.value = power(m.value, b); return; }
    case Op::Atan2: { const T b = second(n.b, n.a); m.value = arcTangent2(m.value, b); return; }
    case Op::Hypot: { const T b = second(n.b, n.a); m.value = hypotenuse(m.value, b); return; }
    case Op::Inv: exec(n.a, m); m.value = T(1) / m.value; return;
    case Op::Negate: exec(n.a, m); m.value = -m.value; return;
    case Op::Sign:
        exec(n.a, m);
        m.value = !truth(m.value) ? T(0) : m.value < T(0) ? T(-1) : T(1);
        return;
    case Op::Abs: exec(n.a, m); m.value = std::fabs(m.value); return;
    case Op::Sqrt: exec(n.a, m); m.value = std::sqrt(m.value); return;
    case Op::Math: exec(n.a, m); m.value = math<T>(n.fn, m.value); return;
    case Op::Rand: m.value = T(pherin_normalised_random()); return;
    case Op::If:
        exec(n.a, m);
        // When the condition is false and there is no else code, the result is 0 rather than the
        // condition's own value, which could be NaN.
        if (truth(m.value)) exec(n.b, m);
        else if (n.c >= 0) exec(n.c, m);
        else m.value = T(0);
        return;
    case Op::While:
        for (;;) {
            exec(n.a, m);
            if (!truth(m.value)) return;
            // The count is taken after a true condition and before the body, so a budget of 2
            // allows two bodies and the third true condition makes it -1. Nested and successive
            // loops share it: once it is negative, a later loop runs its condition but no body.
            if (--*m.passes < 0) return; // out of passes: the run's loops end
            exec(n.b, m);
        }
    case Op::OutRead: {
        int k = n.indexA;
        if (!n.literalA) {
            exec(n.a, m);
            k = runtimeIndex(m.value);
        }
        // An output out of range reads as 0. Within range this is whatever the buffer holds now,
        // including writes made earlier in this run.
        m.value = k >= 1 && unsigned(k) <= m.outCount ? m.out[k - 1] : T(0);
        return;
    }
    case Op::OutWrite: {
        int k = n.indexA;
        if (!n.literalA) {
            exec(n.a, m);
            k = runtimeIndex(m.value);
        }
        // The index is already held in k, since running the value overwrites m.value. The value
        // stays there as the result, even when the index is out of range and nothing is written.
        exec(n.b, m);
        if (k >= 1 && unsigned(k) <= m.outCount) m.out[k - 1] = m.value;
        return;
    }
    case Op::In: {
        long long k = n.indexA;
        if (!n.literalA) {
            exec(n.a, m);
            k = runtimeIndex(m.value);
        }
        // k is wider than int because a computed index may be INT_MIN, and adding -1 to that would
        // overflow an int.
        k += n.base;
        const InputView* in = k >= 0 && k < (long long)m.inputCount ? &m.inputs[k] : nullptr;
        if (n.count == 1) {
            m.pointer = in ? (in->isEntity ? static_cast<void*>(in->entity) : const_cast<void*>(in->data)) : nullptr;
            m.entity = in && in->isEntity;
            return;
        }
        long long j = n.indexB;
        if (!n.literalB) {
            exec(n.b, m);
            j = runtimeIndex(m.value);
        }
        j += n.base;
        // The component is read as T, so the caller must supply input data in the program's own
        // precision. A missing input, an entity, or an index beyond the input's count gives 0.
        m.value = in && !in->isEntity && j >= 0 && j < (long long)in->count ? static_cast<const T*>(in->data)[j] : T(0);
        return;
    }
    case Op::GetValue: {
        int j = 0;
        if (n.b >= 0) {
            exec(n.b, m);
            j = runtimeIndex(m.value);
        }
        exec(n.a, m);
        void* state[2] = {m.pointer, reinterpret_cast<void*>(std::uintptr_t(m.entity))};
        m.value = getValueAt<T>(state, j);
        return;
    }
    case Op::SetValue:
    case Op::SetValueTime: {
        exec(n.a, m);
        // Pointer and flag are copied out at once, because the index, value and time expressions
        // may load other pointers into the same registers.
        void* const pointer = m.pointer;
        const bool entity = m.entity;
        exec(n.b, m);
        const int j = runtimeIndex(m.value);
        T time = T(0);
        // Runs the time first and returns it, leaving the new breakpoint value in m.value for the
        // call below.
        if (n.op == Op::SetValueTime) time = second(n.d, n.c);
        else exec(n.c, m);
        setValueAt<T>(pointer, entity, j, n.op == Op::SetValueTime, m.value, time);
        m.value = T(0);
        return;
    }
    case Op::Freeze:
    case Op::Unfreeze:
    case Op::ObjectCall:
        exec(n.a, m);
        entityCallAt(m.pointer, m.entity, std::int64_t(n.op), n.slot);
        m.value = T(0);
        return;
    case Op::RecordCall:
    case Op::ObjectRecordCall: {
        Record* r = records_[std::size_t(n.slot)].get();
        const bool object = n.op == Op::ObjectRecordCall;
        // Each argument is stored right after it runs, since the next one reuses the registers.
        // The call follows only when all of them are in place.
        for (std::size_t k = 0; k < r->values.size(); ++k) {
            exec(r->values[k], m);
            recordArgAt<T>(r, std::int64_t(k), object, m.pointer, m.entity, m.value);
        }
        m.value = recordCallAt<T>(r, std::int64_t(n.op), n.base, m.ctx);
        return;
    }
    case Op::SendMessage: {
        // base is the slice reserved in sendMessage(). The values are gathered there and passed on
        // in the program's precision, without conversion.
        T* values = m.area + n.base;
        for (int k = 0; k < n.count; ++k) {
            exec(lists_[std::size_t(n.first + k)], m);
            values[k] = m.value;
        }
        pherin_message_raw(m.ctx, texts_[std::size_t(n.slot)].c_str(), n.count, values);
        m.value = T(0);
        return;
    }
    case Op::Stop:
        // This does not leave the expression: when pherin_stop() returns, the statements that
        // follow still run.
        pherin_stop();
        m.value = T(0);
        return;
    case Op::Ttest: m.value = ttestAt<T>(m.pointer, m.entity); return;
    }
}

template <class T>
void Program::runAs(const InputView* inputs, unsigned inputCount, T* outputs, unsigned outputCount, Context* ctx)
{
    // The members without initialisers hold garbage at this point, so all of them have to be set
    // before exec() starts.
    Machine<T> m;
    if constexpr (sizeof(T) == sizeof(float)) {
        m.numbers = floatSlots_.data();
        m.area = floatArea_.data();
    } else {
        m.numbers = doubleSlots_.data();
        m.area = doubleArea_.data();
    }
    // Variables live for one run.
    for (unsigned k = 0; k < numberSlots_; ++k) m.numbers[k] = T(0);
    for (unsigned k = 0; k < pointerSlots_; ++k) {
        pointerSlotValues_[k] = nullptr;
        pointerSlotEntity_[k] = 0;
    }
    m.inputs = inputs;
    m.inputCount = inputCount;
    m.out = outputs;
    m.outCount = outputCount;
    m.ctx = ctx;
    m.passes = &passes_;
    exec(root_, m);
    // Written after the whole tree has run, so it replaces what an earlier statement stored in
    // output 1.
    if (storeResult_ && outputCount > 0) outputs[0] = m.value;
}

namespace {
// The rounding bits of the x87 control word and of MXCSR.
constexpr unsigned short kX87Rounding = 0x0C00u;
// In both registers a zero rounding field means round to nearest, so clearing the masked bits
// selects that mode and leaves the other settings alone.
constexpr unsigned kSseRounding = 0x6000u;

// Whether each unit rounds to nearest, told by two sums of 1 and three
// quarters of its last place, one positive, one negative: both round away
// from 1 to nearest, only the positive one upwards, only the negative one
// downwards, neither towards zero. Much cheaper than reading MXCSR or the
// control word, which wait for the instructions in flight. The operands are
// opaque, so that nothing is computed at build time.
bool sseRoundsToNearest()
{
    // The last place of 1.0 is 2^-52 and part is 1.5 * 2^-53, which is 0.75 of it. To nearest, the
    // sums become 1 + 2^-52 and its negative. Rounding upwards turns the second into -1, downwards
    // turns the first into 1, and towards zero does both, so one comparison fails in each of these
    // modes.
    double one = 1.0, part = 0x1.8p-53, minusOne = -1.0, minusPart = -0x1.8p-53;
    asm("" : "+x"(one), "+x"(part), "+x"(minusOne), "+x"(minusPart));
    return one + part == 1.0 + 0x1p-52 && minusOne + minusPart == -1.0 - 0x1p-52;
}

bool x87RoundsToNearest()
{
    // The same test for the 64-bit significand, where the last place of 1 is 2^-63. A control word
    // set to a shorter precision fails it too; runSettingRounding() then reads the word, finds the
    // rounding bits clear and changes nothing.
    long double one = 1.0L, part = 0x1.8p-64L, minusOne = -1.0L, minusPart = -0x1.8p-64L;
    asm("" : "+m"(one), "+m"(part), "+m"(minusOne), "+m"(minusPart));
    return one + part == 1.0L + 0x1p-63L && minusOne + minusPart == -1.0L - 0x1p-63L;
}

unsigned short x87Control()
{
    unsigned short cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void setX87Control(unsigned short cw) { asm volatile("fldcw %0" : : "m"(cw)); }

// The calling contract of native code: both counts are passed as 64-bit integers, and the value of
// the last statement comes back as the return value, not through the outputs.
template <class T> using NativeFunction = T (*)(const InputView*, std::uint64_t, T*, std::uint64_t, Context*);

template <class T>
void callNative(const void* entry, bool storeResult, const InputView* inputs, unsigned inputCount, void* outputs,
                unsigned outputCount, Context* ctx)
{
    T* out = static_cast<T*>(outputs);
    T* result = storeResult && outputCount > 0 ? out : nullptr;
    const T v = reinterpret_cast<NativeFunction<T>>(const_cast<void*>(entry))(inputs, inputCount, out, outputCount, ctx);
    // Stored after the call, so that it has the last word on output 1, as in runAs().
    if (result) *result = v;
}
} // namespace

void Program::run(const InputView* inputs, unsigned inputCount, void* outputs, unsigned outputCount, Context* ctx)
{
    if (!loops_) [[likely]] {
        runOnce(inputs, inputCount, outputs, outputCount, ctx);
        return;
    }
    // The loops of this run share one count of passes; a run that used them
    // all ended its loops there and is reported.
    std::int64_t* passes = nativePasses_ ? nativePasses_ : &passes_;
    *passes = kMaxLoopPasses;
    runOnce(inputs, inputCount, outputs, outputCount, ctx);
    // The count drops below zero only when a condition is still true with no passes left. Loops
    // that use exactly kMaxLoopPasses leave it at 0 and are not reported. Outputs written before
    // the limit was reached keep their values.
    if (*passes < 0 && ctx)
        ctx->errors().error(-1, "expression loops ran more than %lld passes in one run",
                            static_cast<long long>(kMaxLoopPasses));
}

void Program::runOnce(const InputView* inputs, unsigned inputCount, void* outputs, unsigned outputCount, Context* ctx)
{
    // Native code that calls no routine uses the SSE unit alone: when it
    // already rounds to nearest, there is nothing to set.
    if (entry_ && !entryCalls_ && sseRoundsToNearest()) [[likely]] {
        if (single_) callNative<float>(entry_, storeResult_, inputs, inputCount, outputs, outputCount, ctx);
        else callNative<double>(entry_, storeResult_, inputs, inputCount, outputs, outputCount, ctx);
        return;
    }
    runSettingRounding(inputs, inputCount, outputs, outputCount, ctx);
}

void Program::runSettingRounding(const InputView* inputs, unsigned inputCount, void* outputs, unsigned outputCount,
                                 Context* ctx)
{
    // The host may have left another rounding mode, in the SSE unit (the
    // synthesis keeps the host's rounding bits) or the x87 one (make-time
    // runs happen outside any synthesis): every run rounds to nearest. The
    // modes are only written when they differ.
    const unsigned csr = sseRoundsToNearest() ? 0 : _mm_getcsr();
    // csr is 0 when the unit already rounds to nearest, which skips both this write and the one
    // that restores it. Otherwise it holds the host's whole register and serves as the saved copy.
    if (csr & kSseRounding) _mm_setcsr(csr & ~kSseRounding);
    // The x87 unit matters to the interpreter and to native code that calls routines; for other
    // native code its test is skipped and cw stays 0.
    const bool x87Used = !entry_ || entryCalls_;
    const unsigned short cw = x87Used && !x87RoundsToNearest() ? x87Control() : 0;
    if (cw & kX87Rounding) setX87Control(cw & ~kX87Rounding);
    if (entry_ && single_) callNative<float>(entry_, storeResult_, inputs, inputCount, outputs, outputCount, ctx);
    else if (entry_) callNative<double>(entry_, storeResult_, inputs, inputCount, outputs, outputCount, ctx);
    else if (single_) runAs(inputs, inputCount, static_cast<float*>(outputs), outputCount, ctx);
    else runAs(inputs, inputCount, static_cast<double*>(outputs), outputCount, ctx);
    // Restored under the same conditions as the changes above, so a mode that was not touched is
    // not written. _mm_setcsr() puts back the whole saved register, including the exception flags
    // as they stood before the run.
    if (cw & kX87Rounding) setX87Control(cw);
    if (csr & kSseRounding) _mm_setcsr(csr);
}

} // namespace Pherin::expression
