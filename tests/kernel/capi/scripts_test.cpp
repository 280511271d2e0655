// Engine scripts: the recorder's statements, the value writer and reader,
// renamings, saving, and replay of the script language.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "core/Arguments.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/Root.h"
#include "services/Catalog.h"
#include "services/Scripts.h"

using k2test::ConsoleCapture;

namespace {

namespace fs = std::filesystem;

// Runs the engine through its C entry points inside a fresh context per test and checks three
// directions of the script language: calls turned into text, text turned into value records, and
// scripts executed as calls. Records are built with Rec, which allocates by format string, gives
// access to the slots by index and frees on scope exit. The fixture makes its context current
// first, because the helpers that create objects and controllers pass no context. Recording has to
// be switched on before the calls whose text is compared, and tests that use a second context must
// switch the current one back and forth themselves.
struct Rec {
    _Pherin_Arguments* a;
    explicit Rec(const char* format) : a(pherin_alloc_arguments(format)) {}
    ~Rec() { pherin_free_arguments(a); }
    Rec(const Rec&) = delete;
    Rec& operator=(const Rec&) = delete;
    _Pherin_Value& operator[](int i) { return a->data[i]; }
};

// Owns a scratch directory for one test and removes it with its contents at scope end, so files
// saved by one test are not seen by another.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer rather
        // than the temporary path's own string.
        std::string pattern = (fs::temp_directory_path() / "pherin-scripts-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        // The error_code overload reports a failed removal through ec; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Returns the file's bytes unchanged, which matters because it also loads raw float samples. A
// file that cannot be opened gives an empty string, so the caller's comparison fails instead of
// this helper.
std::string read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Scripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = pherin_make_context();
        pherin_set_current_context(ctx);
    }
    // The current context is reset before the destroy, so the engine is not left with a current
    // context that has been freed.
    void TearDown() override
    {
        ctx->script().disableRecording();
        pherin_set_current_context(nullptr);
        pherin_destroy_context(ctx);
    }
    int lastError() { return ctx->errors().getLastError(); }
    // Switches recording through the same settings call a host would use: the key goes in the
    // string slot and 1 or 0 in the int slot.
    void record(bool on)
    {
        Rec r("si");
        // The slot is a plain char pointer, hence the cast. The literal behind it must only be
        // read, never written or freed.
        r[0]._string = const_cast<char*>("record");
        r[1]._int = on ? 1 : 0;
        pherin_set_info(ctx, r.a);
    }
    void language(const char* name)
    {
        Rec r("ss");
        r[0]._string = const_cast<char*>("script-language");
        r[1]._string = const_cast<char*>(name);
        pherin_set_info(ctx, r.a);
    }
    std::string text() { return ctx->script().text(); }
    int run(const std::string& script) { return pherin_execute_script(ctx, script.c_str()); }
    // Only the frequency varies. The other numbers are fixed and reappear in expected recordings,
    // so object(440.0) must read make_object('single-point', 1, 440, 2, 1).
    Pherin::Root* object(double frequency)
    {
        Rec r("sdddd");
        r[0]._string = const_cast<char*>("single-point");
        r[1]._double = 1.0;
        r[2]._double = frequency;
        r[3]._double = 2.0;
        r[4]._double = 1.0;
        return pherin_make_object(r.a);
    }
    // One channel of value v; expected recordings show it as make_controller('constant', 1, v).
    // Like object(), it relies on the current context.
    Pherin::Root* constant(double v)
    {
        Rec r("sid");
        r[0]._string = const_cast<char*>("constant");
        r[1]._int = 1;
        r[2]._double = v;
        return pherin_make_controller(r.a);
    }

    // As a fixture member it exists before SetUp and until after TearDown, so it spans the whole
    // life of the context. Text piles up in it until a test clears it.
    ConsoleCapture console;
    Pherin_Context* ctx = nullptr;
};

// Writes a record in the script language with the default delimiter.
std::string written(const _Pherin_Arguments* a)
{
    std::ostringstream out;
    // Also serves the reader's test, which writes parsed records back through here and compares
    // text. A change in the writer can therefore fail both tests.
    Pherin::pherin_printf_arguments(a, ',', out);
    return out.str();
}

} // namespace

