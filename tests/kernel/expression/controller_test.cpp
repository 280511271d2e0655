// Expression and foreign-call controllers through the C API: making, the
// checks and their messages, when they recompute, look-ahead, containers,
// engine calls from texts and the host function calls.
#include "controllers/DynamicEnvelopeController.h"
#include "controllers/ExpressionController.h"
#include "controllers/ForeignCallController.h"
#include "expression/Runtime.h"
#include "objects/Object.h"

#include "tests/kernel/controllers/fixture.h"
#include "core/MessageManager.h"

#include <cfenv>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <cmath>
#include <pthread.h>
#include <string>

namespace {

using namespace ctrltest;

// Makes controllers that evaluate a text or call a C function, and checks their values, their
// error reports and their effects on other entities. The helpers build argument lists for make:
// dynamic supplies inputs, container wraps an entity so that a text can hand it to an engine call,
// and expression clears the last error first, so a code read afterwards belongs to that make. A
// text runs once while it is made and again when an input changes or its period passes, so tests
// set a value, run samples and read again. Callbacks report through file-level variables that the
// tests reset or compare.
class Expressions : public Engine {
protected:
    // Inputs are numbered from 1 in the text: inputs[0] is in(1), and its component 0 is in(1,1).
    // With no inputs the brackets are left out and the record ends at the text.
    Controller* expression(int dimension, double period, const char* text, std::vector<void*> inputs = {})
    {
        std::vector<Arg> args{S("EXPRESSION"), I(dimension), D(period), S(text)};
        if (!inputs.empty()) {
            args.push_back(Open());
            for (void* p : inputs) args.push_back(P(p));
            args.push_back(Close());
        }
        ctx->errors().clearLastError();
        return make(args);
    }
    // The dimension follows from the number of values, so dynamic({1, 2}) has two components.
    Controller* dynamic(std::vector<double> values, const char* name = nullptr)
    {
        std::vector<Arg> args{S("DYNAMIC"), I(int(values.size())), D(-1.0), Open()};
        for (double v : values) args.push_back(D(v));
        args.push_back(Close());
        if (name) args.push_back(S(name));
        return make(args);
    }
    Controller* container(void* held) { return make({S("CONTAINER"), I(1), P(held)}); }
    std::string stdErr() const { return ctx->messages().capturedStdErr(); }
};

TEST_P(Expressions, LineEndsBecomeTabsAndTheCallersTextComesBack)
{
    char text[] = "a = 1;\n b = 2;\r\n a + b";
    Rec r{S("EXPRESSION"), I(1), D(-1.0), S(text)};
    auto* e = static_cast<ExpressionController*>(pherin_make_controller(r.a));
    ASSERT_NE(e, nullptr) << detail();
    // The last statement gives the value: 1 + 2 = 3.
    EXPECT_EQ(e->component(0), 3.0);
    // Line-end characters are replaced one for one, so "\r\n" becomes two tabs and the length
    // stays the same.
    EXPECT_EQ(e->getText(), "a = 1;\t b = 2;\t\t a + b");
    // The tabs belong to a copy; afterwards the record must point at the caller's own buffer,
    // whose characters are unchanged.
    EXPECT_EQ(r.a->data[3]._string, text);
    EXPECT_STREQ(text, "a = 1;\n b = 2;\r\n a + b");
    // A line end in place of ";" is no statement end: the copy fails, and the
    // caller's record points at the caller's text again.
    char broken[] = "a = 1\nb = 2";
    Rec failed{S("EXPRESSION"), I(1), D(-1.0), S(broken)};
    EXPECT_EQ(pherin_make_controller(failed.a), nullptr);
    EXPECT_EQ(failed.a->data[3]._string, broken);
}

TEST_P(Expressions, RefusedTextsReportTheirReason)
{
    std::string deepChain = "1";
    // 1200 additions nest past the limit of 1100 levels. The table below keeps a pointer into this
    // string, so it must stay alive and unchanged while the cases run.
    for (int i = 0; i < 1200; ++i) deepChain += "+1";
    Controller* a = dynamic({1, 2});
    Controller* b = dynamic({3});
    const struct {
        const char* text;
        int dimension;
        std::string message;
    } cases[] = {
        {"a = 1;", 1, "an error occured syntax error"},
        {"in(3,1)", 1, "you are addressing (i = 3) a non-furnished controller"},
        {"vget(2,0)", 1, "you are addressing (i = 3) a non-furnished controller"},
        {"out(2)", 1, "you are addressing (i = 2) exceeding controller's dimension"},
        {"out(1) = 2", 0, "you are addressing (i = 1) exceeding controller's dimension"},
        {"x + 1", 1, "you are using an undefined variable named 'x'"},
        {"(a = 2) + a", 1, "you are using an undefined variable named 'a'"},
        {"in()", 1, "in without an index"},
        {"in(0, 1)", 1, "you are addressing (i = 0) a non-furnished controller"},
        {"in(0.5, 1)", 1, "you are addressing (i = 0) a non-furnished controller"},
        {"in(1, 0)", 1, "you are addressing (j = 0) a non-furnished component"},
        {"out(0) = 1", 1, "you are addressing (i = 0) exceeding controller's dimension"},
        {"get_info()", 1, "expected a keyword as the first argument of get_info"},
        {"send_message(1, 2)", 1, "expected a keyword as the first argument of send_message"},
        {"set_loss(in(1), 1, 2, 3)", 1, "too many arguments for set_loss"},
        {"x = in(1); x = 2", 1, "you are giving the variable 'x' both a number and a pointer"},
        {"x = 2; x = in(1)", 1, "you are giving the variable 'x' both a number and a pointer"},
        {deepChain.c_str(), 1, "expression nested too deeply (more than 1100 levels)"},
    };
    // With a and b given, inputs 1 and 2 exist. in counts from 1 and vget from 0, so vget(2,0) is
    // reported as i = 3, just like in(3,1); a fractional index is cut, so 0.5 is reported as 0.
    // The capture also holds the general "Could not make" line, so the reason is searched for and
    // not compared whole.
    for (const auto& c : cases) {
        EXPECT_EQ(expression(c.dimension, -1.0, c.text, {a, b}), nullptr) << c.text << ": " << stdErr();
        EXPECT_EQ(lastError(), -1) << c.text;
        EXPECT_NE(stdErr().find(c.message), std::string::npos) << c.text << ": " << stdErr();
        EXPECT_NE(stdErr().find("Could not make controller expression"), std::string::npos) << c.text;
    }
}

TEST_P(Expressions, ArityMessagesLeaveTheNodeOutAndTheTextMade)
{
    Controller* a = dynamic({1, 2});
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"power(2)", "expected 2 arguments for power"},
        {"atan2(1, 2, 3)", "expected 2 arguments for atan2"},
        {"add(1)", "expected 2 arguments for add"},
        {"not(1, 2)", "expected 1 arguments for binary negation"},
        {"inv()", "expected 1 arguments for inv"},
        {"negate(1, 2)", "expected 1 arguments for negate"},
        {"exp()", "expected 1 arguments for exp"},
        {"sign()", "expected 1 arguments for sign"},
        {"x = if(1)", "expected 2 arguments for if"},
        {"get_value()", "expected 2 arguments for get_value"},
        {"in(1, 1, 1)", "too many  arguments for indexed input"},
        {"set_value(in(1), 0)", "expected 3 arguments for set_value"},
        {"set_value(in(1), 0, 1, 2)", "expected 3 arguments for set_value"},
        {"set_value_time(in(1), 0, 1)", "expected 4 arguments for set_value_time"},
        {"set_frequency(in(1), 1)", "expected 3 arguments for set_frequency"},
    };
    // A wrong number of arguments in these calls is reported but not fatal: the controller is made
    // and the last error stays 0. The capture must equal the message exactly, down to the two
    // spaces in "too many  arguments".
    for (const auto& c : cases) {
        Controller* e = expression(1, -1.0, c.text, {a});
        EXPECT_NE(e, nullptr) << c.text << ": " << detail();
        EXPECT_EQ(stdErr(), c.message) << c.text;
        EXPECT_EQ(lastError(), 0) << c.text;
    }
}

