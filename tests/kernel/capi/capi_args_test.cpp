// Argument helpers that make engine values, against the real library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "ConsoleCapture.h"
#include "controllers/Controller.h"
#include "core/Arguments.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "objects/Matrix.h"
#include "objects/Vector.h"
#include "pherin.h"

using namespace Pherin;
using k2test::ConsoleCapture;

namespace {

// Owns one argument record for a scope: the constructor allocates it from the format and the
// destructor frees it. Copying is deleted because two owners would free the same record twice.
struct Record {
    _Pherin_Arguments* a;
    explicit Record(const char* format) : a(pherin_alloc_arguments(format)) {}
    ~Record() { pherin_free_arguments(a); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

// The context exists from SetUp to TearDown. Helpers that take no context, such as the vector
// conversions, work on the current one, which is the one made here.
class Helpers : public ::testing::Test {
protected:
    void SetUp() override { ctx = pherin_make_context(); }
    void TearDown() override { pherin_destroy_context(ctx); }
    ConsoleCapture console;
    Context* ctx = nullptr;
};

} // namespace

TEST_F(Helpers, NumberListWhereHandleWantedBecomesLiveConstant)
{
    Record r("s(ddd)");
    r.a->data[0]._string = const_cast<char*>("CLIP");
    r.a->data[1]._double = 1.0;
    r.a->data[2]._double = 2.0;
    r.a->data[3]._double = 3.0;
    // The group of three numbers collapses into one handle, so the four slots of "s(ddd)" become
    // the two of "sp" and the call returns 2. The record is rewritten in place: slot 1 held the
    // double 1.0 before and holds the new controller's pointer afterwards, so it may be read as a
    // pointer only once the call has succeeded.
    ASSERT_EQ(pherin_coerce_values(ctx, r.a->data, r.a->format, "sp", 0, 0, false), 2);
    EXPECT_STREQ(r.a->format, "sp");
    auto* c = static_cast<Controller*>(r.a->data[1]._ptr);
    ASSERT_TRUE(ctx->registry().exists(c));
    ASSERT_EQ(c->getDimension(), 3u);
    EXPECT_EQ(c->component(2), 3.0);
}

TEST_F(Helpers, ArgumentToController)
{
    Record r("sidp");
    r.a->data[1]._int = 4;
    r.a->data[2]._double = 0.5;
    Controller* existing = new Controller(ctx, 1u);
    ctx->registry().registerController(existing);
    r.a->data[3]._ptr = existing;

    // A number slot is turned into a one-component constant holding that number, here 4 to 4.0 and
    // below 0.5 to 0.5.
    Controller* fromInt = pherin_argument_to_controller(r.a, 1);
    ASSERT_NE(fromInt, nullptr);
    EXPECT_EQ(fromInt->component(0), 4.0);
    Controller* fromDouble = pherin_argument_to_controller(r.a, 2);
    ASSERT_NE(fromDouble, nullptr);
    EXPECT_EQ(fromDouble->component(0), 0.5);
    // Both conversions also changed the record: letters i and d became p and the slots now hold
    // the new handles. Slot 3 was a handle from the start, so the call below hands back the same
    // controller. An index past the four slots, or no record, gives null.
    EXPECT_STREQ(r.a->format, "sppp");
    EXPECT_EQ(r.a->data[2]._ptr, fromDouble);
    EXPECT_EQ(pherin_argument_to_controller(r.a, 3), existing);
    EXPECT_EQ(pherin_argument_to_controller(r.a, 9), nullptr);
    EXPECT_EQ(pherin_argument_to_controller(nullptr, 0), nullptr);
}

TEST_F(Helpers, FirstGroupAsVector)
{
    // The field firstSlot counts data slots, in which parentheses have no place; n is the length
    // of the run, and after is the format expected once the conversion has rewritten it.
    struct Case {
        const char* format;
        int firstSlot;
        int n;
        const char* after;
    };
    // In "s(did)s" the run is slots 1 to 3. Without parentheses the leading numbers are taken, as
    // in "did". In "dis(dd)" the group wins over the loose numbers before it, so the run starts at
    // slot 3 and the i in slot 1 keeps its letter.
    const Case cases[] = {
        {"s(did)s", 1, 3, "s(ddd)s"},
        {"did", 0, 3, "ddd"},
        {"dis(dd)", 3, 2, "dis(dd)"},
    };
    for (const Case& c : cases) {
        Record r(c.format);
        for (int i = 0; i < pherin_number_of_arguments(c.format); ++i)
            r.a->data[i]._double = 0.0;
        // numbers 1, 2, 3 in the run, in each slot's own kind
        int k = 0;
        // Two counters are needed because pos walks the format with its parentheses while slot
        // counts data entries: in "s(did)s" the first d is at pos 2 but in slot 1.
        for (int pos = 0, slot = 0; c.format[pos] != '\0'; ++pos) {
            const char l = c.format[pos];
            if (l == '(' || l == ')')
                continue;
            if (slot >= c.firstSlot && k < c.n) {
                if (l == 'i')
                    r.a->data[slot]._int = k + 1;
                else
                    r.a->data[slot]._double = k + 1;
                ++k;
            }
            ++slot;
        }
        // The conversion overwrites the format, so the original letters are kept for the second
        // helper.
        std::string copy = r.a->format;
        std::unique_ptr<Vector> v(pherin_arguments_to_vector(r.a->format, r.a->data));
        ASSERT_NE(v, nullptr) << c.format;
        ASSERT_EQ(v->size(), unsigned(c.n));
        EXPECT_EQ(v->precision(), Vector::DoublePrecision);
        for (int i = 0; i < c.n; ++i)
            EXPECT_EQ(v->element(i), i + 1.0) << c.format;
        EXPECT_STREQ(r.a->format, c.after);

        Record again(copy.c_str());
        std::memcpy(again.a->data, r.a->data, sizeof(_Pherin_Value) * std::size_t(pherin_number_of_arguments(c.format)));
        std::unique_ptr<DoubleVector> d(pherin_arguments_to_double_vector(again.a->format, again.a->data));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->size(), unsigned(c.n));
    }
    Record none("ss");
    EXPECT_EQ(pherin_arguments_to_vector(none.a->format, none.a->data), nullptr);
    Record strings("(ds)");
    EXPECT_EQ(pherin_arguments_to_vector(strings.a->format, strings.a->data), nullptr);

