// The native-code backend: the emitter's encodings, and compiled texts
// computing what the interpreter computes, bit for bit, on the tables of
// texts, the voice scripts and generated texts; executable memory, its
// refusal and the compilation's faults.
#include "cases.h"

#include "expression/Code.h"
#include "expression/Program.h"
#include "tests/kernel/controllers/fixture.h"

#include <cstdint>
#include <cfenv>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <utility>

#include <xmmintrin.h>

namespace {

using namespace ctrltest;
using Pherin::expression::InputView;
using Pherin::expression::Program;

// Widened to int so that the bytes compare directly with the listed values, and a mismatch prints
// as numbers rather than characters.
std::vector<int> bytesOf(const Code& c) { return {c.bytes().begin(), c.bytes().end()}; }

// One emitter request and the exact bytes it must produce; the name serves to identify the listing
// in a failure message.
struct Listing {
    const char* what;
    std::function<void(Code&)> emit;
    std::vector<int> bytes;
};

// Integer registers go by their hardware numbers: 0 rax, 1 rcx, 2 rdx, 3 rbx, 4 rsp, 5 rbp, 6 rsi,
// 7 rdi, then r8 to r15. Loads name the destination first, stores the source first. Requests that
// need a constant take a base register, here rsi, and the constant's offset depends on precision:
// the sign mask is read at 4 for single and at 8 for double.
TEST(Code, ListingsEncodeTheirInstructions)
{
    // The shortest form is chosen by range: offset -24 fits one byte (E8), -200 takes four. A
    // forward jump counts from the end of the instruction, a backward one from its start, so the
    // instruction's own length is added: jmp(-10) stores -12 (F4) in two bytes, jmp(-200) stores
    // -205 in five. For conditional branches 12 jumps when the condition holds and 5 when it does
    // not; the next argument picks below, above or equal.
    const Listing listings[] = {
        {"mov eax, ebx", [](Code& c) { c.movl(0, 3); }, {0x89, 0xD8}},
        {"mov r8d, eax", [](Code& c) { c.movl(8, 0); }, {0x41, 0x89, 0xC0}},
        {"mov rax, rbx", [](Code& c) { c.movq(0, 3); }, {0x48, 0x89, 0xD8}},
        {"mov r12, rdi", [](Code& c) { c.movq(12, 7); }, {0x49, 0x89, 0xFC}},
        {"mov rax, [rbp-24]", [](Code& c) { c.move_from(0, 5, -24); }, {0x48, 0x8B, 0x45, 0xE8}},
        {"mov [rbp-200], rax", [](Code& c) { c.move_to(0, 5, -200); }, {0x48, 0x89, 0x85, 0x38, 0xFF, 0xFF, 0xFF}},
        {"mov rcx, [rsp+8]", [](Code& c) { c.move_from(1, 4, 8); }, {0x48, 0x8B, 0x4C, 0x24, 0x08}},
        {"mov rax, [rbx+rcx]", [](Code& c) { c.move_from(0, 3, 1, 0); }, {0x48, 0x8B, 0x04, 0x0B}},
        {"mov rax, [rbp+rcx+0]", [](Code& c) { c.move_from(0, 5, 1, 0); }, {0x48, 0x8B, 0x44, 0x0D, 0x00}},
        {"mov [rbx+rcx+16], rdx", [](Code& c) { c.move_to(2, 3, 1, 16); }, {0x48, 0x89, 0x54, 0x0B, 0x10}},
        {"movabs rbx", [](Code& c) { c.load_immediate(3, 0x1122334455667788); },
         {0x48, 0xBB, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"add rax, r12", [](Code& c) { c.add(0, 12); }, {0x4C, 0x01, 0xE0}},
        {"add rax, 5", [](Code& c) { c.addi(0, 0, 5); }, {0x48, 0x83, 0xC0, 0x05}},
        {"add rax, 200", [](Code& c) { c.addi(0, 0, 200); }, {0x48, 0x81, 0xC0, 0xC8, 0x00, 0x00, 0x00}},
        {"rcx <- rax - 1", [](Code& c) { c.addi(1, 0, -1); }, {0x48, 0x89, 0xC1, 0x48, 0x83, 0xC1, 0xFF}},
        {"shl rax, 3", [](Code& c) { c.shift_left(0, 3); }, {0x48, 0xC1, 0xE0, 0x03}},
        {"cmp rax, r15", [](Code& c) { c.compare_registers(0, 15); }, {0x4C, 0x39, 0xF8}},
        {"cmp r15, 7", [](Code& c) { c.compare_immediate(15, 7); }, {0x49, 0x81, 0xFF, 0x07, 0, 0, 0}},
        {"movsxd rax, eax", [](Code& c) { c.sign_extend(0, 0); }, {0x48, 0x63, 0xC0}},
        {"lea rcx, [rbp-64]", [](Code& c) { c.load_address(1, 5, -64); }, {0x48, 0x8D, 0x4D, 0xC0}},
        {"cmp edx, 5", [](Code& c) { c.compare_immediate_32(2, 5); }, {0x81, 0xFA, 0x05, 0, 0, 0}},
        {"cmp byte [r12+24], 0", [](Code& c) { c.compare_byte(12, 24, 0); }, {0x41, 0x80, 0x7C, 0x24, 0x18, 0x00}},
        {"mov edx, [r12+8]", [](Code& c) { c.move_from_32(2, 12, 8); }, {0x41, 0x8B, 0x54, 0x24, 0x08}},
        {"push rbx; push r12", [](Code& c) { c.pushl(3); c.pushl(12); }, {0x53, 0x41, 0x54}},
        {"pop r15; pop rbp", [](Code& c) { c.popl(15); c.popl(5); }, {0x41, 0x5F, 0x5D}},
        {"sub rsp, 24", [](Code& c) { c.borrow_from_stack(24); }, {0x48, 0x81, 0xEC, 0x18, 0, 0, 0}},
        {"add rsp, 24", [](Code& c) { c.return_to_stack(24); }, {0x48, 0x81, 0xC4, 0x18, 0, 0, 0}},
        {"ret nop lahf sahf", [](Code& c) { c.ret(); c.nop(); c.lahf(); c.sahf(); }, {0xC3, 0x90, 0x9F, 0x9E}},
        {"register operand", [](Code& c) { c.encode_float_register_index(2, false, 3, 0); }, {0xD3}},
        {"[rsp+8]", [](Code& c) { c.encode_float_register_index(0, true, 4, 8); }, {0x44, 0x24, 0x08}},
        {"[rbx+0]", [](Code& c) { c.encode_float_register_index(1, true, 3, 0); }, {0x4B, 0x00}},
        {"[rbp+1000]", [](Code& c) { c.encode_float_register_index(0, true, 5, 1000); }, {0x85, 0xE8, 0x03, 0, 0}},
        {"movss xmm0, [rbp-64]", [](Code& c) { c.load_float(true, 0, 5, -64, true); }, {0xF3, 0x0F, 0x10, 0x45, 0xC0}},
        {"movsd xmm9, [r12+8]", [](Code& c) { c.load_float(false, 9, 12, 8, true); },
         {0xF2, 0x45, 0x0F, 0x10, 0x4C, 0x24, 0x08}},
        {"movsd [rbp+1000], xmm0", [](Code& c) { c.store_float(false, 0, 5, 1000); },
         {0xF2, 0x0F, 0x11, 0x85, 0xE8, 0x03, 0, 0}},
        {"movss xmm0, [r14+rax*4]", [](Code& c) { c.load_float_indexed(true, 0, 14, 0, 4); },
         {0xF3, 0x41, 0x0F, 0x10, 0x04, 0x86}},
        {"movsd [r14+rax*8], xmm0", [](Code& c) { c.store_float_indexed(false, 0, 14, 0, 8); },
         {0xF2, 0x41, 0x0F, 0x11, 0x04, 0xC6}},
        {"addss xmm0, xmm1", [](Code& c) { c.arithmetic(true, 0x58, 0, false, 1, 0); }, {0xF3, 0x0F, 0x58, 0xC1}},
        {"divsd xmm0, xmm1", [](Code& c) { c.arithmetic(false, 0x5E, 0, false, 1, 0); }, {0xF2, 0x0F, 0x5E, 0xC1}},
        {"maxsd xmm8, xmm1", [](Code& c) { c.arithmetic(false, 0x5F, 8, false, 1, 0); },
         {0xF2, 0x44, 0x0F, 0x5F, 0xC1}},
        {"sqrtsd xmm0, xmm0", [](Code& c) { c.sqrt(false); }, {0xF2, 0x0F, 0x51, 0xC0}},
        {"sqrtss xmm1, [rbp+8]", [](Code& c) { c.sqrtss(1, true, 5, 8); }, {0xF3, 0x0F, 0x51, 0x4D, 0x08}},
        {"cvtss2si eax, xmm0", [](Code& c) { c.convert_float_to_int(true); }, {0xF3, 0x0F, 0x2D, 0xC0}},
        {"cvtsd2si ecx, xmm0", [](Code& c) { c.cvtsd2si(1, false, 0, 0); }, {0xF2, 0x0F, 0x2D, 0xC8}},
        {"cvtss2sd xmm0, xmm0", [](Code& c) { c.cvtss2sd(0, false, 0, 0); }, {0xF3, 0x0F, 0x5A, 0xC0}},
        {"comiss xmm0, xmm1", [](Code& c) { c.compare_float(true, 0, false, 1, 0); }, {0x0F, 0x2F, 0xC1}},
        {"comisd xmm0, [rsi+16]", [](Code& c) { c.compare_float(false, 0, true, 6, 16); },
         {0x66, 0x0F, 0x2F, 0x46, 0x10}},
        {"xorpd xmm0, xmm0", [](Code& c) { c.load_float_zero(false, 0); }, {0x66, 0x0F, 0x57, 0xC0}},
        {"orps andnps andps", [](Code& c) { c.orp(true, 0, 1); c.andnp(true, 0, 1); c.andp(true, 0, 1); },
         {0x0F, 0x56, 0xC1, 0x0F, 0x55, 0xC1, 0x0F, 0x54, 0xC1}},
        {"negate", [](Code& c) { c.negate(true, 0, 6); }, {0x0F, 0x57, 0x46, 0x00}},
        {"negate double", [](Code& c) { c.negate(false, 0, 6); }, {0x66, 0x0F, 0x57, 0x46, 0x00}},
        {"fabs", [](Code& c) { c.fabs(true, 6); }, {0xF3, 0x0F, 0x10, 0x4E, 0x04, 0x0F, 0x54, 0xC1}},
        {"fabs double", [](Code& c) { c.fabs(false, 6); }, {0xF2, 0x0F, 0x10, 0x4E, 0x08, 0x66, 0x0F, 0x54, 0xC1}},
        {"pi", [](Code& c) { c.load_float_pi(false, 0, 6); }, {0xF2, 0x0F, 0x10, 0x46, 0x28}},
        {"minus one", [](Code& c) { c.load_float_minus_one(true, 1, 6); }, {0xF3, 0x0F, 0x10, 0x4E, 0x10}},
        {"sign-bit mask", [](Code& c) { c.load_float_sign_bit_mask(true, 1, 6); }, {0xF3, 0x0F, 0x10, 0x4E, 0x04}},
        {"jmp short", [](Code& c) { c.jmp(10); }, {0xEB, 0x0A}},
        {"jmp short back", [](Code& c) { c.jmp(-10); }, {0xEB, 0xF4}},
        {"jmp near", [](Code& c) { c.jmp(200); }, {0xE9, 0xC8, 0, 0, 0}},
        {"jmp near back", [](Code& c) { c.jmp(-200); }, {0xE9, 0x33, 0xFF, 0xFF, 0xFF}},
        {"jb ja je", [](Code& c) { c.branch_conditionally(12, 0, 5); c.branch_conditionally(12, 1, 5); c.branch_conditionally(12, 2, 5); },
         {0x72, 0x05, 0x77, 0x05, 0x74, 0x05}},
        {"jae jbe jne", [](Code& c) { c.branch_conditionally(5, 0, 5); c.branch_conditionally(5, 1, 5); c.branch_conditionally(5, 2, 5); },
         {0x73, 0x05, 0x76, 0x05, 0x75, 0x05}},
        {"jb near", [](Code& c) { c.branch_conditionally(12, 0, 300); }, {0x0F, 0x82, 0x2C, 0x01, 0, 0}},
        {"jne near", [](Code& c) { c.branch_conditionally(5, 2, 300); }, {0x0F, 0x85, 0x2C, 0x01, 0, 0}},
        {"je back", [](Code& c) { c.branch_conditionally(12, 2, -20); }, {0x74, 0xEA}},
        {"js", [](Code& c) { c.branch_if_negative(5); }, {0x78, 0x05}},
        {"js near", [](Code& c) { c.branch_if_negative(300); }, {0x0F, 0x88, 0x2C, 0x01, 0, 0}},
        {"dec qword [rbx+48]", [](Code& c) { c.count_down(3, 48); }, {0x48, 0xFF, 0x4B, 0x30}},
        {"dec qword [r11+24]", [](Code& c) { c.count_down(11, 24); }, {0x49, 0xFF, 0x4B, 0x18}},
        {"one or zero", [](Code& c) { c.logical_one_zero(true, 0, 12, 6); },
         {0x74, 0x05, 0x0F, 0x57, 0xC0, 0xEB, 0x05, 0xF3, 0x0F, 0x10, 0x46, 0x0C}},
        {"logical and",
         [](Code& c) { c.logical(true, Code::logical_and_op, 0, 1, 6); },
         {0x0F, 0x2F, 0x4E, 0x08, 0x75, 0x05, 0x0F, 0x57, 0xC9, 0xEB, 0x05, 0xF3, 0x0F, 0x10, 0x4E, 0x0C,
          0x0F, 0x2F, 0x46, 0x08, 0x75, 0x05, 0x0F, 0x57, 0xC0, 0xEB, 0x05, 0xF3, 0x0F, 0x10, 0x46, 0x0C,
          0x0F, 0x54, 0xC1}},
        {"sign",
         [](Code& c) { c.sign(true, 6); },
         {0x0F, 0x2F, 0x46, 0x08, 0x74, 0x10, 0x72, 0x07, 0xF3, 0x0F, 0x10, 0x46, 0x0C, 0xEB, 0x0A,
          0xF3, 0x0F, 0x10, 0x46, 0x10, 0xEB, 0x03, 0x0F, 0x57, 0xC0}},
        {"call", [](Code& c) { c.call(reinterpret_cast<const void*>(std::uintptr_t(0x0102030405060708))); },
         {0x48, 0xB8, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xD0}},
        {"saved-integer places", [](Code& c) { c.byte(c.non_volatile_int_register_for_index(0)); c.byte(c.non_volatile_int_register_for_index(1)); },
         {3, 7}},
    };
    for (const Listing& l : listings) {
        // A fresh Code for each listing, so the comparison covers everything the request emitted
        // and any fault belongs to it alone.
        Code c;
        l.emit(c);
        EXPECT_EQ(bytesOf(c), l.bytes) << l.what;
        EXPECT_FALSE(c.failed()) << l.what;
    }
}

TEST(Code, ImpossibleRequestsFailTheCodeAndEndNothing)
{
    // One past the two saved-integer places; a fourth condition where there are three; rsp as an
    // index register, which the x86-64 address form cannot express; and a scale of 3, where only
    // 1, 2, 4 and 8 exist.
    const std::function<void(Code&)> faults[] = {
        [](Code& c) { c.non_volatile_int_register_for_index(2); },
        [](Code& c) { c.branch_conditionally(12, 3, 0); },
        [](Code& c) { c.move_from(0, 3, 4, 0); },
        [](Code& c) { c.load_float_indexed(true, 0, 3, 1, 3); },
    };
    for (const auto& f : faults) {
        Code c;
        // The call comes back normally: a fault is a mark kept in the Code, so whoever emits has
        // to ask failed() before using the bytes.
        f(c);
        EXPECT_TRUE(c.failed());
        Code joined;
        // The operator appends to its left operand in place, which is why its result is not used.
        joined + c;
        EXPECT_TRUE(joined.failed()) << "a fault carries over when pieces are joined";
    }
}

// ---------------------------------------------------------- backends

// Runs a text under a chosen backend on a fixed set of inputs.
class Backends : public Engine {
protected:
    // The backend choice and the refusal are static settings that outlast a test, so they are put
    // back here, where a test that stopped early at an assertion still passes through.
    void TearDown() override
    {
        Program::setBackend(Program::Backend::automatic);
        Code::refuse_for_tests(Code::Refusal::none);
        Engine::TearDown();
    }

    // The views point into singles or doubles, so an Inputs must outlive each run that uses its
    // views. Moving one keeps the vectors' storage and the pointers good; a copy's views would
    // still point into the original.
    struct Inputs {
        std::vector<std::vector<double>> values;
        std::vector<std::vector<float>> singles;
        std::vector<std::vector<double>> doubles;
        std::vector<InputView> views;
    };
    Inputs inputs(const std::vector<std::vector<double>>& values)
    {
        Inputs in;
        in.values = values;
        in.singles.resize(values.size());
        in.doubles.resize(values.size());
        for (std::size_t k = 0; k < values.size(); ++k) {
            for (double v : values[k]) {
                in.singles[k].push_back(float(v));
                in.doubles[k].push_back(v);
            }
        }
        // Views are taken in a second pass, once every list is complete, because a list that grows
        // may move its storage and leave an earlier pointer dangling.
        for (std::size_t k = 0; k < values.size(); ++k) {
            InputView v;
            // The program reads its inputs in the context's precision, so the pointer's element
            // type has to match it; the count is in elements, not bytes.
            v.data = isDouble() ? static_cast<const void*>(in.doubles[k].data()) : in.singles[k].data();
            v.count = unsigned(values[k].size());
            in.views.push_back(v);
        }
        return in;
    }

    // The backend is chosen just before the program is made and stays chosen afterwards. A program
    // already made keeps its own kind, which lets a test hold one of each. The result is null when
    // the text cannot be made, with the error left in the context. This member hides the fixture's
    // controller maker, so tests call that one as ctrltest::make.
    std::unique_ptr<Program> make(Program::Backend backend, const std::string& text, unsigned outputs, unsigned inCount)
    {
        Program::setBackend(backend);
        ctx->errors().clearLastError();
        return Program::make(ctx, text.c_str(), outputs, inCount);
    }

    // Output bits after each of three runs (outputs start at 0.25 and carry
    // over, as a controller's do).
    std::vector<std::uint64_t> outputsOf(Program& p, Inputs& in, unsigned outputs)
    {
        std::vector<double> d(outputs, 0.25);
        std::vector<float> f(outputs, 0.25f);
        std::vector<std::uint64_t> bits;
        ctx->random().seed(7); // rand() draws the same numbers under both backends
        for (int run = 0; run < 3; ++run) {
            p.run(in.views.data(), unsigned(in.views.size()), isDouble() ? static_cast<void*>(d.data()) : f.data(),
                  outputs, ctx);
            for (unsigned k = 0; k < outputs; ++k) {
                std::uint64_t b = 0;
                if (isDouble()) {
                    // All NaNs are folded into one pattern, so their sign and payload do not count
                    // as a difference. Everything else is compared exactly, and 0 and -0 stay
                    // distinct.
                    if (std::isnan(d[k])) b = 0x7FF8000000000000ull;
                    else std::memcpy(&b, &d[k], 8);
                } else {
                    // The same folding in single precision: the quiet NaN pattern stands unless a
                    // real value overwrites it.
                    std::uint32_t b32 = 0x7FC00000u;
                    if (!std::isnan(f[k])) std::memcpy(&b32, &f[k], 4);
                    b = b32;
                }
                bits.push_back(b);
            }
        }
        return bits;
    }

    // Both backends on one text: the same outputs, bit for bit. Returns
    // whether the text ran as native code.
    bool compare(const std::string& text, unsigned outputs, const std::vector<std::vector<double>>& values,
                 const std::string& where)
    {
        // One set of inputs serves both programs, so a difference in the outputs cannot come from
        // the inputs.
        Inputs in = inputs(values);
        auto interpreted = make(Program::Backend::interpreter, text, outputs, unsigned(in.views.size()));
        auto native = make(Program::Backend::native, text, outputs, unsigned(in.views.size()));
        // The backends must agree on whether a text can be made at all. When both refuse it, the
        // comparison ends quietly and counts as not native.
        EXPECT_EQ(interpreted == nullptr, native == nullptr) << where << ": " << text;
        if (!interpreted || !native) return false;
        EXPECT_FALSE(interpreted->isNative());
        // Each of the two calls starts with fresh outputs and reseeds the generator, so the order
        // in which they are evaluated does not matter.
        EXPECT_EQ(outputsOf(*interpreted, in, outputs), outputsOf(*native, in, outputs)) << where << ": " << text;
        // A program asked for as native may still be interpreted, and then the comparison above
        // proves little; callers use this result to check how many texts really were compiled.
        return native->isNative();
    }
};

TEST_P(Backends, TableTextsComputeTheSameBitsNatively)
{
    int compiled = 0, cases = 0;
    for (const exprtest::Case& c : exprtest::semanticsCases()) {
        ++cases;
        // A dimension of 0 still gets one output, so there is something to compare.
        compiled += compare(c.text, std::max(c.dimension, 1u), c.inputs, "line " + std::to_string(c.line));
    }
    // Texts refused as native code are those that reach entities.
    EXPECT_GT(compiled, cases * 3 / 4) << compiled << " of " << cases;
    std::printf("%d of %d table texts ran as native code\n", compiled, cases);
}

TEST_P(Backends, VoiceScriptsComputeTheSameBitsNatively)
{
    std::vector<std::string> compiled;
    for (const exprtest::Script& s : exprtest::voiceScripts()) {
        std::vector<std::vector<double>> values;
        // Every input gets eight plain numbers, whatever its kind in the patch. The first and
        // fourth depend on the input's place, such as 0.3 for the first input and 1.3 for the
        // second, so inputs read in the wrong order give other results.
        for (std::size_t k = 0; k < s.inputs.size(); ++k)
            values.push_back({0.3 + double(k), 1.7, -2.5, 1e-3 * double(k + 1), 440.0, 0.0, 62.0, 0.5});
        if (compare(s.text, std::max(s.dimension, 1u), values, s.name)) compiled.push_back(s.name);
    }
    std::printf("%zu voice scripts ran as native code\n", compiled.size());
    // These four must truly be native; the other scripts only have to agree with the interpreter.
    for (const char* perSample : {"mouth-pressure", "noise-smoother", "noise-term", "width-term"})
        EXPECT_NE(std::find(compiled.begin(), compiled.end(), perSample), compiled.end()) << perSample;
}

// Generated texts: special values, every operator, bounded loops, computed
// indexes, variables written inside operands.
class TextMaker {
public:
    // With engine, input 1 is an entity that engine calls receive.
    explicit TextMaker(unsigned seed, bool engine = false) : rng_(seed), engine_(engine) {}

    // The three variables get constants first, so the random expressions that follow never read
    // one that has no value yet. One to five statements come after them, and the last one decides
    // the text's value.
    std::string text()
    {
        std::string t = "a = 1.5; b = -2; c = 0.25; a = " + expr(2) + "; b = " + expr(2) + "; c = " + expr(2);
        const int statements = pick(5) + 1;
        for (int k = 0; k < statements; ++k) t += "; " + statement(2);
        return t;
    }

private:
    // Gives 0 to n - 1, so n must be positive. The remainder is taken on unsigned numbers and
    // cannot be negative.
    int pick(int n) { return int(rng_() % unsigned(n)); }
    std::string var() { return std::string(1, char('a' + pick(3))); }
    std::string leaf()
    {
        // Edge values of both precisions: 16777217 is 2^24 + 1, the first whole number a float
        // cannot hold; 1e39 overflows a float but not a double; 1e-310 is subnormal as a double
        // and zero as a float. The divisions by zero yield NaN and both infinities.
        static const char* values[] = {"0", "1", "2.5", "-3", "0.1", "16777217", "1e308", "1e-310", "1e39", "rand()",
                                       "(0/0)", "(1/0)", "(-1/0)", "-0", "pi", "true", "false", "0.5", "7"};
        // Without the engine flag the test stops before drawing, so plain texts use up no random
        // number here.
        if (engine_ && pick(6) == 0)
            return "get_info('ADMITTANCE', in(1), " + std::string(values[pick(int(std::size(values)))]) + ")";
        switch (pick(6)) {
        case 0: case 1: return values[pick(int(std::size(values)))];
        case 2: return var();
        // Positions run to 5 while the third input has three values, so reads past the end of an
        // input are generated as well.
        case 3: return "in(" + std::to_string(pick(3) + 1) + "," + std::to_string(pick(5) + 1) + ")";
        case 4: return "out(" + std::to_string(pick(5) + 1) + ")";
        default: return var();
        }
    }
    // Each level passes on a smaller depth and depth 0 gives a leaf, which bounds the recursion;
    // one time in four a leaf comes earlier.
    std::string expr(int depth)
    {
        if (depth <= 0 || pick(4) == 0) return leaf();
        static const char* ops[] = {"+", "-", "*", "/", "^", "<", "<=", ">", ">=", "==", "~=", "&&", "||"};
        static const char* unary[] = {"abs", "sqrt", "sign", "inv", "exp", "sin", "floor", "round", "log", "tanh",
                                      "atan", "ceil", "exp2", "log10", "midi_to_freq", "factorial"};
        static const char* binary[] = {"min", "max", "atan2", "hypot", "xor", "power"};
        const int d = depth - 1;
        // Cases 8 and 9 put whole expressions into the indexes, so these may turn out fractional,
        // negative, infinite or NaN, and both backends must resolve them alike.
        switch (pick(10)) {
        case 0: case 1: case 2: return "(" + expr(d) + " " + ops[pick(int(std::size(ops)))] + " " + expr(d) + ")";
        case 3: return "-" + expr(d);
        case 4: return "~" + expr(d);
        case 5: return std::string(unary[pick(int(std::size(unary)))]) + "(" + expr(d) + ")";
        case 6: return std::string(binary[pick(int(std::size(binary)))]) + "(" + expr(d) + ", " + expr(d) + ")";
        case 7: return "if(" + expr(d) + ", " + expr(d) + (pick(2) ? ", " + expr(d) : std::string()) + ")";
        case 8: return "in(" + expr(d) + " + 1, 2 + " + expr(d) + ")";
        default: return "out(1 + " + expr(d) + ")";
        }
    }
    // Depth limits the expressions but not the nesting of statements: an if or a loop can still be
    // drawn at depth 0 or below. Nesting dies out by chance, since without engine calls a
    // statement contains on average 3/7 of another: two in one case of seven and one in another.
    std::string statement(int depth)
    {
        // Only input 1 is an entity, yet some calls are aimed at inputs 2 and 3, so the treatment
        // of a wrong kind of input is compared too.
        if (engine_ && pick(4) == 0) {
            switch (pick(3)) {
            case 0: return "set_loss(in(1), " + expr(depth) + ", " + expr(1) + ")";
            case 1: return "set_frequency(in(" + std::to_string(pick(2) + 1) + "), " + expr(1) + ", " + expr(depth) + ")";
            default: return "freeze_object(in(1)); reset_objects_dynamics(in(" + std::to_string(pick(3) + 1) + "))";
            }
        }
        switch (pick(7)) {
        case 0: return var() + " = " + expr(depth);
        case 1: return "out(" + expr(1) + " + 2) = " + expr(depth);
        case 2: return "if " + expr(depth) + " " + statement(depth - 1) + " else " + statement(depth - 1) + " end";
        case 3: {
            // Each loop gets a counter name of its own. Assignments elsewhere go only to a, b and
            // c, so no generated body can disturb a counter, and a loop makes at most three passes
            // each time it is entered.
            const std::string w = "w" + std::to_string(loops_++);
            return w + " = 0; while " + w + " < " + std::to_string(pick(4)) + " " + statement(depth - 1) + "; " + w +
                   " = " + w + " + 1 end";
        }
        case 4: return "[" + expr(depth) + ", " + expr(depth) + "]";
        // The variable assigned inside the operand may be the one already read on its left or the
        // one being set, which exposes any difference in when a value is loaded.
        default: return var() + " = " + expr(depth) + " + (" + var() + " = " + expr(1) + ")";
        }
    }
    std::mt19937 rng_;
    bool engine_ = false;
    int loops_ = 0;
};

TEST_P(Backends, GeneratedTextsComputeTheSameBitsNatively)
{
    // Three inputs of unequal length holding NaN, infinity, negative zero and a subnormal, so
    // reads meet special values as well as missing positions.
    const std::vector<std::vector<double>> values{
        {1.5, -0.0, 3.0, std::nan(""), 1e300}, {2.0, 0.5, -1e-320, INFINITY, -7.25}, {0.0, 1.0, 2.0}};
    int compiled = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const std::string text = TextMaker(seed).text();
        compiled += compare(text, 5, values, "seed " + std::to_string(seed));
    }
    // Nothing the generator writes without engine calls may fall back to the interpreter; one
    // fallback would make its comparison empty.
    EXPECT_EQ(compiled, 300);
}

// Operands that compute nothing (arity messages), infinities as indexes,
// values held across nodes that compute nothing.
TEST_P(Backends, OddOperandsComputeTheSameBitsNatively)
{
    const char* texts[] = {
        "x = - 1e400; sign(x) + ~x ; (x == x) + abs()-5 + out(1 + x)",
        "abs() - 5",
        "x = - 1e400; sign(x) + ~x",
        "x = - 1e400; sign(x)",
        "x = - 1e400; x == x",
        "x = - 1e400; sign(x) + ~x ; (x == x) + abs()",
        "x = - 1e400; sign(x) + ~x ; (x == x) + abs() - 5",
        "5 - abs()",
        "x = - 1e400; out(1 + x)",
        "x = - 1e400; ~x",
        "x = 1e400; in(x, 1) + in(1, x) + out(x)",
        "3; abs() * abs()",
        "(x = 2) + x",
        "a = in(1.2) * 2",
        "p = in(1); 3; (q = p) - 1",
        "x + (x = 2)",
    };
    // The result is ignored: these texts have to agree, and whether they run natively is not
    // asked.
    for (const char* text : texts) compare(text, 2, {{1.0, 2.0}}, "odd operands");
}

// Engine calls from both backends, logged by test routines: the same calls
// in the same order with the same arguments, and the same outputs.
std::vector<std::string>* engineLog = nullptr;
// Calls made while no log is set are dropped, so the test routines may stay in place between runs.
void logCall(const std::string& what)
{
    if (engineLog) engineLog->push_back(what);
}
// The format goes in first, so a changed argument type shows even where the value prints the same.
// Letter i describes data[i]. 17 digits for a double and 9 for a float are enough to tell any two
// different finite values apart; longer strings are cut at the buffer's size.
std::string describe(_Pherin_Arguments* a)
{
    std::string d = a->format;
    for (int i = 0; a->format[i]; ++i) {
        char b[40];
        const char f = a->format[i];
        if (f == 'd') std::snprintf(b, sizeof b, " %.17g", a->data[i]._double);
        else if (f == 'f') std::snprintf(b, sizeof b, " %.9g", double(a->data[i]._float));
        else if (f == 'p') std::snprintf(b, sizeof b, " %p", a->data[i]._ptr);
        else if (f == 's') std::snprintf(b, sizeof b, " %s", a->data[i]._string);
        else b[0] = 0;
        d += b;
    }
    return d;
}
int logFreeze(Root* o) { logCall("freeze " + std::to_string(reinterpret_cast<std::uintptr_t>(o))); return 0; }
int logReset(Root* o) { logCall("reset " + std::to_string(reinterpret_cast<std::uintptr_t>(o))); return 0; }
int logLoss(_Pherin_Arguments* a) { logCall("loss " + describe(a)); return 0; }
int logFrequency(_Pherin_Arguments* a) { logCall("frequency " + describe(a)); return 0; }
// The result depends on how many entries the log holds, this call included: 0.125 for the first
// entry, 0.25 for the second. A missing or extra call therefore changes the outputs too. Multiples
// of 1/8 this small are exact in both precisions.
double logInfo(Context*, _Pherin_Arguments* a)
{
    logCall("info " + describe(a));
    return 0.125 * double(engineLog ? engineLog->size() : 0);
}

TEST_P(Backends, EngineCallsAreTheSameInOrderAndArguments)
{
    Pherin::expression::ObjectCalls& calls = Pherin::expression::objectCalls();
    // The table of routines is shared, so the test works on it directly and puts this copy back at
    // its end. The replacements are in place before any program is made.
    const Pherin::expression::ObjectCalls saved = calls;
    calls.freezeObject = logFreeze;
    calls.resetObjectsDynamics = logReset;
    calls.setLoss = logLoss;
    calls.setFrequency = logFrequency;
    calls.accessInfo = logInfo;
    Controller* target = ctrltest::make({S("DYNAMIC"), I(3), D(-1.0), Open(), D(1.0), D(2.0), D(3.0), Close()});
    ASSERT_NE(target, nullptr);
    const char* texts[] = {
        "o = in(1); freeze_object(o); reset_objects_dynamics(in(1)); set_loss(o, 2 * in(2,1), out(1) + 1)",
        "set_frequency(in(1), in(2, 2), 3); x = get_info('ADMITTANCE', in(1), 2.5); out(2) = x; "
        "y = get_info('COMPLIANCE', in(1)); [x + y, y]",
        "i = 0; while i < 3 set_loss(in(1), i, get_info('STATIC-STIFFNESS', in(1), i)); i = i + 1 end; "
        "freeze_object(3); i",
        "g = get_value(in(1), 1) + get_value(in(1)) + get_value(in(1), 7); freeze(in(1)); unfreeze(in(1)); "
        "set_value(in(1), 2, g); set_value_time(in(1), 0, 0.5, g / 10); p = in(1); q = p; get_value(q, 2)",
        "ttest(); stop(); out(1) = set_frequency(in(1), 1, in(1)); a = in(2); a",
    };
    std::size_t logged = 0;
    for (const char* text : texts) {
        std::vector<std::string> logs[2];
        std::vector<std::uint64_t> outputs[2];
        bool native = false;
        for (int b = 0; b < 2; ++b) {
            // Some texts write to the target, so its values are set anew for each backend and the
            // native program starts from the state the interpreter had.
            target->getValue()->set(0, 1.0);
            target->getValue()->set(1, 2.0);
            target->getValue()->set(2, 3.0);
            auto p = make(b ? Program::Backend::native : Program::Backend::interpreter, text, 2, 2);
            ASSERT_NE(p, nullptr) << text << ": " << detail();
            // Overwritten in each pass, so after the loop it speaks of the second program, the one
            // asked for as native.
            native = p->isNative();
            const double values[] = {0.5, 4.0};
            const float singles[] = {0.5f, 4.0f};
            InputView views[2];
            // Input 1 is the entity itself and has no data; input 2 is a plain list of two
            // numbers.
            views[0].entity = target;
            views[0].isEntity = true;
            views[1].data = isDouble() ? static_cast<const void*>(values) : singles;
            views[1].count = 2;
            double d[2] = {0.25, 0.25};
            float f[2] = {0.25f, 0.25f};
            engineLog = &logs[b];
            // Nothing is reset between the two runs: the second starts from the outputs and target
            // values the first one left.
            for (int run = 0; run < 2; ++run) {
                p->run(views, 2, isDouble() ? static_cast<void*>(d) : f, 2, ctx);
                for (int k = 0; k < 2; ++k) {
                    std::uint64_t bits = 0;
                    if (isDouble()) std::memcpy(&bits, &d[k], 8);
                    else std::memcpy(&bits, &f[k], 4);
                    outputs[b].push_back(bits);
                }
                char value[128];
                // The target's values are logged after each run, because texts can change them
                // without going through the replaced routines.
                std::snprintf(value, sizeof value, "target %.17g %.17g %.17g", target->component(0),
                              target->component(1), target->component(2));
                logs[b].push_back(value);
            }
            // The log is a local of this text's pass, so the global pointer must not outlive it.
            engineLog = nullptr;
        }
        EXPECT_TRUE(native) << text;
        EXPECT_EQ(logs[0], logs[1]) << text;
        EXPECT_EQ(outputs[0], outputs[1]) << text;
        logged += logs[0].size();
    }
    // The ten runs of the native or the interpreted side leave one target line each, so a total
    // above 20 needs real engine calls and rules out logs that match for want of content.
    EXPECT_GT(logged, 20u);
    calls = saved;
}

TEST_P(Backends, NativeRunsRoundToNearestWhateverTheCallersMode)
{
    const int saved = std::fegetround();
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        // Set before the comparison, so the programs are made as well as run while the caller's
        // mode is not round to nearest.
        std::fesetround(mode);
        bool native = false;
        // The call stands left of the ||, so every text is compared; the other way round, the
        // first native text would stop the rest from being tried.
        for (const char* text : {"1 / 3 + in(1,1) / 7", "exp(in(1,1) / 3) + 1 / 3", "x = 2 / 3; sin(x) * 1e-3 + pi / 3"})
            native = compare(text, 1, {{0.1}}, "rounding mode " + std::to_string(mode)) || native;
        std::fesetround(saved);
        EXPECT_TRUE(native);
        // Made in the ordinary mode and run in the changed one, which singles out the effect on
        // the run itself.
        auto p = make(Program::Backend::native, "1 / 3", 1, 0);
        std::fesetround(mode);
        double d = 0;
        float f = 0;
        p->run(nullptr, 0, isDouble() ? static_cast<void*>(&d) : &f, 1, ctx);
        EXPECT_EQ(std::fegetround(), mode) << "the caller's mode is back";
        // The ordinary mode returns before the last check, so the expected quotients are not
        // computed under the mode being tested.
        std::fesetround(saved);
        EXPECT_EQ(isDouble() ? d : double(f), isDouble() ? 1.0 / 3.0 : double(1.0f / 3.0f));
    }
}

