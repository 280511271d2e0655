// Lexer, grammar and tree of the expression language: what each text parses
// to, the texts that fail and the exact standard-error texts.
#include "expression/ExpressionNode.h"
#include "expression/Runtime.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "pherin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// A tree as kind(children...), numbers as their value, texts quoted.
std::string show(const ExpressionNode& n)
{
    // The kind is only a first value: a number replaces it, so number nodes show as bare values.
    std::string s = n.kind();
    if (n.kind() == "number") {
        char b[32];
        // Six significant digits without trailing zeros: 1e5 shows as 100000 and .5e-2 as 0.005.
        std::snprintf(b, sizeof b, "%g", n.value());
        s = b;
    } else if (!n.text().empty()) {
        s += "'" + n.text() + "'";
    }
    if (!n.children().empty()) {
        s += "(";
        for (std::size_t i = 0; i < n.children().size(); ++i) {
            if (i) s += ' ';
            s += show(*n.children()[i]);
        }
        s += ")";
    }
    return s;
}

// Gives each test a context of its own. Parsing takes no context argument, yet its error text is
// read from this one's captured standard error.
class Language : public testing::Test {
protected:
    void SetUp() override { ctx = pherin_make_context(); }
    void TearDown() override { pherin_destroy_context(ctx); }
    // The tree of a one-statement text without its "statements" root, or
    // "error: " and what went to standard error.
    std::string parse(const std::string& text)
    {
        // The failing texts are compared with one whole message each, so no report of an earlier
        // text may be left when the next is parsed.
        ctx->errors().clearLastError();
        auto tree = ExpressionNode::parse(text.c_str());
        if (!tree) return std::string("error: ") + ctx->messages().capturedStdErr();
        EXPECT_EQ(tree->kind(), "statements");
        // Only a single statement loses its root; a text of several keeps it, which is how the
        // table tells "a = 1; b = 2" from one assignment.
        if (tree->children().size() == 1) return show(*tree->children()[0]);
        return show(*tree);
    }
    Pherin::Context* ctx = nullptr;
};

// Compared as a whole string, so the spelling counts, as does the lack of a line end after it.
const std::string kSyntax = "error: an error occured syntax error";

