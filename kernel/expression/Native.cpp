// The native-code backend: a Program's operations compiled to x86-64 code
// (System V) that computes what the interpreter computes, bit for bit.
//
// The function is T f(const InputView* inputs, uint64 inputCount, T* outputs,
// uint64 outputCount, Context* ctx) and returns the running value in xmm0.
// Registers: in code that calls routines, rbx the pool, r12 the inputs, r13
// their count, r14 the outputs, r15 their count (all callee-saved); in code
// that calls nothing, r11 the pool, rdi and rsi the inputs and their count
// (where they came), r10 and r9 the outputs and their count (caller-saved:
// nothing to save). rbp the frame, where the context, the running pointer
// state, every variable and every held operand has an 8-byte place below the
// saved registers; code that calls nothing and has no places has no frame.
// Nothing is pushed in the body, so rsp stays 16-aligned at every call.
// Arithmetic, comparisons, control flow, inputs and outputs are inline code;
// functions of the C library and the engine calls (controllers' values,
// object and foreign calls, messages) are calls of the routines the
// interpreter uses, with the same arguments in the same order.
#include "expression/Code.h"
#include "expression/ExpressionNode.h"
#include "expression/ProgramNodes.h"

#include "core/Context.h"
#include "core/Errors.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace Pherin::expression {

namespace {
std::atomic<int> gBackend{int(Program::Backend::automatic)};
std::atomic<bool> gRefusalReported{false};

constexpr int kFrame = 5;    // rbp
constexpr int kSavedBytes = 40; // rbx, r12 .. r15 below the saved rbp
constexpr std::size_t kMaxFrame = 1u << 16;

static_assert(sizeof(InputView) == 32 && offsetof(InputView, data) == 0 && offsetof(InputView, count) == 8 &&
              offsetof(InputView, isEntity) == 24);

bool wantNative()
{
    const auto b = Program::Backend(gBackend.load());
    if (b != Program::Backend::automatic) return b == Program::Backend::native;
    const char* env = std::getenv("PHERIN_EXPRESSIONS");
    return !(env && std::strcmp(env, "interpreter") == 0);
}
} // namespace

void Program::setBackend(Backend backend) { gBackend.store(int(backend)); }
bool Program::isNative() const { return native_ != nullptr; }
std::size_t Program::nativeBytes() const { return native_ ? native_->bytes : 0; }

class NativeCompiler {
public:
    enum class Outcome { compiled, not_compiled, no_executable_memory, failed };
    static Outcome compile(Program& p, std::string& why) { return compile(p, why, true); }

private:
    explicit NativeCompiler(Program& p) : p_(p), single_(p.single_), size_(p.single_ ? 4 : 8) {}
    // With mayBeLeaf, code that calls no routine keeps everything in
    // caller-saved registers.
    static Outcome compile(Program& p, std::string& why, bool mayBeLeaf);
    void chooseRegisters(bool leaf);
    const Program::Node& node(int i) const { return p_.nodes_[std::size_t(i)]; }
    bool supported();
    // Places: 0 the context, 1 and 2 the running pointer state (its entity
    // flag above its pointer, so that place 2 is the state's address), then
    // the number variables, the pointer variables (two places each) and the
    // held operands.
    static int place(int k) { return -kSavedBytes - 8 * (k + 1); }
    static constexpr int kContextPlace = 0, kEntityPlace = 1, kPointerPlace = 2, kFixedPlaces = 3;
    static int numberPlace(int slot) { return place(kFixedPlaces + slot); }
    int pointerPlace(int slot) const { return place(kFixedPlaces + int(p_.numberSlots_) + 2 * slot); }
    int entityPlace(int slot) const { return place(kFixedPlaces + int(p_.numberSlots_) + 2 * slot + 1); }
    int places() const { return kFixedPlaces + int(p_.numberSlots_) + 2 * int(p_.pointerSlots_); }
    Code engineCall(EngineRoutine which, bool keepValue);
    Code copyPlace(int from, int to)
    {
        Code c;
        c.move_from(0, kFrame, from);
        c.move_to(0, kFrame, to);
        return c;
    }
    int takeTemp()
    {
        const int k = places() + depth_++;
        if (depth_ > maxDepth_) maxDepth_ = depth_;
        return place(k);
    }
    void releaseTemp() { --depth_; }
    int constant(double v);
    bool isLeaf(int b, int a) const;
    Code leaf(int r, int i);
    Code emit(int i);
    Code operands(const Program::Node& n);
    Code indexTo(int reg, int child, int base);
    Code inputRead(const Program::Node& n, int r);
    Code outputRead(const Program::Node& n, int r);
    static Code guard(Code before, int f, int c, const Code& tail);