// The rounding bits of both units as an engine routine sees them.
unsigned seenRounding = 0;
// Mask 0x0C00 picks the rounding bits of the x87 control word and 0x6000 those of MXCSR. They do
// not overlap, so one number holds both, and 0 means round to nearest in both units.
int noteRounding(_Pherin_Arguments*)
{
    unsigned short cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    seenRounding = (cw & 0x0C00u) | (_mm_getcsr() & 0x6000u);
    return 0;
}

TEST_P(Backends, RoutinesSeeRoundToNearestWhateverEitherUnitWasLeftIn)
{
    Pherin::expression::ObjectCalls& calls = Pherin::expression::objectCalls();
    const Pherin::expression::ObjectCalls saved = calls;
    calls.setLoss = noteRounding;
    Controller* target = ctrltest::make({S("DYNAMIC"), I(1), D(-1.0), Open(), D(1.0), Close()});
    ASSERT_NE(target, nullptr);
    InputView view;
    view.entity = target;
    view.isEntity = true;
    unsigned short cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    const unsigned csr = _mm_getcsr();
    // x87 control word and MXCSR rounding bits a host may leave: upward in
    // one unit alone, downward in both.
    const std::pair<unsigned short, unsigned> modes[] = {{0x0800u, 0u}, {0u, 0x4000u}, {0x0400u, 0x2000u}};
    for (auto backend : {Program::Backend::interpreter, Program::Backend::native}) {
        auto p = make(backend, "set_loss(in(1), 1, 2); 1 / 3", 1, 1);
        ASSERT_NE(p, nullptr) << detail();
        for (const auto& [x87, sse] : modes) {
            // Only the two rounding bits change; precision and exception bits keep the values read
            // at the start.
            const unsigned short left = static_cast<unsigned short>((cw & ~0x0C00u) | x87);
            asm volatile("fldcw %0" : : "m"(left));
            _mm_setcsr((csr & ~0x6000u) | sse);
            // A value the routine can never store, since its masks let through 0x6C00 at most.
            // Finding 0 later thus also proves that the routine was called.
            seenRounding = 0xFFFFu;
            double d = 0;
            float f = 0;
            p->run(&view, 1, isDouble() ? static_cast<void*>(&d) : &f, 1, ctx);
            // Both units are read straight after the run and put back before any check, so the
            // test framework does not work under an odd rounding mode.
            unsigned short after = 0;
            asm volatile("fnstcw %0" : "=m"(after));
            const unsigned csrAfter = _mm_getcsr();
            asm volatile("fldcw %0" : : "m"(cw));
            _mm_setcsr(csr);
            EXPECT_EQ(seenRounding, 0u) << x87 << " " << sse << (p->isNative() ? " native" : "");
            EXPECT_EQ(after & 0x0C00u, x87) << "the caller's x87 mode is back";
            EXPECT_EQ(csrAfter & 0x6000u, sse) << "the caller's SSE mode is back";
            EXPECT_EQ(isDouble() ? d : double(f), isDouble() ? 1.0 / 3.0 : double(1.0f / 3.0f));
        }
    }
    calls = saved;
}

