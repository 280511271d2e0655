// Reads arbitrary bytes as an AIFF file: the text-chunk search, and a
// two-component sound-file controller that plays it for a few samples. The
// search answers a text or nothing; the controller either refuses the file
// or gives finite values no larger than its kernel can make of samples in
// [-1, 1].

#include "FuzzDataDir.h"
#include "controllers/SoundFileController.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "core/SynthesisManager.h"
#include "objects/Vector.h"
#include "pherin.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace Pherin;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

Context* engine()
{
    static Context* ctx = [] {
        Context* c = pherin_make_context();
        pherin_set_message_level(0);
        return c;
    }();
    return ctx;
}

const std::string& inputPath()
{
    static const std::string path = (makeFuzzDataDir() / "input.aiff").string();
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Context* ctx = engine();
    pherin_set_current_context(ctx);
    const std::string& path = inputPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(data, 1, size, f) == size);
    check(std::fclose(f) == 0);

    char* text = nullptr;
    const int found = get_text_from_aiff_file(path.c_str(), &text);
    check(found == 0 || found == 1);
    check((found == 1) == (text != nullptr));
    std::free(text);

    Controller* rate = new Controller(ctx, 2);
    rate->getValue()->set(0, 44100.0);
    rate->getValue()->set(1, 30000.0);
    ctx->registry().registerController(rate);
    std::vector<Controller*> subs{rate};
    auto* sound = new SoundFileController(2, subs, path.c_str(), 0.0, 1.0, 8, 0.0);
    for (int n = 0; n < 64; ++n) {
        ctx->synthesis().makeSample<double>();
        for (int c = 0; c < 2; ++c) {
            const double v = sound->getValue()->element(c);
            check(std::isfinite(v) && std::fabs(v) <= 8.0);
        }
    }
    ctx->clearLastError();
    pherin_clear(ctx);
    return 0;
}