TEST_P(Expressions, LongChainsWithinTheDepthRun)
{
    std::string chain = "1";
    // 1000 additions stay under the 1100 levels that the refused chain exceeds, and add up to
    // 1001.
    for (int i = 0; i < 1000; ++i) chain += "+1";
    Controller* e = expression(1, -1.0, chain.c_str());
    ASSERT_NE(e, nullptr) << detail();
    EXPECT_EQ(e->component(0), 1001.0);
}

// A text whose loop never ends is refused when it is made (its first value
// runs into the loops' limit), and one whose loop runs away later stops the
// synthesis with the same report: neither call waits for ever.
TEST_P(Expressions, RunawayLoopsEndAndAreReported)
{
    for (const char* text : {"while 1 x = 1; end", "x = 1; while x > 0 x = x + 1; end; x"}) {
        EXPECT_EQ(expression(1, -1.0, text), nullptr) << text;
        EXPECT_EQ(lastError(), -1) << text;
        EXPECT_NE(stdErr().find("expression loops ran more than 1000000 passes in one run"), std::string::npos) << text;
        EXPECT_NE(stdErr().find("Could not make controller expression"), std::string::npos) << text;
    }
    // With the gate at 0 the loop body is skipped while the text is made, so n stays 0 and the
    // value is 2. Opening the gate makes the condition true for good, and the failure then comes
    // from runBlock.
    Controller* gate = dynamic({0.0});
    Controller* e = expression(1, -1.0, "n = 0; while in(1,1) > 0 n = n + 1; end; n + 2", {gate});
    ASSERT_NE(e, nullptr) << detail();
    EXPECT_EQ(e->component(0), 2.0);
    ASSERT_EQ(pherin_set_value(gate, 0, 1.0), 0);
    EXPECT_EQ(ctx->runBlock(4), -1);
    EXPECT_EQ(detail(), "expression loops ran more than 1000000 passes in one run");
}

