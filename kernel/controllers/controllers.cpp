// The controller C API: making controllers by kind, setting and reading their
// values, named messages, freezing, and the named-controller list.
#include "controllers/controllers.h"

#include "connections/Access.h"
#include "controllers/AccessControllers.h"
#include "controllers/ActionController.h"
#include "controllers/ArithmeticController.h"
#include "controllers/BreakpointController.h"
#include "controllers/DimensionMappingController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "controllers/ExpressionController.h"
#include "controllers/ForeignCallController.h"
#include "controllers/ResamplingControllers.h"
#include "controllers/custom_Omvela.h"
#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"
#include "services/Files.h"
#include "services/Shells.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace Pherin {

// Each row gives the name, the id and the argument signature, which starts with the name and the
// dimension. Ids do not follow row order, so code must use the id and not the index. A signature
// containing "..." is only partly coerced, and the kind's own maker has to check the remaining
// letters.
const Pherin_Symbol pherin_make_controller_symbols[kControllerKinds] = {
    {"access-position", 0, "sip", {0, 0}},
    {"access-speed", 1, "sip", {0, 0}},
    {"access-force", 2, "sip", {0, 0}},
    {"arithmetic", 3, "sis(p)", {0, 0}},
    {"bandlimited-noise", 6, "sidpi", {0, 0}},
    {"biquadratic-filter", 4, "sipp", {0, 0}},
    {"bilinear-filter", 5, "sipp", {0, 0}},
    {"breakpoint", 7, "sip", {0, 0}},
    {"connection-state", 9, "sip", {0, 0}},
    {"constant", 8, "si(d)", {0, 0}},
    {"constant-second-order-filter", 10, "sidp(d)(d)(d)", {0, 0}},
    {"container", 11, "sip", {0, 0}},
    {"custom", 12, "sis...", {0, 0}},
    {"delay", 13, "sipp", {0, 0}},
    {"dimension-mapping", 14, "si((pi...))", {0, 0}},
    {"dynamic", 15, "sid(d).", {0, 0}},
    {"envelope", 16, "siiim", {0, 0}},
    {"expression", 17, "sids(.)", {0, 0}},
    {"follower", 18, "sidp", {0, 0}},
    {"foreign-call", 19, "sidx(.)", {0, 0}},
    {"input", 20, "siis", {0, 0}},
    {"last-sample", 21, "si", {0, 0}},
    {"midi", 22, "sii(...)", {0, 0}},
    {"midi-file", 23, "sisi(...)", {0, 0}},
    {"moment", 24, "sipip", {0, 0}},
    {"noise", 25, "sid(ppppp)i", {0, 0}},
    {"osc", 26, "si(d)s...", {0, 0}},
    {"read-from-file", 27, "sis", {0, 0}},
    {"random", 36, "sid", {0, 0}},
    {"signal", 28, "si(p)", {0, 0}},
    {"sine", 29, "si..", {0, 0}},
    {"scale", 30, "siddddp", {0, 0}},
    {"sound-file", 32, "sidpsddi", {0, 0}},
    {"spread", 31, "sidp", {0, 0}},
    {"sum", 33, "sidp", {0, 0}},
    {"time", 34, "si", {0, 0}},
    {"timer", 35, "sipp", {0, 0}},
    {"variable-second-order-filter", 37, "sidppp", {0, 0}},
};

// The id is handed to ArithmeticController as its operation and compared with its kPower, so these
// numbers must agree with that class.
const Pherin_Symbol pherin_arithmetic_operators[kArithmeticOperators] = {
    {"+", 0, nullptr, {0, 0}},    {"-", 1, nullptr, {0, 0}},    {"*", 2, nullptr, {0, 0}},
    {"/", 3, nullptr, {0, 0}},    {"sqrt", 4, nullptr, {0, 0}}, {"^", 5, nullptr, {0, 0}},
};