TEST_P(Backends, GeneratedTextsMakeTheSameEngineCalls)
{
    Pherin::expression::ObjectCalls& calls = Pherin::expression::objectCalls();
    const Pherin::expression::ObjectCalls saved = calls;
    calls.freezeObject = logFreeze;
    calls.resetObjectsDynamics = logReset;
    calls.setLoss = logLoss;
    calls.setFrequency = logFrequency;
    calls.accessInfo = logInfo;
    Controller* entity = ctrltest::make({S("DYNAMIC"), I(1), D(-1.0), Open(), D(1.0), Close()});
    ASSERT_NE(entity, nullptr);
    std::size_t logged = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        const std::string text = TextMaker(seed, true).text();
        Inputs in = inputs({{2.0, 0.5, -1e-320, INFINITY, -7.25}, {0.0, 1.0, 2.0}});
        // Put in front of the two number lists, the entity becomes input 1 and the lists become
        // inputs 2 and 3, which is the layout the generated engine calls assume.
        InputView held;
        held.entity = entity;
        held.isEntity = true;
        in.views.insert(in.views.begin(), held);
        std::vector<std::string> logs[2];
        std::vector<std::uint64_t> outputs[2];
        for (int b = 0; b < 2; ++b) {
            auto p = make(b ? Program::Backend::native : Program::Backend::interpreter, text, 5, 3);
            ASSERT_NE(p, nullptr) << text << ": " << detail();
            // Unlike the plain comparison, this insists on the kind of both programs, so no text
            // with engine calls may quietly fall back.
            EXPECT_EQ(p->isNative(), b == 1);
            engineLog = &logs[b];
            // Seeds the generator anew and runs the program three times, so the log holds the
            // calls of all three runs.
            outputs[b] = outputsOf(*p, in, 5);
            engineLog = nullptr;
        }
        EXPECT_EQ(logs[0], logs[1]) << "seed " << seed << ": " << text;
        EXPECT_EQ(outputs[0], outputs[1]) << "seed " << seed << ": " << text;
        logged += logs[0].size();
    }
    // Guards against logs that are equal only because few texts called anything.
    EXPECT_GT(logged, 150u);
    calls = saved;
}