// A chain of operators far too deep to run is refused, and its tree is freed
// without recursion: on a thread with a 512 kB stack (as some hosts give
// theirs) as on the main one.
TEST_P(Expressions, ChainsTooDeepToRunAreFreedOnASmallStack)
{
    std::string chain = "1";
    // 175000 ones and 174999 plus signs make 349999 characters, which fit this reserve without
    // growing the string.
    chain.reserve(2 * 175000);
    for (int i = 1; i < 175000; ++i) chain += "+1";
    struct Job {
        Context* ctx;
        const std::string* text;
        // Starting from a non-null marker, a null found after the join proves that the thread
        // stored the result of make.
        Root* made = reinterpret_cast<Root*>(1);
        int error = 0;
    } job{ctx, &chain};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 524288 bytes shared among about 175000 levels leave less than 3 bytes a level, so freeing
    // the tree by recursion would overflow this stack.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* p) -> void* {
                      auto* j = static_cast<Job*>(p);
                      // make takes no context argument, so the new thread names the context before
                      // calling it.
                      pherin_set_current_context(j->ctx);
                      j->made = make({S("EXPRESSION"), I(1), D(-1.0), S(j->text->c_str())});
                      j->error = j->ctx->lastError();
                      return nullptr;
                  },
                  &job),
              0);
    // The job lives on this function's stack and is read below, so the thread must have ended
    // first.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(job.made, nullptr);
    EXPECT_EQ(job.error, -1);
    EXPECT_NE(stdErr().find("expression nested too deeply"), std::string::npos);
}

