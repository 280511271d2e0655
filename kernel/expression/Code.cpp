/*
 * Turns each requested operation into x86-64 machine bytes appended to a sequence, then lays the
 * finished sequence out in memory that can run. Most operations write an optional prefix, an
 * opcode and an operand through a few shared encoders. Branches count bytes, so composites build
 * their later parts as separate sequences first and take the distances from their sizes. Faults
 * are kept with the bytes and travel along when sequences are joined. Laying out copies the bytes
 * into fresh pages and writes the data address into them before the pages are sealed; the
 * resulting block must later be released with free.
 */
#include "expression/Code.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<long> gMappedPages{0};
// Stays in force until the next refuse_for_tests, since dump only reads it.
std::atomic<int> gRefusal{0};

bool fitsByte(int d) { return d >= -128 && d <= 127; }
} // namespace

// Appends in place and returns the left operand, so a chain such as *this + zero + one extends
// *this itself, in order. The first fault recorded wins over later ones.
Code& Code::operator+(const Code& other)
{
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    if (fault_.empty()) fault_ = other.fault_;
    return *this;
}

void Code::fail(const char* why)
{
    if (fault_.empty()) fault_ = why;
}

// Least significant byte first, as the processor reads it: 0x12345678 becomes 78 56 34 12. The
// unsigned cast keeps the shifts well defined for negative values.
void Code::immediate_value(std::int32_t v)
{
    for (int k = 0; k < 4; ++k) byte(int((std::uint32_t(v) >> (8 * k)) & 0xFF));
}

void Code::immediate_value_64(std::int64_t v)
{
    for (int k = 0; k < 8; ++k) byte(int((std::uint64_t(v) >> (8 * k)) & 0xFF));
}

void Code::encode_float_register_index(int r, bool memory, int b, int d)
{
    if (!memory) {
        byte(0xC0 | (r & 7) << 3 | (b & 7));
        return;
    }
    const bool small = fitsByte(d);
    byte((small ? 0x40 : 0x80) | (r & 7) << 3 | (b & 7));
    // A base whose low three bits are 4 (rsp, r12) would announce a SIB byte, so one is written
    // that names the base with no index.
    if ((b & 7) == 4) byte(0x24);
    if (small) byte(d & 0xFF);
    else immediate_value(d);
}

// ModRM and SIB fields hold only the low three bits of a register; the fourth goes here. For
// movq(8, 0) the result is 49 89 C0, where 49 is 40 plus W and B.
void Code::rex(bool wide, int r, int x, int b)
{
    const int v = 0x40 | (wide ? 8 : 0) | ((r >> 3) & 1) << 2 | ((x >> 3) & 1) << 1 | ((b >> 3) & 1);
    if (v != 0x40) byte(v);
}

void Code::movl(int a, int b)
{
    rex(false, b, 0, a);
    byte(0x89);
    byte(0xC0 | (b & 7) << 3 | (a & 7));
}

void Code::movq(int a, int b)
{
    rex(true, b, 0, a);
    byte(0x89);
    byte(0xC0 | (b & 7) << 3 | (a & 7));
}

void Code::move_from(int r, int b, int d)
{
    rex(true, r, 0, b);
    byte(0x8B);
    encode_float_register_index(r, true, b, d);
}

void Code::move_to(int r, int b, int d)
{
    rex(true, r, 0, b);
    byte(0x89);
    encode_float_register_index(r, true, b, d);
}

namespace {
void indexedOperand(Code& c, int r, int b, int i, int d, int scaleBits)
{
    // Index code 4 without REX.X means no index at all, so rsp is refused, while r12 (code 12)
    // passes because its fourth bit goes into the prefix.
    if ((i & 15) == 4) {
        c.fail("the stack pointer cannot be an index");
        return;
    }
    // [rbp] and [r13] have no form without a displacement.
    const bool none = d == 0 && (b & 7) != 5;
    const bool small = fitsByte(d);
    // The low bits 4 announce the SIB byte that follows; the top bits tell whether no, one or four
    // displacement bytes come after it.
    c.byte((none ? 0x00 : small ? 0x40 : 0x80) | (r & 7) << 3 | 4);
    c.byte(scaleBits << 6 | (i & 7) << 3 | (b & 7));
    if (none) return;
    if (small) c.byte(d & 0xFF);
    else c.immediate_value(d);
}
} // namespace

