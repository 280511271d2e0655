// The valve rule of the connection C API, and pherin_get_pointer.
#include "connections/valves_capi.h"

#include "connections/Access.h"
#include "connections/ReedValves.h"
#include "objects/WaveGuides.h"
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
#include <string>
#include <strings.h>

namespace Pherin {

namespace {

// The valve family: how many controllers follow the acoustic access, and
// which of them is the angle (passed through the angle adaptation).
struct ValveKind {
    // buildValve matches this ignoring case, then picks the class by comparing this spelling
    // exactly, so its branches must use the same lower-case text.
    const char* keyword;
    // Sets how many 'p' letters go into the expected form and how many entries of c are filled. It
    // must not exceed kMostControllers.
    int controllers;
    // Zero-based index among the controllers, not among the arguments. For "valve" in the short
    // form, index 4 is argument 8: the acoustic access is at 3 and the controllers start at 4.
    int angle;
};
constexpr ValveKind kValveKinds[] = {
    {"valve", 6, 4},                            // pressure, density, lower-pressure area, area, angle, width
    {"leaky-valve", 8, 5},                      // pressure, density, viscosity, lower-pressure area, area,
                                                // angle, width, channel length
    {"normalised-valve", 5, 3},                 // gamma, density, zeta, angle, width
    {"normalised-leaky-valve", 8, 4},           // gamma, density, viscosity, zeta, angle, width,
                                                // channel length, lower-pressure area
    {"normalised-non-stationary-valve", 8, 4},  // the same
};
// Size of the controller array in buildValve; it must be at least the largest controller count in
// kValveKinds.
constexpr int kMostControllers = 8;

// Letters accepted for a position before coercion. The form asks for 'd' there, and the value is
// read as a double afterwards.
bool isNumber(char letter) { return letter == 'd' || letter == 'i' || letter == 'f'; }

// Gives null past the end, for a letter other than 'p', for a null handle and for an object of
// another type. The object must be alive, since dynamic_cast reads it.
template <class T> T* handleAt(const _Pherin_Arguments* args, int i, int count)
{
    if (i >= count || args->format[i] != 'p') return nullptr;
    return dynamic_cast<T*>(static_cast<Root*>(args->data[i]._ptr));
}

} // namespace

// Works in stages: recognise the form, check handles, coerce, fetch typed objects, check the
// positions, adapt the angle, then construct. Everything that can refuse the call comes before the
// angle step, which may create an object.
Connection* buildValve(Context* ctx, _Pherin_Arguments* args, const char* keyword)
{
    const ValveKind* kind = nullptr;
    for (const ValveKind& k : kValveKinds)
        if (strcasecmp(k.keyword, keyword) == 0) kind = &k;
    if (!kind) return nullptr;
    int count = pherin_number_of_arguments(args->format);
    // Without a reed position there is no valve to speak of.
    if (count < 3 || !isNumber(args->format[2])) return nullptr;
    // Argument 4 tells the forms apart: it is the lay's position in the long form and the first
    // controller, a handle, in the short one.
    const bool threeAccess = count >= 5 && isNumber(args->format[4]);
    // For "valve" the short form is "spdp", six 'p' and '.', 11 letters, so 10 or 11 arguments
    // fit. The long form has 13 letters and takes 12 or 13.
    const std::string form = std::string(threeAccess ? "spdpdp" : "spdp") + std::string(std::size_t(kind->controllers), 'p') + ".";
    const int letters = int(form.size());
    constexpr const char* kAbsent = "some objects are null pointers, please check your arguments";
    // The '*' signature skipped the handle checks in makeConnection, so they are made here for
    // every pointer argument, ahead of any cast. A null is refused even in the optional weight
    // position; to go without a weight, leave the argument out.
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
    // One argument fewer than the form is allowed, since its last letter is the optional weight.
    if (count < letters - 1 || count > letters ||
        pherin_coerce_values(ctx, args->data, args->format, form.c_str(), 0, 0, false) < 0) {
        ctx->errors().error(29, "While creating a %s connection\ncould not coerce arguments. Please check arguments type",
                            keyword);
        return nullptr;
    }
    count = pherin_number_of_arguments(args->format);
    auto* reed = handleAt<Access>(args, 1, count);
    const double position = args->data[2]._double;
    Access* lay = threeAccess ? handleAt<Access>(args, 3, count) : nullptr;
    const double layPosition = threeAccess ? args->data[4]._double : 0.0;
    // Index of the acoustic access; the controllers follow it directly, so controller i is
    // argument at + 1 + i in both forms.
    const int at = threeAccess ? 5 : 3;
    auto* acoustic = handleAt<Access>(args, at, count);
    Controller* c[kMostControllers] = {};
    // Null handles were refused above, so what this mostly catches is a live object of the wrong
    // type. The misses are gathered and reported once, after the weight has been looked at too.
    bool absent = !reed || !acoustic || (threeAccess && !lay);
    for (int i = 0; i < kind->controllers; ++i) {
        c[i] = handleAt<Controller>(args, at + 1 + i, count);
        absent = absent || !c[i];
    }
    Controller* weight = nullptr;
    // Unlike a missing weight, which is fine, an object given here that is no controller refuses
    // the call.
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
    Controller* angle = pherin_adapt_angle_controller(c[kind->angle]);
    // A different pointer means the adaptation made a new controller. The caller has no handle to
    // it, so it is given to the valve below; an angle that came back unchanged is not adopted.
    const bool madeAngle = angle != c[kind->angle];
    c[kind->angle] = angle;
    const std::string which = kind->keyword;
    Access* r = reed;
    const double x = position;
    // ValveConnection is handled apart from the other four kinds, which share the OwningValve
    // pointer used further down.
    if (which == "valve") {
        ValveConnection* v = threeAccess
                                 ? new ValveConnection(r, x, lay, layPosition, acoustic, c[0], c[1], c[2], c[3], c[4],
                                                       c[5], weight)
                                 : new ValveConnection(r, x, acoustic, c[0], c[1], c[2], c[3], c[4], c[5], weight);
        if (madeAngle) v->adoptController(angle);
        return v;
    }
    OwningValve* v = nullptr;
    if (which == "leaky-valve") {
        v = threeAccess ? new LeakyValveConnection(r, x, lay, layPosition, acoustic, c[0], c[1], c[2], c[3], c[4], c[5],
                                                   c[6], c[7], weight)
                        : new LeakyValveConnection(r, x, acoustic, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
                                                   weight);
    } else if (which == "normalised-valve") {
        v = threeAccess ? new NormalisedValveConnection(r, x, lay, layPosition, acoustic, c[0], c[1], c[2], c[3], c[4],
                                                        weight)
                        : new NormalisedValveConnection(r, x, acoustic, c[0], c[1], c[2], c[3], c[4], weight);
    } else if (which == "normalised-leaky-valve") {
        v = threeAccess ? new NormalisedLeakyValveConnection(r, x, lay, layPosition, acoustic, c[0], c[1], c[2], c[3],
                                                             c[4], c[5], c[6], c[7], weight)
                        : new NormalisedLeakyValveConnection(r, x, acoustic, c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                                                             c[7], weight);
    } else {
        // This branch takes whatever keyword is left. A new row in kValveKinds needs its own test
        // before it, or it would be built as this class.
        v = threeAccess ? new NormalisedNonStationaryValveConnection(r, x, lay, layPosition, acoustic, c[0], c[1],
                                                                     c[2], c[3], c[4], c[5], c[6], c[7], weight)
                        : new NormalisedNonStationaryValveConnection(r, x, acoustic, c[0], c[1], c[2], c[3], c[4],
                                                                     c[5], c[6], c[7], weight);
    }
    if (madeAngle) v->adoptController(angle);
    return v;
}

// The arguments are the keyword, acoustic access at 1, valve at 2, controllers at 3 to 6 and the
// weight at 7. makeConnection has already checked and coerced them, so the casts here meet live
// objects.
Connection* buildBernouilli(Context* ctx, _Pherin_Arguments* args, int count, Controller* weight)
{
    auto* acoustic = handleAt<Access>(args, 1, count);
    Connection* valve = handleAt<Connection>(args, 2, count);
    // The flow reads its valve's state every sample: only a valve will do.
    if (!dynamic_cast<ValveConnection*>(valve) && !dynamic_cast<OwningValve*>(valve)) {
        ctx->errors().error(kErrInvalidArgumentType, "expected a valve connection as second argument");
        return nullptr;
    }
    Controller* c[4] = {};
    for (int i = 0; i < 4; ++i) c[i] = handleAt<Controller>(args, 3 + i, count);
    if (!acoustic || !c[0] || !c[1] || !c[2] || !c[3]) {
        ctx->errors().error(kErrInvalidArgumentType, "some objects are null pointers, please check your arguments");
        return nullptr;
    }
    return new BernouilliConnection(acoustic, valve, c[0], c[1], c[2], c[3], weight);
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
        // A malformed request gives null and raises no error. The count is tested first, so
        // format[1] and the second argument exist when they are read.
        if (pherin_number_of_arguments(args->format) < 2 || args->format[0] != 's' || args->format[1] != 'p' ||
            !args->data[0]._string)
            return 0;
        auto* r = static_cast<Root*>(args->data[1]._ptr);
        // A handle that is no live entity (null, foreign, freed) is reported;
        // a live one of another kind simply has nothing to answer.
        if (!r || !ctx->registry().exists(r)) return ctx->errors().error(kErrDeadHandle);
        // An unknown keyword matches neither test and leaves found null without a report, as does
        // a live object of the wrong type.
        if (strcasecmp(args->data[0]._string, "bernoulli") == 0)
            if (auto* c = dynamic_cast<Connection*>(r)) found = c->getBernoulli();
        if (strcasecmp(args->data[0]._string, "jet-speed") == 0)
            if (auto* jet = dynamic_cast<Jet*>(r)) found = jet->getJetSpeed();
        return 0;
    });
    return found;
}