TEST_P(Expressions, PeriodsDecideWhenTextsRun)
{
    Controller* input = dynamic({1.0});
    // Period -1 with unchanging inputs: once, at construction.
    Controller* follower = expression(1, -1.0, "in(1,1); out(1) + 1", {input});
    // out(1) + 1 adds one to the controller's own last value, so the component counts the runs,
    // starting with the one at construction.
    Controller* periodic = expression(1, 0.01, "out(1) + 1");
    Controller* alone = expression(1, -1.0, "out(1) + 1");
    ASSERT_TRUE(follower && periodic && alone);
    run(1000);
    EXPECT_EQ(follower->component(0), 1.0);
    EXPECT_EQ(alone->component(0), 1.0);
    // The division is between integers: 1000 / 441 is 2, and with the run at construction the
    // count is 3.
    EXPECT_EQ(periodic->component(0), 1.0 + 1000 / 441); // every 441 samples at 44.1 kHz
    // A set value wakes the follower at the next sample, once.
    ASSERT_EQ(pherin_set_value(input, 0, 2.0), 0);
    // Ten samples pass but the count rises by one, from 1 to 2: a set value causes a single run
    // and not one per sample.
    run(10);
    EXPECT_EQ(follower->component(0), 2.0);
    // A ramp: a run at every sample until it ends, then one more at its end.
    ASSERT_EQ(pherin_set_value_time(input, 0, 3.0, 100.0 / 44100.0), 0);
    run(300);
    const double runs = follower->component(0) - 2.0;
    // The ramp lasts 100 samples; the range leaves room for the runs at its two ends.
    EXPECT_GE(runs, 99.0);
    EXPECT_LE(runs, 103.0);
    run(300);
    // Another 300 samples with the input at rest must add no run.
    EXPECT_EQ(follower->component(0) - 2.0, runs);
}

TEST_P(Expressions, LookAheadFillsItsOwnVector)
{
    Controller* input = dynamic({0.0});
    // The ramp climbs about 1 per sample, so 50 samples ahead the input is near 50 and the
    // expression near 100, while the present value is still that of the start.
    ASSERT_EQ(pherin_set_value_time(input, 0, 100.0, 100.0 / 44100.0), 0);
    Controller* e = expression(1, -1.0, "2 * in(1,1)", {input});
    ASSERT_NE(e, nullptr);
    const double now = e->component(0);
    Vector* ahead = e->valueSamplesFromNow(50);
    // A separate vector is needed here: writing the future value into getValue's vector would
    // change what component 0 shows now.
    EXPECT_NE(ahead, e->getValue());
    EXPECT_NEAR(ahead->element(0), 2 * input->valueSamplesFromNow(50)->element(0), eps(100));
    EXPECT_GT(ahead->element(0), now);
    EXPECT_EQ(e->component(0), now);
}

TEST_P(Expressions, ContainersCarryEntitiesToEngineCalls)
{
    Controller* target = dynamic({4.0, 5.0, 6.0});
    Controller* plain = dynamic({7.0});
    Controller* held = container(target);
    // get_value counts components from 0, unlike in: get_value(in(1), 2) reads the third value of
    // target, 6.0.
    Controller* e = expression(4, -1.0,
                               "[get_value(in(1)), get_value(in(1), 2), get_value(in(2)), get_value(in(1), 9)]",
                               {held, plain});
    ASSERT_NE(e, nullptr) << detail();
    EXPECT_EQ(e->component(0), 4.0); // one argument: component 0
    EXPECT_EQ(e->component(1), 6.0);
    EXPECT_EQ(e->component(2), 0.0); // not a container: no entity
    EXPECT_EQ(e->component(3), 0.0); // beyond the dimension
    // t carries the entity held in the container, so set_value(t, 1, in(2,1)) writes plain's 7.0
    // into target. Index 7 is past target's three components, yet the controller is still made.
    Controller* setter = expression(0, -1.0, "t = in(1); set_value(t, 1, in(2,1)); set_value(in(2), 0, 9); set_value(t, 7, 1)",
                                    {held, plain});
    ASSERT_NE(setter, nullptr) << detail();
    EXPECT_EQ(target->component(1), 7.0);
    EXPECT_EQ(plain->component(0), 7.0); // not an entity: untouched
    // Dimension 0 gives no value; the text is made for its effect. The ramp starts during the make
    // and needs 441 samples to reach 60.
    ASSERT_NE(expression(0, -1.0, "set_value_time(in(1), 2, 60, 0.01)", {held}), nullptr);
    run(441);
    EXPECT_NEAR(target->component(2), 60.0, eps(60));
}