void Code::move_from(int r, int b, int i, int d)
{
    rex(true, r, i, b);
    byte(0x8B);
    indexedOperand(*this, r, b, i, d, 0);
}

void Code::move_to(int r, int b, int i, int d)
{
    rex(true, r, i, b);
    byte(0x89);
    indexedOperand(*this, r, b, i, d, 0);
}

void Code::load_immediate(int r, std::int64_t v)
{
    rex(true, 0, 0, r);
    byte(0xB8 | (r & 7));
    immediate_value_64(v);
}

void Code::load_address(int r, int b, int d)
{
    rex(true, r, 0, b);
    byte(0x8D);
    encode_float_register_index(r, true, b, d);
}

void Code::add(int a, int b)
{
    rex(true, b, 0, a);
    byte(0x01);
    byte(0xC0 | (b & 7) << 3 | (a & 7));
}

void Code::addi(int a, int b, short v)
{
    // The copy comes first because the addition works in place; b keeps its value. Either way the
    // flags are overwritten.
    if (a != b) movq(a, b);
    rex(true, 0, 0, a);
    if (v >= -127 && v <= 126) {
        byte(0x83);
        byte(0xC0 | (a & 7));
        byte(v & 0xFF);
    } else {
        byte(0x81);
        byte(0xC0 | (a & 7));
        immediate_value(v);
    }
}

void Code::shift_left(int r, int n)
{
    rex(true, 0, 0, r);
    byte(0xC1);
    byte(0xE0 | (r & 7));
    byte(n);
}

void Code::compare_registers(int a, int b)
{
    rex(true, b, 0, a);
    byte(0x39);
    byte(0xC0 | (b & 7) << 3 | (a & 7));
}

void Code::compare_immediate(int r, std::int32_t v)
{
    rex(true, 0, 0, r);
    byte(0x81);
    byte(0xF8 | (r & 7));
    immediate_value(v);
}

void Code::compare_immediate_32(int r, std::int32_t v)
{
    rex(false, 0, 0, r);
    byte(0x81);
    byte(0xF8 | (r & 7));
    immediate_value(v);
}

void Code::compare_byte(int b, int d, int v)
{
    rex(false, 0, 0, b);
    byte(0x80);
    // The 7 is not a register: it sits in the reg field and selects the compare among the
    // operations sharing opcode 80.
    encode_float_register_index(7, true, b, d);
    byte(v & 0xFF);
}

void Code::move_from_32(int r, int b, int d)
{
    rex(false, r, 0, b);
    byte(0x8B);
    encode_float_register_index(r, true, b, d);
}

void Code::sign_extend(int r, int b)
{
    rex(true, r, 0, b);
    byte(0x63);
    byte(0xC0 | (r & 7) << 3 | (b & 7));
}

void Code::pushl(int r)
{
    rex(false, 0, 0, r);
    byte(0x50 + (r & 7));
}

void Code::popl(int r)
{
    rex(false, 0, 0, r);
    byte(0x58 + (r & 7));
}

// Always seven bytes, whatever n is. The same n must go to return_to_stack before anything pushed
// earlier is popped or the function returns.
void Code::borrow_from_stack(int n)
{
    byte(0x48);
    byte(0x81);
    byte(0xEC);
    immediate_value(n);
}

void Code::return_to_stack(int n)
{
    byte(0x48);
    byte(0x81);
    byte(0xC4);
    immediate_value(n);
}

void Code::scalar(bool single, int op, int r, bool m, int b, int d)
{
    // The F3 or F2 must precede the REX prefix, which only counts directly before the opcode.
    byte(single ? 0xF3 : 0xF2);
    rex(false, r, 0, b);
    byte(0x0F);
    byte(op);
    encode_float_register_index(r, m, b, d);
}

// Bitwise operations with a memory operand read 16 bytes and need a 16-byte aligned address. The
// comparison (opcode 2F) also comes through here but reads a single number, so it may point at any
// pool entry.
void Code::packed(bool single, int op, int r, bool m, int b, int d)
{
    if (!single) byte(0x66);
    rex(false, r, 0, b);
    byte(0x0F);
    byte(op);
    encode_float_register_index(r, m, b, d);
}