TEST_P(Backends, RefusedExecutableMemoryLeavesTheInterpreter)
{
    // Being denied executable memory is no error: the program is still made and computes the same
    // value through the interpreter.
    Code::refuse_for_tests(Code::Refusal::executable);
    auto p = make(Program::Backend::native, "x = 2; x * 3", 1, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->isNative());
    float f = 0;
    double d = 0;
    p->run(nullptr, 0, isDouble() ? static_cast<void*>(&d) : &f, 1, ctx);
    EXPECT_EQ(isDouble() ? d : double(f), 6.0);
}

TEST_P(Backends, FaultsOfTheCompilationFailItWithCode136)
{
    // These two refusals, unlike that of executable memory, have no fallback: making the program
    // yields null and the context holds -136.
    for (Code::Refusal r : {Code::Refusal::data, Code::Refusal::internal_fault}) {
        Code::refuse_for_tests(r);
        const long pages = Code::mapped_pages();
        EXPECT_EQ(make(Program::Backend::native, "x = 2; x * 3", 1, 0), nullptr);
        EXPECT_EQ(lastError(), -136);
        // A failed compilation must give back whatever it had mapped before the fault.
        EXPECT_EQ(Code::mapped_pages(), pages);
    }
    Code::refuse_for_tests(Code::Refusal::none);
    // The same text compiles once the refusal is lifted, so a fault leaves nothing behind that
    // would spoil later programs.
    EXPECT_NE(make(Program::Backend::native, "x = 2; x * 3", 1, 0), nullptr);
}

