// Compiles arbitrary texts that parse to native code, in both precisions,
// and runs the compiled ones without loops beside the interpreter on inputs
// holding special values: nothing may crash, and both backends must write
// the same outputs bit for bit (NaN as NaN). Deep nesting, long texts, huge
// numbers and many variables come from the fuzzer.

#include "core/Context.h"
#include "expression/ExpressionNode.h"
#include "expression/Program.h"
#include "pherin.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Pherin::expression::InputView;
using Pherin::expression::Program;

void quiet(const char*) {}

Pherin_Context* context(bool single)
{
    static Pherin_Context* contexts[2] = {nullptr, nullptr};
    Pherin_Context*& ctx = contexts[single ? 1 : 0];
    if (!ctx) {
        pherin_redirect_stderr_to_function(quiet);
        pherin_redirect_stdout_to_function(quiet);
        ctx = pherin_make_context();
        if (single) pherin_set_precision(ctx, "float");
    }
    return ctx;
}

constexpr double kValues[4][4] = {{1.5, -0.0, NAN, 1e300},
                                  {INFINITY, 0.5, -1e-320, -7.25},
                                  {0.0, 1.0, 2.0, 3.0},
                                  {-INFINITY, 1e-45, 16777217.0, -2.5}};

template <class T> std::vector<std::uint64_t> outputs(Program& p, Pherin::Context* ctx)
{
    T data[4][4];
    InputView views[4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) data[i][j] = T(kValues[i][j]);
        views[i].data = data[i];
        views[i].count = 4;
    }
    T out[4] = {T(0.25), T(0.25), T(0.25), T(0.25)};
    std::vector<std::uint64_t> bits;
    ctx->random().seed(11);
    for (int run = 0; run < 2; ++run) {
        p.run(views, 4, out, 4, ctx);
        for (T v : out) {
            std::uint64_t b = 1;
            if (!std::isnan(v)) std::memcpy(&b, &v, sizeof(T));
            bits.push_back(b);
        }
    }
    return bits;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!std::unique_ptr<ExpressionNode>(ExpressionNode::parse(text.c_str()))) return 0;
    for (bool single : {false, true}) {
        // Current, so that "rand" draws from the generator seeded before each run.
        pherin_set_current_context(context(single));
        auto* ctx = static_cast<Pherin::Context*>(context(single));
        ctx->clearLastError();
        Program::setBackend(Program::Backend::native);
        std::unique_ptr<Program> native = Program::make(ctx, text.c_str(), 4, 4);
        ctx->clearLastError();
        Program::setBackend(Program::Backend::interpreter);
        std::unique_ptr<Program> interpreted = Program::make(ctx, text.c_str(), 4, 4);
        if (!native || !interpreted || !native->isNative()) continue;
        // Loops end after a bounded number of passes, but a million passes
        // of a long body take long: only texts without loops run here (the
        // unit tests compare both backends on loops that run out).
        if (text.find("while") != std::string::npos) continue;
        const bool same = single ? outputs<float>(*native, ctx) == outputs<float>(*interpreted, ctx)
                                 : outputs<double>(*native, ctx) == outputs<double>(*interpreted, ctx);
        if (!same) __builtin_trap();
    }
    return 0;
}