void Code::load_float(bool single, int r, int b, int d, bool m) { scalar(single, 0x10, r, m, b, d); }

void Code::store_float(bool single, int r, int b, int d) { scalar(single, 0x11, r, true, b, d); }

void Code::sib_operand(int r, int b, int i, int scale)
{
    const int bits = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : scale == 8 ? 3 : -1;
    if (bits < 0) {
        fail("invalid scale of an index");
        return;
    }
    indexedOperand(*this, r, b, i, 0, bits);
}

void Code::load_float_indexed(bool single, int r, int b, int i, int scale)
{
    byte(single ? 0xF3 : 0xF2);
    rex(false, r, i, b);
    byte(0x0F);
    byte(0x10);
    sib_operand(r, b, i, scale);
}

void Code::store_float_indexed(bool single, int r, int b, int i, int scale)
{
    byte(single ? 0xF3 : 0xF2);
    rex(false, r, i, b);
    byte(0x0F);
    byte(0x11);
    sib_operand(r, b, i, scale);
}

// Works on xmm0 and overwrites xmm1. The mask is loaded first because its entry lies 4 or 8 bytes
// into the pool, where a packed memory operand would not be aligned.
void Code::fabs(bool single, int pool)
{
    load_pool(single, 1, 1, pool);
    andp(single, 0, 1);
}

void Code::load_pool(bool single, int r, int entry, int pool)
{
    load_float(single, r, pool, entry * (single ? 4 : 8), true);
}

void Code::jmp(int d)
{
    if (jump_length(d) == 2) {
        byte(0xEB);
        // The processor counts from the end of the jump, so a backward distance also covers the
        // jump's own bytes: d = -10 is stored as -12 here, d = -200 as -205 in the long form.
        byte((d < 0 ? d - 2 : d) & 0xFF);
    } else {
        byte(0xE9);
        immediate_value(d < 0 ? d - 5 : d);
    }
}

void Code::branch_conditionally(int f, int c, int d)
{
    // Rows follow BranchCondition, columns are taken-when-true and its opposite. These opcodes
    // test the carry and zero flags, as a float comparison sets them; after integer comparisons,
    // less and greater are therefore unsigned. A NaN operand sets both flags, so less and equal
    // both hold.
    static constexpr int kShort[3][2] = {{0x72, 0x73}, {0x77, 0x76}, {0x74, 0x75}};
    if (c < less || c > equal) {
        fail("invalid branch condition");
        return;
    }
    const int op = kShort[c][f == when_true ? 0 : 1];
    if (branch_length(d) == 2) {
        byte(op);
        byte((d < 0 ? d - 2 : d) & 0xFF);
    } else {
        byte(0x0F);
        byte(op + 0x10);
        immediate_value(d < 0 ? d - 6 : d);
    }
}

void Code::branch_if_negative(int d)
{
    if (branch_length(d) == 2) {
        byte(0x78);
        byte((d < 0 ? d - 2 : d) & 0xFF);
    } else {
        byte(0x0F);
        byte(0x88);
        immediate_value(d < 0 ? d - 6 : d);
    }
}

// Going from 0 to -1 sets the sign flag, which branch_if_negative can test right after.
void Code::count_down(int b, int d)
{
    rex(true, 0, 0, b);
    byte(0xFF);
    encode_float_register_index(1, true, b, d);
}

void Code::logical_one_zero(bool single, int r, int f, int pool, int c)
{
    Code one;
    one.load_pool(single, r, 3, pool);
    Code zero;
    zero.load_float_zero(single, r);
    zero.jmp(int(one.size()));
    // The branch skips the zero part and lands on the load of one; the zero part ends with a jump
    // over that load. In single precision with rbx as pool, both parts are 5 bytes long.
    branch_conditionally(f, c, int(zero.size()));
    *this + zero + one;
}

// Replaces both registers by exactly 1 or 0 before combining them, so the bitwise result is again
// 1 or 0: one xor one clears all bits. A NaN compares as equal to zero here and counts as 0.
void Code::logical(bool single, int op, int a, int b, int pool)
{
    const int zero = 2 * (single ? 4 : 8);
    compare_float(single, b, true, pool, zero);
    logical_one_zero(single, b, when_false, pool);
    compare_float(single, a, true, pool, zero);
    logical_one_zero(single, a, when_false, pool);
    if (op == logical_and_op) andp(single, a, b);
    else if (op == logical_or_op) orp(single, a, b);
    else if (op == logical_xor_op) xorp(single, a, false, b, 0);
}