// The callbacks below are plain function pointers with no user data, so they leave what they saw
// in these variables.
Root* objectSeen = nullptr;
std::string objectRecord;
int seeObject(Root* o)
{
    objectSeen = o;
    return 0;
}
int seeRecord(_Pherin_Arguments* args)
{
    // The format is copied into a string, so the test can compare it after the call has returned.
    objectRecord = args->format;
    objectSeen = static_cast<Root*>(args->data[0]._ptr);
    return 0;
}

TEST_P(Expressions, OtherEntitiesArriveInContainersForObjectCalls)
{
    auto* object = new Object(ctx);
    // calls refers to the table that expression texts use, while saved is a copy. Assigning to
    // calls redirects object calls from texts until the copy is put back.
    Pherin::expression::ObjectCalls& calls = Pherin::expression::objectCalls();
    const Pherin::expression::ObjectCalls saved = calls;
    calls.freezeObject = seeObject;
    calls.setLoss = seeRecord;
    auto* e = static_cast<ExpressionController*>(expression(0, -1.0, "o = in(1); freeze_object(o)", {object}));
    ASSERT_NE(e, nullptr) << detail();
    EXPECT_EQ(objectSeen, object);
    // The test passed the bare object, so the container found as the first sub-controller was put
    // around it while the expression was made.
    auto* held = dynamic_cast<ContainerController*>(e->getSubControllers()[0]);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->getHeld(), object);
    objectSeen = nullptr;
    ASSERT_NE(expression(0, -1.0, "set_loss(in(1), 2, 0.5)", {object}), nullptr);
    EXPECT_EQ(objectSeen, object);
    // The object comes first as a pointer, and the two numbers follow in the engine's precision:
    // "pdd" or "pff".
    EXPECT_EQ(objectRecord, isDouble() ? "pdd" : "pff");
    // A number reaches object calls as null.
    objectSeen = object;
    ASSERT_NE(expression(0, -1.0, "freeze_object(3)"), nullptr);
    EXPECT_EQ(objectSeen, object); // not called with null
    // The table must be restored before the next texts, which check that freezing changes the
    // object's real state; seeObject would merely note the pointer.
    calls = saved;
    // The engine's own calls reach the object itself.
    ASSERT_NE(expression(0, -1.0, "freeze_object(in(1))", {object}), nullptr) << detail();
    EXPECT_TRUE(object->isFrozen());
    ASSERT_NE(expression(0, -1.0, "o = in(1); unfreeze_object(o)", {object}), nullptr) << detail();
    EXPECT_FALSE(object->isFrozen());
    // Foreign calls take controllers only.
    ctx->errors().clearLastError();
    // seeObject serves here as a non-null function address. The make is refused because of the
    // object given as input.
    EXPECT_EQ(make({S("FOREIGN-CALL"), I(1), D(-1.0), P(reinterpret_cast<void*>(&seeObject)), P(object)}), nullptr);
    EXPECT_NE(stdErr().find("Could not make controller foreign-call"), std::string::npos);
}

TEST_P(Expressions, SetValueShowsUntilTheNextRun)
{
    Controller* input = dynamic({1.0});
    Controller* e = expression(2, -1.0, "[in(1,1), 5]", {input});
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(pherin_set_value(e, 1, 8.0), 0);
    EXPECT_EQ(e->component(1), 8.0);
    // The input has not changed, yet setting a value on the expression causes a run at the next
    // sample, which computes 5 again over the 8.
    run(1);
    EXPECT_EQ(e->component(1), 5.0);
}

