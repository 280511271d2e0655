// The scripts of the saxophone voice patch are made without error in both
// precisions, with inputs of the kinds their patch gives them, and run.
#include "cases.h"

#include "tests/kernel/controllers/fixture.h"
#include "core/MessageManager.h"

namespace {

using namespace ctrltest;

// Fixture that builds the inputs a voice script is given: a dynamic controller itself for kind
// 'v', or a container holding a shorter one for the other kinds. The test makes every script in
// one context and runs them together once all exist.
class VoiceScripts : public Engine {
protected:
    // Exactly as many values as the declared dimension stand between the brackets, so the loop
    // count and the dimension argument must change together.
    Controller* dynamic(int dimension)
    {
        std::vector<Arg> args{S("DYNAMIC"), I(dimension), D(-1.0), Open()};
        for (int i = 0; i < dimension; ++i) args.push_back(D(0.0));
        args.push_back(Close());
        return make(args);
    }
    Controller* container(void* held) { return make({S("CONTAINER"), I(1), P(held)}); }
};

TEST_P(VoiceScripts, EveryScriptIsMadeWithoutErrorAndRuns)
{
    const std::vector<exprtest::Script> scripts = exprtest::voiceScripts();
    ASSERT_EQ(scripts.size(), 37u);
    int withTabs = 0;
    std::vector<Controller*> made;
    for (const exprtest::Script& s : scripts) {
        // Adds a bool, so this counts scripts that hold a tab, not tabs.
        withTabs += s.text.find('\t') != std::string::npos;
        std::vector<Arg> args{S("EXPRESSION"), I(int(s.dimension)), D(s.period), S(s.text.c_str())};
        // A script without inputs gets no brackets at all; the closing one below is under the same
        // condition.
        if (!s.inputs.empty()) args.push_back(Open());
        for (char kind : s.inputs) {
            Controller* c = dynamic(kind == 'v' ? 1200 : 16);
            ASSERT_NE(c, nullptr);
            args.push_back(P(kind == 'v' ? static_cast<void*>(c) : static_cast<void*>(container(c))));
        }
        if (!s.inputs.empty()) args.push_back(Close());
        // Cleared before each script, so an error found afterwards belongs to this one.
        ctx->errors().clearLastError();
        Controller* e = make(args);
        EXPECT_NE(e, nullptr) << s.name << ": " << detail() << ctx->messages().capturedStdErr();
        EXPECT_EQ(lastError(), 0) << s.name;
        EXPECT_EQ(std::string(ctx->messages().capturedStdErr()), "") << s.name;
        if (e) made.push_back(e);
    }
    EXPECT_EQ(withTabs, 3);
    ctx->errors().clearLastError();
    run(2000);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(std::string(ctx->messages().capturedStdErr()), "");
}

CTRL_PRECISIONS(VoiceScripts);

} // namespace
