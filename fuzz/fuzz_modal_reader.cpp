// Reads arbitrary bytes as a modal data file. Reading either refuses the
// file or answers an object whose modes are finite: frequencies at or above
// 0, coefficients and shapes finite numbers.

#include "core/Context.h"
#include "objects/Matrix.h"
#include "objects/SimpleObject.h"
#include "objects/Vector.h"
#include "objects/objects.h"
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

void checkFinite(const Vector* v)
{
    for (unsigned i = 0; v && i < v->size(); ++i)
        check(std::isfinite(v->element(int(i))));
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
    SimpleObject* o = readModalFile(ctx, f);
    std::fclose(f);
    if (o) {
        const unsigned modes = o->getNumModes();
        const Matrix* m = o->getModalMatrix();
        for (unsigned i = 0; i < modes; ++i) {
            check(std::isfinite(o->getFrequency(i)) && o->getFrequency(i) >= 0.0);
            check(std::isfinite(o->getLoss(i)));
            for (unsigned p = 0; p < o->getNumPoints(); ++p)
                check(std::isfinite(m->element(i, p)));
        }
        checkFinite(o->getPositionCoefficients());
        checkFinite(o->getSpeedCoefficients());
        checkFinite(o->getOmegaSquaredInv());
    }
    pherin_clear(ctx);
    return 0;
}