TEST_F(Scripts, ValuesAreWrittenInScriptSyntax)
{
    // The first controller in a new context, which is why the expected texts below call it
    // ConstantController_1.
    Pherin::Root* c = constant(1.0);
    // Stored row by row. With the format "iim" the two ints are rows and columns, so 2 and 3 give
    // [1 2 3;4 5 6].
    double m[6] = {1, 2, 3, 4, 5, 6};
    Rec nested("si");
    nested[0]._string = const_cast<char*>("n");
    nested[1]._int = 2;
    // Its single slot stays as the allocator left it. The "sas" case expects such a nested record
    // to add neither text nor a delimiter: 'x', 'y'.
    Rec nullNested("p");

    struct Case {
        const char* format;
        std::vector<_Pherin_Value> values;
        const char* text;
    };
    auto D = [](double v) { _Pherin_Value x; x._double = v; return x; };
    // Writing the pointer first gives the bytes that an int does not cover a known value.
    auto I = [](int v) { _Pherin_Value x; x._ptr = nullptr; x._int = v; return x; };
    auto S = [](const char* s) { _Pherin_Value x; x._string = const_cast<char*>(s); return x; };
    auto P = [](const void* p) { _Pherin_Value x; x._ptr = const_cast<void*>(p); return x; };
    // Parentheses in a format take no slot: "sid(dd)s" has six letters and six values, and the two
    // inside become [1 2]. A null p before a plain value vanishes together with its delimiter, but
    // before a list the delimiter stays, giving ", [1 2]". Doubles carry six significant digits,
    // so 1234567 becomes 1.23457e+06.
    const Case cases[] = {
        {"pi", {P(nullptr), I(5)}, "5"},
        {"p(dd)", {P(nullptr), D(1), D(2)}, ", [1 2]"},
        {"cs", {P(ctx), S("float")}, "'float'"},
        {"ddd", {D(0.1), D(44100.0), D(1234567.0)}, "0.1, 44100, 1.23457e+06"},
        {"s", {S("it's")}, "'it''s'"},
        {"iim", {I(2), I(3), P(m)}, "[1 2 3;4 5 6]"},
        {"s()", {S("x")}, "'x', []"},
        {"sid(dd)s", {S("pipe"), I(3), D(0.5), D(1), D(2), S("end")}, "'pipe', 3, 0.5, [1 2], 'end'"},
        {"si((pii)(pii))", {S("a"), I(1), P(c), I(1), I(2), P(c), I(1), I(3)},
         "'a', 1, {{ConstantController_1, 1, 2}, {ConstantController_1, 1, 3}}"},
        {"sa", {S("x"), P(nested.a)}, "'x', 'n', 2"},
        {"sas", {S("x"), P(nullNested.a), S("y")}, "'x', 'y'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        Rec r(k.format);
        for (std::size_t i = 0; i < k.values.size(); ++i)
            r[int(i)] = k.values[i];
        EXPECT_EQ(written(r.a), k.text);
    }
}

// Streams take the global locale when they are constructed. Without a guard in the writer, 44100
// would come out as 44.100 and 0.25 as 0,25, which the script reader would take for different
// values.
TEST_F(Scripts, NumbersIgnoreTheHostLocale)
{
    // A host locale that groups thousands and writes a decimal comma.
    struct Grouping : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // The character with value 3 asks for groups of three digits.
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the new facet and deletes it with its last copy, so there is
    // no matching delete.
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    Rec r("id");
    r[0]._int = 44100;
    r[1]._double = 0.25;
    std::ostringstream c;
    Pherin::pherin_printf_arguments_c_style(r.a, ',', 1, c);
    const std::string script = written(r.a);
    record(true);
    pherin_set_sample_rate(ctx, 44100.5);
    const std::string recorded = text();
    // Restored before the checks, so that gtest's own output and the tests that follow do not run
    // under the odd locale.
    std::locale::global(old);
    EXPECT_EQ(script, "44100, 0.25");
    EXPECT_EQ(c.str(), "44100, 0.25");
    EXPECT_EQ(recorded, "set_sample_rate(44100.5)\n");
}

TEST_F(Scripts, ValuesAreReadBack)
{
    Pherin::ScriptManager& s = ctx->script();
    Rec str("s");
    str[0]._string = const_cast<char*>("kept");
    s.setVariable("word", pherin_alloc_arguments("s"));
    // Variables own their records: give it a copy of a string record.
    {
        _Pherin_Arguments* v = pherin_alloc_arguments("s");
        v->data[0]._string = const_cast<char*>("kept");
        std::istringstream in("'kept'");
        _Pherin_Arguments* read = s.read_arguments(in);
        pherin_free_arguments(v);
        // The manager takes over the record, so it is not freed here. It replaces the one stored
        // under the same name above, and the "word" case below then reads back as 'kept'.
        s.setVariable("word", read);
    }
    struct Case {
        const char* text;
        const char* format; // null: no record
        std::string values; // the record written back
    };
    // The reader derives the format from the spelling: 44100 gives i, while 1e3 and -2.5 give d.
    // One bracketed row becomes a list of doubles, and several rows become rows, columns and a
    // matrix pointer. A gap between commas becomes a null p, so "1, , 2" reads as "ipi" but is
    // written back as "1, 2"; that round trip does not restore the text.
    const Case cases[] = {
        {"'a''b', 3, 0.5, [1 2], 'end')", "sid(dd)s", "'a''b', 3, 0.5, [1 2], 'end'"},
        {"44100)", "i", "44100"},
        {"1e3, -2.5)", "dd", "1000, -2.5"},
        {"[1 2 3;4 5 6])", "iim", "[1 2 3;4 5 6]"},
        {"[7 8])", "(dd)", "[7 8]"},
        {"[])", "()", "[]"},
        {", [1 2])", "p(dd)", ", [1 2]"},
        {"1, , 2)", "ipi", "1, 2"},
        {"{1, 2,}, 'x')", "(ii)s", "{1, 2}, 'x'"},
        {"word)", "s", "'kept'"},
        {"'%' , 'a...b')", "ss", "'%', 'a...b'"},
        {")", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        std::istringstream in(k.text);
        _Pherin_Arguments* r = s.read_arguments(in);
        // An empty argument list yields a null record without being an error. Null alone therefore
        // does not mean failure; the last error tells the two apart.
        if (k.format == nullptr) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->format, k.format);
        EXPECT_EQ(written(r), k.values);
        // Records returned by the reader belong to the caller unless they are handed to a
        // variable.
        pherin_free_arguments(r);
    }
    // Checked once after all cases, since an error raised by one of them would still be set here.
    EXPECT_EQ(lastError(), 0);
}

// The counterpart of the empty list above: a null result must come with error -1, so callers can
// tell bad input from no input.
TEST_F(Scripts, BadValuesAreReportedNeverRead)
{
    ctx->script().setVariable("nothing", nullptr);
    const char* cases[] = {
        "unknown)",       // not a variable
        "word))",         // loses one parenthesis only
        "nothing)",       // a variable without values
        "'open",          // unterminated string
        "[1 2",           // unbalanced bracket
        "{1, 2",          // unbalanced brace
        "[1 2;3])",       // ragged matrix
        "{})",            // empty group
        "{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{1,}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Needed in each round, because the -1 left by the previous case would otherwise satisfy
        // the check for this one.
        ctx->errors().clearLastError();
        std::istringstream in(text);
        EXPECT_EQ(ctx->script().read_arguments(in), nullptr);
        EXPECT_EQ(lastError(), -1);
    }
    EXPECT_NE(console.err().find("undefined variable !! 'unknown'"), std::string::npos);
}

TEST_F(Scripts, CallsAreRecordedAsStatements)
{
    record(true); // leaves no trace
    EXPECT_EQ(text(), "");
    pherin_clear(ctx);
    EXPECT_EQ(text(), "clear()\n");
    EXPECT_EQ(ctx->script().count(), 1);
    // The precision rule: accepted while every call since the clear but one
    // is a precision call.
    EXPECT_EQ(pherin_set_precision(ctx, "double"), 0);
    EXPECT_EQ(pherin_set_precision(ctx, "double"), 0);
    Pherin::Root* o = object(440.0);
    ASSERT_NE(o, nullptr);
    // By now both clear and make_object are calls of another kind, one more than the rule allows.
    // The call is refused but still recorded: set_precision('float') appears in the text and
    // counts as the third precision call.
    EXPECT_EQ(pherin_set_precision(ctx, "float"), -135);
    pherin_set_sample_rate(ctx, 48000.0);
    // The only constant() call here, yet its recorded id ends in 5 because object() ran before it;
    // with no object made first, the id ends in 1. The number is not a count of constant() calls.
    Pherin::Root* place = constant(0.5);
    Pherin::Root* a = pherin_make_access(o, place, "normal");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pherin_freeze_object(o), 0);
    EXPECT_EQ(pherin_run(0.001), 0);
    // Written behind a percent sign, so the reader of the recording sees the call but a replay
    // skips it.
    pherin_set_access_normalised(ctx, 1); // no catalogue row: a comment
    EXPECT_EQ(text(), "clear()\n"
                      "set_precision('double')\n"
                      "set_precision('double')\n"
                      "SinglePoint_1 = make_object('single-point', 1, 440, 2, 1)\n"
                      "set_precision('float')\n"
                      "set_sample_rate(48000)\n"
                      "ConstantController_5 = make_controller('constant', 1, 0.5)\n"
                      "Access_1 = make_access(SinglePoint_1, ConstantController_5, 'normal')\n"
                      "freeze_object(SinglePoint_1)\n"
                      "run(0.001)\n"
                      "% set_access_normalised(1)\n");
    // Counts and the last-call test use the full C name, while the recorded text leaves out the
    // prefix.
    EXPECT_EQ(ctx->script().count("pherin_set_precision"), 3);
    EXPECT_TRUE(ctx->script().isLast("pherin_run"));
    // A made entity keeps its id: the rank of a later one cannot take it.
    pherin_clear(ctx);
    // A clear drops everything recorded so far and starts again with itself as the first
    // statement.
    EXPECT_EQ(text(), "clear()\n");
}