    Program& p_;
    bool single_;
    int size_;
    int depth_ = 0;
    int maxDepth_ = 0;
    bool calls_ = false;
    bool callsExpected_ = false; // some node calls a routine
    bool leaf_ = false;          // the code calls nothing: caller-saved registers
    int poolReg_ = 3, inputsReg_ = 12, inputCountReg_ = 13, outputsReg_ = 14, outputCountReg_ = 15;
    bool usesInputs_ = false, usesOutputs_ = false, usesPointers_ = false;
    int passesOffset_ = 0; // byte offset in the pool of the run's loop passes left (texts with loops)
    std::vector<unsigned char> pool_;
    std::map<std::uint64_t, int> constants_;
    std::vector<char> writes_;    // the subtree stores a number variable
    std::vector<char> writesOut_; // the subtree writes an output
    std::vector<char> reads_;     // the subtree reads the running value left by earlier code
    std::vector<char> engine_;    // the subtree calls the engine (which may change what inputs hold)
};

bool NativeCompiler::supported()
{
    writes_.assign(p_.nodes_.size(), 0);
    writesOut_.assign(p_.nodes_.size(), 0);
    reads_.assign(p_.nodes_.size(), 0);
    engine_.assign(p_.nodes_.size(), 0);
    for (std::size_t i = 0; i < p_.nodes_.size(); ++i) {
        const Program::Node& n = p_.nodes_[i];
        switch (n.op) {
        case Op::In: usesInputs_ = true; usesPointers_ = usesPointers_ || n.count == 1; break;
        case Op::OutRead: case Op::OutWrite: case Op::Vector: usesOutputs_ = true; break;
        case Op::LoadPointer: case Op::StorePointer: case Op::GetValue: case Op::SetValue: case Op::SetValueTime:
        case Op::Freeze: case Op::Unfreeze: case Op::ObjectCall: case Op::RecordCall: case Op::ObjectRecordCall:
        case Op::SendMessage: case Op::Stop: case Op::Ttest:
            usesPointers_ = true;
            break;
        default: break;
        }
        switch (n.op) {
        case Op::Power: case Op::Atan2: case Op::Hypot: case Op::Math: case Op::Rand: case Op::GetValue:
        case Op::SetValue: case Op::SetValueTime: case Op::Freeze: case Op::Unfreeze: case Op::ObjectCall:
        case Op::RecordCall: case Op::ObjectRecordCall: case Op::SendMessage: case Op::Stop: case Op::Ttest:
            callsExpected_ = true;
            break;
        case Op::In: callsExpected_ = callsExpected_ || n.count == 1; break;
        default: break;
        }
        bool w = n.op == Op::StoreNumber;
        bool o = n.op == Op::OutWrite || n.op == Op::Vector;
        bool r = false;
        bool e = n.op == Op::SetValue || n.op == Op::SetValueTime || n.op == Op::Freeze || n.op == Op::Unfreeze ||
                 n.op == Op::ObjectCall || n.op == Op::RecordCall || n.op == Op::ObjectRecordCall ||
                 n.op == Op::SendMessage || n.op == Op::Stop;
        // An operand that computes nothing leaves the running value in its
        // place.
        auto child = [&](int c, bool used) {
            if (c < 0) {
                r = r || used;
                return;
            }
            w = w || writes_[std::size_t(c)];
            o = o || writesOut_[std::size_t(c)];
            r = r || reads_[std::size_t(c)];
            e = e || engine_[std::size_t(c)];
        };
        switch (n.op) {
        case Op::Statements: case Op::Vector:
            for (int k = 0; k < n.count; ++k) child(p_.lists_[std::size_t(n.first + k)], true);
            break;
        case Op::If: child(n.a, true); child(n.b, false); child(n.c, false); break;
        case Op::OutRead: case Op::OutWrite: case Op::In:
            r = n.op == Op::In && n.count == 1; // a pointer leaves the running value as it was
            child(n.a, !n.literalA);
            if (n.op != Op::In || n.count == 2) child(n.b, n.op == Op::OutWrite || !n.literalB);
            break;
        case Op::Number: case Op::Zero: case Op::Pi: case Op::One: case Op::LoadNumber: case Op::Rand:
        case Op::Stop: case Op::Ttest:
            break;
        case Op::LoadPointer: r = true; break; // the running value passes through
        case Op::GetValue: child(n.a, true); child(n.b, false); break;
        case Op::SetValue: case Op::SetValueTime:
            for (int c : {n.a, n.b, n.c}) child(c, true);
            if (n.op == Op::SetValueTime) child(n.d, true);
            break;
        case Op::RecordCall: case Op::ObjectRecordCall:
            for (int c : p_.records_[std::size_t(n.slot)]->values) child(c, true);
            break;
        case Op::SendMessage:
            for (int k = 0; k < n.count; ++k) child(p_.lists_[std::size_t(n.first + k)], true);
            break;
        default:
            child(n.a, true);
            child(n.b, n.b >= 0 || (n.op >= Op::Or && n.op <= Op::Max) || n.op == Op::Power || n.op == Op::Atan2 ||
                           n.op == Op::Hypot || n.op == Op::While);
            break;
        }
        writes_[i] = w;
        writesOut_[i] = o;
        reads_[i] = r;
        engine_[i] = e;
    }
    return true;
}