    // The helper has no precision argument: the element type follows the context. The slots of f
    // stay unset because only the precision is looked at.
    ASSERT_EQ(pherin_set_precision(ctx, "float"), 0);
    Record f("(dd)");
    std::unique_ptr<Vector> fv(pherin_arguments_to_vector(f.a->format, f.a->data));
    ASSERT_NE(fv, nullptr);
    EXPECT_EQ(fv->precision(), Vector::FloatPrecision);
}

TEST_F(Helpers, GroupsAsMatrixRows)
{
    // Each group is one row. With two columns, element (row, column) comes from slot row * 2 +
    // column, so (1, 1) is slot 3 and (2, 0) is slot 4.
    Record r("(dd)(di)(dd)");
    for (int i = 0; i < 6; ++i)
        r.a->data[i]._double = i;
    // Slot 3 has the letter i, so the double left by the loop must be replaced through the int
    // member.
    r.a->data[3]._int = 3;
    std::unique_ptr<DoubleMatrix> m(pherin_arguments_to_matrix(r.a->format, r.a->data));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getRows(), 3u);
    EXPECT_EQ(m->getColumns(), 2u);
    EXPECT_EQ(m->element(1, 1), 3.0);
    EXPECT_EQ(m->element(2, 0), 4.0);

    Record shortRec("(dd)(d)"); // 2 rows of 2 need 4 numbers
    EXPECT_EQ(pherin_arguments_to_matrix(shortRec.a->format, shortRec.a->data), nullptr);
    Record noGroup("dd");
    EXPECT_EQ(pherin_arguments_to_matrix(noGroup.a->format, noGroup.a->data), nullptr);
}

TEST_F(Helpers, AnglesInDegreesAreScaled)
{
    auto* c = new Controller(ctx, 2u);
    c->getValue()->set(0, 180.0);
    c->getValue()->set(1, 90.0);
    ctx->registry().registerController(c);
    Controller* r = pherin_adapt_angle_controller(c);
    ASSERT_NE(r, nullptr);
    // In degree mode the result is a separate, registered controller: 180 becomes pi and 90
    // becomes pi / 2.
    ASSERT_NE(r, c);
    EXPECT_NEAR(r->component(0), M_PI, 1e-12);
    EXPECT_NEAR(r->component(1), M_PI / 2, 1e-12);
    EXPECT_TRUE(ctx->registry().exists(r));

    // With this mode on, angles need no scaling and the same handle comes back.
    ctx->registry().setAngleMode(true);
    EXPECT_EQ(pherin_adapt_angle_controller(c), c);
    EXPECT_EQ(pherin_adapt_angle_controller(nullptr), nullptr);
}

TEST_F(Helpers, RecordAsCStatements)
{
    auto* c = new Controller(ctx, 1u);
    ctx->registry().registerController(c);
    c->setID("gain");
    Record r("sdicp");
    // The quotes inside the text check the escaping: printed as C source they must come out with
    // backslashes, or the string would end early.
    r.a->data[0]._string = const_cast<char*>("say \"hi\"");
    r.a->data[1]._double = 0.1;
    r.a->data[2]._int = -4;
    r.a->data[3]._ptr = ctx;
    r.a->data[4]._ptr = c;
    std::ostringstream out;
    EXPECT_EQ(pherin_printf_arguments_c_style(r.a, ',', 0, out), 5);
    EXPECT_EQ(out.str(),
              "  strcpy(arg->format, \"sdicp\");\n"
              "  arg->data[0]._string = \"say \\\"hi\\\"\";\n"
              "  arg->data[1]._double = 0.1;\n"
              "  arg->data[2]._int = -4;\n"
              "  arg->data[3]._ptr = context;\n"
              "  arg->data[4]._ptr = var->gain;\n");
    std::ostringstream flat;
    // With 1 as the third argument the values come as one separated list instead of one assignment
    // per slot; the count returned is 5 both ways.
    EXPECT_EQ(pherin_printf_arguments_c_style(r.a, ',', 1, flat), 5);
    EXPECT_EQ(flat.str(), "\"say \\\"hi\\\"\", 0.1, -4, context, var->gain");
    // Script text uses the same names.
    std::ostringstream text;
    Record p("sp");
    p.a->data[0]._string = const_cast<char*>("k");
    p.a->data[1]._ptr = c;
    pherin_printf_arguments(p.a, ',', text);
    EXPECT_EQ(text.str(), "'k', gain");
}