namespace {

// Values must equal the ids in the symbol table. A kind that is in the table but has no case in
// build ends as "Could not make controller".
enum Kind {
    kAccessPosition = 0,
    kAccessSpeed = 1,
    kAccessForce = 2,
    kArithmetic = 3,
    kBandlimitedNoise = 6,
    kBreakpoint = 7,
    kConstant = 8,
    kContainer = 11,
    kCustom = 12,
    kDimensionMapping = 14,
    kDynamic = 15,
    kExpression = 17,
    kForeignCall = 19,
};

bool isParen(char c) { return c == '(' || c == ')'; }

// The slot of the letter at format position p.
int slotAt(const char* format, int p)
{
    // Parentheses stand in the format but take no slot in the data. In "si((pi))" the 'p' is at
    // position 4 and its slot is 2; the 'i' after it has slot 3.
    int slot = 0;
    for (int k = 0; k < p; ++k)
        if (!isParen(format[k])) ++slot;
    return slot;
}

// The cast checks nothing; callers find out the real type with dynamic_cast, and where a handle
// may be dead they ask the registry before that.
Root* handleAt(_Pherin_Arguments* args, int slot) { return static_cast<Root*>(args->data[slot]._ptr); }

// Every letter other than 'd' and 'f' is read as an int, so the caller has to know that the slot
// holds a number.
double numberAt(_Pherin_Arguments* args, int slot, char letter)
{
    const _Pherin_Value& v = args->data[slot];
    return letter == 'd' ? v._double : letter == 'f' ? double(v._float) : double(v._int);
}

// What building one kind gives: a controller, nothing (the call fails with
// "Could not make controller"), or a refusal already reported that ends the
// call at once.
struct Built {
    Controller* controller = nullptr;
    bool refused = false;
};

// For errors whose report is complete: makeController then returns at once, without adding its
// general message.
Built refuse(Context* ctx, int code, const char* detail)
{
    ctx->errors().error(code, "%s", detail);
    return {nullptr, true};
}

// Numbers given where the signature wants a handle become constant
// controllers (positions before the first parenthesis of either string).
void numbersToControllers(_Pherin_Arguments* args, const char* signature)
{
    const char* f = args->format;
    // One index serves the signature, the format and the data slot, which holds only until a
    // parenthesis appears; hence the break. For "sidpi" called with "sidii", position 3 is a
    // number where a handle is wanted and gets converted. Position 0 is the name and is passed
    // over.
    for (int i = 1; signature[i] != '\0' && f[i] != '\0'; ++i) {
        if (isParen(signature[i]) || isParen(f[i])) break;
        if (signature[i] == 'p' && (f[i] == 'i' || f[i] == 'd')) pherin_argument_to_controller(args, i);
    }
}

Built makeArithmetic(Context* ctx, _Pherin_Arguments* args, int count)
{
    // The count includes the kind, the dimension and the operator, so 3 means that no input
    // follows.
    if (count == 3) {
        ctx->errors().error(-1, "at least 1 input expected for arithmetic controller\n");
        return {};
    }
    const char* op = args->data[2]._string;
    const Pherin_Symbol* sym = op ? pherin_get_symbol(pherin_arithmetic_operators, kArithmeticOperators, op, false)
                                  : nullptr;
    if (!sym) {
        ctx->errors().error(-1, "Unknown mathematical operation [%s]\n", op ? op : "null");
        return {};
    }
    std::vector<Controller*> inputs;
    for (int k = 3; k < count; ++k) {
        // A null handle fails this cast too and is refused like a handle of another type.
        auto* c = dynamic_cast<Controller*>(handleAt(args, k));
        if (!c) return refuse(ctx, kErrInvalidArgumentType, "expected a controller in the sub-list of controllers");
        inputs.push_back(c);
    }
    // Power is the one operator checked for a second input; the others are accepted with a single
    // one.
    if (sym->id == ArithmeticController::kPower && inputs.size() < 2) {
        ctx->errors().error(-1, "2 inputs expected for the power of arithmetic controller\n");
        return {};
    }
    return {new ArithmeticController(unsigned(args->data[1]._int), inputs, sym->id)};
}

Built makeConstant(_Pherin_Arguments* args)
{
    Context* ctx = getCurrentContext();
    const unsigned dim = unsigned(args->data[1]._int);
    std::unique_ptr<Vector> values(ctx->newVector(dim));
    std::unique_ptr<Vector> given(pherin_arguments_to_vector(args->format + 2, args->data + 2));
    if (given) {
        // Takes as many numbers as both sides have. With dimension 3 and two numbers, components 0
        // and 1 are set and the third keeps what newVector gave it; numbers beyond the dimension
        // are ignored.
        const unsigned n = std::min(dim, given->size());
        for (unsigned i = 0; i < n; ++i) values->set(int(i), given->element(int(i)));
    }
    return {new ConstantController(values.get())};
}

Built makeDynamic(Context* ctx, _Pherin_Arguments* args, int count)
{
    if (count <= 3) {
        ctx->errors().error(kErrWrongArgumentCount, "i at least 4 arguments");
        return {};
    }
    const char* f = args->format;
    const char* paren = std::strchr(f, '(');
    // Only one group is accepted, and it must open right after "sid". That keeps format position 3
    // and data slot 3 in step, as the vector call below needs.
    if (paren && (paren != f + 3 || std::strchr(paren + 1, '(') != nullptr)) {
        ctx->errors().error(-1, "the initial values vector is not given as the 4th argument");
        return {};
    }
    const int dim = args->data[1]._int;
    std::unique_ptr<Vector> values(pherin_arguments_to_vector(args->format + 3, args->data + 3));
    const int n = values ? int(values->size()) : 0;
    // Unlike the constant kind, the initial values must match the dimension exactly; a missing
    // vector counts as size 0.
    if (n != dim) {
        ctx->errors().error(kErrBadControllerDimension, "controller's dim %i, initial vector dim %i", dim, n);
        return {};
    }
    const std::size_t len = std::strlen(f);
    // The optional name is the last argument. In "sid(dd)s" there are 6 arguments, so it is in
    // slot 5, although its letter is at position 7.
    const char* name = (len > 0 && f[len - 1] == 's') ? args->data[count - 1]._string : nullptr;
    return {new DynamicEnvelopeController(unsigned(dim), args->data[2]._double, values.get(), name)};
}

Built makeCustom(Context* ctx, _Pherin_Arguments* args)
{
    // The letter is tested here because the signature "sis..." leaves the checking to the maker.
    // An empty result, here or for an unknown name, becomes the caller's general error.
    if (args->format[2] != 's' || !args->data[2]._string) return {};
    const char* name = args->data[2]._string;
    if (strcasecmp(name, "omvela-midi-message-handler") == 0) return {pherin_omvela_midi_message_handler_maker(args)};
    if (strcasecmp(name, "omvela-tube-decoded") == 0)
        return {pherin_make_controller_custom_omvela_tube_decoded(ctx, args)};
    return {};
}

// "si(" then one group per mapped component: "(p" and the indexes, ")".
Built makeDimensionMapping(Context* ctx, _Pherin_Arguments* args)
{
    const char* f = args->format;
    const int dim = args->data[1]._int;
    std::vector<Controller*> inputs;
    std::vector<std::vector<int>> lists;
    if (std::strncmp(f, "si(", 3) != 0) return refuse(ctx, kErrInvalidArgumentType, "expecting a pointer");
    // p walks the letters, while slotAt turns it into a data slot whenever a value is needed.
    // Position 3 is the first one inside the outer parenthesis.
    int p = 3;
    while (f[p] == '(') {
        ++p;
        if (f[p] != 'p') return refuse(ctx, kErrInvalidArgumentType, "expecting a pointer");
        Root* h = handleAt(args, slotAt(f, p));
        // The registry is asked before the dynamic_cast, because the cast reads the object and a
        // dead handle may point at freed memory.
        if (!ctx->registry().exists(h)) {
            ctx->errors().error(kErrDeadHandle);
            return {nullptr, true};
        }
        auto* c = dynamic_cast<Controller*>(h);
        if (!c) return refuse(ctx, kErrInvalidArgumentType, "expecting a controller");
        ++p;
        std::vector<int> list;
        for (; f[p] != ')' && f[p] != '\0'; ++p) {
            if (f[p] != 'i' && f[p] != 'd') return refuse(ctx, kErrInvalidArgumentType, "expected a numerical");
            const int index = truncateToInt(numberAt(args, slotAt(f, p), f[p]));
            // The first index of a group selects a component of the source controller, and the
            // later ones select output components, so the limits differ. With dimension 3 and a
            // one-component source, indexes 0 and 2 pass; 1 and 2 fail on the first.
            const int limit = list.empty() ? int(c->getDimension()) : dim;
            if (index < 0 || index >= limit) {
                ctx->errors().error(130, list.empty() ? "index is invalid %i" : "index %i is invalid", index);
                return {nullptr, true};
            }
            list.push_back(index);
        }
        // A group without its source index maps nothing: refused.
        if (list.empty()) return refuse(ctx, kErrInvalidArgumentType, "expected a numerical");
        // A group cut short by the end of the string is accepted; p then rests on the terminator
        // and the outer loop stops.
        if (f[p] == ')') ++p;
        inputs.push_back(c);
        lists.push_back(std::move(list));
    }
    return {new DimensionMappingController(dim, inputs, lists)};
}

// The input handles after argument 4 of "expression" and "foreign-call":
// one "p", or the letters of a parenthesised list. Handles that are not
// controllers become containers (expression) or are refused (foreign call).
// False when the gathering stopped on an error (already reported).
bool gatherInputs(Context* ctx, _Pherin_Arguments* args, bool expression, std::vector<Controller*>& inputs)
{
    const char* f = args->format;
    // Four arguments come before the inputs and none of them is parenthesised, so position 4 is
    // also slot 4.
    int p = 4;
    if (f[p] == '\0') return true;
    const bool list = f[p] == '(';
    if (list) {
        ++p;
        // For a foreign call, a list that is never closed counts as having no inputs, without an
        // error.
        if (!expression && !std::strchr(f + p, ')')) return true;
    }
    for (; f[p] != '\0' && f[p] != ')'; ++p) {
        if (f[p] != 'p') {
            ctx->errors().error(kErrInvalidArgumentType, "%s", "");
            return false;
        }
        Root* h = handleAt(args, slotAt(f, p));
        // A foreign call passes over null handles, so later inputs move up by one place. For an
        // expression a null handle goes on to the registry check.
        if (!h && !expression) continue;
        if (!ctx->registry().exists(h)) {
            ctx->errors().error(kErrDeadHandle);
            return false;
        }
        if (auto* c = dynamic_cast<Controller*>(h)) {
            inputs.push_back(c);
        } else if (expression) {
            inputs.push_back(new ContainerController(h));
        } else {
            ctx->errors().error(15, "%s", "");
            return false;
        }
        // Without a parenthesis just one handle is taken, and letters after it are not looked at.
        if (!list) break;
    }
    return true;
}

Built makeExpression(Context* ctx, _Pherin_Arguments* args)
{
    std::vector<Controller*> inputs;
    // The result is not tested: a reported error stays in the context, and makeController discards
    // the controller when it finds it.
    gatherInputs(ctx, args, true, inputs);
    auto* c = new ExpressionController(args->data[1]._int, args->data[2]._double, args->data[3]._string, inputs);
    c->setUserDefined(true);
    return {c};
}

Built makeForeignCall(Context* ctx, _Pherin_Arguments* args)
{
    std::vector<Controller*> inputs;
    // As for expressions, an error during gathering is picked up by makeController through the
    // last error.
    gatherInputs(ctx, args, false, inputs);
    auto function = reinterpret_cast<ForeignCallController::Function>(args->data[3]._ptr);
    auto* c = new ForeignCallController(unsigned(args->data[1]._int), args->data[2]._double, function, inputs, false,
                                        false);
    c->setUserDefined(true);
    return {c};
}

// Each case may read its slots directly because makeController has already matched the letters
// against the signature. The exceptions are signatures with "...", whose makers look at the
// letters themselves. A result without a controller and without the refused flag leads to the
// general error message.
Built build(Context* ctx, const Pherin_Symbol& kind, _Pherin_Arguments* args, int count)
{
    switch (kind.id) {
    case kAccessPosition:
    case kAccessSpeed:
    case kAccessForce: {
        auto* access = dynamic_cast<Access*>(handleAt(args, 2));
        if (!access) return refuse(ctx, kErrInvalidArgumentType, "expecting an access");
        if (kind.id == kAccessPosition) return {new AccessPositionController(access)};
        if (kind.id == kAccessSpeed) return {new AccessSpeedController(access)};
        return {new AccessForceController(access)};
    }
    case kArithmetic: return makeArithmetic(ctx, args, count);
    case kBandlimitedNoise: {
        const int taps = args->data[4]._int;
        // Tested here so that the user learns which rule was broken: 2 is reported as too small
        // and 5 as odd, while 4 is accepted.
        if (taps <= 3) {
            ctx->errors().error(-1, "taps too small: %i (minimum 4)", taps);
            return {};
        }
        if (taps % 2 != 0) {
            ctx->errors().error(-1, "taps has to be even: %i", taps);
            return {};
        }
        auto* bandwidth = dynamic_cast<Controller*>(handleAt(args, 3));
        if (!bandwidth) return refuse(ctx, kErrInvalidArgumentType, "expected a bandwidth controller");
        std::vector<Controller*> inputs{bandwidth};
        return {new BandLimitedNoiseController(args->data[1]._int, inputs, taps, args->data[2]._double)};
    }
    case kBreakpoint: {
        auto* tracked = dynamic_cast<Controller*>(handleAt(args, 2));
        if (!tracked) return refuse(ctx, kErrInvalidArgumentType, "expected a controller to be tracked");
        return {new BreakpointController(tracked)};
    }
    case kConstant: return makeConstant(args);
    case kContainer: return {new ContainerController(handleAt(args, 2))};
    case kCustom: return makeCustom(ctx, args);
    case kDimensionMapping: return makeDimensionMapping(ctx, args);
    case kDynamic: return makeDynamic(ctx, args, count);
    case kExpression: return makeExpression(ctx, args);
    case kForeignCall: return makeForeignCall(ctx, args);
    default: return {};
    }
}

Pherin_Root* makeController(Context* ctx, _Pherin_Arguments* args)
{
    // Taken before anything is converted, so that the recorded call holds the arguments as they
    // came and not the controllers and coerced values put in their place below.
    const RecordSnapshot given(ctx, args);
    ctx->clearLastError();
    if (!args || !args->format || args->format[0] != 's' || !args->data[0]._string) {
        ctx->errors().error(116, " '%s'", "null");
        return nullptr;
    }
    const char* asked = args->data[0]._string;
    const char* lookup = asked;
    // The name "midi" covers two kinds, told apart by the third argument: a string there selects
    // the file kind.
    if (strcasecmp(asked, "midi") == 0 && std::strncmp(args->format, "sis", 3) == 0) lookup = "midi-file";
    const Pherin_Symbol* kind = pherin_get_symbol(pherin_make_controller_symbols, kControllerKinds, lookup, false);
    if (!kind) {
        ctx->errors().error(116, " '%s'", asked);
        return nullptr;
    }
    // Numbers are turned into controllers before the coercion, which would otherwise meet a number
    // where the signature has 'p'. Open-ended signatures skip both the conversion and the failure
    // test, which is why the first letters are checked again below.
    if (std::strstr(kind->signature, "...")) {
        pherin_coerce_values(ctx, args->data, args->format, kind->signature, 0, 2, false);
    } else {
        numbersToControllers(args, kind->signature);
        if (pherin_coerce_values(ctx, args->data, args->format, kind->signature, 0, 0, false) < 0) {
            ctx->errors().error(kErrInvalidArgumentType, "in pherin_make_controller [%s]\n", asked);
            return nullptr;
        }
    }
    const int count = pherin_number_of_arguments(args->format);
    if (count < 2) {
        ctx->errors().error(100, "not enough arguments\n");
        return nullptr;
    }
    if (args->format[1] != 'i') { // a kind whose own code reads the rest
        ctx->errors().error(kErrInvalidArgumentType, "in pherin_make_controller [%s]\n", asked);
        return nullptr;
    }
    if (args->data[1]._int < 0) {
        ctx->errors().error(kErrInvalidArgumentType, "invalid negative dimension\n");
        return nullptr;
    }
    // Every component takes room in vectors of either precision: a dimension
    // whose values alone would pass the largest array is refused before any
    // of them is made (the caller's guard reports the allocation failure).
    if (arrayBytes(std::size_t(args->data[1]._int), sizeof(double)) > kMaxArrayBytes) throw std::bad_alloc();
    // An expression's text is made and recorded from a copy in which every
    // line end is a tab (only ";" ends a statement); the caller's record
    // points at the caller's text again when the call returns, either way.
    struct TextCopy {
        // args stays null unless the text was swapped, so the destructor restores only what was
        // changed. As a destructor it also runs on the early returns and when an exception passes
        // through.
        _Pherin_Arguments* args = nullptr;
        char* callers = nullptr;
        std::string copy;
        ~TextCopy()
        {
            if (args) args->data[3]._string = callers;
        }
    } text;
    if (kind->id == kExpression && args->format[3] == 's' && args->data[3]._string) {
        // The caller's pointer is saved before the slot is redirected. The copy lives until
        // makeController returns, which covers both the building and the recording.
        text.args = args;
        text.callers = args->data[3]._string;
        text.copy = text.callers;
        for (char& ch : text.copy)
            if (ch == '\r' || ch == '\n') ch = '\t';
        args->data[3]._string = text.copy.data();
    }
    const Built made = build(ctx, *kind, args, count);
    if (made.refused) {
        delete made.controller;
        return nullptr;
    }
    Controller* c = made.controller;
    // Three things count as failure: an error raised while building, no controller, or one that
    // calls itself invalid. The first works only because the last error was cleared at the start.
    if (ctx->lastError() != 0 || !c || !c->isValid()) {
        ctx->errors().error(-1, "Could not make controller %s\n", kind->name);
        if (c) {
            // The inputs have been given to the constructor and outlive this object, so the links
            // to them are undone before it is deleted.
            c->detachFromInputs();
            delete c;
        }
        return nullptr;
    }
    // Reached only on success, so failed attempts leave no entry.
    recordCall(ctx, "pherin_make_controller", c, given.get());
    return c;
}

Controller* asController(Root* h) { return h ? dynamic_cast<Controller*>(h) : nullptr; }

// Checks of the direct value calls; answers 0 or minus the error code.
int checkComponent(Controller* c, int component)
{
    // Without a controller the error can only go to the calling thread's context; a bad component
    // is reported to the controller's own context.
    if (!c) {
        if (Context* ctx = getCurrentContext()) ctx->errors().error(kErrInvalidArgumentType);
        return -kErrInvalidArgumentType;
    }
    // The sign is tested first, since -1 converted to unsigned would be a huge number.
    if (component < 0 || unsigned(component) >= c->getDimension()) {
        if (Context* ctx = c->getContext()) ctx->errors().error(kErrInvalidDimension);
        return -kErrInvalidDimension;
    }
    return 0;
}

// Checks of pherin_set_value and pherin_set_value_time: a null handle is no
// controller (80); any other is looked up in the calling thread's context
// first (133 when it is no live entity of it: a foreign pointer, an entity of
// a cleared or destroyed model), then must be a controller (80), with the
// component in range (85) and finite numbers (79). Answers 0 or minus the
// code; c receives the controller.
int checkDirectValue(Root* h, int component, double value, double time, Controller*& c)
{
    Context* ctx = getCurrentContext();
    if (h && !liveHandle(ctx, h)) {
        if (ctx) ctx->errors().error(kErrDeadHandle);
        return -kErrDeadHandle;
    }
    // The cast reads the object, so it has to follow the live check. A null handle gets this far
    // and is turned down by checkComponent with the argument-type code.
    c = asController(h);
    if (const int e = checkComponent(c, component)) return e;
    if (!std::isfinite(value) || !std::isfinite(time)) {
        // By now c is a valid controller, so its own context gets the report, with the calling
        // thread's context as the fallback.
        Context* owner = c->getContext() ? c->getContext() : ctx;
        if (owner) owner->errors().error(kErrInvalidArguments, "the value %g or time %g is not a finite number", value, time);
        return -kErrInvalidArguments;
    }
    return 0;
}

// Values of a message or breakpoint in the context's precision, gathered on
// the stack (a heap buffer only past 512 values).
class ValueBuffer {
public:
    explicit ValueBuffer(bool doublePrecision, unsigned n) : double_(doublePrecision), n_(n)
    {
        if (n * 8 > sizeof stack_) heap_.resize(n);
    }
    void set(unsigned i, double x)
    {
        // Floats are packed 4 bytes apart, not 8, so the receiver must read the buffer in the same
        // precision the context has.
        if (double_) data<double>()[i] = x;
        else data<float>()[i] = float(x);
    }
    // The pointer belongs to this buffer and is good only as long as the buffer lives.
    const void* get() { return heap_.empty() ? static_cast<void*>(stack_) : static_cast<void*>(heap_.data()); }
    unsigned size() const { return n_; }

private:
    template <class T> T* data() { return static_cast<T*>(const_cast<void*>(get())); }
    bool double_;
    unsigned n_;
    // Aligned for doubles, because the same bytes serve as an array of either type.
    alignas(8) unsigned char stack_[512 * 8];
    std::vector<double> heap_;
};

} // namespace

} // namespace Pherin