TEST_P(Backends, TheEnvironmentChoosesTheBackend)
{
    for (const char* choice : {"interpreter", "native"}) {
        // Both choices are tried in one process, so the variable has to be looked up again for
        // each program; a choice remembered from the first would fail the second.
        setenv("PHERIN_EXPRESSIONS", choice, 1);
        auto p = make(Program::Backend::automatic, "1 + in(1,1)", 1, 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->isNative(), std::string(choice) == "native") << choice;
        if (p->isNative()) {
            EXPECT_GT(p->nativeBytes(), 0u);
        }
    }
    // The environment belongs to the whole process, and a value left here would steer later tests
    // that use the automatic choice.
    unsetenv("PHERIN_EXPRESSIONS");
}

TEST_P(Backends, NoCodePageOutlivesClearOrTheContext)
{
    Program::setBackend(Program::Backend::native);
    // The count covers the process, not one context, so later checks compare with this value
    // instead of with zero.
    const long before = Code::mapped_pages();
    auto expression = [&] {
        return ctrltest::make({S("EXPRESSION"), I(1), D(-1.0), S("x = out(1) + 1; x * 2")});
    };
    ASSERT_NE(expression(), nullptr);
    ASSERT_NE(expression(), nullptr);
    // Each of the two expressions holds at least one page of its own.
    EXPECT_GE(Code::mapped_pages(), before + 2);
    // Clearing ends the controllers while the context lives on, and their pages must go with them.
    ASSERT_EQ(pherin_clear(ctx), 0);
    EXPECT_EQ(Code::mapped_pages(), before);
    ASSERT_NE(expression(), nullptr);
    EXPECT_GT(Code::mapped_pages(), before);
    pherin_destroy_context(ctx);
    // The fixture needs a live context to finish with, so a new one takes the place of the one
    // just destroyed.
    ctx = pherin_make_context();
    EXPECT_EQ(Code::mapped_pages(), before);
}