int NativeCompiler::constant(double v)
{
    std::uint64_t bits = 0;
    if (single_) {
        const float f = float(v);
        std::uint32_t b32;
        std::memcpy(&b32, &f, 4);
        bits = b32;
    } else {
        std::memcpy(&bits, &v, 8);
    }
    auto it = constants_.find(bits);
    if (it != constants_.end()) return it->second;
    const int entry = int(pool_.size()) / size_;
    pool_.resize(pool_.size() + std::size_t(size_));
    std::memcpy(pool_.data() + pool_.size() - std::size_t(size_), &bits, std::size_t(size_));
    constants_.emplace(bits, entry);
    return entry;
}

// A leaf that can be read after the other operand ran: a constant, an input
// component at literal indexes, or a variable or an output at a literal
// index that the other operand does not write.
bool NativeCompiler::isLeaf(int b, int a) const
{
    // Without a first operand (or with one that reads the running value)
    // the second operand must run first.
    if (b < 0 || a < 0 || reads_[std::size_t(a)]) return false;
    const Program::Node& n = node(b);
    const Op op = n.op;
    if (op == Op::Number || op == Op::Zero || op == Op::Pi || op == Op::One) return true;
    if (op == Op::In) return n.literalA && n.literalB && !engine_[std::size_t(a)];
    if (op == Op::OutRead) return n.literalA && !writesOut_[std::size_t(a)] && !engine_[std::size_t(a)];
    return op == Op::LoadNumber && !writes_[std::size_t(a)];
}

Code NativeCompiler::leaf(int r, int i)
{
    Code c;
    const Program::Node& n = node(i);
    switch (n.op) {
    case Op::Number: c.load_pool(single_, r, constant(n.number), poolReg_); break;
    case Op::Zero: c.load_float_zero(single_, r); break;
    case Op::Pi: c.load_float_pi(single_, r, poolReg_); break;
    case Op::One: c.load_pool(single_, r, 3, poolReg_); break;
    case Op::LoadNumber: c.load_float(single_, r, kFrame, numberPlace(n.slot), true); break;
    case Op::In: c = inputRead(n, r); break;
    case Op::OutRead: c = outputRead(n, r); break;
    default: c.fail("not a leaf"); break;
    }
    return c;
}

// The second operand first, held in its place (or read afterwards when it
// is a leaf), then the first: xmm0 the first operand, xmm1 the second.
Code NativeCompiler::operands(const Program::Node& n)
{
    Code c;
    if (isLeaf(n.b, n.a)) {
        c + emit(n.a);
        c + leaf(1, n.b);
        return c;
    }
    c + emit(n.b);
    const int held = takeTemp();
    c.store_float(single_, 0, kFrame, held);
    c + emit(n.a);
    releaseTemp();
    c.load_float(single_, 1, kFrame, held, true);
    return c;
}

// A computed index into reg, rounded to nearest and sign-extended, plus base.
Code NativeCompiler::indexTo(int reg, int child, int base)
{
    Code c = emit(child);
    if (single_) c.cvtss2si(reg, false, 0, 0);
    else c.cvtsd2si(reg, false, 0, 0);
    c.sign_extend(reg, reg);
    if (base != 0) c.addi(reg, reg, short(base));
    return c;
}