using namespace Pherin;

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_controller(_Pherin_Arguments* args)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return nullptr;
    // Stays null when the guarded body is left by an exception, such as the bad_alloc thrown for
    // an oversized dimension.
    Pherin_Root* made = nullptr;
    guarded(ctx, [&] {
        made = makeController(ctx, args);
        return 0;
    });
    return made;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_value(Pherin_Root* h, int component, double value)
{
    Controller* c = nullptr;
    // The time of 0.0 only satisfies the finite-number test and is not passed on. Neither this
    // call nor the timed one clears the last error first or adds a record entry here.
    if (const int e = checkDirectValue(h, component, value, 0.0, c)) return e;
    c->changeBreakpoint(unsigned(component), value);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_value_time(Pherin_Root* h, int component, double value, double time)
{
    Controller* c = nullptr;
    if (const int e = checkDirectValue(h, component, value, time, c)) return e;
    // Differs from pherin_set_value only in handing over the time, which has passed the same
    // finite test as the value.
    c->changeBreakpoint(unsigned(component), value, time);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API double pherin_get_value(Pherin_Root* h, int component)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return 0.0;
    ctx->clearLastError();
    // The handle is checked before asController casts it. Every failure answers 0.0, which is also
    // a legal value, so callers tell them apart by the last error that was cleared just above.
    if (!ctx->registry().reaches(h)) {
        ctx->errors().error(kErrDeadHandle);
        return 0.0;
    }
    Controller* c = asController(h);
    if (checkComponent(c, component) != 0) return 0.0;
    return c->component(unsigned(component));
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_breakpoint(_Pherin_Arguments* args)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return -1;
    const RecordSnapshot given(ctx, args);
    ctx->clearLastError();
    if (!args || !args->format || args->format[0] != 'p' || !ctx->registry().reaches(handleAt(args, 0))) {
        ctx->errors().error(kErrDeadHandle);
        return -1;
    }
    Controller* c = asController(handleAt(args, 0));
    if (!c) return ctx->errors().error(kErrInvalidArgumentType, "expecting a controller");
    char* f = args->format + 1;
    double time = 0.0;
    std::unique_ptr<Vector> values;
    // The block form: slot 2 holds the length and slot 3 the doubles, the time first. A length of
    // 3 with 0.5, 1, 2 means time 0.5 and values 1 and 2; a length of 1 gives an empty vector.
    if (std::strcmp(f, "iip") == 0 || std::strcmp(f, "iim") == 0) {
        // This writes into the caller's format string, so that string must be writable.
        f[2] = 'm';
        const int n = args->data[2]._int;
        const auto* p = static_cast<const double*>(args->data[3]._ptr);
        if (!p || n < 1) return ctx->errors().error(kErrInvalidArgumentType, "expecting a time and values");
        time = p[0];
        values.reset(ctx->newVector(unsigned(n - 1)));
        for (int i = 1; i < n; ++i) values->set(i - 1, p[i]);
    } else {
        if (*f == '(') ++f;
        // In the list form the first number is the time and the values start at slot 2. When the
        // list starts with any other letter, the time stays 0 and the values are taken from slot
        // 1.
        int firstSlot = 1;
        if (*f == 'i' || *f == 'd') {
            time = numberAt(args, 1, *f);
            ++f;
            firstSlot = 2;
        }
        values.reset(pherin_arguments_to_vector(f, args->data + firstSlot));
        if (!values) return ctx->errors().error(kErrInvalidArgumentType, "expecting values");
    }
    // All numbers are tested before the breakpoint is changed, so a bad one in the middle leaves
    // the controller as it was.
    bool finite = std::isfinite(time);
    for (unsigned i = 0; finite && i < values->size(); ++i) finite = std::isfinite(values->element(int(i)));
    if (!finite) return ctx->errors().error(kErrInvalidArguments, "a time or value is not a finite number");
    c->changeBreakpoint(time, values.get());
    values.reset();
    recordCall(ctx, "pherin_set_breakpoint", nullptr, given.get());
    // The answer comes from the controller's own context, which need not be the calling thread's.
    return c->getContext() ? c->getContext()->lastError() : 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_send_message(_Pherin_Arguments* args)
{
    Context* ctx = getCurrentContext();
    int first = 0;
    const RecordSnapshot given(ctx, args);
    // A leading 'c' names the context to use and moves every later slot up by one. A null context
    // there leaves the calling thread's in use.
    if (args && args->format && args->format[0] == 'c') {
        if (args->data[0]._ptr) ctx = static_cast<Context*>(args->data[0]._ptr);
        first = 1;
    }
    if (!ctx) return -1;
    if (!args || !args->format || args->format[first] != 's' || !args->data[first]._string) {
        ctx->errors().clearLastError();
        return ctx->errors().error(kErrInvalidArgumentType, "expecting a message name");
    }
    const char* name = args->data[first]._string;
    // A false answer means that there is nothing left to deliver. For "_internal_clear" that is
    // the normal outcome and gives 0; for other names the last error is returned.
    if (!startMessage(ctx, name, true)) return std::strcmp(name, "_internal_clear") == 0 ? 0 : ctx->lastError();
    char* f = args->format + first + 1;
    const int firstValue = first + 1;
    const bool doublePrecision = ctx->isDoublePrecision();
    unsigned n = 0;
    if (std::strcmp(f, "iip") == 0 || std::strcmp(f, "iim") == 0) {
        f[2] = 'm';
        const int columns = args->data[firstValue + 1]._int;
        // Only the column count and the pointer are read, so the values are the first row of the
        // block.
        const auto* p = static_cast<const double*>(args->data[firstValue + 2]._ptr);
        if (!p || columns < 0) return ctx->errors().error(kErrInvalidArgumentType, "expecting values");
        n = unsigned(columns);
        ValueBuffer values(doublePrecision, n);
        for (unsigned i = 0; i < n; ++i) values.set(i, p[i]);
        ctx->registry().message(name, n, values.get());
    } else {
        // The values may stand in one bracketed group, as a script writes them.
        std::string flat(f);
        // Strips the brackets only when the first parenthesis after the opening one is the last
        // character: "(ff)" becomes "ff", while "(f)(f)" stays as it is. Slots do not move,
        // because parentheses have none.
        if (flat.size() >= 2 && flat.front() == '(' && flat.find_first_of("()", 1) == flat.size() - 1)
            flat = flat.substr(1, flat.size() - 2);
        // Brings every value to the one type that the loop below reads from the union. The letters
        // are taken from the local copy, so the caller's format string is not the one passed.
        if (!flat.empty() &&
            pherin_coerce_values(ctx, args->data + firstValue, flat.data(), doublePrecision ? "d" : "f", 0, 0, false) < 0)
            return ctx->lastError();
        n = unsigned(pherin_number_of_arguments(flat.c_str()));
        ValueBuffer values(doublePrecision, n);
        for (unsigned i = 0; i < n; ++i) {
            const _Pherin_Value& v = args->data[firstValue + int(i)];
            values.set(i, doublePrecision ? v._double : double(v._float));
        }
        ctx->registry().message(name, n, values.get());
    }
    recordCall(ctx, "pherin_send_message", nullptr, given.get());
    return ctx->lastError();
}

namespace {

int freezeHandle(Pherin_Root* h, bool freeze, const char* function)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return -1;
    ctx->clearLastError();
    if (!ctx->registry().reaches(h)) return ctx->errors().error(kErrDeadHandle);
    // Freezing a controller goes through its recursive call, while an object is frozen by itself.
    // The controller test comes first, so a handle that were both would be treated as a
    // controller.
    if (auto* c = dynamic_cast<Controller*>(h)) {
        if (freeze) c->recursiveFreeze();
        else c->recursiveUnfreeze();
    } else if (auto* o = dynamic_cast<Object*>(h)) {
        if (freeze) o->freeze();
        else o->unfreeze();
    } else {
        return 0; // other handles are ignored
    }
    Context* owner = h->getContext() ? h->getContext() : ctx;
    // Only a call that left no error is recorded, under the name of the public function that was
    // used.
    if (owner->lastError() == 0) recordCall(ctx, function, nullptr, h);
    return owner->lastError();
}

} // namespace

PHERIN_EXTERN_C PHERIN_API int pherin_freeze(Pherin_Root* h) { return freezeHandle(h, true, "pherin_freeze"); }

PHERIN_EXTERN_C PHERIN_API int pherin_unfreeze(Pherin_Root* h) { return freezeHandle(h, false, "pherin_unfreeze"); }

PHERIN_EXTERN_C PHERIN_API int pherin_num_ctrllist(Pherin_Context* ctx)
{
    // A missing context gives -1, which keeps it apart from 0, a context with no named
    // controllers.
    return ctx ? ctx->registry().getNumNamedControllers() : -1;
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_ctrllist(Pherin_Context* ctx, int i, char* buffer, int length)
{
    if (!buffer || length <= 0) return -1;
    // Emptied before the lookup, so a caller that ignores the -1 still finds a terminated string.
    buffer[0] = '\0';
    const char* name = (ctx && i >= 0) ? ctx->registry().getNthNamedControllersName(unsigned(i)) : nullptr;
    if (!name) return -1;
    // strncpy writes no terminator when the name fills the space, hence the explicit one below.
    // With a length of 5, "volume" comes back as "volu" and the call still answers 0.
    std::strncpy(buffer, name, std::size_t(length) - 1);
    buffer[length - 1] = '\0';
    return 0;
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_get_controller_for_message(Pherin_Context* ctx, const char* name)
{
    return ctx ? ctx->registry().getControllerWithName(name) : nullptr;
}

namespace {

// The table shape of a save record: "(ii)" or "(dd)" as format letters 3 to
// 6; then the comment, a string right after the shape or third.
void saveLayout(const _Pherin_Arguments* args, unsigned& rows, unsigned& columns, const char*& comment)
{
    // All outputs are set first, so a record without a shape or comment gives 0, 0 and null.
    rows = columns = 0;
    comment = nullptr;
    const char* f = args->format;
    const std::size_t len = std::strlen(f);
    std::size_t commentAt = 2;
    int commentSlot = 2;
    // The shape covers letters 2 to 5 but only slots 2 and 3. A comment after it is therefore
    // letter 6 in slot 4; without a shape it is letter 2 in slot 2.
    if (len >= 6 && f[2] == '(' && (f[3] == 'i' || f[3] == 'd') && f[4] == f[3] && f[5] == ')') {
        auto count = [&](int slot) {
            const double x = numberAt(const_cast<_Pherin_Arguments*>(args), slot, f[3]);
            // Counts that do not fit an unsigned become 0, as does NaN, which fails both
            // comparisons. 2.9 is cut to 2 and -1 gives 0.
            return x >= 1.0 && x < 4294967296.0 ? unsigned(x) : 0u;
        };
        rows = count(2);
        columns = count(3);
        commentAt = 6;
        commentSlot = 4;
    }
    // The length is compared first because the format may end before the comment's place.
    if (len > commentAt && f[commentAt] == 's') comment = args->data[commentSlot]._string;
}

} // namespace

PHERIN_EXTERN_C PHERIN_API int pherin_save_controller(Pherin_Root* h, _Pherin_Arguments* args)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return -1;
    ctx->clearLastError();
    if (!h || !ctx->registry().reaches(h)) {
        ctx->errors().error(kErrDeadHandle);
        return -1;
    }
    // Argument and file errors go to the context the controller belongs to; only a dead handle is
    // reported to the calling thread's.
    Context* owner = h->getContext() ? h->getContext() : ctx;
    if (!args || !args->format || args->format[0] != 's' || !args->data[0]._string) {
        owner->errors().error(kErrInvalidArgumentType, "expected at least a string in the arguments");
        return -kErrInvalidArgumentType;
    }
    Controller* c = asController(h);
    if (!c) {
        owner->errors().error(kErrInvalidArgumentType);
        return -1;
    }
    const char* path = args->data[0]._string;
    // A trial opening, so that an unusable path gets its own message before the controller is
    // asked to write. It is closed again because save is given the path and not this stream.
    std::FILE* probe = Open(path, "w");
    if (!probe) {
        owner->errors().error(-1, "could not open file %s", path);
        return -1;
    }
    Close(probe);
    unsigned rows = 0, columns = 0;
    const char* comment = nullptr;
    saveLayout(args, rows, columns, comment);
    // Zero rows and columns are passed on when the record named no shape.
    if (c->save(path, rows, columns, comment) != 0) {
        owner->errors().error(-1, "could not write file %s", path);
        return -1;
    }
    recordCall(owner, "pherin_save_controller", nullptr, h, args);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_load_controller(Pherin_Root* h, const char* path)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return -1;
    ctx->clearLastError();
    if (!h || !ctx->registry().reaches(h)) {
        ctx->errors().error(kErrDeadHandle);
        return -1;
    }
    Controller* c = asController(h);
    if (!c) {
        ctx->errors().error(kErrInvalidArgumentType);
        return -1;
    }
    Context* owner = h->getContext() ? h->getContext() : ctx;
    if (!path) {
        owner->errors().error(kErrInvalidArgumentType, "expected a file name");
        return -1;
    }
    // The same kind of trial as for saving, here for reading, which separates a file that cannot
    // be opened from one whose contents are refused.
    std::FILE* probe = Open(path, "r");
    if (!probe) {
        owner->errors().error(-1, "could not open file %s for read", path);
        return -1;
    }
    Close(probe);
    if (c->load(path) != 0) {
        // The general message is added only when load left no error, so that a more exact one is
        // not replaced.
        if (owner->lastError() == 0) owner->errors().error(-1, "could not read file %s", path);
        return -1;
    }
    // Recorded with the path after a successful load; the failed attempts above have already
    // returned.
    recordCall(owner, "pherin_load_controller", nullptr, h, path);
    return 0;
}