// A run's loops share one count of passes: a run that needs them all ends
// well, one more pass ends every loop of the run there and is reported.
// Both backends stop at the same pass, with the same value.
TEST_P(Backends, LoopsEndAfterTheirPassesOnBothBackends)
{
    // The texts are built from the constant itself. A loop that needs exactly this many passes
    // still makes its last test and ends unreported; one that needs a single pass more stops with
    // the same value but is reported.
    const long long limit = Program::kMaxLoopPasses;
    const std::string all = std::to_string(limit), over = std::to_string(limit + 1);
    const struct {
        std::string text;
        double value;
        bool reported;
    } cases[] = {
        {"i = 0; while i < " + all + " i = i + 1; end; i", double(limit), false},
        {"i = 0; while i < " + over + " i = i + 1; end; i", double(limit), true},
        {"x = 0; while 1 x = x + 1; end; x", double(limit), true},
        // The outer loop's first pass takes one: the inner loop spends the
        // rest, and the outer one ends at its next test.
        {"x = 0; while 1 while 1 x = x + 1; end; x = x + 1000; end; x", double(limit) - 1.0 + 1000.0, true},
        // A condition on NaN that stays true (NaN compares equal to anything,
        // as the processor's unordered comparison does).
        {"y = 0; x = sqrt(0 - 1); while x == y + 1 y = y + 1; end; y", double(limit), true},
        // Two loops in a row draw from the same count.
        {"a = 0; while a < 600000 a = a + 1; end; b = 0; while b < 600000 b = b + 1; end; a + b", double(limit), true},
    };
    for (const auto& c : cases)
        for (Program::Backend backend : {Program::Backend::interpreter, Program::Backend::native}) {
            const char* name = backend == Program::Backend::native ? "native" : "interpreter";
            auto p = make(backend, c.text, 1, 0);
            ASSERT_NE(p, nullptr) << c.text;
            for (int run = 0; run < 2; ++run) { // every run starts with the whole count
                // Cleared before each run, so the second run's report cannot be mistaken for one
                // left by the first.
                ctx->errors().clearLastError();
                double d = 0;
                float f = 0;
                p->run(nullptr, 0, isDouble() ? static_cast<void*>(&d) : &f, 1, ctx);
                // Exact in single precision too: the largest value, 1000999, is far below 2^24, up
                // to which a float holds every whole number. For the two loops in a row, 600000
                // passes leave 400000 for the second, so the sum is the whole count.
                EXPECT_EQ(isDouble() ? d : double(f), c.value) << name << ": " << c.text;
                // The run ends normally and leaves its outputs usable; the report is found only in
                // the context's last error.
                EXPECT_EQ(lastError(), c.reported ? -1 : 0) << name << ": " << c.text;
                if (c.reported) {
                    EXPECT_EQ(detail(), "expression loops ran more than 1000000 passes in one run") << name;
                }
            }
        }
}