// Connections 1 and 2 are made, 1 is destroyed, and the next one must be 3. If numbers followed
// the rank among living connections, the new one would also be 2, and the last destroy statement
// would be ambiguous on replay.
TEST_F(Scripts, AnEntityKeepsTheIdItWasRecordedWith)
{
    record(true);
    pherin_clear(ctx);
    Pherin::Root* o = object(440.0);
    Pherin::Root* k = constant(1.0);
    Pherin::Root* place = constant(0.5);
    Pherin::Root* a = pherin_make_access(o, place, "normal");
    // Each call makes one more connection between the same access and controller, so the ids
    // differ only in their number.
    auto force = [&] {
        Rec r("spp");
        r[0]._string = const_cast<char*>("force");
        r[1]._ptr = a;
        r[2]._ptr = k;
        return pherin_make_connection(r.a);
    };
    Pherin::Root* first = force();
    Pherin::Root* second = force();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(pherin_destroy_connection(first), 0);
    Pherin::Root* third = force();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(pherin_destroy_connection(second), 0);
    const std::string t = text();
    EXPECT_NE(t.find("ForceConnection_1 = make_connection"), std::string::npos) << t;
    EXPECT_NE(t.find("destroy_connection(ForceConnection_1)\nForceConnection_3 = make_connection"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("destroy_connection(ForceConnection_2)\n"), std::string::npos) << t;
    // Replayed, the last statement destroys the one made second.
    Pherin_Context* other = pherin_make_context();
    // The make statements in the script act on the current context, so the switch has to come
    // before the replay.
    pherin_set_current_context(other);
    EXPECT_EQ(pherin_execute_script(other, t.c_str()), 0);
    EXPECT_NE(pherin_get_named_variable(other, "ForceConnection_3"), nullptr);
    EXPECT_EQ(pherin_get_named_variable(other, "ForceConnection_2"), nullptr);
    pherin_destroy_context(other);
    pherin_set_current_context(ctx);
}

TEST_F(Scripts, RenamingsApplyWhenWrittenOut)
{
    record(true);
    pherin_clear(ctx);
    Pherin::Root* c = constant(1.0);
    Rec msg("sp");
    // Holds the controller's exact id, a longer word that starts with it, and quotes. Renaming
    // must leave all of the string alone, and writing doubles the inner quotes.
    msg[0]._string = const_cast<char*>("ConstantController_1 ConstantController_10 'x'");
    msg[1]._ptr = c;
    pherin_send_foreign_message(ctx, msg.a); // the id inside quotes and a longer word stay
    EXPECT_EQ(pherin_set_variable_internal_name(ctx, "gain", c), 0);
    EXPECT_EQ(pherin_set_variable_internal_name(ctx, "gain2", nullptr), -1);
    char name[8] = "";
    EXPECT_EQ(pherin_get_variable_internal_name(ctx, name, sizeof name, c), 0);
    EXPECT_STREQ(name, "gain");
    // Room for two characters and the terminator. The name is cut to "ga" and the call still
    // returns 0, so a caller gets no signal that it was shortened.
    char cut[3] = "";
    EXPECT_EQ(pherin_get_variable_internal_name(ctx, cut, sizeof cut, c), 0);
    EXPECT_STREQ(cut, "ga");
    EXPECT_EQ(pherin_get_variable_internal_name(ctx, name, sizeof name, nullptr), -1);
    EXPECT_EQ(pherin_get_variable_internal_name(ctx, nullptr, 8, c), -1);
    Pherin::Root* d = constant(2.0);
    pherin_freeze(d);
    // Not in the last statement: dropped.
    ctx->script().substituteVariableName("ConstantController_1", "never", true);
    // Two renamings one after the other: the second sees what the first left.
    EXPECT_EQ(pherin_set_variable_internal_name(ctx, "second", d), 0);
    pherin_freeze(d);
    // Renaming reaches back over earlier statements: the creation and both freezes were recorded
    // before this call, yet all of them read "third" below.
    EXPECT_EQ(pherin_set_variable_internal_name(ctx, "third", d), 0);
    pherin_freeze(c);
    EXPECT_EQ(text(), "clear()\n"
                      "gain = make_controller('constant', 1, 1)\n"
                      "send_foreign_message('ConstantController_1 ConstantController_10 ''x''', gain)\n"
                      "third = make_controller('constant', 1, 2)\n"
                      "freeze(third)\n"
                      "freeze(third)\n"
                      "freeze(gain)\n");
}

TEST_F(Scripts, SavingWritesTheRecordingInOneStep)
{
    TempFolder folder;
    record(true);
    pherin_clear(ctx);
    pherin_set_sample_rate(ctx, 44100.0);
    // The name only has to live through the save call, so a local string is enough.
    auto save = [&](const fs::path& p) {
        Rec r("s");
        const std::string name = p.string();
        r[0]._string = const_cast<char*>(name.c_str());
        return pherin_save_script(ctx, r.a);
    };
    EXPECT_EQ(save(folder.path / "one.phrn"), 0);
    EXPECT_EQ(read(folder.path / "one.phrn"), "clear()\nset_sample_rate(44100)\n");
    // A missing parent folder is not created: the save fails with -43 and leaves the recording as
    // it was.
    EXPECT_EQ(save(folder.path / "missing" / "two.phrn"), -43);
    EXPECT_NE(console.err().find("cannot open script file for writing"), std::string::npos);
    EXPECT_EQ(text(), "clear()\nset_sample_rate(44100)\n"); // the recording stays
    EXPECT_EQ(pherin_save_script(ctx, nullptr), -80);
    // In C: the head names the structure and function after the file.
    language("c");
    language("pascal");
    EXPECT_EQ(lastError(), -1);
    EXPECT_NE(console.err().find("unknown language pascal"), std::string::npos);
    // An unknown name is reported and leaves the previous choice, C source, in force.
    EXPECT_EQ(ctx->script().getLanguage(), Pherin::ScriptManager::CSource);
    pherin_clear(ctx);
    pherin_set_sample_rate(ctx, 44100.0);
    pherin_stop(); // no values: counted, no text
    // Clear, the sample rate and the stop all count, although the stop adds no text. The count can
    // therefore exceed the number of statements in the saved file.
    EXPECT_EQ(ctx->script().count(), 3);
    EXPECT_EQ(save(folder.path / "rec.phrn"), 0);
    const std::string c = read(folder.path / "rec.phrn");
    EXPECT_NE(c.find("struct Pherin_rec_variables \n{ \n"), std::string::npos) << c;
    EXPECT_NE(c.find("int pherin_external_execute_rec_script(void * context,struct Pherin_rec_variables ** variables)"),
              std::string::npos);
    // The rate line is directly followed by the closing part of the function, which shows that the
    // stop left nothing between them.
    EXPECT_NE(c.find("  pherin_set_sample_rate(context, 44100);\n\tif( variables ) \n"), std::string::npos) << c;
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.path))
        ++entries;
    // The two good saves, one.phrn and rec.phrn. The save into the missing folder must not add an
    // entry either.
    EXPECT_EQ(entries, 2); // no temporary file left
}