// Grouping is read from the nesting: 2^3^2 groups to the right, a - b - c to the left, and -2^2
// negates the finished power. Comparisons bind tighter than equality on either side of it. Number
// texts show how far the lexer reads: 1e5-3 is one number of value 100000, not a subtraction.
TEST_F(Language, TextsParseToTheirTrees)
{
    const struct {
        const char* text;
        std::string tree;
    } cases[] = {
        {"get_info('SAMPLE-PERIOD')", "get_info(string'SAMPLE-PERIOD')"},
        {"a = 1; b = 2", "statements(assign(variable'a' 1) assign(variable'b' 2))"},
        {"x=~y", "assign(variable'x' not(variable'y'))"},
        {"a<-1", "less_than(variable'a' negate(1))"},
        {"1e5-3", "100000"},
        {"2.5.1", "2.5"},
        {".5e-2", "0.005"},
        {"1e+-5", "1"},
        {"vector = 2", "assign(variable'vector' 2)"},
        {"If", "variable'If'"},
        {"y = if(c,a,b)", "assign(variable'y' if(variable'c' variable'a' variable'b'))"},
        {"if(c,a,b)", "if(variable'c' variable'a' variable'b')"},
        {"if (c) x = 1; end", "if(variable'c' statements(assign(variable'x' 1)))"},
        {"if c x = 1; else x = 2; end", "if(variable'c' statements(assign(variable'x' 1)) statements(assign(variable'x' 2)))"},
        {"if c x = 1 else x = 2 end", "if(variable'c' statements(assign(variable'x' 1)) statements(assign(variable'x' 2)))"},
        {"if c x = 1; else x = 2 end", "if(variable'c' statements(assign(variable'x' 1)) statements(assign(variable'x' 2)))"},
        {"if c x = 1 else x = 2; end", "if(variable'c' statements(assign(variable'x' 1)) statements(assign(variable'x' 2)))"},
        {"while x < 3 x = x + 1; end", "while(less_than(variable'x' 3) statements(assign(variable'x' add(variable'x' 1))))"},
        {"while x x = 0 end", "while(variable'x' statements(assign(variable'x' 0)))"},
        {"[1, 2, 3]", "vector(sequence(1 2 3))"},
        {"2^3^2", "power(2 power(3 2))"},
        {"-2^2", "negate(power(2 2))"},
        {"a < b == c", "equal(less_than(variable'a' variable'b') variable'c')"},
        {"a == b < c", "equal(variable'a' less_than(variable'b' variable'c'))"},
        {"a || b && c ~= d", "or(variable'a' and(variable'b' different(variable'c' variable'd')))"},
        {"a >= b > c <= d", "greater_than_or_equal(variable'a' greater_than(variable'b' less_than_or_equal(variable'c' variable'd')))"},
        {"a - b - c", "substract(substract(variable'a' variable'b') variable'c')"},
        {"a + b * c / d", "add(variable'a' divide(multiply(variable'b' variable'c') variable'd'))"},
        {"~a + b", "add(not(variable'a') variable'b')"},
        {"a = b = 2", "assign(variable'a' assign(variable'b' 2))"},
        {"a = 1 + 2", "assign(variable'a' add(1 2))"},
        {"out(2) = 1 + 2", "out(2 add(1 2))"},
        {"x = out(5)", "assign(variable'x' out(5))"},
        {"min(a, b, c)", "min(variable'a' variable'b' variable'c')"},
        {"rand()", "rand"},
        {"in(1)", "in(1)"},
        {"in(1,2)", "in(1 2)"},
        {"%note;pi", "variable'pi'"},
        {"1%note;", "1"},
        {"'unterminated", "string'unterminated'"},
        {"mod(1, 2)", "mod(1 2)"},
        {"statements(1)", "statements(1)"},
        // After a condition, "- x" begins the body only before a statement
        // end, else, end, "*" or "/".
        {"if 1 -1; end", "if(1 statements(negate(1)))"},
        {"if 1 -1 end", "if(1 statements(negate(1)))"},
        {"if 1 -2*3 end", "if(1 statements(multiply(negate(2) 3)))"},
        {"if 1 - 1 x = 5; end", "if(substract(1 1) statements(assign(variable'x' 5)))"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.tree) << c.text;
}

TEST_F(Language, MalformedTextsAreSyntaxErrors)
{
    // A semicolon separates statements at the top level, so "a = 1;" fails for want of a second
    // one, while inside an if or while body a closing semicolon is accepted. Empty bodies, empty
    // brackets and a line end after the last statement fail as well.
    for (const char* text : {"", "a = 1;", "a = 1\n", "a = 1;;b = 2", ";a", "in = 3", "if (c)", "1 !2", "a != b",
                             "1 %note;", "a & b", "a | b", "#", "{1}", "$", "x = while", "[ ]", "f(1)", "1 2",
                             "if 1 -1 + 2 end", "while 1 end", "out = 2", "vector(1)", "a = 1;\n", "(1",
                             // built statements before the error are released
                             "k = in(1,1);z = in(4,1);/z; .5*(k/z)*z", "f(1 + 2, [3]) = if (a) b; end"}) {
        EXPECT_EQ(parse(text), kSyntax) << "'" << text << "'";
    }
}

TEST_F(Language, NestingBeyondTheParseStackIsMemoryExhausted)
{
    // 200 places: the push onto the last one fails. n parentheses around a
    // number hold n + 3 states at their deepest, a chain of n powers 2n + 3.
    auto parens = [](int n) { return std::string(std::size_t(n), '(') + "1" + std::string(std::size_t(n), ')'); };
    // Power groups to the right, so no part of the chain can be reduced before its end is read,
    // and each further power leaves two more states on the stack.
    auto powers = [](int n) {
        std::string t = "1";
        for (int i = 0; i < n; ++i) t += "^1";
        return t;
    };
    // Both forms are tried on either side of the limit. 196 parentheses need 199 states and parse,
    // 197 need 200 and fail; 98 powers need 199 and parse, 99 need 201 and fail.
    EXPECT_EQ(parse(parens(196)), "1");
    EXPECT_EQ(parse(parens(197)), "error: an error occured memory exhausted");
    EXPECT_EQ(parse(parens(5000)), "error: an error occured memory exhausted");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // shown tree begins with a power node.
    EXPECT_NE(parse(powers(98)).rfind("power(", 0), std::string::npos);
    EXPECT_EQ(parse(powers(99)), "error: an error occured memory exhausted");
    // A long flat text keeps the stack low.
    std::string sum = "1";
    // Addition groups to the left, so each sum is reduced before the next term is read, however
    // many terms follow.
    for (int i = 0; i < 5000; ++i) sum += "+1";
    EXPECT_TRUE(ExpressionNode::parse(sum.c_str()));
}

TEST_F(Language, ParserNamesStayInsideTheLibrary)
{
    // The lookup goes through the global symbols of the whole process, so a null result means the
    // name is not exported where it could clash with a host's own parser.
    for (const char* name : {"yyparse", "yylex", "yyerror", "pherin_exprparse", "pherin_exprlex", "pherin_exprerror",
                             "pherin_exprnerrs", "pherin_exprlval"})
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    // Proves that the lookup does find an exported name; without it the null results above would
    // say nothing.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "pherin_make_controller"), nullptr);
}

// The parser's plain-name entry points (C++ names: no C parser's clash).
TEST_F(Language, PlainEntryPointsParseOnTheCallingThread)
{
    // The function returns a bare pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<ExpressionNode> tree(Grammar_function_compile("a = 2; [a, 3]"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(show(*tree), "statements(assign(variable'a' 2) vector(sequence(variable'a' 3)))");
    // The thread's text parses again; its tokens are used up.
    EXPECT_EQ(yyparse(), 0);
    // A marker that is not null and is never dereferenced, so the null found afterwards must have
    // been written by yylex.
    ExpressionNode* token = reinterpret_cast<ExpressionNode*>(1);
    EXPECT_EQ(yylex(&token), -1);
    EXPECT_EQ(token, nullptr);
    ctx->errors().clearLastError();
    // The failing text takes the place of the earlier one, so the plain yyparse below fails on it
    // too and returns 1.
    EXPECT_EQ(Grammar_function_compile("1 +"), nullptr);
    EXPECT_EQ(yyparse(), 1);
    EXPECT_NE(std::string(ctx->messages().capturedStdErr()).find("an error occured syntax error"), std::string::npos);
    ExpressionNode::adjustForContext(nullptr, nullptr);
    EXPECT_EQ(test(nullptr), 0.0);
    // Both ends of the range are allowed, so code using this value must cope with exactly 0 and
    // exactly 1.
    for (int i = 0; i < 100; ++i) {
        const double r = internal_rand();
        ASSERT_GE(r, 0.0);
        ASSERT_LE(r, 1.0);
    }
}

// The lookup returns a keyword's position, and 0 for an unknown name. "vector" stands at position
// 0, so its result cannot be told from that of an unknown name. Letter case counts: "Sin" is not
// found.
TEST_F(Language, KeywordTableFixesPositionsAndCallFlags)
{
    EXPECT_EQ(ExpressionNode::kKeywords, 71);
    EXPECT_EQ(ExpressionNode::isFunction("vector"), 0);
    EXPECT_EQ(ExpressionNode::isFunction("number"), 1);
    EXPECT_EQ(ExpressionNode::isFunction("max"), 27);
    EXPECT_EQ(ExpressionNode::isFunction("abs"), 28);
    EXPECT_EQ(ExpressionNode::isFunction("get_info"), 55);
    EXPECT_EQ(ExpressionNode::isFunction("get_value"), 56);
    EXPECT_EQ(ExpressionNode::isFunction("ttest"), 70);
    EXPECT_EQ(ExpressionNode::isFunction("Sin"), 0);
    EXPECT_EQ(ExpressionNode::isFunction("variable"), 0);
    int calling = 0;
    // Each flag adds 0 or 1. Positions 30 to 55 give 26 and 57 to 70 give 14, so 40 keywords call
    // a routine; get_value at 56, between the two groups, does not.
    for (const auto& k : ExpressionNode::keywords) calling += k.callsRoutine;
    EXPECT_EQ(calling, 26 + 14); // positions 30-55 and 57-70; abs and sqrt are instructions
    // The calling node lies below the root and the addition, so the answer has to take in all
    // descendants and not just the node asked.
    auto withCall = ExpressionNode::parse("1 + exp(2)");
    auto withoutCall = ExpressionNode::parse("1 + sqrt(abs(get_value(in(1))))");
    ASSERT_TRUE(withCall && withoutCall);
    EXPECT_TRUE(withCall->willAffectFloatRegisters());
    EXPECT_FALSE(withoutCall->willAffectFloatRegisters());
}

TEST_F(Language, LiteralIndexesSetTheInputsAndOutputsATextNeeds)
{
    // Literal indexes are cut to whole numbers: in(3.9, 1) needs 3 inputs. vget counts from 0, so
    // index 3 there needs 4. An index held in a variable counts nothing, a negative one gives 0,
    // and reading out(5) raises the output count just as assigning to it does.
    const struct {
        const char* text;
        int inputs, outputs;
    } cases[] = {
        {"in(3.9, 1)", 3, 0},  {"vget(3.9, 0)", 0 + 4, 0}, {"k = 1; in(k, 2)", 0, 0}, {"k = 1; in(2, k)", 2, 0},
        {"out(3) = 1; x = out(5)", 0, 5}, {"[1, 2, 3]", 0, 0}, {"in(1) + vget(1)", 2, 0}, {"in(-4, 1)", 0, 0},
    };
    for (const auto& c : cases) {
        auto tree = ExpressionNode::parse(c.text);
        ASSERT_TRUE(tree) << c.text;
        EXPECT_EQ(tree->getHighestInIndex(), c.inputs) << c.text;
        EXPECT_EQ(tree->getHighestOutIndex(), c.outputs) << c.text;
    }
    // An "in" node without children counts nothing and is walked safely.
    ExpressionNode bare("in");
    EXPECT_EQ(bare.getHighestInIndex(), 0);
}

TEST_F(Language, TypesFollowKindsAndVariables)
{
    // The letter beside each name is the type a variable of that name reports: p gives 'p' and x
    // gives 'd'. The name y is missing from the map and falls back to 'd'.
    ExpressionNode::Variables vars{{"p", {0, 'p'}}, {"x", {0, 'd'}}};
    auto tree = ExpressionNode::parse("in(1); in(1, 1); 'a'; p; x; y; 2");
    ASSERT_TRUE(tree);
    std::string letters;
    // One letter for each statement in order: in(1) alone is 'p', in(1, 1) is a number, the quoted
    // text is 's', and the remaining four give "pddd".
    for (const ExpressionNode* n : tree->children()) letters += n->getType(false, vars);
    EXPECT_EQ(letters, "pdspddd");
    // With the flag set, the same number node reports 'f' in place of 'd'.
    EXPECT_EQ(tree->children()[1]->getType(true, vars), 'f');
}

TEST_F(Language, TransferKeepsOrderAndPrintListsTheTree)
{
    ExpressionNode seq("sequence", new ExpressionNode(1.0), new ExpressionNode(2.0));
    seq.attach(new ExpressionNode(3.0));
    ExpressionNode fn("min");
    // The children move rather than being copied, so the source must end up empty and no node
    // hangs under two parents.
    fn.transfer(&seq);
    EXPECT_TRUE(seq.children().empty());
    EXPECT_EQ(show(fn), "min(1 2 3)");

    auto tree = ExpressionNode::parse("a = 2");
    ASSERT_TRUE(tree);
    // Output still buffered from earlier would otherwise land in the captured text and break the
    // exact comparison.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    tree->print(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "statements\n  assign\n    variable\n    number (2.000000)\n");
}

} // namespace
