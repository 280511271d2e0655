/*
 * Checks the argument records of the C interface: building them from a format string, coercing
 * them to a signature and printing them as script text. A record pairs a format, one letter per
 * value, with an array of slots; parentheses group values but take no slot. Coercion changes slots
 * and format in place, so the tests inspect the record afterwards as well as the result. Stub
 * services stand in for the engine, which lets handle checks, constant making and error codes be
 * observed directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "core/Arguments.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "pherin.h"

using Pherin::ArgumentServices;
using Pherin::ErrorManager;
using Pherin::MessageManager;
using k2test::ConsoleCapture;

namespace {

// Owns one allocated record. Copying is disabled because two owners would free it twice. The index
// counts slots, not format letters, and is not checked: in "s(dd)" slot 1 is the first number.
struct Record {
    _Pherin_Arguments* a;
    explicit Record(const char* format) : a(pherin_alloc_arguments(format)) {}
    ~Record() { pherin_free_arguments(a); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    _Pherin_Value& operator[](int i) { return a->data[i]; }
};

// A pretend engine: a few live handles, constant controllers made on demand.
struct FakeEngine {
    // The service callbacks capture nothing and reach their state through these statics, so two
    // FakeEngine objects alive at once would overwrite each other's state.
    static inline MessageManager* messages = nullptr;
    static inline ErrorManager* errors = nullptr;
    static inline std::set<const void*> live;
    static inline std::vector<std::vector<double>> constants;
    // Only the addresses serve as handles; the integers are never read. The first two are live
    // from the start, and constants are numbered from index 2.
    static inline int handles[8] = {};

    // Declared before the managers, so the capture is set up before them and taken down after
    // them.
    ConsoleCapture console;
    MessageManager m{nullptr};
    ErrorManager e{nullptr, m};
    ArgumentServices saved;

    FakeEngine()
    {
        messages = &m;
        errors = &e;
        // The statics outlive each object, so handles and constants left by an earlier test must
        // be dropped here.
        live = {&handles[0], &handles[1]};
        constants.clear();
        ArgumentServices s;
        s.errors = [](Pherin::Context*) { return errors; };
        s.exists = [](Pherin::Context*, const void* h) { return live.count(h) != 0; };
        s.makeConstant = [](Pherin::Context*, const double* v, int n) -> void* {
            constants.emplace_back(v, v + n);
            // The new constant is already in the vector, hence the - 1: the first one gets
            // handles[2], the second handles[3].
            const void* h = &handles[2 + constants.size() - 1];
            live.insert(h);
            return const_cast<void*>(h);
        };
        // One handle has a name. For the others the null answer makes the printer fall back on the
        // raw pointer value.
        s.identifier = [](const void* h) -> const char* { return h == &handles[0] ? "tube" : nullptr; };
        saved = Pherin::setArgumentServices(s);
    }
    ~FakeEngine() { Pherin::setArgumentServices(saved); }
};

// Returns the number of slots covered, or -1 on refusal. A length of 0 sets no limit, so the whole
// record is checked.
int coerce(Record& r, const char* signature, bool quiet = false, int length = 0)
{
    return Pherin::pherin_coerce_values(nullptr, r.a->data, r.a->format, signature, 0, length, quiet);
}

} // namespace

// A record takes 8 bytes plus 8 per value: "sid(ddd)" has six values, so 8 + 6 * 8 = 56. A null
// format, an empty one and "()" all have no values and take 8.
TEST(ArgumentRecord, SizesAndCounts)
{
    struct Case {
        const char* format;
        int size;
        int count;
    };
    const Case cases[] = {
        {"sid(ddd)", 56, 6}, {nullptr, 8, 0}, {"", 8, 0}, {"()", 8, 0}, {"s(d(dd))", 40, 4}, {"iim", 32, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pherin_size_for_arguments(c.format), c.size) << (c.format ? c.format : "null");
        EXPECT_EQ(pherin_number_of_arguments(c.format), c.count);
        _Pherin_Arguments* a = pherin_alloc_arguments(c.format);
        ASSERT_NE(a, nullptr);
        if (c.format != nullptr)
            EXPECT_STREQ(a->format, c.format);
        else
            EXPECT_EQ(a->format, nullptr);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(a->data[i]._ptr, nullptr);
        pherin_free_arguments(a);
    }
    pherin_free_arguments(nullptr);
    EXPECT_EQ(offsetof(_Pherin_Arguments, data), 8u);
}

// Each letter decides how the next variable argument is fetched, so arguments must match the
// format in type and order. The 'f' value arrives as a double, as C promotes floats in such calls,
// and is narrowed when stored.
TEST(ArgumentRecord, FillFollowsTheFormat)
{
    Record r("sidf(dd)pxcam");
    char name[] = "reed";
    int h = 0;
    double matrix[2] = {1, 2};
    pherin_fill_arguments(r.a, name, 7, 2.5, 0.25, 3.0, 4.0, &h, &h, &h, &h, matrix);
    EXPECT_EQ(r[0]._string, name);
    EXPECT_EQ(r[1]._int, 7);
    EXPECT_EQ(r[2]._double, 2.5);
    EXPECT_EQ(r[3]._float, 0.25f);
    EXPECT_EQ(r[4]._double, 3.0);
    EXPECT_EQ(r[5]._double, 4.0);
    for (int i = 6; i < 10; ++i)
        EXPECT_EQ(r[i]._ptr, &h);
    EXPECT_EQ(r[10]._ptr, matrix);

    void* raw = nullptr;
    // This form allocates the record itself and returns it through the pointer, so the caller has
    // to free it.
    pherin_fill_arguments_variable(&raw, "sd", name, 9.0);
    auto* v = static_cast<_Pherin_Arguments*>(raw);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->format, "sd");
    EXPECT_EQ(v->data[1]._double, 9.0);
    pherin_free_arguments(v);
    pherin_fill_arguments(nullptr);
}

// A setter changes letter and value together, so the format keeps describing what the slot holds;
// "ssss" ends as "dips".
TEST(ArgumentRecord, SettersRewriteTheLetter)
{
    Record r("ssss");
    pherin_set_argument_double(r.a, 0, 1.5);
    pherin_set_argument_int(r.a, 1, 4);
    int h = 0;
    pherin_set_arguments_ptr(r.a, 2, &h);
    char t[] = "x";
    pherin_set_arguments_string(r.a, 3, t);
    EXPECT_STREQ(r.a->format, "dips");
    EXPECT_EQ(r[0]._double, 1.5);
    EXPECT_EQ(r[1]._int, 4);
    EXPECT_EQ(r[2]._ptr, &h);
    EXPECT_EQ(r[3]._string, t);
    // Out of range: nothing written.
    pherin_set_argument_int(r.a, 4, 1);
    pherin_set_argument_int(r.a, -1, 1);
    EXPECT_STREQ(r.a->format, "dips");
}

TEST(ArgumentRecord, SignatureBitsAndNumericTest)
{
    // One bit per value, with the first value in the highest place and 'd' setting its bit.
    // "d(id)" gives 1, 0, 1, because parentheses are skipped and 'i' leaves its bit clear.
    EXPECT_EQ(pherin_compute_signature("sdd"), 0b011);
    EXPECT_EQ(pherin_compute_signature("d(id)"), 0b101);
    EXPECT_EQ(pherin_compute_signature(""), 0);
    EXPECT_EQ(pherin_compute_signature(nullptr), 0);
    // The length counts format characters, parentheses included: the first five are "(idf)", and
    // the sixth brings in the 's'. A length beyond the end gives 0, and an empty range gives 1.
    EXPECT_EQ(pherin_is_numeric_arguments("(idf)s", 5), 1);
    EXPECT_EQ(pherin_is_numeric_arguments("(idf)s", 6), 0);
    EXPECT_EQ(pherin_is_numeric_arguments("dd", 3), 0);
    EXPECT_EQ(pherin_is_numeric_arguments("p", 0), 1);
}

// A signature repeats until the values run out, so "sd" accepts "sdsd" but refuses "sds", which
// stops halfway through the second round. A '.' lets the values after it be absent. A refusal does
// not undo earlier conversions: in the last row "(dd)" has already become "(ii)" when the second
// round fails on its first letter.
TEST(Coercion, TableOfSimpleCases)
{
    struct Case {
        const char* actual;
        const char* signature;
        int result;            // slots covered, or -1
        const char* formatAfter;
        const char* errText;   // expected in standard error ("" = nothing printed)
    };
    const Case cases[] = {
        {"sd", "sd", 2, "sd", ""},
        {"si", "sd", 2, "sd", ""},
        {"sf", "sd", 2, "sd", ""},
        {"sd", "si", 2, "si", ""},
        {"sd", "sf", 2, "sf", ""},
        {"s", "sp.", -1, "s", "too few arguments"},
        {"s", "s.d", 1, "s", ""},
        {"sd", "s.d", 2, "sd", ""},
        {"sp", "sp.", 2, "sp", ""},
        {"spp", "sp.", 3, "spp", ""},
        {"sdsd", "sd", 4, "sdsd", ""},
        {"sds", "sd", -1, "sds", "too few arguments"},
        {"sdd", "sd", -1, "sdd", "invalid cast from 'd' to 's', please check your arguments\n"},
        {"ss", "sd", -1, "ss", "invalid cast from 's' to 'd', please check your arguments\n"},
        {"sd", "ss", -1, "sd", "invalid cast from 'd' to 's'"},
        {"ss", "sx", -1, "ss", "Expected a foreign pointer"},
        {"sp", "sx", 2, "sx", ""},
        {"sd", "sm", -1, "sd", "invalid cast from 'd' to 'm'"},
        {"s", "", -1, "s", "too many arguments"},
        {"", "", 0, "", ""},
        {"sps", "sps...", 3, "sps", ""},
        {"spsdi", "sps...", 5, "spsdi", ""},
        {"sd", "s(.d)", 2, "sd", ""},
        {"s", "s(.d)", 1, "s", ""},
        {"sc", "s*", 2, "sc", ""},
        {"s(idi)", "sd", 4, "s(ddd)", ""},
        {"s(ds)", "sd", -1, "s(ds)", "invalid cast from 's' to 'd'"},
        {"(dd)(ii)", "(ii)", 4, "(ii)(ii)", ""},
        {"s(dd)(ii)", "s(ii)", -1, "s(ii)(ii)", "invalid cast from 'i' to 's'"},
    };
    for (const Case& c : cases) {
        // A fresh engine for each row, so error code and captured text belong to that row alone.
        FakeEngine fake;
        Record r(c.actual);
        for (int i = 0; i < pherin_number_of_arguments(c.actual); ++i)
            r[i]._double = 0.0;
        if (c.actual[0] == 's')
            r[0]._string = const_cast<char*>("kw");
        // The format position doubles as the slot index, which works because no row combines 'p'
        // with parentheses. Such a row would need a separate slot counter, as in the random test
        // below.
        for (int i = 0; c.actual[i] != '\0'; ++i)
            if (c.actual[i] == 'p')
                r[i]._ptr = &FakeEngine::handles[0];
        EXPECT_EQ(coerce(r, c.signature), c.result) << c.actual << " / " << c.signature;
        EXPECT_STREQ(r.a->format, c.formatAfter) << c.actual << " / " << c.signature;
        if (c.errText[0] == '\0') {
            EXPECT_EQ(ConsoleCapture::err(), "") << c.actual << " / " << c.signature;
            EXPECT_EQ(fake.e.getLastError(), 0);
        } else {
            EXPECT_NE(ConsoleCapture::err().find(c.errText), std::string::npos)
                << c.actual << " / " << c.signature << ": " << ConsoleCapture::err();
            EXPECT_EQ(fake.e.getLastError(), -1);
        }
    }
}

// Conversion to int drops the fraction toward zero, 2.7 to 2 and -2.7 to -2, and stops at the int
// limits, since a plain cast of 1e300 would be undefined in C++.
TEST(Coercion, NumbersAreConvertedInPlace)
{
    FakeEngine fake;
    struct Case {
        const char* actual;
        double in;
        const char* signature;
        double expect;
    };
    const Case cases[] = {
        {"sd", 2.7, "si", 2},     {"sd", -2.7, "si", -2},       {"sd", 1e300, "si", INT_MAX},
        {"sd", -1e300, "si", INT_MIN}, {"sd", 0.1, "sf", 0.1f}, {"sd", 3.0, "sd", 3.0},
    };
    for (const Case& c : cases) {
        Record r(c.actual);
        r[0]._string = const_cast<char*>("kw");
        r[1]._double = c.in;
        ASSERT_EQ(coerce(r, c.signature), 2);
        // The signature letter tells which member of the slot the coercion wrote; reading through
        // another would give unrelated bits.
        const char w = c.signature[1];
        const double got = w == 'i' ? r[1]._int : w == 'f' ? static_cast<double>(r[1]._float) : r[1]._double;
        EXPECT_EQ(got, c.expect) << c.in << " as " << c.signature;
    }
    Record i("si");
    i[0]._string = const_cast<char*>("kw");
    i[1]._int = -7;
    ASSERT_EQ(coerce(i, "sd"), 2);
    EXPECT_EQ(i[1]._double, -7.0);
}

// Quiet mode does not silence handle failures: a number where a handle is wanted still prints its
// message and sets -133.
TEST(Coercion, HandlesMustBeAliveEvenWhenQuiet)
{
    FakeEngine fake;
    Record number("sd");
    number[1]._double = 42.0;
    EXPECT_EQ(coerce(number, "sp", true), -1);
    EXPECT_EQ(fake.e.getLastError(), -133);
    EXPECT_NE(ConsoleCapture::err().find("Either the object is not a Pherin object"), std::string::npos);

    int stranger = 0;
    Record dead("sp");
    dead[1]._ptr = &stranger;
    // Without this, the -133 left by the previous case would satisfy the next check by itself.
    fake.e.clearLastError();
    EXPECT_EQ(coerce(dead, "sp"), -1);
    EXPECT_EQ(fake.e.getLastError(), -133);

    Record alive("sp");
    alive[1]._ptr = &FakeEngine::handles[1];
    fake.e.clearLastError();
    EXPECT_EQ(coerce(alive, "sp"), 2);

    // A null handle is no live handle: 133 (a '.' position takes anything).
    Record none("sp");
    fake.e.clearLastError();
    EXPECT_EQ(coerce(none, "sp"), -1);
    EXPECT_EQ(fake.e.getLastError(), -133);
    Record optional("sp");
    fake.e.clearLastError();
    EXPECT_EQ(coerce(optional, "s."), 2);
    EXPECT_EQ(fake.e.getLastError(), 0);
}

// The same mismatch appears in the table above with a message and error code -1; here the refusal
// shows in the result alone.
TEST(Coercion, QuietReportsNothingElse)
{
    FakeEngine fake;
    Record r("ss");
    EXPECT_EQ(coerce(r, "sd", true), -1);
    EXPECT_EQ(ConsoleCapture::err(), "");
    EXPECT_EQ(fake.e.getLastError(), 0);
}

// Unlimited, "sdss" would fail in its second round, where a string meets 'd'. The limit of 2 ends
// the check before that.
TEST(Coercion, LengthStopsTheWalk)
{
    FakeEngine fake;
    Record r("sdss");
    EXPECT_EQ(coerce(r, "sd", false, 2), 2);
    EXPECT_EQ(fake.e.getLastError(), 0);
    Record shortRec("s");
    // Limited to one value, the record gives 0 and the missing numbers are not reported.
    EXPECT_EQ(coerce(shortRec, "sdd", false, 1), 0);
    EXPECT_EQ(fake.e.getLastError(), 0);
}

// A bracketed number list standing where a handle is wanted is passed on as doubles, the int 3 as
// 3.0, and the new handle takes the place of the whole group. Three slots become one, so 9.5 moves
// from slot 4 to slot 2 and the result counts 3 slots.
TEST(Coercion, NumberListBecomesConstantController)
{
    FakeEngine fake;
    Record r("s(ddi)d");
    r[0]._string = const_cast<char*>("kw");
    r[1]._double = 1.0;
    r[2]._double = 2.0;
    r[3]._int = 3;
    r[4]._double = 9.5;
    EXPECT_EQ(coerce(r, "spd"), 3);
    EXPECT_STREQ(r.a->format, "spd");
    ASSERT_EQ(FakeEngine::constants.size(), 1u);
    EXPECT_EQ(FakeEngine::constants[0], (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(r[1]._ptr, &FakeEngine::handles[2]);
    EXPECT_EQ(r[2]._double, 9.5); // the later slot moved down
}

TEST(Coercion, ConstantControllerUnavailable)
{
    FakeEngine fake;
    // Starts from the installed services so that the other callbacks stay in place; the FakeEngine
    // destructor later restores what was there before it.
    ArgumentServices s = Pherin::argumentServices();
    s.makeConstant = nullptr;
    Pherin::setArgumentServices(s);
    Record r("s(dd)");
    EXPECT_EQ(coerce(r, "sp"), -1);
    EXPECT_EQ(fake.e.getLastError(), -52);
}

// A number list can also fill the three slots of "iim": row count 1, column count 4 and a pointer
// to the doubles. Four slots shrink to three, so the trailing string moves from slot 5 to slot 4.
TEST(Coercion, NumberListBecomesMatrixSlots)
{
    FakeEngine fake;
    Record r("s(dddd)s");
    r[0]._string = const_cast<char*>("kw");
    for (int i = 1; i <= 4; ++i)
        r[i]._double = i * 0.5;
    r[5]._string = const_cast<char*>("tail");
    EXPECT_EQ(coerce(r, "siims"), 5);
    EXPECT_STREQ(r.a->format, "siims");
    EXPECT_EQ(r[1]._int, 1);
    EXPECT_EQ(r[2]._int, 4);
    const auto* v = static_cast<const double*>(r[3]._ptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], 0.5);
    EXPECT_EQ(v[3], 2.0);
    EXPECT_STREQ(r[4]._string, "tail");

    // Two numbers would have to turn into three slots, and the list is refused.
    Record tooShort("s(dd)");
    EXPECT_EQ(coerce(tooShort, "siim"), -1);
}

// Identical formats give the full slot count of 4. That holds for formats without handles; "sp"
// against "sp" is still refused above when the handle is not live.
TEST(Coercion, EqualFormatsWithoutHandlesAreNotWalked)
{
    FakeEngine fake;
    Record r("s(dd)s");
    EXPECT_EQ(coerce(r, "s(dd)s"), 4);
}

// Each call nulls one of data, format and signature. The context is null throughout, as in coerce,
// so it is not the cause of the refusal.
TEST(Coercion, NullInputsAreRefused)
{
    FakeEngine fake;
    Record r("s");
    EXPECT_EQ(Pherin::pherin_coerce_values(nullptr, nullptr, r.a->format, "s", 0, 0, false), -1);
    EXPECT_EQ(Pherin::pherin_coerce_values(nullptr, r.a->data, nullptr, "s", 0, 0, false), -1);
    EXPECT_EQ(Pherin::pherin_coerce_values(nullptr, r.a->data, r.a->format, nullptr, 0, 0, false), -1);
}

// Quotes are doubled, an all-number group prints in square brackets and a mixed one in braces. The
// matrix is read row by row, so 2, 2 and {1, 2, 3, 4} give [1 2;3 4]. The null handle and the 'c'
// and 'x' values leave no text and no separator, while the nested record's values are printed in
// line with the rest.
TEST(ArgumentText, ScriptSyntax)
{
    FakeEngine fake;
    int other = 0;
    double m[4] = {1, 2, 3, 4};
    Record nested("si");
    nested[0]._string = const_cast<char*>("n");
    nested[1]._int = 2;

    Record r("sdipp(dd)(sd)iimcxa");
    r[0]._string = const_cast<char*>("it's");
    r[1]._double = 0.5;
    r[2]._int = -3;
    r[3]._ptr = &FakeEngine::handles[0];
    r[4]._ptr = nullptr;
    r[5]._double = 1;
    r[6]._double = 2.25;
    r[7]._string = const_cast<char*>("g");
    r[8]._double = 7;
    r[9]._int = 2;
    r[10]._int = 2;
    r[11]._ptr = m;
    r[12]._ptr = &other;
    r[13]._ptr = &other;
    r[14]._ptr = nested.a;

    std::ostringstream out;
    Pherin::pherin_printf_arguments(r.a, ',', out);
    EXPECT_EQ(out.str(), "'it''s', 0.5, -3, tube, [1 2.25], {'g', 7}, [1 2;3 4], 'n', 2");

    Record foreign("sp");
    foreign[0]._string = const_cast<char*>("k");
    foreign[1]._ptr = &other;
    std::ostringstream out2;
    // The chosen separator is followed by a space. The pointer text differs between runs, so only
    // its presence is checked.
    Pherin::pherin_printf_arguments(foreign.a, '\t', out2);
    EXPECT_EQ(out2.str().substr(0, 5), "'k'\t ");
    EXPECT_GT(out2.str().size(), 5u); // the raw pointer value

    std::ostringstream out3;
    Pherin::pherin_printf_arguments(nullptr, ',', out3);
    EXPECT_EQ(out3.str(), "");
}

// The console form separates values with a tab and ends the line itself.
TEST(ArgumentText, PrintfWritesToStandardOutput)
{
    ConsoleCapture console;
    Record r("sd");
    r[0]._string = const_cast<char*>("gain");
    r[1]._double = 2;
    pherin_printf(r.a);
    EXPECT_EQ(ConsoleCapture::out(), "'gain'\t 2\n");
}

TEST(Coercion, ArbitraryFormatsNeverOverrun)
{
    // Formats and signatures of any shape, balanced or not: the checker
    // either converts or refuses, and never reads or writes past the record
    // (run under the address sanitizer to see it).
    FakeEngine fake;
    const char alphabet[] = "sidfpacxm()";
    const char sigAlphabet[] = "sidfpxm().*";
    // A fixed seed makes the same build repeat the same rounds, so a failure can be reproduced.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, which repeat with short periods in this kind of generator. The
        // unsigned multiplication above wraps by definition.
        return state >> 8;
    };
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string format, signature;
        const int n = int(next() % 9);
        // The array size includes the terminating null, hence the - 1; picking that character
        // would cut the format short.
        for (int i = 0; i < n; ++i)
            format += alphabet[next() % (sizeof alphabet - 1)];
        const int m = int(next() % 7);
        for (int i = 0; i < m; ++i)
            signature += sigAlphabet[next() % (sizeof sigAlphabet - 1)];
        Record r(format.c_str());
        const int slots = pherin_number_of_arguments(format.c_str());
        // Slots are filled without regard to their letters, so a 'p' slot may hold the bits of a
        // double. The checker must therefore ask whether a handle is live before following it.
        for (int i = 0; i < slots; ++i) {
            const std::uint32_t pick = next() % 4;
            if (pick == 0)
                r[i]._ptr = &FakeEngine::handles[0];
            else if (pick == 1)
                r[i]._ptr = nullptr;
            else
                r[i]._double = double(next() % 100) / 7.0;
        }
        // String slots get real text afterwards, since text may be read through them. Here pos
        // walks the format and i the slots, so a parenthesis advances pos alone.
        for (int i = 0, pos = 0; format[std::size_t(pos)] != '\0'; ++pos) {
            const char c = format[std::size_t(pos)];
            if (c == '(' || c == ')')
                continue;
            if (c == 's')
                r[i]._string = const_cast<char*>("text");
            ++i;
        }
        const int result = coerce(r, signature.c_str(), (next() & 1) != 0, int(next() % 3));
        EXPECT_LE(result, slots) << format << " / " << signature;
        EXPECT_GE(result, -1);
        // The format is rewritten in the space allocated for it, so it may shrink but must not
        // grow.
        EXPECT_LE(std::strlen(r.a->format), format.size());
        if (result >= 0)
            ++accepted;
        fake.e.clearLastError();
        ConsoleCapture::clearErr();
    }
    // Guards against a checker that refuses everything, which would pass the other checks without
    // converting anything.
    EXPECT_GT(accepted, 0);
}