TEST_P(Backends, ContextsOnSeveralThreadsCompileAtOnce)
{
    Program::setBackend(Program::Backend::native);
    // Read once on the test's thread, so the workers need nothing from the fixture or its context.
    const bool single = !isDouble();
    std::vector<std::thread> threads;
    // The workers only count what went wrong; the check itself waits until all have been joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own context and sets its precision before making a program, so
            // the threads share only what belongs to the whole process.
            Pherin_Context* own = pherin_make_context();
            if (single) pherin_set_precision(own, "float");
            for (int k = 0; k < 50; ++k) {
                // The loop adds 0 to k - 1, so the text yields k(k - 1)/2 + t: with k = 4 and t =
                // 1 that is 6 + 1 = 7. With k = 0 the body never runs and the result is t.
                const std::string text = "s = 0; i = 0; while i < " + std::to_string(k) + " s = s + i; i = i + 1 end; s + " +
                                         std::to_string(t);
                // Released at the end of each pass, so no program is left when the thread destroys
                // its context.
                auto p = Program::make(static_cast<Context*>(own), text.c_str(), 1, 0);
                double d = 0;
                float f = 0;
                if (p) p->run(nullptr, 0, single ? static_cast<void*>(&f) : &d, 1, static_cast<Context*>(own));
                const double got = single ? double(f) : d;
                if (!p || !p->isNative() || got != double(k * (k - 1) / 2 + t)) ++wrong;
            }
            pherin_destroy_context(own);
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The parameter is the precision, so every backend test runs twice, once in each.
INSTANTIATE_TEST_SUITE_P(Precision, Backends, testing::Bool(), ctrltest::precisionName);

} // namespace
