// The valve rule of the connection C API, and pherin_get_pointer.
#include "connections/valves_capi.h"

#include "connections/Access.h"
#include "connections/ValveConnections.h"
#include "controllers/Controller.h"
#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/Keywords.h"
#include "core/PherinManager.h"
#include "pherin.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace Pherin {

namespace {

constexpr char kTwoAccessForm[] = "spdppppppp.";
constexpr char kThreeAccessForm[] = "spdpdppppppp.";
constexpr int kControllers = 6;
constexpr int kAngle = 4; // among the controllers

bool isNumber(char letter) { return letter == 'd' || letter == 'i' || letter == 'f'; }

template <class T> T* handleAt(const _Pherin_Arguments* args, int i, int count)
{
    if (i >= count || args->format[i] != 'p') return nullptr;
    return dynamic_cast<T*>(static_cast<Root*>(args->data[i]._ptr));
}

} // namespace

Connection* buildValve(Context* ctx, _Pherin_Arguments* args, const char* keyword)
{
    int count = pherin_number_of_arguments(args->format);
    // Without a reed position there is no valve to speak of.
    if (count < 3 || !isNumber(args->format[2])) return nullptr;
    const bool threeAccess = count >= 5 && isNumber(args->format[4]);
    const char* form = threeAccess ? kThreeAccessForm : kTwoAccessForm;
    const int letters = int(std::strlen(form));
    constexpr const char* kAbsent = "some objects are null pointers, please check your arguments";
    for (int i = 0; i < count; ++i) {
        if (args->format[i] == 'p' && !args->data[i]._ptr) {
            ctx->errors().error(kErrInvalidArgumentType, "%s", kAbsent);
            return nullptr;
        }
        if (args->format[i] == 'p' && args->data[i]._ptr &&
            !ctx->registry().exists(static_cast<Root*>(args->data[i]._ptr))) {
            ctx->errors().error(kErrDeadHandle);
            return nullptr;
        }
    }
    if (count < letters - 1 || count > letters ||
        pherin_coerce_values(ctx, args->data, args->format, form, 0, 0, false) < 0) {
        ctx->errors().error(29, "While creating a %s connection\ncould not coerce arguments. Please check arguments type",
                            keyword);
        return nullptr;
    }
    count = pherin_number_of_arguments(args->format);
    auto* reed = handleAt<Access>(args, 1, count);
    const double position = args->data[2]._double;
    Access* lay = threeAccess ? handleAt<Access>(args, 3, count) : nullptr;
    const double layPosition = threeAccess ? args->data[4]._double : 0.0;
    const int at = threeAccess ? 5 : 3;
    auto* acoustic = handleAt<Access>(args, at, count);
    Controller* c[kControllers];
    bool absent = !reed || !acoustic || (threeAccess && !lay);
    for (int i = 0; i < kControllers; ++i) {
        c[i] = handleAt<Controller>(args, at + 1 + i, count);
        absent = absent || !c[i];
    }
    Controller* weight = nullptr;
    if (count == letters && args->format[letters - 1] == 'p' && args->data[letters - 1]._ptr) {
        weight = handleAt<Controller>(args, letters - 1, count);
        absent = absent || !weight;
    }
    if (absent) {
        ctx->errors().error(kErrInvalidArgumentType, "%s", kAbsent);
        return nullptr;
    }
    // A valve that starts on its lay would be made all the same and move the
    // reed while the caller gets nothing: refuse it before touching anything.
    if (!std::isfinite(position) || !std::isfinite(layPosition) || !(position != layPosition)) {
        ctx->errors().error(93);
        return nullptr;
    }
    Controller* angle = pherin_adapt_angle_controller(c[kAngle]);
    ValveConnection* valve =
        threeAccess ? new ValveConnection(reed, position, lay, layPosition, acoustic, c[0], c[1], c[2], c[3], angle,
                                          c[5], weight)
                    : new ValveConnection(reed, position, acoustic, c[0], c[1], c[2], c[3], angle, c[5], weight);
    if (angle != c[kAngle]) valve->adoptController(angle);
    return valve;
}

} // namespace Pherin

using namespace Pherin;

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_get_pointer(_Pherin_Arguments* args)
{
    Context* ctx = getCurrentContext();
    if (!ctx || !args || !args->format) return nullptr;
    Pherin_Root* found = nullptr;
    guarded(ctx, [&] {
        ctx->clearLastError();
        if (pherin_number_of_arguments(args->format) < 2 || args->format[0] != 's' || args->format[1] != 'p' ||
            !args->data[0]._string)
            return 0;
        auto* r = static_cast<Root*>(args->data[1]._ptr);
        // A handle that is no live entity (null, foreign, freed) is reported;
        // a live one of another kind simply has nothing to answer.
        if (!r || !ctx->registry().exists(r)) return ctx->errors().error(kErrDeadHandle);
        if (strcasecmp(args->data[0]._string, "bernoulli") == 0)
            if (auto* v = dynamic_cast<ValveConnection*>(r)) found = v->getBernoulli();
        return 0;
    });
    return found;
}