// Calls an engine routine whose arguments are in place; with keepValue the
// running value survives the call.
Code NativeCompiler::engineCall(EngineRoutine which, bool keepValue)
{
    Code c;
    calls_ = true;
    if (!keepValue) {
        c.call(engineRoutine(which, single_));
        return c;
    }
    const int held = takeTemp();
    releaseTemp();
    c.store_float(single_, 0, kFrame, held);
    c.call(engineRoutine(which, single_));
    c.load_float(single_, 0, kFrame, held, true);
    return c;
}

Code NativeCompiler::guard(Code before, int f, int c, const Code& tail)
{
    before.branch_conditionally(f, c, int(tail.size()));
    before + tail;
    return before;
}

// Output k (1-based) into xmm_r, 0 outside the outputs.
Code NativeCompiler::outputRead(const Program::Node& n, int r)
{
    const bool s = single_;
    Code c;
    if (n.literalA) c.load_immediate(0, n.indexA);
    else c + indexTo(0, n.a, 0);
    c.addi(0, 0, -1);
    Code zero;
    zero.load_float_zero(s, r);
    Code read;
    read.load_float_indexed(s, r, outputsReg_, 0, size_);
    read.jmp(int(zero.size()));
    c.compare_registers(0, outputCountReg_);
    c = guard(c, Code::when_false, Code::less, read);
    c + zero;
    return c;
}

// Component j of input k into xmm_r, 0 outside the inputs, their
// components, or for an entity.
Code NativeCompiler::inputRead(const Program::Node& n, int r)
{
    const bool s = single_;
    Code c;
    const std::int64_t literalK = std::int64_t(n.indexA) + n.base, literalJ = std::int64_t(n.indexB) + n.base;
    if (n.literalA && n.literalB && literalK >= 0 && literalJ >= 0 && literalK < (1 << 24) && literalJ < (1 << 24)) {
        // Both indexes known: the view's fields at fixed offsets.
        const int view = int(literalK) * int(sizeof(InputView));
        Code zero;
        zero.load_float_zero(s, r);
        Code read;
        read.move_from(0, inputsReg_, view + int(offsetof(InputView, data)));
        read.load_float(s, r, 0, int(literalJ) * size_, true);
        read.jmp(int(zero.size()));
        Code component;
        component.move_from_32(2, inputsReg_, view + int(offsetof(InputView, count)));
        component.compare_immediate_32(2, std::int32_t(literalJ));
        component = guard(component, Code::when_false, Code::greater, read);
        Code entity;
        entity.compare_byte(inputsReg_, view + int(offsetof(InputView, isEntity)), 0);
        entity = guard(entity, Code::when_false, Code::equal, component);
        c.compare_immediate(inputCountReg_, std::int32_t(literalK));
        c = guard(c, Code::when_false, Code::greater, entity);
        c + zero;
        return c;
    }
    int held = 0;
    const bool keep = !n.literalA && !n.literalB;
    if (!n.literalA) {
        c + indexTo(0, n.a, n.base);
        if (keep) {
            held = takeTemp();
            c.move_to(0, kFrame, held);
        }
    }
    if (!n.literalB) c + indexTo(1, n.b, n.base);
    else c.load_immediate(1, std::int64_t(n.indexB) + n.base);
    if (n.literalA) c.load_immediate(0, std::int64_t(n.indexA) + n.base);
    else if (keep) {
        releaseTemp();
        c.move_from(0, kFrame, held);
    }
    Code zero;
    zero.load_float_zero(s, r);
    Code read;                       // rax: the input's view
    read.move_from(0, 0, int(offsetof(InputView, data)));
    read.load_float_indexed(s, r, 0, 1, size_);
    read.jmp(int(zero.size()));
    Code component;                  // edx <- count; rcx against it
    component.byte(0x8B);
    component.byte(0x50);
    component.byte(int(offsetof(InputView, count)));
    component.compare_registers(1, 2);
    component = guard(component, Code::when_false, Code::less, read);
    Code view;                       // rax <- &inputs[rax]; not an entity
    view.shift_left(0, 5);
    view.add(0, inputsReg_);
    view.byte(0x80);
    view.byte(0x78);
    view.byte(int(offsetof(InputView, isEntity)));
    view.byte(0x00);
    view = guard(view, Code::when_false, Code::equal, component);
    c.compare_registers(0, inputCountReg_);
    c = guard(c, Code::when_false, Code::less, view);
    c + zero;
    return c;
}

