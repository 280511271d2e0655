// Reads arbitrary bytes as a modal data file, as a plain modal object and as
// a plate and a membrane (whose headers carry their grids). Reading either
// refuses the file or answers an object whose modes are finite: frequencies
// at or above 0, coefficients and shapes finite numbers; a location placed
// on a plate or membrane read so stays within its points.

#include "core/Context.h"
#include "objects/Matrix.h"
#include "objects/SimpleObject.h"
#include "objects/Surfaces.h"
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

void checkModes(SimpleObject* o)
{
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
}

// A location on a surface read from the file: its weights are finite and
// the vector keeps its size.
void place(SimpleObject* o)
{
    DoubleVector in(2u), out(o->getNumPoints());
    for (double x : {0.0, 0.37, 1.0}) {
        in.set(0, x);
        in.set(1, 1.0 - x);
        o->userToObjCoords(kAccessNormal, &in, &out);
        checkFinite(&out);
        check(out.size() == o->getNumPoints());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Context* ctx = engine();
    pherin_set_current_context(ctx);
    for (int reader = 0; reader < 3; ++reader) {
        std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
        if (!f)
            return 0;
        SimpleObject* o = nullptr;
        if (reader == 0) {
            o = readModalFile(ctx, f);
        } else if (std::fgetc(f) == '@') {
            // As a reader that found the header's opening '@' hands it over.
            o = reader == 1 ? static_cast<SimpleObject*>(new RectPlate(f)) : new CircMembrane(f);
        }
        std::fclose(f);
        checkModes(o);
        if (o && reader > 0)
            place(o);
        ctx->clearLastError();
    }
    pherin_clear(ctx);
    return 0;
}