TEST_F(Scripts, StatementsRun)
{
    ctx->messages().setLevel(1);
    // Three dots join the next line to the statement and drop the rest of their own line. A bare
    // name prints its value, a percent sign inside quotes is plain text, and the last statement
    // runs without a closing newline.
    EXPECT_EQ(run("obj = make_object('single-point', 1, 440, ...  ignored\n 2, 1)\n"
                  "x = 3\n"
                  "x\n"
                  "% a comment line\n"
                  "printf('100%', x) % a comment after the call\n"
                  "run(0.001)"),
              0);
    auto* o = pherin_get_named_variable(ctx, "obj");
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->getID(), "obj");
    EXPECT_EQ(pherin_script_get_num_variables(ctx), 2);
    const std::string out = console.out();
    EXPECT_NE(out.find("3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("'100%'\t 3\n"), std::string::npos) << out;

    struct Case {
        const char* script;
        int error;
        const char* message;
    };
    // Function names get the engine's prefix before lookup, so a script that writes the prefix
    // itself ends up asking for it twice. The assignments to x after a failing statement must not
    // run.
    const Case failing[] = {
        {"y\nx = 4\n", -1, "undefined variable !! 'y'"},
        {"run(-1)\nx = 5\n", -1, "invalid negative time for run"},
        {"nothing_here(1)\nx = 5\n", -1, "unknown function 'pherin_nothing_here'"},
        {"pherin_run(1)\n", -1, "unknown function 'pherin_pherin_run'"},
        {"printf('a=b')\n", -1, "unknown function 'pherin_b'"},
        {"make_object('x...y')\n", -1, "script ends inside a continued statement"},
        {"set_sample_rate('fast')\n", -1, ""},
    };
    for (const Case& k : failing) {
        SCOPED_TRACE(k.script);
        console.clearOut();
        console.clearErr();
        EXPECT_EQ(run(k.script), k.error);
        EXPECT_NE(console.err().find(k.message), std::string::npos) << console.err();
        // x persists between rounds, so had any round run its x = 4 or x = 5, the print left by
        // the last round would no longer be 3.
        EXPECT_EQ(pherin_execute_script(ctx, "x\n"), 0); // x was never reassigned
    }
    EXPECT_NE(console.out().find("3\n"), std::string::npos);
    EXPECT_EQ(pherin_execute_script(ctx, ""), 0);
    EXPECT_EQ(pherin_execute_script(ctx, nullptr), 0);
    EXPECT_EQ(pherin_load_script(ctx, "/no/such/script.phrn"), -1);
    EXPECT_EQ(pherin_load_script(ctx, nullptr), -80);
    // Not recording, a clear keeps the variables; a deleted entity answers null.
    pherin_clear(ctx);
    EXPECT_EQ(pherin_script_get_num_variables(ctx), 2);
    EXPECT_EQ(pherin_get_named_variable(ctx, "obj"), nullptr);
}

TEST_F(Scripts, ScriptsNestAndStopAtDepth64)
{
    TempFolder folder;
    const fs::path inner = folder.path / "inner.phrn";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // outer script loads it.
    std::ofstream(inner) << "y = x\n";
    const std::string outer = "x = 7\nload_script('" + inner.string() + "')\nz = y\n";
    EXPECT_EQ(run(outer), 0);
    // x, y and z: nested scripts share one set of variables, and the outer script can also use the
    // y that the inner one set.
    EXPECT_EQ(pherin_script_get_num_variables(ctx), 3); // the inner script saw x
    // Loads itself without end. The depth limit has to turn this into error -1 before the call
    // stack runs out.
    const fs::path self = folder.path / "self.phrn";
    std::ofstream(self) << "load_script('" << self.string() << "')\n";
    console.clearOut();
        console.clearErr();
    EXPECT_EQ(pherin_load_script(ctx, self.c_str()), -1);
    EXPECT_NE(console.err().find("script nesting too deep"), std::string::npos);
}

TEST_F(Scripts, ARecordedSessionReplaysToTheSameTextAndSound)
{
    TempFolder folder;
    auto session = [&](Pherin_Context* c, bool direct) {
        const double gain = 0.75;
        if (direct) {
            pherin_clear(c);
            pherin_set_precision(c, "double");
            pherin_set_sample_rate(c, 44100.0);
            Pherin::Root* o = object(220.0);
            Pherin::Root* place = constant(1.0);
            Pherin::Root* a = pherin_make_access(o, place, "normal");
            Rec dyn("sid(d)s");
            dyn[0]._string = const_cast<char*>("dynamic");
            dyn[1]._int = 1;
            dyn[2]._double = -1.0;
            dyn[3]._double = 0.0;
            dyn[4]._string = const_cast<char*>("push");
            Pherin::Root* k = pherin_make_controller(dyn.a);
            Rec f("spp");
            f[0]._string = const_cast<char*>("force");
            f[1]._ptr = a;
            f[2]._ptr = k;
            pherin_make_connection(f.a);
            Rec out("pid");
            out[0]._ptr = a;
            out[1]._int = 0;
            out[2]._double = 1.0;
            pherin_make_point_output(out.a);
        }
        float left[64];
        float* outs[1] = {left};
        for (int b = 0; b < 4; ++b) {
            // Gives 0.75, 1.5, 2.25 and 3 for the four blocks; the recorded text is searched for
            // the third value.
            const double v = gain * (b + 1);
            pherin_message(c, "push", 1, &v);
            pherin_max_synthesis(c, 64, 0, 1, nullptr, outs);
        }
        pherin_message(c, "push", 1, &gain); // the last block's time is recorded with it
    };
    record(true);
    session(ctx, true);
    const fs::path first = folder.path / "first.phrn";
    Rec name("s");
    const std::string firstName = first.string();
    name[0]._string = const_cast<char*>(firstName.c_str());
    ASSERT_EQ(pherin_save_script(ctx, name.a), 0);
    const std::string recorded = read(first);
    EXPECT_NE(recorded.find("send_message('push', [2.25])"), std::string::npos) << recorded;

    // The second context gets its model only from the saved script. It records while loading, so
    // its own text can be compared with the original.
    Pherin_Context* other = pherin_make_context();
    pherin_set_current_context(other);
    {
        Rec on("si");
        on[0]._string = const_cast<char*>("record");
        on[1]._int = 1;
        pherin_set_info(other, on.a);
    }
    EXPECT_EQ(pherin_load_script(other, first.c_str()), 0) << console.err();
    EXPECT_EQ(other->script().text(), recorded);
    // Both models go on alike.
    float a[256], b[256];
    float* outA[1] = {a};
    float* outB[1] = {b};
    // Each context is made current before its own synthesis, as the two are advanced one after the
    // other.
    pherin_set_current_context(ctx);
    pherin_max_synthesis(ctx, 256, 0, 1, nullptr, outA);
    pherin_set_current_context(other);
    pherin_max_synthesis(other, 256, 0, 1, nullptr, outB);
    double energy = 0.0;
    for (int i = 0; i < 256; ++i) {
        // Exact equality is intended: a lost message or one applied at another time would change
        // the samples.
        EXPECT_EQ(a[i], b[i]) << i;
        energy += double(a[i]) * a[i];
    }
    // Two silent buffers would be equal as well, so the comparison only counts if there is sound.
    EXPECT_GT(energy, 0.0);
    other->script().disableRecording();
    pherin_destroy_context(other);
    pherin_set_current_context(ctx);
}

// Messages from several threads while recording: each statement whole, in
// one order with the recorded calls.
TEST_F(Scripts, MessagesFromManyThreadsGiveWholeStatements)
{
    record(true);
    pherin_clear(ctx);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            const std::string name = "thread" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                const double v = i;
                pherin_message(ctx, name.c_str(), 1, &v);
            }
        });
    // All threads must have finished before the text is read, otherwise the count below would
    // depend on timing.
    for (std::thread& th : threads)
        th.join();
    std::istringstream lines(text());
    std::string line;
    int n = 0;
    std::getline(lines, line);
    EXPECT_EQ(line, "clear()");
    while (std::getline(lines, line)) {
        ++n;
        // Searching backwards from position 0 can only match at the start of the line, so this is
        // a prefix test; a statement torn by another thread fails it or the closing parenthesis
        // check.
        EXPECT_EQ(line.rfind("send_message('thread", 0), 0u) << line;
        EXPECT_EQ(line.back(), ')') << line;
    }
    // Four threads with 200 messages each. Lost or merged statements would lower the number.
    EXPECT_EQ(n, 800);
    EXPECT_EQ(ctx->script().count("pherin_send_message"), 800);
}