TEST_P(Expressions, InputsAreReadWhereTheyAreNow)
{
    Controller* input = dynamic({1.0, 2.0});
    // The input has two components and in(1,5) reads past them: this is accepted and counts as 0,
    // so the sum is 2.
    Controller* e = expression(1, -1.0, "in(1,2) + in(1,5)", {input});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->component(0), 2.0);
    input->resize(64); // the storage moves
    // Component 4 is in(1,5) in the text. With the moved storage read correctly the sum is 2 + 30
    // = 32; an address kept from before the resize would miss it.
    ASSERT_EQ(pherin_set_value(input, 4, 30.0), 0);
    run(2);
    EXPECT_EQ(e->component(0), 32.0);
}

// A run on the values now reads the inputs where they are now, whatever was
// read before: after a look-ahead (which reads other vectors), and after an
// input is replaced by another.
TEST_P(Expressions, RunsAfterALookAheadOrAReplacedInputReadTheInputsNow)
{
    Controller* input = dynamic({0.0});
    Controller* other = dynamic({7.0});
    Controller* e = expression(1, -1.0, "2 * in(1,1)", {input});
    ASSERT_NE(e, nullptr);
    // A ramp: a run at every sample while it lasts.
    ASSERT_EQ(pherin_set_value_time(input, 0, 100.0, 100.0 / 44100.0), 0);
    run(10);
    // The input is near 10 now and near 60 in 50 samples, so the look-ahead gives about 120 while
    // the next normal run must give about 22. The wide gap exposes a run that still reads the
    // look-ahead vectors.
    const double ahead = e->valueSamplesFromNow(50)->element(0);
    run(1);
    const double now = input->component(0);
    EXPECT_GT(now, 0.0);
    EXPECT_LT(2 * now, ahead);
    EXPECT_NEAR(e->component(0), 2 * now, eps(200));

    e->substitute(input, other);
    // Setting the new input makes the expression run, and 2 * 8 = 16 can come from other alone.
    ASSERT_EQ(pherin_set_value(other, 0, 8.0), 0);
    run(2);
    EXPECT_EQ(e->component(0), 16.0);
}

TEST_P(Expressions, MessagesAndRandomNumbersFromTexts)
{
    Controller* gain = dynamic({0.0, 0.0}, "gain");
    ASSERT_NE(gain, nullptr);
    // The message is sent while the text is made and reaches gain at a later sample, so gain is
    // read after run. The value is 1 when the drawn number lies between 0 and 1.
    Controller* e = expression(1, -1.0, "send_message('gain', 1, 2); r = rand(); (r >= 0) && (r <= 1)");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->component(0), 1.0);
    run(2);
    EXPECT_EQ(gain->component(0), 1.0);
    EXPECT_EQ(gain->component(1), 2.0);
    // The context's generator: a clear starts it over.
    pherin_clear(ctx);
    Controller* first = expression(1, -1.0, "rand()");
    ASSERT_NE(first, nullptr);
    // The number is copied out because the second clear comes before the comparison, and first
    // must not be read after it.
    const double drawn = first->component(0);
    pherin_clear(ctx);
    Controller* again = expression(1, -1.0, "rand()");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->component(0), drawn);
}

