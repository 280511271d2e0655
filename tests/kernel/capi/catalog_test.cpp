// The function catalogue: lookups, the enable switches and calls by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "ConsoleCapture.h"
#include "capi_fakes.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "services/Catalog.h"
#include "services/Shells.h"

using Pherin::Catalog;
using Pherin::catalogCode;
using namespace capifakes;
using k2test::ConsoleCapture;

namespace {

// A record of the given letters, filled by the caller.
struct Rec {
    // Allocated by the constructor and freed by the destructor, so the record stays valid until
    // the end of the block that declares it, after the call under test.
    _Pherin_Arguments* a;
    explicit Rec(const char* format) : a(pherin_alloc_arguments(format)) {}
    ~Rec() { pherin_free_arguments(a); }
    // A copy would hold the same pointer and free the record a second time.
    Rec(const Rec&) = delete;
    Rec& operator=(const Rec&) = delete;
};

// Gives each test a fresh context and makes it current, because Catalog::execute has no context
// parameter while the tests look for errors in ctx. The enable switches take no context either, so
// a test that flips one puts it back itself.
class CatalogCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = pherin_make_context();
        pherin_set_current_context(ctx);
    }
    void TearDown() override
    {
        // The current context is unset before ctx is destroyed, so the current pointer does not
        // refer to a context that is going away.
        pherin_set_current_context(nullptr);
        pherin_destroy_context(ctx);
    }
    // Reads the latch of ctx itself, whichever context is current at that moment.
    int lastError() { return ctx->errors().getLastError(); }

    // A member, so it is built before SetUp and destroyed after TearDown.
    ConsoleCapture console;
    Pherin_Context* ctx = nullptr;
};

} // namespace

