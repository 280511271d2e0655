// A context of either precision at 44.1 kHz, argument records written as
// lists, and the controller C API.
#pragma once

#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Vector.h"
#include "pherin.h"
#include "services/Shells.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace ctrltest {

using namespace Pherin;

// One entry of an argument record: the letter goes into the format string and the value into a
// data slot. The value starts zeroed, which is all a parenthesis needs.
struct Arg {
    char letter;
    _Pherin_Value v{};
};
// Stores the pointer without copying the text, so the string must outlive the use of the record.
inline Arg S(const char* s)
{
    Arg a{'s'};
    a.v._string = const_cast<char*>(s);
    return a;
}
inline Arg I(int i)
{
    Arg a{'i'};
    a.v._int = i;
    return a;
}
inline Arg D(double d)
{
    Arg a{'d'};
    a.v._double = d;
    return a;
}
inline Arg P(const void* p)
{
    Arg a{'p'};
    a.v._ptr = const_cast<void*>(p);
    return a;
}
// Fills the same pointer field as P, but under the letter 'c'.
inline Arg C(const void* p)
{
    Arg a{'c'};
    a.v._ptr = const_cast<void*>(p);
    return a;
}
inline Arg Open() { return Arg{'('}; }
inline Arg Close() { return Arg{')'}; }

// A record from a list; '(' and ')' take no slot.
struct Rec {
    _Pherin_Arguments* a = nullptr;
    Rec(std::initializer_list<Arg> args) : Rec(std::vector<Arg>(args)) {}
    // Joins the letters into the format, then fills the slots in order. For example S, I, Open, D,
    // Close gives "si(d)" and three slots, the double landing in slot 2.
    explicit Rec(const std::vector<Arg>& args)
    {
        std::string format;
        for (const Arg& x : args) format += x.letter;
        a = pherin_alloc_arguments(format.c_str());
        int i = 0;
        for (const Arg& x : args)
            if (x.letter != '(' && x.letter != ')') a->data[i++] = x.v;
    }
    ~Rec() { pherin_free_arguments(a); }
    // Copies are forbidden because two records would free the same block.
    Rec(const Rec&) = delete;
    Rec& operator=(const Rec&) = delete;
};

// The record lives only for this call. A refused request comes back as null, which the tests
// check.
inline Controller* make(const std::vector<Arg>& args)
{
    Rec r(args);
    return static_cast<Controller*>(pherin_make_controller(r.a));
}
inline Controller* make(std::initializer_list<Arg> args) { return make(std::vector<Arg>(args)); }

// Each test runs in double and in float precision (the product's).
class Engine : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ctx = pherin_make_context();
        // Precision is chosen before the sample rate and before a test creates its controllers. A
        // true parameter leaves the context at the precision it was made with.
        if (!GetParam()) {
            ASSERT_EQ(pherin_set_precision(ctx, "float"), 0);
        }
        ASSERT_EQ(pherin_set_sample_rate(ctx, 44100.0), 0);
    }
    void TearDown() override { pherin_destroy_context(ctx); }

    bool isDouble() const { return GetParam(); }
    // The tolerance of one stored component.
    double eps(double x = 1.0) const { return (isDouble() ? 1e-12 : 1e-6) * std::max(1.0, std::abs(x)); }
    // A failed assertion here ends only this helper; the calling test goes on.
    void run(unsigned samples) { ASSERT_EQ(ctx->runBlock(samples), 0); }
    int lastError() const { return ctx->lastError(); }
    std::string detail() const { return ctx->errors().detail(); }

    Context* ctx = nullptr;
};

inline std::string precisionName(const testing::TestParamInfo<bool>& info)
{
    return info.param ? "Double" : "Float";
}

} // namespace ctrltest

// Use it once per suite, at file scope. Bool() supplies false and true, so each test appears as a
// Float and a Double instance.
#define CTRL_PRECISIONS(Suite) INSTANTIATE_TEST_SUITE_P(Precision, Suite, testing::Bool(), ctrltest::precisionName)