// The C form of a recording compiles as C99 against the engine's headers and
// replays the session sample for sample.
TEST_F(Scripts, ARecordingInCCompilesAndReplays)
{
    if (std::system("gcc --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no gcc on this machine";
    TempFolder folder;
    // Chosen before recording starts, so that the whole session is recorded as C source.
    language("c");
    record(true);
    pherin_clear(ctx);
    pherin_set_precision(ctx, "double");
    pherin_set_sample_rate(ctx, 44100.0);
    Pherin::Root* o = object(220.0);
    Pherin::Root* place = constant(1.0);
    Pherin::Root* a = pherin_make_access(o, place, "normal");
    Rec dyn("sid(d)s");
    dyn[0]._string = const_cast<char*>("dynamic");
    dyn[1]._int = 1;
    dyn[2]._double = -1.0;
    dyn[3]._double = 0.0;
    // Quotes and a backslash must be escaped in the generated C literals. If the controller's
    // label and the message's label came out differently, the replay would sound different.
    dyn[4]._string = const_cast<char*>("push \"it\"\\now");
    Pherin::Root* k = pherin_make_controller(dyn.a);
    Rec f("spp");
    f[0]._string = const_cast<char*>("force");
    f[1]._ptr = a;
    f[2]._ptr = k;
    ASSERT_NE(pherin_make_connection(f.a), nullptr);
    Rec out("pid");
    out[0]._ptr = a;
    out[1]._int = 0;
    out[2]._double = 1.0;
    ASSERT_NE(pherin_make_point_output(out.a), nullptr);
    float block[64];
    float* outs[1] = {block};
    for (int b = 0; b < 3; ++b) {
        const double v = 0.5 * (b + 1);
        pherin_message(ctx, "push \"it\"\\now", 1, &v);
        pherin_max_synthesis(ctx, 64, 0, 1, nullptr, outs);
    }
    // A matrix of values (a static array in C) and a nested record.
    double one[1] = {0.125};
    Rec matrix("siim");
    matrix[0]._string = const_cast<char*>("push \"it\"\\now");
    matrix[1]._int = 1;
    matrix[2]._int = 1;
    matrix[3]._ptr = one;
    ASSERT_EQ(pherin_send_message(matrix.a), 0);
    pherin_max_synthesis(ctx, 64, 0, 1, nullptr, outs);
    Rec clip("sd");
    clip[0]._string = const_cast<char*>("clip");
    clip[1]._double = 4.0;
    ASSERT_EQ(pherin_set_info(ctx, clip.a), 0);
    const double v = 0.25;
    pherin_message(ctx, "push \"it\"\\now", 1, &v);
    const fs::path source = folder.path / "session.c";
    Rec name("s");
    const std::string sourceName = source.string();
    name[0]._string = const_cast<char*>(sourceName.c_str());
    // Saved before the expected block is computed, so those 256 samples are not part of the
    // recording. The generated program plays the session and then renders the same 256 samples
    // itself.
    ASSERT_EQ(pherin_save_script(ctx, name.a), 0);
    float expected[256];
    float* expectedOut[1] = {expected};
    pherin_max_synthesis(ctx, 256, 0, 1, nullptr, expectedOut);

    // Uses the function name derived from session.c and passes NULL because it needs no variables
    // back. Any failure ends in a nonzero exit code, 100 when the output file cannot be opened.
    std::ofstream(folder.path / "main.c")
        << "#include <stdio.h>\n#include \"pherin.h\"\n"
           "struct Pherin_session_variables;\n"
           "int pherin_external_execute_session_script(void *, struct Pherin_session_variables **);\n"
           "int main(int argc, char **argv)\n{\n"
           "    float buffer[256];\n    float *outs[1];\n    int rc;\n    FILE *file;\n"
           "    Pherin_Context *ctx = pherin_make_context();\n"
           "    outs[0] = buffer;\n    pherin_set_current_context(ctx);\n"
           "    rc = pherin_external_execute_session_script(ctx, NULL);\n"
           "    pherin_max_synthesis(ctx, 256, 0, 1, NULL, outs);\n"
           "    file = argc > 1 ? fopen(argv[1], \"wb\") : NULL;\n"
           "    if (file == NULL)\n        return 100;\n"
           "    fwrite(buffer, sizeof buffer[0], 256, file);\n    fclose(file);\n"
           "    pherin_destroy_context(ctx);\n    return rc < 0 ? -rc : rc;\n}\n";
    const fs::path library = STRELO_PHERIN_LIBRARY;
    std::string sanitizers;
#if defined(__SANITIZE_ADDRESS__)
    // A program linked to an instrumented library needs the sanitizer runtime too, so the replay
    // is built the way this test was.
    sanitizers = " -fsanitize=address,undefined";
#endif
    const std::string program = (folder.path / "replay").string();
    // Warnings in the generated C count as errors. The paths are quoted for the shell, the rpath
    // lets the program find the library when it runs, and the compiler's messages go to a log that
    // is shown on failure.
    const std::string compile = "gcc -std=c99 -Wall -Werror" + sanitizers + " -I'" + STRELO_PHERIN_INCLUDE + "' '" +
                                source.string() + "' '" + (folder.path / "main.c").string() + "' -o '" + program +
                                "' '" + library.string() + "' -Wl,-rpath,'" + library.parent_path().string() +
                                "' 2> '" + (folder.path / "gcc.log").string() + "'";
    ASSERT_EQ(std::system(compile.c_str()), 0) << read(folder.path / "gcc.log") << read(source);
    const std::string c = read(source);
    EXPECT_NE(c.find("  static double pherin_matrix_"), std::string::npos) << c;
    EXPECT_NE(c.find("  pherin_set_info(context,arg);\n"), std::string::npos) << c;
    const std::string samples = (folder.path / "samples").string();
    ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 '" + program + "' '" + samples + "' > /dev/null").c_str()), 0);
    const std::string got = read(samples);
    // Must hold before the copy below, which reads the full size of the array from this string.
    ASSERT_EQ(got.size(), sizeof expected);
    float replayed[256];
    std::memcpy(replayed, got.data(), sizeof replayed);
    double energy = 0.0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(replayed[i], expected[i]) << i;
        energy += double(expected[i]) * expected[i];
    }
    EXPECT_GT(energy, 0.0);
}

// Calls a host callback makes from inside the synthesis are left out of the
// script language and kept in C source.
TEST_F(Scripts, CallsFromACallbackAreRecordedOnlyInC)
{
    record(true);
    pherin_clear(ctx);
    {
        // The guard works for as long as it lives, so it has its own block and the calls after it
        // are recorded normally.
        const Pherin::ScriptManager::Ignore ignore;
        pherin_set_sample_rate(ctx, 22050.0);
    }
    EXPECT_EQ(text(), "clear()\n");
    EXPECT_EQ(ctx->script().count(), 1);
    language("c");
    pherin_clear(ctx);
    {
        const Pherin::ScriptManager::Ignore ignore;
        pherin_set_sample_rate(ctx, 22050.0);
    }
    // The clear itself writes no line in C source, so the call made under the guard is the whole
    // text.
    EXPECT_EQ(text(), "  pherin_set_sample_rate(context, 22050);\n");
}

// Every catalogued function called from a script with values of the wrong
// kinds: an error or a harmless call, never a crash or a read outside the
// values (run under the sanitizers). Files a call may make land in a
// scratch folder.
TEST_F(Scripts, EveryRowTakesWrongValuesSafely)
{
    TempFolder folder;
    const fs::path before = fs::current_path();
    // Relative file names in the calls resolve here. The old directory is restored before the
    // folder is removed, so later tests do not start in a deleted one.
    fs::current_path(folder.path);
    ctx->messages().setLevel(0);
    // Each entry is a complete argument list, covering a lone string, too many numbers, a matrix,
    // a mixed group, empty slots and a huge negative number. All rows run in one context, so each
    // call meets the state left by the ones before.
    const char* wrong[] = {"('x')", "(1, 2, 3, 4, 5, 6)", "([1 2;3 4])", "({1, 'a'})", "(, , )", "(-1e308, 'x', 1)"};
    int stopped = 0;
    for (int r = 0; r < Pherin::Catalog::kRows; ++r) {
        // Skips the seven characters of "pherin_", which the script runner puts back when it looks
        // the function up.
        const std::string name = Pherin::Catalog::data[r].name + 7; // without its prefix
        for (const char* values : wrong) {
            SCOPED_TRACE(name + values);
            const std::string statement = name + values + "\n";
            if (pherin_execute_script(ctx, statement.c_str()) != 0)
                ++stopped;
        }
    }
    fs::current_path(before);
    // There are six attempts per function, so on average more than four of the six must be
    // refused.
    EXPECT_GT(stopped, Pherin::Catalog::kRows * 4); // most are refused
}
