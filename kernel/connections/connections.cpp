// The connection C API: making connections by kind from an argument record,
// and destroying them.
#include "connections/connections.h"

#include "connections/Access.h"
#include "connections/KinematicConnections.h"
#include "connections/ValveConnections.h"
#include "connections/valves_capi.h"
#include "connections/FlueConnections.h"
#include "objects/WaveGuides.h"
#include "controllers/Controller.h"
#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "pherin.h"

#include <cstring>
#include <string>

namespace Pherin {

// makeConnection reads a signature as follows: position 0 is the keyword, the letters before the
// first '.' are required, and a '.' may be filled or left out. A '*' leaves the checking to the
// kind's own builder. In the other signatures the last position is where the weight controller is
// looked for.
const Pherin_Symbol pherin_make_connection_symbols[kConnectionKinds] = {
    {"adhere", 0, "sp..", {0, 0}},
    {"bi-fingerboard", 3, "spdpddpp.", {0, 0}},
    {"bernouilli", 1, "spppppp.", {0, 0}},
    {"bernouilli-simple", 2, "spppp.", {0, 0}},
    {"bow", 4, "sppdppdp.", {0, 0}},
    {"contact", 5, "sppdppdp.", {0, 0}},
    {"felt", 7, "spdpdppppp.", {0, 0}},
    {"flow", 29, "spppp.", {0, 0}},
    {"flow-speed", 30, "spppp.", {0, 0}},
    {"force", 6, "spp.", {0, 0}},
    {"hole", 9, "sppp.", {0, 0}},
    {"hole-tap", 27, "spppppp.", {0, 0}},
    {"jet", 10, "spppppppppp.", {0, 0}},
    {"tap-hole", 28, "spppppp..", {0, 0}},
    {"labium", 8, "sppppp.", {0, 0}},
    {"mono-fingerboard", 11, "spdpdd.", {0, 0}},
    {"normalised-leaky-valve", 12, "spd*", {0, 0}},
    {"normalised-non-stationary-valve", 13, "spd*", {0, 0}},
    {"normalised-valve", 14, "spd*", {0, 0}},
    {"pluck", 15, "spdpdp.", {0, 0}},
    {"position", 16, "spp.", {0, 0}},
    {"reed", 17, "sppdpp...", {0, 0}},
    {"spring", 22, "sppppp.", {0, 0}},
    {"speed", 20, "spp.", {0, 0}},
    {"strike", 21, "spd*", {0, 0}},
    {"general-strike", 23, "spppp", {0, 0}},
    {"valve", 24, "spd*", {0, 0}},
    {"leaky-valve", 31, "spd*", {0, 0}},
    {"hooke", 32, "spdp.", {0, 0}},
    {"viscous-damping", 33, "spp.", {0, 0}},
    {"test", 25, "spdp.", {0, 0}},
};

namespace {

// These values repeat the id column of pherin_make_connection_symbols, and build switches on them.
// Change an id in one place alone and its keyword reaches another case or the default.
enum Kind {
    kAdhere = 0,
    kBernouilli = 1,
    kForce = 6,
    kLabium = 8,
    kNormalisedLeakyValve = 12,
    kNormalisedNonStationaryValve = 13,
    kNormalisedValve = 14,
    kSpeed = 20,
    kValve = 24,
    kLeakyValve = 31,
};

// The bound is tested before the format is read, and the letter before the pointer, so a number is
// not taken for a handle. Null therefore means past the end, not a 'p', or a null handle.
Root* rootAt(const _Pherin_Arguments* args, int i, int count)
{
    return i < count && args->format[i] == 'p' ? static_cast<Root*>(args->data[i]._ptr) : nullptr;
}

// Adds a type test to rootAt, so a live object of another kind also gives null. The dynamic_cast
// reads the object itself, so handles must have passed the registry check before this is called.
template <class T> T* kindAt(const _Pherin_Arguments* args, int i, int count)
{
    Root* r = rootAt(args, i, count);
    return r ? dynamic_cast<T*>(r) : nullptr;
}

// Non-null handles at positions the signature leaves open ('.') must be
// alive: error 133 otherwise (the coercion checks the 'p' positions).
bool openHandlesAlive(Context* ctx, const _Pherin_Arguments* args, const char* signature, int count)
{
    const int letters = int(std::strlen(signature));
    for (int i = 0; i < count; ++i) {
        // In "sp.." positions 2 and 3 are open. A null handle there is skipped below, because an
        // optional argument may be passed as null.
        const bool open = i >= letters || signature[i] == '.';
        if (!open || args->format[i] != 'p' || !args->data[i]._ptr) continue;
        if (!ctx->registry().exists(static_cast<Root*>(args->data[i]._ptr))) {
            ctx->errors().error(kErrDeadHandle);
            return false;
        }
    }
    return true;
}

// "labium": access, jet, noise (one component), vortex factors (three),
// vortex time; error 80 with the text of the first check that fails.
Connection* buildLabium(Context* ctx, _Pherin_Arguments* args, int count, Controller* weight)
{
    auto refuse = [ctx](const char* text) -> Connection* {
        ctx->errors().error(kErrInvalidArgumentType, "%s", text);
        return nullptr;
    };
    auto* access = kindAt<Access>(args, 1, count);
    if (!access) return refuse("expecting an access as first argument");
    auto* jet = kindAt<Jet>(args, 2, count);
    if (!jet) return refuse("expected a Jet object as second argument");
    auto* noise = kindAt<Controller>(args, 3, count);
    if (!noise) return refuse("expected a controller as third argument");
    // getDimension is called on the controller, so this test has to follow the null check above.
    // The same holds for the vortex factors.
    if (noise->getDimension() != 1) return refuse("expected 1 dimension for noise controller");
    auto* factor = kindAt<Controller>(args, 4, count);
    if (!factor) return refuse("expected a controller as fourth argument");
    if (factor->getDimension() != 3) return refuse("expected 3 dimensions for vortex transition factor controller");
    auto* time = kindAt<Controller>(args, 5, count);
    if (!time) return refuse("expected a controller for vortex transition time");
    return new LabiumConnection(access, jet, noise, factor, time, weight);
}

Connection* build(Context* ctx, const Pherin_Symbol* kind, _Pherin_Arguments* args, int count,
                  Controller* weight)
{
    switch (kind->id) {
    case kAdhere: {
        auto* a = kindAt<Access>(args, 1, count);
        // Position 2 may hold a second access or the weight. With adhere, a, k the count is 3, so
        // makeConnection has left weight null; k is no access and becomes the weight. A weight
        // already found at position 3 is kept.
        Access* b = nullptr;
        if (count > 2 && rootAt(args, 2, count)) {
            b = kindAt<Access>(args, 2, count);
            if (!b && !weight) weight = kindAt<Controller>(args, 2, count);
        }
        if (!a) {
            ctx->errors().error(kErrInvalidArgumentType, "for connection adhere");
            return nullptr;
        }
        // This has to come after the test of a: with no second access b is null, and a null a
        // would compare equal and get the wrong error.
        if (b == a) { // glued to itself: nothing to hold
            ctx->errors().error(108);
            return nullptr;
        }
        return b ? new AdhereConnection(a, b, weight) : new AdhereConnection(a, weight);
    }
    case kForce:
    case kSpeed: {
        auto* a = kindAt<Access>(args, 1, count);
        auto* k = kindAt<Controller>(args, 2, count);
        if (!a || !k) {
            ctx->errors().error(kErrInvalidArgumentType, "expecting an access and a controller");
            return nullptr;
        }
        if (kind->id == kForce) return new ForceConnection(a, k, weight);
        return new SpeedConnection(a, k, weight);
    }
    // buildValve counts the arguments and finds the weight itself. The '*' in these signatures
    // made makeConnection skip its own checks, so the weight held here is still null.
    case kValve:
    case kLeakyValve:
    case kNormalisedValve:
    case kNormalisedLeakyValve:
    case kNormalisedNonStationaryValve: return buildValve(ctx, args, kind->name);
    case kBernouilli: return buildBernouilli(ctx, args, count, weight);
    case kLabium: return buildLabium(ctx, args, count, weight);
    // The null goes back to makeConnection, which turns it into its "Could not make connection"
    // report.
    default: return nullptr; // kinds this engine does not build yet
    }
}

} // namespace

// Runs after build and before the error check in makeConnection. If the hook leaves an error set
// on the context, the connection it was given is deleted straight afterwards, so it must not count
// on the pointer staying valid.
void (*connectionBuiltHook)(Connection*) = nullptr;

namespace {

Connection* makeConnection(Context* ctx, _Pherin_Arguments* args)
{
    // Taken before the coercion below is handed the record's own data and format, so that
    // recordCall gets the arguments as the caller gave them.
    const RecordSnapshot asGiven(ctx, args);
    // The test of lastError after building must see errors of this call alone; an old one would
    // cause a good connection to be deleted.
    ctx->clearLastError();
    if (!args || !args->format) {
        ctx->errors().error(kErrInvalidArgumentType, "no arguments for function pherin_make_connection");
        return nullptr;
    }
    // An empty format has its terminator at position 0, so it gives a null name as well. A null
    // name, a first argument that is no string and an unknown keyword all end in error 115.
    const char* name = args->format[0] == 's' ? args->data[0]._string : nullptr;
    const Pherin_Symbol* kind =
        name ? pherin_get_symbol(pherin_make_connection_symbols, kConnectionKinds, name, false) : nullptr;
    if (!kind) {
        ctx->errors().error(115, "'%s'", name ? name : "(null)");
        return nullptr;
    }
    Controller* weight = nullptr;
    const bool ownRules = std::strchr(kind->signature, '*') != nullptr;
    if (!ownRules) {
        const int given = pherin_number_of_arguments(args->format);
        // Every letter before the first '.' is needed; each '.' takes one argument or none.
        const int most = int(std::strlen(kind->signature));
        // For "sp.." least is 2 and most is 4. Without any '.', strcspn gives the full length, so
        // the count must match exactly.
        const int least = int(std::strcspn(kind->signature, "."));
        const bool fits = given >= least && given <= most;
        // The order matters: the count is settled first, then open handles are looked up, and the
        // record is coerced last. A dead open handle leaves error 133 followed by 29.
        if (!fits || !openHandlesAlive(ctx, args, kind->signature, given) ||
            pherin_coerce_values(ctx, args->data, args->format, kind->signature, 0, 0, false) < 0) {
            ctx->errors().error(29,
                                "While creating a %s connection\ncould not coerce arguments. Please check "
                                "arguments type",
                                kind->name);
            return nullptr;
        }
        const int letters = int(std::strlen(kind->signature));
        const int count = pherin_number_of_arguments(args->format);
        // For "spp." letters is 4: four arguments put the weight at position 3, while three leave
        // it null. The count is taken again because coercion has worked on the record since.
        if (count >= letters) weight = kindAt<Controller>(args, letters - 1, count);
    }
    const int count = pherin_number_of_arguments(args->format);
    Connection* made = build(ctx, kind, args, count, weight);
    if (made && connectionBuiltHook) connectionBuiltHook(made);
    // Both halves are needed: a builder may return null, or return an object while an error was
    // raised during construction or by the hook.
    if (ctx->lastError() != 0 || !made) {
        // Nothing of a failed call stays in the model.
        delete made;
        ctx->errors().error(-1, "Could not make connection %s\n", kind->name);
        return nullptr;
    }
    // Reached on success alone, so a failed call leaves no entry here.
    recordCall(ctx, "pherin_make_connection", made, asGiven.get());
    return made;
}

int destroyConnection(Context* ctx, Root* c)
{
    ctx->clearLastError();
    // The registry is asked about the address first; the dynamic_cast below would read freed
    // memory if given a dead handle.
    if (!c || !ctx->registry().exists(c)) {
        ctx->errors().error(-1, "unknonwn pointer");
        return -1;
    }
    auto* connection = dynamic_cast<Connection*>(c);
    if (!connection) {
        ctx->errors().error(-1, "not a connection given as input");
        return -1;
    }
    if (isValveCompanion(connection)) { // it goes with its valve
        ctx->errors().error(-1, "part of a valve: destroy the valve");
        return -1;
    }
    // Recorded before the delete, while c still points to a live object.
    recordCall(ctx, "pherin_destroy_connection", nullptr, c);
    delete connection;
    return 0;
}

} // namespace
} // namespace Pherin

using namespace Pherin;

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_connection(_Pherin_Arguments* args)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return nullptr;
    // The pointer leaves through this variable because the lambda returns an int status. It stays
    // null unless makeConnection returns a connection.
    Pherin_Root* made = nullptr;
    guarded(ctx, [&] {
        made = makeConnection(ctx, args);
        return 0;
    });
    return made;
}

PHERIN_EXTERN_C PHERIN_API int pherin_destroy_connection(Pherin_Root* c)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return -1;
    // The result is 0 after a deletion and -1 for a refusal inside destroyConnection; without a
    // current context it is -1 with no report.
    return guarded(ctx, [&] { return destroyConnection(ctx, c); });
}