Code NativeCompiler::emit(int i)
{
    Code c;
    if (i < 0) return c;
    const Program::Node& n = node(i);
    const bool s = single_;
    switch (n.op) {
    case Op::Statements:
        for (int k = 0; k < n.count; ++k) c + emit(p_.lists_[std::size_t(n.first + k)]);
        return c;
    case Op::Vector:
        for (int k = 0; k < n.count; ++k) {
            c + emit(p_.lists_[std::size_t(n.first + k)]);
            Code store;
            store.store_float(s, 0, outputsReg_, k * size_);
            c.compare_immediate(outputCountReg_, k);
            c = guard(c, Code::when_false, Code::greater, store);
        }
        return c;
    case Op::Number: case Op::Zero: case Op::Pi: case Op::One: case Op::LoadNumber: return leaf(0, i);
    case Op::StoreNumber:
        c + emit(n.a);
        c.store_float(s, 0, kFrame, numberPlace(n.slot));
        return c;
    case Op::StoreNothing: return emit(n.a);
    case Op::Not:
        c + emit(n.a);
        c.compare_float(s, 0, true, poolReg_, 2 * size_);
        c.logical_one_zero(s, 0, Code::when_true, poolReg_, Code::equal);
        return c;
    case Op::Or: case Op::Xor: case Op::And:
        c + operands(n);
        c.logical(s, n.op == Op::And ? Code::logical_and_op : n.op == Op::Or ? Code::logical_or_op : Code::logical_xor_op,
                  0, 1, poolReg_);
        return c;
    case Op::Different: case Op::Equal: case Op::GreaterOrEqual: case Op::Greater: case Op::LessOrEqual:
    case Op::Less: {
        // After comiss/comisd an unordered pair counts as below and as equal.
        int f = Code::when_true, cond = Code::equal;
        switch (n.op) {
        case Op::Less: cond = Code::less; break;
        case Op::Greater: cond = Code::greater; break;
        case Op::Equal: break;
        case Op::Different: f = Code::when_false; break;
        case Op::GreaterOrEqual: f = Code::when_false; cond = Code::less; break;
        default: f = Code::when_false; cond = Code::greater; break;
        }
        c + operands(n);
        c.compare_float(s, 0, false, 1, 0);
        c.logical_one_zero(s, 0, f, poolReg_, cond);
        return c;
    }
    case Op::Add: case Op::Substract: case Op::Multiply: case Op::Divide: case Op::Min: case Op::Max: {
        const int op = n.op == Op::Add ? 0x58 : n.op == Op::Substract ? 0x5C : n.op == Op::Multiply ? 0x59
                     : n.op == Op::Divide ? 0x5E : n.op == Op::Min ? 0x5D : 0x5F;
        c + operands(n);
        c.arithmetic(s, op, 0, false, 1, 0);
        return c;
    }
    case Op::Power: case Op::Atan2: case Op::Hypot:
        c + operands(n);
        c.call(pairRoutine(n.op, s));
        calls_ = true;
        return c;
    case Op::Inv:
        c + emit(n.a);
        c.load_pool(s, 1, 3, poolReg_);
        c.arithmetic(s, 0x5E, 1, false, 0, 0);
        c.load_float(s, 0, 1, 0, false);
        return c;
    case Op::Negate: c + emit(n.a); c.negate(s, 0, poolReg_); return c;
    case Op::Sign: c + emit(n.a); c.sign(s, poolReg_); return c;
    case Op::Abs: c + emit(n.a); c.fabs(s, poolReg_); return c;
    case Op::Sqrt: c + emit(n.a); c.sqrt(s); return c;
    case Op::Math: c + emit(n.a); c.call(mathRoutine(n.fn, s)); calls_ = true; return c;
    case Op::Rand: c.call(randRoutine(s)); calls_ = true; return c;
    case Op::If: {
        Code test = emit(n.a);
        test.compare_float(s, 0, true, poolReg_, 2 * size_);
        Code then = emit(n.b);
        Code otherwise;
        if (n.c >= 0) otherwise = emit(n.c);
        else otherwise.load_float_zero(s, 0);
        then.jmp(int(otherwise.size()));
        c = guard(test, Code::when_true, Code::equal, then);
        c + otherwise;
        return c;
    }
    case Op::While: {
        // test; je out; one pass fewer left (dec); js out; body; jmp test.
        Code test = emit(n.a);
        test.compare_float(s, 0, true, poolReg_, 2 * size_);
        Code pass;
        pass.count_down(poolReg_, passesOffset_);
        const Code body = emit(n.b);
        int exitLength = 2, spentLength = 2, backLength = 2;
        for (int k = 0; k < 3; ++k) {
            backLength = Code::jump_length(
                -int(test.size() + std::size_t(exitLength) + pass.size() + std::size_t(spentLength) + body.size()));
            spentLength = Code::branch_length(int(body.size()) + backLength);
            exitLength = Code::branch_length(int(pass.size()) + spentLength + int(body.size()) + backLength);
        }
        c + test;
        c.branch_conditionally(Code::when_true, Code::equal, int(pass.size()) + spentLength + int(body.size()) + backLength);
        c + pass;
        c.branch_if_negative(int(body.size()) + backLength);
        c + body;
        c.jmp(-int(test.size() + std::size_t(exitLength) + pass.size() + std::size_t(spentLength) + body.size()));
        return c;
    }
    case Op::OutRead: return outputRead(n, 0);
    case Op::OutWrite: {
        int held = 0;
        if (!n.literalA) {
            c + indexTo(0, n.a, 0);
            held = takeTemp();
            c.move_to(0, kFrame, held);
        }
        c + emit(n.b);
        if (n.literalA) c.load_immediate(0, n.indexA);
        else {
            releaseTemp();
            c.move_from(0, kFrame, held);
        }
        c.addi(0, 0, -1);
        Code write;
        write.store_float_indexed(s, 0, outputsReg_, 0, size_);
        c.compare_registers(0, outputCountReg_);
        return guard(c, Code::when_false, Code::less, write);
    }
    case Op::In: {
        if (n.count == 2) return inputRead(n, 0);
        if (n.literalA) c.load_immediate(2, std::int64_t(n.indexA) + n.base);
        else c + indexTo(2, n.a, n.base);
        c.movq(7, inputsReg_);
        c.movq(6, inputCountReg_);
        c.load_address(1, kFrame, place(kPointerPlace));
        c + engineCall(EngineRoutine::InputPointer, true);
        return c;
    }
    case Op::LoadPointer:
        c + copyPlace(pointerPlace(n.slot), place(kPointerPlace));
        c + copyPlace(entityPlace(n.slot), place(kEntityPlace));
        return c;
    case Op::StorePointer:
        c + emit(n.a);
        c + copyPlace(place(kPointerPlace), pointerPlace(n.slot));
        c + copyPlace(place(kEntityPlace), entityPlace(n.slot));
        return c;
    case Op::GetValue: {
        int index = 0;
        if (n.b >= 0) {
            c + indexTo(0, n.b, 0);
            index = takeTemp();
            c.move_to(0, kFrame, index);
        }
        c + emit(n.a);
        if (n.b >= 0) {
            releaseTemp();
            c.move_from(6, kFrame, index);
        } else {
            c.load_immediate(6, 0);
        }
        c.load_address(7, kFrame, place(kPointerPlace));
        c + engineCall(EngineRoutine::GetValue, false);
        return c;
    }
    case Op::SetValue: case Op::SetValueTime: {
        c + emit(n.a);
        const int pointer = takeTemp();
        const int entity = takeTemp();
        c + copyPlace(place(kPointerPlace), pointer);
        c + copyPlace(place(kEntityPlace), entity);
        c + indexTo(0, n.b, 0);
        const int index = takeTemp();
        c.move_to(0, kFrame, index);
        if (n.op == Op::SetValueTime) {
            c + emit(n.d);
            const int time = takeTemp();
            c.store_float(s, 0, kFrame, time);
            c + emit(n.c);
            releaseTemp();
            c.load_float(s, 1, kFrame, time, true);
        } else {
            c + emit(n.c);
        }
        releaseTemp();
        releaseTemp();
        releaseTemp();
        c.move_from(7, kFrame, pointer);
        c.move_from(6, kFrame, entity);
        c.move_from(2, kFrame, index);
        c.load_immediate(1, n.op == Op::SetValueTime ? 1 : 0);
        c + engineCall(EngineRoutine::SetValue, false);
        c.load_float_zero(s, 0);
        return c;
    }
    case Op::Freeze: case Op::Unfreeze: case Op::ObjectCall:
        c + emit(n.a);
        c.move_from(7, kFrame, place(kPointerPlace));
        c.move_from(6, kFrame, place(kEntityPlace));
        c.load_immediate(2, int(n.op));
        c.load_immediate(1, n.slot);
        c + engineCall(EngineRoutine::EntityCall, false);
        c.load_float_zero(s, 0);
        return c;
    case Op::RecordCall: case Op::ObjectRecordCall: {
        Program::Record* r = p_.records_[std::size_t(n.slot)].get();
        const bool object = n.op == Op::ObjectRecordCall;
        for (std::size_t k = 0; k < r->values.size(); ++k) {
            c + emit(r->values[k]);
            c.load_address_in_reg(7, r);
            c.load_immediate(6, std::int64_t(k));
            c.load_immediate(2, object ? 1 : 0);
            c.move_from(1, kFrame, place(kPointerPlace));
            c.move_from(8, kFrame, place(kEntityPlace));
            c + engineCall(EngineRoutine::RecordArg, true);
        }
        c.load_address_in_reg(7, r);
        c.load_immediate(6, int(n.op));
        c.load_immediate(2, n.base);
        c.move_from(1, kFrame, place(kContextPlace));
        c + engineCall(EngineRoutine::RecordCall, false);
        return c;
    }
    case Op::SendMessage: {
        const void* area = single_ ? static_cast<const void*>(p_.floatArea_.data() + n.base)
                                   : static_cast<const void*>(p_.doubleArea_.data() + n.base);
        for (int k = 0; k < n.count; ++k) {
            c + emit(p_.lists_[std::size_t(n.first + k)]);
            c.load_address_in_reg(0, area);
            c.store_float(s, 0, 0, k * size_);
        }
        c.move_from(7, kFrame, place(kContextPlace));
        c.load_address_in_reg(6, p_.texts_[std::size_t(n.slot)].c_str());
        c.load_immediate(2, n.count);
        c.load_address_in_reg(1, area);
        c + engineCall(EngineRoutine::SendMessage, false);
        c.load_float_zero(s, 0);
        return c;
    }
    case Op::Stop:
        c + engineCall(EngineRoutine::Stop, false);
        c.load_float_zero(s, 0);
        return c;
    case Op::Ttest:
        c.move_from(7, kFrame, place(kPointerPlace));
        c.move_from(6, kFrame, place(kEntityPlace));
        c + engineCall(EngineRoutine::Ttest, false);
        return c;
    default: c.fail("an operation the native code does not compile"); return c;
    }
}

