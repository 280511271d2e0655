// Every case of the semantics table, through the C API, in both precisions
// and under both backends (the interpreter and native code).
#include "cases.h"

#include "expression/Program.h"

#include "tests/kernel/controllers/fixture.h"

namespace {

using namespace ctrltest;

class Semantics : public Engine {};

TEST_P(Semantics, TextsComputeTheirTabledValues)
{
    const std::vector<exprtest::Case> cases = exprtest::semanticsCases();
    // Guards against a table that loads empty or truncated, which would let the loops pass without
    // checking much.
    ASSERT_GT(cases.size(), 100u);
    using Pherin::expression::Program;
    for (Program::Backend backend : {Program::Backend::interpreter, Program::Backend::native})
    for (const exprtest::Case& c : cases) {
        // The backend is a static setting, so it is chosen before the case's expression is made.
        Program::setBackend(backend);
        // The input list is opened before it is known whether the case has inputs. The text
        // pointer stays valid because the cases outlive the arguments.
        std::vector<Arg> args{S("EXPRESSION"), I(int(c.dimension)), D(-1.0), S(c.text.c_str()), Open()};
        for (const std::vector<double>& values : c.inputs) {
            std::vector<Arg> constant{S("CONSTANT"), I(int(values.size())), Open()};
            for (double v : values) constant.push_back(D(v));
            constant.push_back(Close());
            Controller* in = make(constant);
            ASSERT_NE(in, nullptr) << "line " << c.line;
            args.push_back(P(in));
        }
        // Without inputs the opening mark is removed again, so the expression gets no list at all
        // instead of an empty one.
        if (c.inputs.empty()) args.pop_back();
        else args.push_back(Close());
        Controller* e = make(args);
        ASSERT_NE(e, nullptr) << "line " << c.line << ": " << c.text << ": " << detail();
        // Single precision has its own expected values and its own exactness flags, one per
        // component.
        const std::vector<double>& want = isDouble() ? c.expected : c.expectedSingle;
        const std::vector<bool>& exact = isDouble() ? c.exact : c.exactSingle;
        // Checked first, so that the loop below neither reads past the components nor overlooks
        // extra ones.
        ASSERT_EQ(e->getDimension(), want.size()) << "line " << c.line;
        for (unsigned j = 0; j < want.size(); ++j)
            EXPECT_TRUE(exprtest::same(e->component(j), want[j], !isDouble(), exact[j]))
                << "line " << c.line << ": " << c.text << " component " << j << " is " << e->component(j)
                << ", expected " << want[j] << (backend == Program::Backend::native ? " (native)" : "");
    }
    // Puts the shared setting back for whatever runs next in this process.
    Program::setBackend(Program::Backend::automatic);
}

CTRL_PRECISIONS(Semantics);

} // namespace