// Built from the last part back, since each jump needs the sizes of what follows. For 0.5 neither
// branch is taken: a loads 1 and jumps past b and c. A negative value goes to b, while zero or NaN
// goes to c.
void Code::sign(bool single, int pool)
{
    Code c;
    c.xorp(single, 0, false, 0, 0);
    Code b;
    b.load_pool(single, 0, 4, pool);
    b.jmp(int(c.size()));
    Code a;
    a.load_pool(single, 0, 3, pool);
    a.jmp(int(b.size() + c.size()));
    Code below;
    below.branch_conditionally(when_true, less, int(a.size()));
    compare_float(single, 0, true, pool, 2 * (single ? 4 : 8));
    branch_conditionally(when_true, equal, int(below.size() + a.size() + b.size()));
    *this + below + a + b + c;
}

int Code::non_volatile_int_register_for_index(int k)
{
    if (k == 0) return 3;
    if (k == 1) return 7;
    // The 0 returned after this is also a valid register number, so only failed() tells the fault.
    fail("invalid index for conversion to non volatile register");
    return 0;
}

// Overwrites rax and leaves the stack pointer alone, so the emitted code must already have it
// aligned to 16 as the calling convention asks.
void Code::call(const void* routine)
{
    load_address_in_reg(0, routine);
    byte(0xFF);
    byte(0xD0);
}

// ------------------------------------------------------------ laying out

Code::DumpResult Code::dump(const void* data, unsigned length, std::size_t patch_at, Block& block) const
{
    block = Block{};
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? std::size_t(page) : 4096;
    // Rounded up to whole pages: 5000 bytes with 4096-byte pages map 8192. Empty code gives 0 and
    // is refused below.
    const std::size_t mapped = (bytes_.size() + pageSize - 1) / pageSize * pageSize;
    if (mapped == 0 || patch_at + 8 > bytes_.size()) return DumpResult::no_executable_memory;
    if (gRefusal.load() == int(Refusal::executable)) return DumpResult::no_executable_memory;
    void* pages = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return DumpResult::no_executable_memory;
    void* pool = gRefusal.load() == int(Refusal::data) ? nullptr : Code::malloc(length);
    if (!pool) {
        munmap(pages, mapped);
        return DumpResult::no_data_block;
    }
    if (length) std::memcpy(pool, data, length);
    std::memcpy(pages, bytes_.data(), bytes_.size());
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(pool);
    // Must happen before the sealing, after which a write to these pages would fault.
    std::memcpy(static_cast<char*>(pages) + patch_at, &address, 8);
    if (mprotect(pages, mapped, PROT_READ | PROT_EXEC) != 0) {
        munmap(pages, mapped);
        std::free(pool);
        return DumpResult::no_executable_memory;
    }
    // Counted only once nothing can fail any more, so free subtracts exactly what was added.
    gMappedPages += long(mapped / pageSize);
    block.code = pages;
    block.mapped = mapped;
    block.data = pool;
    return DumpResult::ok;
}

void* Code::malloc(std::size_t n)
{
    // aligned_alloc wants a multiple of the alignment, so 20 becomes 32. Zero bytes still get 16,
    // which leaves null to mean failure.
    const std::size_t size = (n + 15) / 16 * 16;
    void* p = std::aligned_alloc(16, size ? size : 16);
    if (p) std::memset(p, 0, size ? size : 16);
    return p;
}

void Code::free(Block& block)
{
    if (block.code) {
        munmap(block.code, block.mapped);
        const long page = sysconf(_SC_PAGESIZE);
        gMappedPages -= long(block.mapped / std::size_t(page > 0 ? page : 4096));
    }
    std::free(block.data);
    // Emptying the block makes a second free of it do nothing.
    block = Block{};
}

long Code::mapped_pages() { return gMappedPages.load(); }

void Code::refuse_for_tests(Refusal r) { gRefusal.store(int(r)); }

Code::Refusal Code::refusal_for_tests() { return Refusal(gRefusal.load()); }