TEST_P(Expressions, EveryRunRoundsToNearest)
{
    Controller* input = dynamic({2.5});
    // In double precision the nearest value to 1/3 lies just below it, so rounding upward would
    // give the next larger double and fail the exact comparison.
    const double third = isDouble() ? 1.0 / 3.0 : double(1.0f / 3.0f);
    // Upward in both units, then in the SSE unit alone (as a host may leave it).
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    // The first run happens inside make, so the upward mode must be in force here; it is restored
    // before the checks, which may leave the test early.
    Controller* e = expression(3, -1.0, "out(in(1,1)) = 1 / 3; 7", {input});
    std::fesetround(saved);
    ASSERT_NE(e, nullptr);
    // The index 2.5 is cut to 2, and out(2) is component 1. Component 2 is not assigned and stays
    // 0.
    EXPECT_EQ(e->component(1), third);
    EXPECT_EQ(e->component(2), 0.0);
#if defined(__SSE__)
    const unsigned csr = _mm_getcsr();
    // Bits 0x6000 of the SSE control register select the rounding, and 0x4000 means upward. The
    // x87 unit keeps its own mode, so this covers a host that changed one unit alone.
    _mm_setcsr((csr & ~0x6000u) | 0x4000u);
    Controller* f = expression(3, -1.0, "out(in(1,1)) = 1 / 3; 7", {input});
    // Read before the old register value is put back, since otherwise the check below would see
    // the test's own restore.
    const unsigned after = _mm_getcsr();
    _mm_setcsr(csr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->component(1), third);
    EXPECT_EQ(after & 0x6000u, 0x4000u); // the caller's mode is back
#endif
}

std::string receivedText;
// Entry 0 is the keyword, so the numbers start at 1 and end with the format string. Floats are
// widened to double, so both precisions print the same text. The result 42 shows whether the
// sender's return value reaches the caller.
int recordingSender(void*, _Pherin_Arguments* args)
{
    receivedText = args->format;
    receivedText += ":";
    receivedText += args->data[0]._string;
    for (int i = 1; args->format[i]; ++i) {
        char b[32];
        std::snprintf(b, sizeof b, " %g", args->format[i] == 'd' ? args->data[i]._double : double(args->data[i]._float));
        receivedText += b;
    }
    return 42;
}

TEST_P(Expressions, ForeignMessagesCarryEveryArgument)
{
    EXPECT_EQ(pherin_send_foreign_message(nullptr, nullptr), 0);
    pherin_set_foreign_message_sender(ctx, nullptr, recordingSender);
    // More arguments than the old record reserve had room for, and a long keyword.
    Controller* e = expression(0, -1.0, "send_foreign_message('a-rather-long-message-name', 1, 2, 3, 4, 5, 6, 7, 8, 9)");
    ASSERT_NE(e, nullptr);
    // Nine numbers follow the keyword, so the format is "s" and nine letters of the engine's
    // precision.
    const std::string letters(9, isDouble() ? 'd' : 'f');
    EXPECT_EQ(receivedText, std::string(1, 's').append(letters).append(":a-rather-long-message-name 1 2 3 4 5 6 7 8 9"));
    Rec r{S("x")};
    EXPECT_EQ(pherin_send_foreign_message(ctx, r.a), 42);
}

// Reads two components of the first input and one of the second, so it needs both inputs in that
// order and a first input of dimension 2 or more.
void sum(double** in, double* out) { out[0] = in[0][0] + in[0][1] + in[1][0]; }
void difference(double** in, double* out) { out[0] = in[0][0] - in[1][0]; }
void doubled(double** in, double* out) { out[0] = 2 * in[0][0]; }

