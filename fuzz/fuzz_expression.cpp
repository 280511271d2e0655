// Parses arbitrary bytes as an expression text and, when it parses, checks
// and makes it into a program for a controller of four inputs and four
// outputs (without running it: a text's loops may make a million passes of
// a long body). Nothing may crash or leak, whatever the nesting, length or
// numbers; a chain of terms far deeper than a run may take is refused and
// freed without recursion.

#include "core/Context.h"
#include "expression/ExpressionNode.h"
#include "expression/Program.h"
#include "pherin.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
void quiet(const char*) {}

Pherin_Context* context()
{
    static Pherin_Context* ctx = [] {
        pherin_redirect_stderr_to_function(quiet);
        pherin_redirect_stdout_to_function(quiet);
        return pherin_make_context();
    }();
    return ctx;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Pherin_Context* ctx = context();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<ExpressionNode> tree = ExpressionNode::parse(text.c_str());
    if (tree) {
        (void)tree->getHighestInIndex();
        (void)tree->getHighestOutIndex();
        ctx->clearLastError();
        (void)Pherin::expression::Program::make(ctx, text.c_str(), 4, 4);
    }
    return 0;
}