// Lookups work without any context. Names must match in full, prefix and case included, and a
// failed search gives -1, or null where a pointer is returned.
TEST(Catalog, Lookups)
{
    struct Case {
        // Label printed with a failure; got is already computed while the array is being
        // initialised, before the loop compares it.
        const char* what;
        int got;
        int want;
    };
    const Case cases[] = {
        {"function id of pherin_clear", Catalog::getFunctionID("pherin_clear"), 1},
        {"last row", Catalog::getIndexFromName("pherin_get_pointer"), 76},
        {"short name", Catalog::getIndexFromName("clear"), -1},
        {"other case", Catalog::getIndexFromName("PHERIN_CLEAR"), -1},
        {"empty name never finds the terminator", Catalog::getIndexFromName(""), -1},
        {"null name", Catalog::getIndexFromName(nullptr), -1},
        {"the row without a function", Catalog::getIndexFromPointer(nullptr), 46},
        {"repeated row found first", Catalog::getIndexFromName("pherin_reset_objects_dynamics"), 14},
        {"repeated row by function",
         Catalog::getIndexFromPointer(reinterpret_cast<void*>(&pherin_reset_objects_dynamics)), 14},
        {"ssai", Catalog::getIndexFromID(catalogCode("ssai")), 33},
        {"mcwd", Catalog::getIndexFromID(catalogCode("mcwd")), 40},
        {"lcnt", Catalog::getIndexFromID(catalogCode("lcnt")), 65},
        {"code 0 is no row", Catalog::getIndexFromID(0), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_STREQ(Catalog::getFormat(catalogCode("geti")), "pppip");
    // Null marks an unknown code. It differs from the empty format "", which belongs to rows that
    // exist, such as row 0.
    EXPECT_EQ(Catalog::getFormat(catalogCode("zzzz")), nullptr);
    // The result points into the table itself and is not a copy, so it can be compared with the
    // address of row 25.
    EXPECT_EQ(Catalog::getSymbol("pherin_run"), &Catalog::data[25]);
    // The entry after the kRows counted ones ends the table with an empty name, which is why a
    // search for "" has to be refused rather than matched here.
    EXPECT_STREQ(Catalog::data[Catalog::kRows].name, "");
}

// Every row by the table of formats and result kinds, independently of the
// catalogue's own source; each built row's caller was checked against the
// function's declaration when the engine was compiled.
TEST(Catalog, EveryRow)
{
    // One format with all the row numbers that use it; each row from 0 to 76 stands in exactly one
    // group.
    struct Group {
        const char* format;
        std::vector<int> rows;
    };
    const Group formats[] = {
        {"", {0, 1, 27, 35, 52, 53, 54, 55, 56, 57, 59, 70}},
        {"a", {2, 3, 4, 8, 9, 16, 17, 18, 21, 22, 24, 26, 30, 32, 37, 42, 45, 73, 76}},
        {"p", {10, 11, 12, 13, 14, 19, 23, 50}},
        {"i", {28, 29, 31, 36, 46, 67, 68, 69}},
        {"d", {25}},
        {"c", {51, 61, 71}},
        {"ca", {33, 34, 43, 48, 74}},
        {"cd", {39, 63}},
        {"ci", {60}},
        {"cs", {47, 62, 72}},
        {"cpp", {44}},
        {"csip", {41}},
        {"pa", {20, 64}},
        {"pd", {15}},
        {"pp", {75}},
        {"ps", {49, 65}},
        {"pid", {66}},
        {"pps", {5}},
        {"ppp", {6}},
        {"pppp", {7}},
        {"pppip", {38}},
        {"si", {40}},
        {"ss", {58}},
    };
    // Turns the groups round into a format for each row. Null means that no group lists the row,
    // which the assertion in the loop below catches. The row numbers must stay below kRows, as the
    // indexing is unchecked.
    std::vector<const char*> formatOf(Catalog::kRows, nullptr);
    for (const Group& g : formats)
        for (int r : g.rows)
            formatOf[static_cast<std::size_t>(r)] = g.format;
    // Rows whose result is a pointer, kind 'p'. Row 37 alone gives a double, kind 'd', and the
    // remaining rows count as 'i'.
    const std::vector<int> handleRows = {2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 18, 21, 22, 30, 73, 75, 76};
    // Rows whose function this engine does not have yet.
    const std::vector<int> later = {};
    // Linear search; with later empty it is false for every row there, which leaves row 46 as the
    // only one expected not to be built.
    auto in = [](const std::vector<int>& v, int r) { return std::find(v.begin(), v.end(), r) != v.end(); };

    for (int r = 0; r < Catalog::kRows; ++r) {
        const Pherin::CatalogRow& row = Catalog::data[r];
        // Adds the row's name to failures inside this pass of the loop, since the checks
        // themselves show only values.
        SCOPED_TRACE(row.name);
        ASSERT_NE(formatOf[static_cast<std::size_t>(r)], nullptr);
        EXPECT_STREQ(row.format, formatOf[static_cast<std::size_t>(r)]);
        EXPECT_EQ(row.resultKind, r == 37 ? 'd' : in(handleRows, r) ? 'p' : 'i');
        // The seven characters are the whole prefix, which the enable switches put in front of the
        // short names they are given.
        EXPECT_EQ(std::strncmp(row.name, "pherin_", 7), 0);
        // Row 50 repeats the name of row 14 and the search stops at the first match, so asking for
        // row 50's name yields 14.
        EXPECT_EQ(Catalog::getIndexFromName(row.name), r == 50 ? 14 : r);
        EXPECT_EQ(Catalog::built(r), r != 46 && !in(later, r));
        EXPECT_EQ(row.function == nullptr, r == 46);
        // Row 46 has no function to search for, and row 50 shares its function with row 14, so
        // neither can find itself by pointer. Lookups covers both cases.
        if (r != 46 && r != 50) {
            EXPECT_EQ(Catalog::getIndexFromPointer(row.function), r);
        }
    }
}

TEST_F(CatalogCalls, EnableAndDisable)
{
    // enabled wants the full name, while the switch functions add the prefix to a short one.
    // "clear" therefore matches no row and counts as not enabled.
    EXPECT_FALSE(Catalog::enabled("clear"));
    pherin_disable_function("pherin_clear"); // a name with the prefix twice: no row
    EXPECT_TRUE(Catalog::enabled("pherin_clear"));
    EXPECT_EQ(pherin_disable_function(nullptr), 0);

    // Codes ending in a blank cannot be disabled.
    pherin_disable_function("run");
    EXPECT_TRUE(Catalog::enabled("pherin_run"));

    pherin_disable_function("make_object");
    // Disabling shows in the row's code: its last letter becomes a capital, so "mobj" finds
    // nothing while "mobJ" still finds row 3. A blank has no capital form, hence the exception for
    // codes that end in one.
    EXPECT_FALSE(Catalog::enabled("pherin_make_object"));
    EXPECT_EQ(Catalog::getIndexFromID(catalogCode("mobj")), -1);
    EXPECT_EQ(Catalog::getFormat(catalogCode("mobj")), nullptr);
    EXPECT_EQ(Catalog::getIndexFromID(catalogCode("mobJ")), 3);
    pherin_enable_function("make_object");
    // Enabling restores the small letter, and the row answers to its usual code again.
    EXPECT_EQ(Catalog::getIndexFromID(catalogCode("mobj")), 3);

    // A disabled precision change is recorded and does nothing further.
    ASSERT_EQ(pherin_set_precision(ctx, "double"), 0);
    pherin_disable_function("set_precision");
    // Plants an error so that the 0 read after the next call shows that the disabled function
    // still clears the latch, though it does not look at the bad precision name.
    ctx->errors().error(-1, "earlier");
    EXPECT_EQ(pherin_set_precision(ctx, "nonsense"), 0);
    EXPECT_EQ(lastError(), 0);
    pherin_enable_function("set_precision");
    // The same bad name is refused once the function is enabled, so the earlier 0 came from the
    // switch and not from the argument.
    EXPECT_EQ(pherin_set_precision(ctx, "nonsense"), -1);
}

// Shell commands are not for replayed scripts unless the host asks.
TEST_F(CatalogCalls, SystemStartsDisabled)
{
    EXPECT_FALSE(Catalog::enabled("pherin_system"));
    const std::string marker = ::testing::TempDir() + "catalog-system-marker";
    // A marker left by an earlier run would make the first absence check fail.
    std::remove(marker.c_str());
    // The quotes keep a temporary path with blanks in it as one word for the shell.
    const std::string command = "touch '" + marker + "'";
    Rec r("s");
    // The record only points at the text; command is declared before r and so outlives it.
    r.a->data[0]._string = const_cast<char*>(command.c_str());
    // A value that the call would not give by itself: finding 7 afterwards means no result was
    // written.
    int i = 7;
    void* p = nullptr;
    EXPECT_EQ(Catalog::execute("pherin_system", r.a, i, p), 0);
    EXPECT_EQ(i, 7);
    // access gives 0 only when the file can be found, so any other value shows that the command
    // did not run.
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);

    pherin_enable_function("system");
    EXPECT_EQ(Catalog::execute("pherin_system", r.a, i, p), 0);
    // Now the 7 is replaced by the function's own result, and the marker file confirms that the
    // shell ran.
    EXPECT_EQ(i, 0);
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
    // Leaves the switch as the test found it, since commands are expected to start disabled.
    pherin_disable_function("system");
    std::remove(marker.c_str());
}

// Shows where each outcome of execute goes. The return value is -1 for an unknown name and 0 for a
// known one, even when the call is refused; the function's result goes to i or p, and errors go to
// the latch of the context.
TEST_F(CatalogCalls, CallsByName)
{
    int i = 0;
    void* p = nullptr;

    // Unknown names stop a script; known ones without a function do nothing.
    EXPECT_EQ(Catalog::execute("pherin_nothing", nullptr, i, p), -1);
    EXPECT_EQ(lastError(), -1);
    EXPECT_NE(console.err().find("unknown function 'pherin_nothing'"), std::string::npos);
    ctx->errors().clearLastError();
    i = 5;
    EXPECT_EQ(Catalog::execute("pherin_set_number_of_input_channels", nullptr, i, p), 0);
    // The 5 is untouched: a row without a function writes no result and raises no error.
    EXPECT_EQ(i, 5);
    EXPECT_EQ(lastError(), 0);

    // A function of parameters called without values: "too few arguments".
    EXPECT_EQ(Catalog::execute("pherin_load_script", nullptr, i, p), 0);
    // The refusal is visible only in the latch, as execute returned 0. A caller must check both.
    EXPECT_EQ(lastError(), -1);
    EXPECT_NE(console.err().find("too few arguments"), std::string::npos);
    ctx->errors().clearLastError();

    // A number to a context function: the context goes first.
    {
        Rec r("i");
        r.a->data[0]._int = 44100;
        EXPECT_EQ(Catalog::execute("pherin_set_sample_rate", r.a, i, p), 0);
        EXPECT_EQ(i, 0);
        // The rate is handed over as an int and read back as a double; 44100 is exact in both, so
        // plain equality is enough.
        EXPECT_EQ(pherin_get_sample_rate(ctx), 44100.0);
    }
    // No record for a context function: the context alone.
    i = 9;
    EXPECT_EQ(Catalog::execute("pherin_multi", nullptr, i, p), 0);
    EXPECT_EQ(i, 0);

    // Two strings to pherin_set_info: the context and the record itself.
    {
        Rec r("si");
        r.a->data[0]._string = const_cast<char*>("record");
        // The pair "record" and 0 is also what setRecording below sends to switch recording off.
        r.a->data[1]._int = 0;
        i = 9;
        EXPECT_EQ(Catalog::execute("pherin_set_info", r.a, i, p), 0);
        EXPECT_EQ(i, 0);
    }

    // A double result: "dflt" and the address of the value.
    {
        Rec r("s");
        r.a->data[0]._string = const_cast<char*>("sample-rate");
        EXPECT_EQ(Catalog::execute("pherin_get_info_scalar", r.a, i, p), 0);
        // A double fits neither i nor p, so i says what kind of value it is and p says where it
        // lies. The place is a shared static, so the value is best read before another call by
        // name.
        EXPECT_EQ(i, catalogCode("dflt"));
        // Stops the test before the cast and the read below if p points elsewhere.
        ASSERT_EQ(p, &Catalog::double_value);
        // This is the rate set by name in the first block of this test, so the blocks depend on
        // their order.
        EXPECT_EQ(*static_cast<double*>(p), 44100.0);
    }
}

TEST_F(CatalogCalls, ValuesAreShapedAndChecked)
{
    FakeModal* obj = new FakeModal(ctx, 3, 2);
    int i = 0;
    void* p = nullptr;

    // A handle and a name: the name goes in a record of its own.
    {
        Rec r("ps");
        r.a->data[0]._ptr = obj;
        const std::string file = ::testing::TempDir() + "catalog-object";
        r.a->data[1]._string = const_cast<char*>(file.c_str());
        EXPECT_EQ(Catalog::execute("pherin_save_object", r.a, i, p), 0);
        // execute reshapes the caller's record in place: the letter 's' has become 'a'. A record
        // that is used again no longer has the format it was allocated with.
        EXPECT_STREQ(r.a->format, "pa");
        // Removes the saved file if there is one; removing a missing file only returns an error,
        // which is ignored.
        std::remove(file.c_str());
    }
    // Handles and a kind reach the function: the stand-in object refuses
    // every access kind, and only the function itself says so.
    {
        Controller* location = constant(ctx, {0.5});
        Rec r("pps");
        r.a->data[0]._ptr = obj;
        r.a->data[1]._ptr = location;
        r.a->data[2]._string = const_cast<char*>("normal");
        // Empties the latch so that the -8 below can come only from this call.
        ctx->errors().clearLastError();
        EXPECT_EQ(Catalog::execute("pherin_make_access", r.a, i, p), 0);
        EXPECT_EQ(lastError(), -8);
        EXPECT_NE(console.err().find("access type is incorrect for this object"), std::string::npos);
    }
    // Without values a function that takes some is refused.
    ctx->errors().clearLastError();
    // Stays 3 if the function is not called, as the check after the call expects.
    i = 3;
    EXPECT_EQ(Catalog::execute("pherin_freeze_object", nullptr, i, p), 0);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(lastError(), -1);
    EXPECT_NE(console.err().find("too few arguments"), std::string::npos);

    struct Case {
        const char* what;
        const char* format;
        // When false, the first slot gets a number in place of the handle.
        bool withObject;
    };
    // Handle functions of their own parameters: a double between handles is
    // no call shape, and a number is never taken as a handle.
    const Case refused[] = {
        {"double between handles", "pds", true},
        {"number as object", "ips", false},
        {"too few values", "p", true},
        {"too many values", "ppsp", true},
    };
    for (const Case& c : refused) {
        Rec r(c.format);
        // The first slot is filled here, apart from the loop, because it depends on withObject and
        // not on the letter alone.
        r.a->data[0]._ptr = obj;
        if (!c.withObject)
            r.a->data[0]._int = 1234;
        // Starts at 1 and fills each later slot through the member that its letter names. For
        // "ppsp" that gives a handle, "x" and a handle; for "p" the loop does not run.
        for (int k = 1; k < pherin_number_of_arguments(c.format); ++k)
            if (c.format[k] == 's')
                r.a->data[k]._string = const_cast<char*>("x");
            else if (c.format[k] == 'p')
                r.a->data[k]._ptr = obj;
            else if (c.format[k] == 'd')
                r.a->data[k]._double = 0.5;
        // Reset for each case, so a null afterwards shows that this call made no access object.
        // The return value cannot show it, being 0 for refused calls too.
        p = nullptr;
        EXPECT_EQ(Catalog::execute("pherin_make_access", r.a, i, p), 0) << c.what;
        EXPECT_EQ(p, nullptr) << c.what;
    }
    // A record without a format holds no values.
    {
        _Pherin_Arguments* bare = pherin_alloc_arguments(nullptr);
        ctx->errors().clearLastError();
        i = 4;
        // Has the same outcome as the null record above: error -1 and an untouched i.
        EXPECT_EQ(Catalog::execute("pherin_freeze_object", bare, i, p), 0);
        EXPECT_EQ(i, 4);
        EXPECT_EQ(lastError(), -1);
        // A context function that needs a number is refused as well; i keeps its 4 instead of
        // taking a result.
        EXPECT_EQ(Catalog::execute("pherin_set_sample_rate", bare, i, p), 0);
        EXPECT_EQ(i, 4);
        pherin_free_arguments(bare);
    }
    // A wrong letter for an int function: the coercion's error, no call.
    {
        ctx->errors().clearLastError();
        Rec r("s");
        r.a->data[0]._string = const_cast<char*>("not a handle");
        i = 4;
        EXPECT_EQ(Catalog::execute("pherin_compute_modes", r.a, i, p), 0);
        // The 4 shows that no result was written, and the latch is checked only for being set, not
        // for a particular code.
        EXPECT_EQ(i, 4);
        EXPECT_NE(lastError(), 0);
    }
}

TEST_F(CatalogCalls, ContextSettingRows)
{
    // The delimiter belongs to the context and makes it current.
    Pherin_Context* other = pherin_make_context();
    EXPECT_EQ(pherin_get_script_delimiter(other), ',');
    EXPECT_EQ(pherin_set_script_delimiter(other, ';'), 0);
    EXPECT_EQ(pherin_get_current_context(), other);
    EXPECT_EQ(pherin_get_script_delimiter(other), ';');
    // Reading switches the current context too: after this getter it is ctx again, and the ';'
    // given to other has not reached ctx.
    EXPECT_EQ(pherin_get_script_delimiter(ctx), ',');
    EXPECT_EQ(pherin_get_current_context(), ctx);
    pherin_destroy_context(other);
    // Makes ctx current whatever the destruction did, as the calls by name further down work on
    // the current context.
    pherin_set_current_context(ctx);

    // Pairs a setter with its getter so that both switches go through the same steps.
    struct Flag {
        const char* what;
        int (*set)(Pherin_Context*, int);
        int (*get)(Pherin_Context*);
    };
    const Flag flags[] = {{"angle mode", pherin_set_angle_mode, pherin_get_angle_mode},
                          {"access normalised", pherin_set_access_normalised, pherin_get_access_normalised}};
    for (const Flag& f : flags) {
        EXPECT_EQ(f.get(ctx), 0) << f.what;
        // Any nonzero value is stored as 1, so 7 reads back as 1. The loop then sets 0 again,
        // which leaves both switches off for the code that follows.
        EXPECT_EQ(f.set(ctx, 7), 0) << f.what;
        EXPECT_EQ(f.get(ctx), 1) << f.what;
        EXPECT_EQ(f.set(ctx, 0), 0) << f.what;
        EXPECT_EQ(f.get(ctx), 0) << f.what;
        EXPECT_EQ(f.set(nullptr, 1), -1) << f.what;
        // The -1 for a null context cannot be mistaken for a setting, which reads as 0 or 1.
        EXPECT_EQ(f.get(nullptr), -1) << f.what;
    }
    EXPECT_EQ(pherin_set_script_delimiter(nullptr, ';'), -1);
    EXPECT_EQ(pherin_get_script_delimiter(nullptr), -1);

    // Angle mode by name, as a script sets it.
    int i = 5;
    void* p = nullptr;
    Rec r("i");
    r.a->data[0]._int = 1;
    EXPECT_EQ(Catalog::execute("pherin_set_angle_mode", r.a, i, p), 0);
    // The setter's own result replaces the 5; the new mode is seen only by the getter call that
    // follows.
    EXPECT_EQ(i, 0);
    EXPECT_EQ(Catalog::execute("pherin_get_angle_mode", nullptr, i, p), 0);
    EXPECT_EQ(i, 1);

    // Live handles only, never read.
    FakeModal* obj = new FakeModal(ctx, 3, 2);
    EXPECT_EQ(pherin_exists(ctx, obj), 1);
    EXPECT_EQ(pherin_exists(ctx, reinterpret_cast<Pherin_Root*>(&i)), 0);
    EXPECT_EQ(pherin_exists(ctx, nullptr), 0);
    EXPECT_EQ(pherin_exists(nullptr, obj), 0);

    EXPECT_EQ(pherin_reset_time(ctx), 0);
    EXPECT_EQ(pherin_reset_time(nullptr), -1);
}

TEST_F(CatalogCalls, NumericHelpersAndStubs)
{
    // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. The check for -0.0 does not
    // cover the sign, since -0.0 equals 0.0.
    const double cases[][2] = {{2.5, 3.0}, {-2.5, -3.0}, {0.49999, 0.0}, {-0.0, -0.0}, {1e300, 1e300}};
    for (const auto& c : cases) {
        EXPECT_EQ(pherin_round(c[0]), c[1]) << c[0];
        // The expected value is worked out from the narrowed float, because narrowing can change
        // the number before it is rounded.
        EXPECT_EQ(pherin_roundf(static_cast<float>(c[0])), std::round(static_cast<float>(c[0]))) << c[0];
    }
    // NaN is unequal even to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(pherin_round(std::nan(""))));
    EXPECT_EQ(pherin_set_solver_tolerance(), -1);
    EXPECT_NE(console.err().find("please use set_info to set solver tolerance"), std::string::npos);
    EXPECT_EQ(pherin_listen_ip_port(8000), -1);
    EXPECT_EQ(pherin_enable_floating_point_exception(1), 0);
    EXPECT_EQ(pherin_end_instrument(), 0);
    int x = 0;
    // The pointer comes back unchanged.
    EXPECT_EQ(pherin_macho_from_cfm(&x), &x);
    EXPECT_EQ(pherin_test(ctx, 0.0), 0);
    pherin_flush_stdout();
    EXPECT_NE(console.out().find("bef\nafter\n"), std::string::npos);
}

TEST_F(CatalogCalls, ControllerIdentifierForMessage)
{
    // The third argument is the message name that the lookup matches; the identifier set on the
    // next line is what gets written to the buffer.
    Controller* gain = constant(ctx, {1.0}, "gain");
    gain->setID("gain_ctrl");
    char buffer[32];
    EXPECT_EQ(pherin_get_controller_internal_name_for_message(ctx, buffer, int(sizeof buffer), "gain"), 0);
    EXPECT_STREQ(buffer, "gain_ctrl");
    // Room for four characters and the NUL, so "gain_ctrl" is cut to "gain". The call still
    // returns 0, so a caller is not told of the cut.
    char small[5];
    EXPECT_EQ(pherin_get_controller_internal_name_for_message(ctx, small, int(sizeof small), "gain"), 0);
    EXPECT_STREQ(small, "gain");
    struct Case {
        const char* what;
        Pherin_Context* c;
        char* buffer;
        int length;
        const char* name;
    };
    // Each row spoils one argument and keeps the others valid, so a -1 can be traced to that
    // argument.
    const Case refused[] = {{"unknown message", ctx, buffer, 32, "volume"},
                            {"no buffer", ctx, nullptr, 32, "gain"},
                            {"no room", ctx, buffer, 0, "gain"},
                            {"no name", ctx, buffer, 32, nullptr},
                            {"no context", nullptr, buffer, 32, "gain"}};
    for (const Case& c : refused)
        EXPECT_EQ(pherin_get_controller_internal_name_for_message(c.c, c.buffer, c.length, c.name), -1) << c.what;
}

namespace {

// The caller receives the record. The test passes each one straight to setVariable and does not
// free it itself.
_Pherin_Arguments* handleRecord(void* h)
{
    _Pherin_Arguments* r = pherin_alloc_arguments("p");
    r->data[0]._ptr = h;
    return r;
}

// Sends the pair "record" and on through set_info, then frees the record. The values after args
// must follow the letters of "si": a string, then an int.
void setRecording(Pherin_Context* ctx, int on)
{
    _Pherin_Arguments* args = pherin_alloc_arguments("si");
    pherin_fill_arguments(args, "record", on);
    pherin_set_info(ctx, args);
    pherin_free_arguments(args);
}

} // namespace

// Variables hold records, and a lookup gives a handle only if the record holds a pointer to a live
// engine object. The test follows seven of them through lookup, deletion, listing and clearing.
TEST_F(CatalogCalls, ScriptVariables)
{
    FakeModal* obj = new FakeModal(ctx, 3, 2);
    Controller* location = constant(ctx, {0.5});
    FakeAccess* access = new FakeAccess(obj, location);
    FakeConnection* connection = new FakeConnection(ctx, access);
    _Pherin_Arguments* number = pherin_alloc_arguments("d");
    number->data[0]._double = 2.0;
    // Its address is a valid pointer but not an engine object, so the variable holding it must
    // read as null.
    int stray = 0;
    Pherin::ScriptManager& vars = ctx->script();
    vars.setVariable("object", handleRecord(obj));
    vars.setVariable("location", handleRecord(location));
    vars.setVariable("access", handleRecord(access));
    vars.setVariable("connection", handleRecord(connection));
    vars.setVariable("number", number);
    vars.setVariable("empty", nullptr);
    vars.setVariable("stray", handleRecord(&stray));

    struct Case {
        const char* name;
        const void* handle;
        // Expected answers of the two type questions, 1 for yes and 0 for no.
        int controller, access;
    };
    const Case cases[] = {
        {"object", obj, 0, 0},     {"location", location, 1, 0}, {"access", access, 0, 1},
        {"connection", connection, 0, 0}, {"number", nullptr, 0, 0}, {"empty", nullptr, 0, 0},
        {"stray", nullptr, 0, 0},  {"unknown", nullptr, 0, 0},     {"Object", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        // Null covers several cases: a number, an empty record, a stray pointer and an unknown
        // name all look alike here. "Object" shows that case matters.
        EXPECT_EQ(pherin_get_named_variable(ctx, c.name), c.handle) << c.name;
        EXPECT_EQ(pherin_is_controller(ctx, c.name), c.controller) << c.name;
        EXPECT_EQ(pherin_is_access(ctx, c.name), c.access) << c.name;
        EXPECT_EQ(pherin_is_simple_object(ctx, c.name), 0) << c.name;
    }
    // Counts names and not live handles, so empty and stray are included; asking for unknown names
    // has added none.
    EXPECT_EQ(pherin_script_get_num_variables(ctx), 7);

    // A deleted connection empties its variable, which keeps its name.
    EXPECT_EQ(pherin_destroy_connection(connection), 0);
    EXPECT_EQ(pherin_get_named_variable(ctx, "connection"), nullptr);
    EXPECT_EQ(pherin_script_get_num_variables(ctx), 7);

    char name[16];
    // In name order: access, connection, empty, location, number, object, stray.
    EXPECT_EQ(pherin_get_namelist(ctx, 1, name, int(sizeof name)), 0);
    EXPECT_STREQ(name, "connection");
    // Filled beforehand so that any byte the call leaves alone would show as an 'x'.
    char shortBuffer[4] = {'x', 'x', 'x', 'x'};
    pherin_get_namelist(ctx, 5, shortBuffer, 4);
    // Index 5 is "object". The length is given explicitly because the four bytes have no NUL to
    // end them.
    EXPECT_EQ(std::string(shortBuffer, 4), "obje"); // filled, no NUL
    std::memset(name, 'x', sizeof name);
    pherin_get_namelist(ctx, 7, name, int(sizeof name));
    // Seven variables have indexes 0 to 6, so 7 is just past the end, and all 16 bytes are
    // cleared, not only the first.
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, '\0'));
    pherin_get_namelist(ctx, -1, name, int(sizeof name));
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(pherin_get_namelist(nullptr, 0, name, int(sizeof name)), -1);
    EXPECT_EQ(pherin_script_get_num_variables(nullptr), -1);

    // A clear drops the variables only when it is recorded.
    pherin_clear(ctx);
    EXPECT_EQ(pherin_script_get_num_variables(ctx), 7);
    EXPECT_EQ(pherin_get_named_variable(ctx, "object"), nullptr); // the model is gone
    // Recording has to be on when pherin_clear is called; the clear before this one kept all seven
    // names.
    setRecording(ctx, 1);
    pherin_clear(ctx);
    setRecording(ctx, 0);
    EXPECT_EQ(pherin_script_get_num_variables(ctx), 0);
}
