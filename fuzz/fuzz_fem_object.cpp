// Reads arbitrary bytes as a saved finite-element object file. Reading
// either refuses the file or answers an object whose field and modes are
// finite numbers, whose field's members agree on the number of modes, and
// on which an access of every kind gives finite weights.

#include "core/Context.h"
#include "objects/Matrix.h"
#include "objects/Object.h"
#include "objects/Vector.h"
#include "physics/ContinuousMediaMechanicsObject.h"
#include "pherin.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Context* ctx = engine();
    pherin_set_current_context(ctx);
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!f)
        return 0;
    auto* o = new ContinuousMediaMechanicsObject(f);
    std::fclose(f);
    const Field& field = o->getField();
    const unsigned modes = field.getNumModes();
    check(field.frequencies.size() == modes && field.losses.size() == modes &&
          field.fullModeShapes.getRows() == modes);
    for (unsigned i = 0; i < modes; ++i) {
        check(std::isfinite(field.frequencies.element(int(i))));
        for (unsigned j = 0; j < field.modeShapes.getColumns(); ++j)
            check(std::isfinite(field.modeShapes.element(i, j)));
    }
    DoubleVector weights(o->getNumPoints());
    for (int type : {1, 2, 3, 9, 10, 11}) {
        DoubleVector at(4u);
        for (int k = 0; k < 4; ++k)
            at.set(k, 1.0 + k);
        o->userToObjCoords(type, &at, &weights);
        for (unsigned i = 0; i < weights.size(); ++i)
            check(std::isfinite(weights.element(int(i))));
    }
    ctx->clearLastError();
    pherin_clear(ctx);
    return 0;
}
