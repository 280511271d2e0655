// The instruction emitter of the expression compiler: one operation per
// x86-64 instruction or short idiom, appended to a growable byte sequence.
// Numbers use the scalar SSE instructions (single or double precision by a
// flag); registers are numbered by their encodings (0 rax .. 7 rdi, 8 r8 ..
// 15 r15; SSE register k is xmmk), and registers above 7 take a REX prefix.
//
// Register roles of compiled functions: xmm0 holds the current value, xmm1
// is the scratch second operand, rbp is the frame base, the pool register
// (rbx, callee-saved) holds the address of the constants pool, rax carries
// integers, rcx and rdx are scratch.
//
// Pool entries read by the composite operations (entry k at pool + k * size,
// size 4 in single and 8 in double precision): 0 the sign-bit mask, 1 the
// magnitude mask, 2 zero, 3 one, 4 minus one, 5 pi. The pool is 16-byte
// aligned (the packed bitwise operations read 16 bytes).
//
// An impossible request (a bad place index, a register the operation cannot
// take, a branch it cannot encode) is a fault of the compiler: the Code
// records it and the compilation fails; nothing ends the process.
#pragma once

#include "pherin_export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PHERIN_API Code {
public:
    enum BranchCondition { less = 0, greater = 1, equal = 2 };
    // 12 branches when the condition holds, any other value when it does not.
    enum BranchIf { when_true = 12, when_false = 5 };
    enum Logical { logical_and_op = 0, logical_or_op = 1, logical_xor_op = 2 };

    static constexpr int kPoolEntries = 6;

    void clear() { bytes_.clear(); }
    Code& operator+(const Code& other);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool failed() const { return !fault_.empty(); }
    const std::string& fault() const { return fault_; }
    void fail(const char* why);

    void byte(int b) { bytes_.push_back(std::uint8_t(b)); }
    void immediate_value(std::int32_t v);
    void immediate_value_64(std::int64_t v);

    // ModRM (and SIB, displacement) of register r against register b
    // (memory false) or [b + d] (memory true, always with a displacement).
    void encode_float_register_index(int r, bool memory, int b, int d);
    // 40 | R << 2 | X << 1 | B (W when wide), written only when needed.
    void rex(bool wide, int r, int x, int b);

    // Integer moves: the 32-bit forms keep their short encodings; the q forms
    // move 64 bits (REX.W).
    void movl(int a, int b);                 // a <- b (32 bits)
    void movq(int a, int b);                 // a <- b
    void move_from(int r, int b, int d);     // r <- [b + d] (64 bits)
    void move_to(int r, int b, int d);       // [b + d] <- r (64 bits)
    void move_from(int r, int b, int i, int d); // r <- [b + i + d] (64 bits)
    void move_to(int r, int b, int i, int d);   // [b + i + d] <- r (64 bits)
    void load_immediate(int r, std::int64_t v); // movabs r, v
    void load_address_in_reg(int r, const void* p) { load_immediate(r, std::int64_t(reinterpret_cast<std::uintptr_t>(p))); }
    void load_address(int r, int b, int d);  // lea r, [b + d]
    void add(int a, int b);                  // a <- a + b (64 bits)
    void addi(int a, int b, short v);        // a <- b + v (64 bits)
    void shift_left(int r, int n);           // 64 bits
    void compare_registers(int a, int b);    // cmp a, b (64 bits)
    void compare_immediate(int r, std::int32_t v); // cmp r, v (64 bits)
    void compare_immediate_32(int r, std::int32_t v); // cmp r32, v
    void compare_byte(int b, int d, int v);   // cmp byte [b + d], v
    void count_down(int b, int d);            // dec qword [b + d] (sets the sign flag)
    void move_from_32(int r, int b, int d);   // r32 <- [b + d]
    void sign_extend(int r, int b);          // movsxd r, b
    void pushl(int r);
    void popl(int r);
    void borrow_from_stack(int n);
    void return_to_stack(int n);
    void ret() { byte(0xC3); }
    void return_from_function() { ret(); }
    void nop() { byte(0x90); }
    void lahf() { byte(0x9F); }
    void sahf() { byte(0x9E); }

    // SSE on explicit operands (r the register of the ModRM reg field).
    void load_float(bool single, int r, int b, int d, bool m);
    void store_float(bool single, int r, int b, int d);
    // xmm_r <- number at [b + i * scale] (scale 1, 2, 4 or 8).
    void load_float_indexed(bool single, int r, int b, int i, int scale);
    void store_float_indexed(bool single, int r, int b, int i, int scale);
    void sqrtss(int r, bool m, int b, int d) { scalar(true, 0x51, r, m, b, d); }
    void sqrtsd(int r, bool m, int b, int d) { scalar(false, 0x51, r, m, b, d); }
    void cvtss2si(int r, bool m, int b, int d) { scalar(true, 0x2D, r, m, b, d); }
    void cvtsd2si(int r, bool m, int b, int d) { scalar(false, 0x2D, r, m, b, d); }
    void cvtss2sd(int r, bool m, int b, int d) { scalar(true, 0x5A, r, m, b, d); }
    void cvtsd2ss(int r, bool m, int b, int d) { scalar(false, 0x5A, r, m, b, d); }
    void xorp(bool single, int r, bool m, int b, int d) { packed(single, 0x57, r, m, b, d); }
    void orp(bool single, int a, int b) { packed(single, 0x56, a, false, b, 0); }
    void andnp(bool single, int a, int b) { packed(single, 0x55, a, false, b, 0); }
    void andp(bool single, int a, int b) { packed(single, 0x54, a, false, b, 0); }
    void compare_float(bool single, int r, bool m, int b, int d) { packed(single, 0x2F, r, m, b, d); }
    // xmm_r <- xmm_r op operand: 58 add, 5C subtract, 59 multiply, 5E divide,
    // 5D minimum, 5F maximum.
    void arithmetic(bool single, int op, int r, bool m, int b, int d) { scalar(single, op, r, m, b, d); }
    void load_float_zero(bool single, int r) { packed(single, 0x57, r, false, r, 0); }
    void negate(bool single, int r, int pool) { packed(single, 0x57, r, true, pool, 0); }
    void fabs(bool single, int pool);
    void sqrt(bool single) { scalar(single, 0x51, 0, false, 0, 0); }
    void convert_float_to_int(bool single) { scalar(single, 0x2D, 0, false, 0, 0); }
    void load_float_pi(bool single, int r, int pool) { load_pool(single, r, 5, pool); }
    void load_float_minus_one(bool single, int r, int pool) { load_pool(single, r, 4, pool); }
    void load_float_sign_bit_mask(bool single, int r, int pool) { load_pool(single, r, 1, pool); }
    void load_pool(bool single, int r, int entry, int pool);

    // Jumps: d >= 0 counts forward from the end of the jump, d < 0 back from
    // its start. Short forms when d is within -124..124.
    void jmp(int d);
    void branch(int d) { jmp(d); }
    void branch_conditionally(int f, int c, int d);
    // js: taken when the last result was negative.
    void branch_if_negative(int d);
    static int jump_length(int d) { return d >= -124 && d <= 124 ? 2 : 5; }
    static int branch_length(int d) { return d >= -124 && d <= 124 ? 2 : 6; }

    // Composites (the flags set before for logical_one_zero).
    // xmm_r <- 1 when branch_conditionally(f, c) is taken, else 0.
    void logical_one_zero(bool single, int r, int f, int pool, int c = equal);
    void logical(bool single, int op, int a, int b, int pool);
    void sign(bool single, int pool);

    // Saved-integer place of index k: 3 (rbx) for 0, 7 (rdi) for 1.
    int non_volatile_int_register_for_index(int k);

    // movabs rax, routine; call rax. Arguments in xmm0/xmm1 and rdi, rsi,
    // rdx, rcx; the result in xmm0.
    void call(const void* routine);

    // A laid-out function: code pages sealed read-execute, and the data
    // (pool and areas) in a separate read-write block aligned to 16.
    struct Block {
        void* code = nullptr;
        std::size_t mapped = 0;
        void* data = nullptr;
    };
    enum class DumpResult { ok, no_executable_memory, no_data_block };
    // Writes the code to fresh read-write pages, puts the data block's
    // address into the 8 bytes at patch_at (the operand of a movabs), then
    // seals the pages read-execute: no page is writable and executable at
    // once.
    DumpResult dump(const void* data, unsigned length, std::size_t patch_at, Block& block) const;
    // n zeroed bytes aligned to 16, or null.
    static void* malloc(std::size_t n);
    // Releases everything of a block (nothing for an empty one).
    static void free(Block& block);
    // Code pages mapped now, all blocks together.
    static long mapped_pages();
    // For tests: make the next dumps fail as when the system refuses
    // executable memory or the data block cannot be had, or make the next
    // compilations meet an internal fault.
    enum class Refusal { none, executable, data, internal_fault };
    static void refuse_for_tests(Refusal r);
    static Refusal refusal_for_tests();

private:
    void scalar(bool single, int op, int r, bool m, int b, int d);
    void packed(bool single, int op, int r, bool m, int b, int d);
    void sib_operand(int r, int b, int i, int scale);

    std::vector<std::uint8_t> bytes_;
    std::string fault_;
};