void NativeCompiler::chooseRegisters(bool leaf)
{
    leaf_ = leaf;
    if (!leaf) return;
    poolReg_ = 11;
    inputsReg_ = 7;
    inputCountReg_ = 6;
    outputsReg_ = 10;
    outputCountReg_ = 9;
}

NativeCompiler::Outcome NativeCompiler::compile(Program& p, std::string& why, bool mayBeLeaf)
{
    NativeCompiler nc(p);
    if (!nc.supported()) return Outcome::not_compiled;
    nc.chooseRegisters(mayBeLeaf && !nc.callsExpected_);
    const bool s = nc.single_;
    // The pool's six leading entries.
    const double fixed[] = {0.0, 0.0, 0.0, 1.0, -1.0, double(s ? double(float(3.14159265358979323846))
                                                                : 3.14159265358979323846)};
    nc.pool_.resize(std::size_t(Code::kPoolEntries * nc.size_));
    for (int k = 2; k < Code::kPoolEntries; ++k) {
        if (s) {
            const float f = float(fixed[k]);
            std::memcpy(nc.pool_.data() + 4 * k, &f, 4);
        } else {
            std::memcpy(nc.pool_.data() + 8 * k, &fixed[k], 8);
        }
    }
    if (s) {
        const std::uint32_t masks[2] = {0x80000000u, 0x7FFFFFFFu};
        std::memcpy(nc.pool_.data(), masks, 8);
    } else {
        const std::uint64_t masks[2] = {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull};
        std::memcpy(nc.pool_.data(), masks, 16);
    }
    // The count of loop passes left in a run: 8 bytes after the fixed
    // entries (constants follow it), set before each run and read after it.
    if (p.loops_) {
        nc.passesOffset_ = int(nc.pool_.size());
        nc.pool_.resize(nc.pool_.size() + 8);
    }
    Code body = nc.emit(p.root_);
    // A call the survey did not foresee: the registers must survive it.
    if (nc.leaf_ && nc.calls_) return compile(p, why, false);
    if (Code::refusal_for_tests() == Code::Refusal::internal_fault) body.fail("internal fault asked by a test");
    if (body.failed()) {
        why = body.fault();
        return Outcome::failed;
    }
    // The saved registers' places, then the variables' and held operands'.
    std::size_t frame = std::size_t(kSavedBytes) + 8 * (std::size_t(nc.places()) + std::size_t(nc.maxDepth_));
    frame = (frame + 15) / 16 * 16; // rsp 16-aligned below the saved rbp
    if (frame > kMaxFrame) return Outcome::not_compiled;

    // Callee-saved registers the code uses, with their places.
    std::vector<std::pair<int, int>> saved;
    if (!nc.leaf_) {
        saved.emplace_back(nc.poolReg_, -8);
        if (nc.usesInputs_) {
            saved.emplace_back(nc.inputsReg_, -16);
            saved.emplace_back(nc.inputCountReg_, -24);
        }
        if (nc.usesOutputs_) {
            saved.emplace_back(nc.outputsReg_, -32);
            saved.emplace_back(nc.outputCountReg_, -40);
        }
    }
    const bool framed = !nc.leaf_ || nc.usesPointers_ || p.numberSlots_ > 0 || p.pointerSlots_ > 0 || nc.maxDepth_ > 0;
    Code code;
    if (framed) {
        code.pushl(kFrame);
        code.movq(kFrame, 4);
        code.borrow_from_stack(int(frame));
    }
    for (const auto& [r, d] : saved) code.move_to(r, kFrame, d);
    code.load_immediate(nc.poolReg_, 0);
    const std::size_t patchAt = code.size() - 8;
    if (nc.usesInputs_ && nc.inputsReg_ != 7) {
        code.movq(nc.inputsReg_, 7);
        code.movq(nc.inputCountReg_, 6);
    }
    if (nc.usesOutputs_) {
        code.movq(nc.outputsReg_, 2);
        code.movq(nc.outputCountReg_, 1);
    }
    if (nc.usesPointers_) code.move_to(8, kFrame, place(kContextPlace));
    // Variables and the pointer state live for one run.
    const int firstZeroed = nc.usesPointers_ ? kEntityPlace : kFixedPlaces;
    if (firstZeroed < nc.places()) {
        code.byte(0x31); // xor eax, eax
        code.byte(0xC0);
        for (int k = firstZeroed; k < nc.places(); ++k) code.move_to(0, kFrame, place(k));
    }
    code.load_float_zero(s, 0); // a run starts with the value 0
    code + body;
    for (const auto& [r, d] : saved) code.move_from(r, kFrame, d);
    if (framed) {
        code.movq(4, kFrame);
        code.popl(kFrame);
    }
    code.ret();
    if (code.failed()) {
        why = code.fault();
        return Outcome::failed;
    }
    while (nc.pool_.size() % 16) nc.pool_.push_back(0);
    auto native = std::make_unique<Program::Native>();
    switch (code.dump(nc.pool_.data(), unsigned(nc.pool_.size()), patchAt, native->block)) {
    case Code::DumpResult::ok: break;
    case Code::DumpResult::no_executable_memory: return Outcome::no_executable_memory;
    case Code::DumpResult::no_data_block: why = "no memory for the constants pool"; return Outcome::failed;
    }
    native->bytes = code.size();
    p.entry_ = native->block.code;
    p.entryCalls_ = nc.calls_;
    if (p.loops_)
        p.nativePasses_ = reinterpret_cast<std::int64_t*>(static_cast<char*>(native->block.data) + nc.passesOffset_);
    p.native_ = std::move(native);
    return Outcome::compiled;
}

// Compiles a made program to native code when asked: false when the
// compilation met a fault (reported as an invalid expression).
bool compileNative(Program& p, Context* ctx)
{
    if (!wantNative()) return true;
    std::string why;
    switch (NativeCompiler::compile(p, why)) {
    case NativeCompiler::Outcome::compiled:
    case NativeCompiler::Outcome::not_compiled: return true;
    case NativeCompiler::Outcome::no_executable_memory:
        if (!gRefusalReported.exchange(true))
            std::fprintf(stderr, "executable memory refused: expressions run in the interpreter\n");
        return true;
    case NativeCompiler::Outcome::failed: break;
    }
    if (ctx) ctx->errors().error(136, "native code for the expression failed: %s", why.c_str());
    return false;
}

Program::~Program() = default;
} // namespace Pherin::expression