TEST_P(Expressions, ForeignCallsCopyInputsAndCanBeReplaced)
{
    Controller* a = dynamic({1.0, 2.0});
    Controller* b = dynamic({10.0});
    // The inputs bring their own brackets, so the same helper makes calls with a bracketed list
    // and with a single bare handle.
    auto foreign = [&](Pherin_Foreign_Function f, std::vector<Arg> inputs) {
        std::vector<Arg> args{S("FOREIGN-CALL"), I(1), D(-1.0), P(reinterpret_cast<void*>(f))};
        args.insert(args.end(), inputs.begin(), inputs.end());
        ctx->errors().clearLastError();
        return make(args);
    };
    Controller* s = foreign(sum, {Open(), P(a), P(b), Close()});
    Controller* d = foreign(difference, {Open(), P(a), P(b), Close()});
    Controller* one = foreign(doubled, {P(b)});
    ASSERT_TRUE(s && d && one) << detail();
    // 1 + 2 + 10 = 13 and 1 - 10 = -9: the order of the inputs in the brackets is their order in
    // the array.
    EXPECT_EQ(s->component(0), 13.0);
    EXPECT_EQ(d->component(0), -9.0);
    EXPECT_EQ(one->component(0), 20.0);
    // The replacement reaches controllers already made with sum: s now gives twice the first value
    // of a, 2, while d keeps difference.
    EXPECT_EQ(pherin_replace_foreign_function(sum, doubled), 0);
    // s and d both have b as an input, so this one change makes both run again; d becomes 1 - 20 =
    // -19.
    ASSERT_EQ(pherin_set_value(b, 0, 20.0), 0);
    run(2);
    EXPECT_EQ(s->component(0), 2.0);
    EXPECT_EQ(d->component(0), -19.0);
    // Null handles are skipped: b is the first input.
    Controller* skip = foreign(doubled, {Open(), P(nullptr), P(b), Close()});
    ASSERT_NE(skip, nullptr) << detail();
    EXPECT_EQ(skip->getSubControllers().size(), 1u);
    // Had the null kept a place, b would not be in[0] and the result would not be 2 * 20 = 40.
    EXPECT_EQ(skip->component(0), 40.0);
}

TEST_P(Expressions, FactorialEndsOnHugeInputs)
{
    EXPECT_EQ(pherin_factorial(5), 120.0);
    // The product stops before a factor below 1: 2.5 * 1.5 = 3.75, without 0.5. For -3 no factor
    // is left and the result is 1.
    EXPECT_EQ(pherin_factorial(2.5), 3.75);
    EXPECT_EQ(pherin_factorial(-3), 1.0);
    EXPECT_EQ(pherin_factorial(20), 2432902008176640000.0);
    EXPECT_EQ(pherin_factorial(HUGE_VAL), HUGE_VAL);
    // Near 1e18 neighbouring doubles are 128 apart, so taking 1 away changes nothing and a plain
    // countdown would not end. The infinite product has to end it.
    EXPECT_EQ(pherin_factorial(1e18), HUGE_VAL);
    // The float version follows the gamma function between whole numbers, gamma(3.5) = 3.3234, and
    // so differs from the 3.75 above.
    EXPECT_NEAR(pherin_factorial_float(2.5f), 3.3234f, 1e-4);
    EXPECT_EQ(pherin_internal_expf(0.0f), 1.0f);
    // e^100 is about 2.7e43, beyond the largest float of about 3.4e38, so the result is infinity.
    EXPECT_EQ(pherin_internal_expf(100.0f), HUGE_VALF);
    EXPECT_EQ(pherin_internal_powf(2.0f, 0.5f), float(std::sqrt(2.0)));
}

TEST(MusicHelpers, NotesFrequenciesAndRandomNumbers)
{
    EXPECT_EQ(pherin_midi_to_freq(69), 440.0);
    EXPECT_NEAR(pherin_midi_to_freq(69.5), 440.0 * std::pow(2.0, 0.5 / 12), 1e-9);
    // The way back rounds to a whole note. Half a semitone above 69 is the border, and the tiny
    // factor pushes the frequency over it to 70; the next line does the same downward to 68.
    EXPECT_EQ(pherin_freq_to_midi(440.0 * std::pow(2.0, 0.5 / 12) * 1.0000001), 70.0);
    EXPECT_EQ(pherin_freq_to_midi(440.0 * std::pow(2.0, -0.5 / 12) * 0.9999999), 68.0);
    EXPECT_EQ(pherin_freq_to_midi(261.63), 60.0);
    Pherin_Context* ctx = pherin_make_context();
    // Starting from the opposite ends lets the draws pull lo down and hi up.
    double lo = 1, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        const double r = pherin_normalised_random();
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    // With evenly spread numbers, the chance that 2000 draws all miss the lowest hundredth is
    // 0.99^2000, about 2 in a billion.
    EXPECT_LT(lo, 0.01);
    EXPECT_GT(hi, 0.99);
    pherin_destroy_context(ctx);
}

CTRL_PRECISIONS(Expressions);

} // namespace
