// The object C API: making objects by kind, accesses, point inputs and
// outputs, mode data, pitch, state, and modal data files.
#include "objects/objects.h"

#include "connections/Access.h"
#include "connections/Connection.h"
#include "connections/HybridAccess.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/InputManager.h"
#include "core/MessageManager.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "expression/Program.h"
#include "objects/Hybrids.h"
#include "objects/Matrix.h"
#include "objects/ModalControllers.h"
#include "objects/PointObjects.h"
#include "objects/SimpleObject.h"
#include "objects/Surfaces.h"
#include "objects/Tubes.h"
#include "objects/WaveGuides.h"
#include "objects/Vector.h"
#include "physics/Mesh.h"
#include "physics/Physical.h"
#include "services/Files.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Pherin {

// Columns are name, id and signature. Rows stand in ascending name order, and an id says nothing
// about a row's place: open-open-tube (29) stands before radiator (23). The code below tells kinds
// apart by id or by name, so an id may not be given twice. In a signature the leading s is the
// kind's name, a dot is one argument of any kind, and the other letters and parentheses are
// matched as they stand.
const Pherin_Symbol pherin_make_object_symbols[kObjectKinds] = {
    {"bi-string", 2, "s........", {0, 0}},
    {"bi-two-mass", 3, "s........", {0, 0}},
    {"bilinear-filter", 0, "sp", {0, 0}},
    {"biquadratic-filter", 1, "sp", {0, 0}},
    {"cello-bridge", 4, "s............", {0, 0}},
    {"circ-membrane", 5, "s......", {0, 0}},
    {"clamped-circ-plate", 6, "s........", {0, 0}},
    {"clone", 7, "sp", {0, 0}},
    {"closed-closed-tube", 8, "s.........", {0, 0}},
    {"closed-open-tube", 9, "s.........", {0, 0}},
    {"cylindrical-tube", 10, "s.....", {0, 0}},
    {"cylindrical-tube-fractional-delay", 11, "s.....", {0, 0}},
    {"finite-element", 12, "sipdddddd..", {0, 0}},
    {"free-circ-plate", 13, "s........", {0, 0}},
    {"hanging-chain", 14, "s.....", {0, 0}},
    {"harmonic-oscillator", 15, "s....", {0, 0}},
    {"jet", 16, "s.........", {0, 0}},
    {"melt-hybrid", 17, "sppp", {0, 0}},
    {"mix-hybrid", 18, "sppp", {0, 0}},
    {"mono-string", 19, "s........", {0, 0}},
    {"mono-two-mass", 20, "s.....", {0, 0}},
    {"multiple-points", 21, "s.pp(p)", {0, 0}},
    {"nonlinear-mono-string", 22, "s........", {0, 0}},
    {"open-open-tube", 29, "s.........", {0, 0}},
    {"radiator", 23, "s....", {0, 0}},
    {"read-from-file", 24, "ss", {0, 0}},
    {"rect-free-bar", 26, "s..........", {0, 0}},
    {"rect-membrane", 25, "s.......", {0, 0}},
    {"rect-plate", 27, "s.........", {0, 0}},
    {"single-point", 28, "s....", {0, 0}},
    {"tri-hybrid", 30, "spppp", {0, 0}},
    {"violin-bridge", 32, "s.........", {0, 0}},
};

namespace {

// These values must equal the ids in pherin_make_object_symbols; makeObject switches on them after
// the lookup. Kinds without a constant here are either recognised by name or fall to the switch's
// default case.
enum Kind {
    kClosedClosedTube = 8,
    kClosedOpenTube = 9,
    kFiniteElement = 12,
    kJet = 16,
    kMultiplePoints = 21,
    kRadiator = 23,
    kReadFromFile = 24,
    kSinglePoint = 28,
    kOpenOpenTube = 29,
};

// Declared ahead because numbersToControllers stands before the definition.
int formatPositionOf(const char* format, int i);

// Numbers at the positions the signature leaves open become one-component
// constant controllers, for the kinds whose signature holds "...".
void numbersToControllers(_Pherin_Arguments* args, const char* signature)
{
    // Three dots in a row are needed, so the finite-element signatures (two dots at the end) and
    // multiple-points ("s.pp(p)", one dot) leave here with their numbers untouched.
    // makeMultiplePoints converts its own count for that reason.
    if (!std::strstr(signature, "...")) return;
    const int n = pherin_number_of_arguments(args->format);
    int slot = 0;
    // The signature and the arguments are walked together, one slot for each letter or dot. The
    // walk stops at the shorter of the two, since some kinds may be called with fewer arguments
    // than their signature has.
    for (int i = 0; signature[i] && slot < n; ++i) {
        if (signature[i] == '(' || signature[i] == ')') continue;
        // Slot 0 is the kind's name and stays a string. Only a dot is converted, so a number
        // matched to a fixed letter such as d remains a number.
        if (slot >= 1 && signature[i] == '.') {
            // The slot indexes data, not the format string: with parentheses the two drift apart,
            // so the letter's position is looked up for each slot.
            const int p = formatPositionOf(args->format, slot);
            const char letter = p >= 0 ? args->format[p] : '\0';
            if (letter == 'i' || letter == 'd' || letter == 'f') pherin_argument_to_controller(args, slot);
        }
        ++slot;
    }
}

// Only reads the pointer. It says nothing about whether the object still exists, so a handle
// coming from a caller has to pass the registry test before it is cast or used.
Root* rootOf(const _Pherin_Value& v) { return static_cast<Root*>(v._ptr); }

// The dynamic_cast reads the object itself, so a non-null r must already be known to be alive.
// Null goes in and comes out as null, which lets callers treat an absent handle and one of the
// wrong class with a single test.
template <class T> T* as(Root* r) { return r ? dynamic_cast<T*>(r) : nullptr; }

// Format positions of the arguments (parentheses take no slot); -1 past the end.
std::vector<int> argumentPositions(const char* format)
{
    // Entry i is where the letter of data[i] stands in the format. For "s(dd)p" the result is 0,
    // 2, 3, 5. A null format gives an empty list.
    std::vector<int> at;
    for (int i = 0; format && format[i]; ++i)
        if (format[i] != '(' && format[i] != ')') at.push_back(i);
    return at;
}

// Format position of argument i, found without allocating; -1 past the end.
int formatPosition(const char* format, int i);
int formatPositionOf(const char* format, int i) { return formatPosition(format, i); }
int formatPosition(const char* format, int i)
{
    // i counts down on letters only. For "s(dd)" and i = 2 the letter s takes it to 1, the first d
    // to 0, and the second d answers position 3. A negative i fails the loop condition at once and
    // gives -1.
    for (int p = 0; i >= 0 && format && format[p]; ++p) {
        if (format[p] == '(' || format[p] == ')') continue;
        if (i-- == 0) return p;
    }
    return -1;
}

// Past the end the answer is a zero character, which equals none of the letters callers compare
// with, so a missing argument simply fails their tests without a separate count check.
char letterOf(const _Pherin_Arguments* args, int i)
{
    const int p = formatPosition(args->format, i);
    return p >= 0 ? args->format[p] : '\0';
}

// Counts the argument slots of a signature, the kind's name included: "s(d)(d)(d)" gives 4. Null
// counts as 0.
int countLetters(const char* s)
{
    int n = 0;
    for (; s && *s; ++s) n += (*s != '(' && *s != ')') ? 1 : 0;
    return n;
}

// The letter decides which member of the value is read. Anything but i or f reads the double, so
// callers test for a number letter first; a handle or string passed here would be read as a
// double.
double numberOf(const _Pherin_Value& v, char letter)
{
    return letter == 'i' ? double(v._int) : letter == 'f' ? double(v._float) : v._double;
}

// A one-component constant made directly.
Controller* constantOf(double x) { return new ConstantController(DoubleVector(x)); }

// Deletes controllers a call made before it refused (they are in nobody's inputs).
void discard(std::vector<Controller*>& made)
{
    // Goes from the last element to the first. makeAccess fills the list with the innermost
    // controller first, so each controller is detached and deleted before the one it takes its
    // input from.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        (*it)->detachFromInputs();
        delete *it;
    }
    made.clear();
}

// Every non-null handle of the record must be a live entity (a null one is
// "absent"): error 133 otherwise.
bool handlesAlive(Context* ctx, _Pherin_Arguments* args)
{
    // Entry i of the positions belongs to data[i], so one index serves both. Strings and numbers
    // are passed over, and the check ends at the first dead handle.
    const std::vector<int> at = argumentPositions(args->format);
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (args->format[at[i]] != 'p') continue;
        Root* r = rootOf(args->data[i]);
        if (r && !ctx->registry().exists(r)) {
            ctx->errors().error(kErrDeadHandle);
            return false;
        }
    }
    return true;
}

// The numbers of the list opening at format position `open` (slots from
// `slot` on); answers the position after its ')' and the slot after it.
struct List {
    // next is a position in the format string and nextSlot an index into data. Both are needed to
    // go on reading after the list, because parentheses advance the first but not the second.
    DoubleVector values;
    int next = 0;
    int nextSlot = 0;
};

// Reads one list and tells the caller where the next begins. For "s(dd)(d)" with open = 1 and slot
// = 1, the values come from data[1] and data[2], next is 5 (the second opening parenthesis) and
// nextSlot is 3, which are the arguments for the following call.
List readList(const _Pherin_Arguments* args, int open, int slot)
{
    List l;
    std::vector<double> v;
    int p = open + 1;
    const char* f = args->format;
    for (; f[p] && f[p] != ')'; ++p) {
        // A nested opening parenthesis takes no slot, and the first closing one ends the whole
        // list.
        if (f[p] == '(') continue;
        // A letter that is not a number adds no value but still uses up its slot, so the values
        // after it are read from the right places.
        if (f[p] == 'i' || f[p] == 'd' || f[p] == 'f') v.push_back(numberOf(args->data[slot], f[p]));
        ++slot;
    }
    // When the format ends before a closing parenthesis, next stays on the terminator, and a
    // caller looking there for another list finds none.
    if (f[p] == ')') ++p;
    l.values.resize(unsigned(v.size()), false);
    for (std::size_t i = 0; i < v.size(); ++i) l.values.set(int(i), v[i]);
    l.next = p;
    l.nextSlot = slot;
    return l;
}

// Works in two stages: it first reads what was given into four parts without making anything, then
// makes the constant controllers once the parts are known to be complete and of equal size. A
// refusal over missing parts or unequal sizes therefore leaves nothing to delete.
Root* makeSinglePoint(Context* ctx, _Pherin_Arguments* args)
{
    const int n = pherin_number_of_arguments(args->format);
    const char* f = args->format;
    // Integers from argument 2 on become doubles.
    const std::vector<int> at = argumentPositions(f);
    // The letter and the value are rewritten together, in the caller's own record, so later reads
    // of the letter pick the right member. Argument 1, the count, keeps its integer. makeObject
    // took its snapshot earlier, so the log still shows the integers.
    for (int i = 2; i < n; ++i)
        if (f[at[std::size_t(i)]] == 'i') {
            args->data[i]._double = double(args->data[i]._int);
            args->format[at[std::size_t(i)]] = 'd';
        }
    // What the call gives, before anything is made: each of count,
    // frequencies, losses and shapes as a handle, a number or a list.
    struct Part {
        // Holds at most one form of the argument in use: a controller, a number or a list. An
        // empty list does not count as given. The size is the controller's dimension, 1 for a
        // number, or the list's length, so the three forms can be compared with each other.
        Controller* handle = nullptr;
        bool number = false;
        double value = 0.0;
        bool list = false;
        DoubleVector values;
        bool given() const { return handle || number || (list && values.size() > 0); }
        unsigned size() const { return handle ? handle->getDimension() : number ? 1u : values.size(); }
    };
    // Index 0 is the count, 1 the frequencies, 2 the losses and 3 the shapes.
    Part part[4];
    const auto letter = [&](int i) { return i < n ? f[at[std::size_t(i)]] : '\0'; };
    // A letter past the end, or a handle that is no controller, leaves the part as it was, that
    // is, not given.
    const auto take = [&](Part& p, int i) {
        const char c = letter(i);
        if (c == 'p') p.handle = as<Controller>(rootOf(args->data[i]));
        else if (c == 'i' || c == 'd' || c == 'f') p.number = true, p.value = numberOf(args->data[i], c);
    };
    // A list is in use when a parenthesis follows the name directly, as in "s(dd)(dd)(dd)", or
    // follows the first argument, as in "si(dd)(dd)(dd)". Otherwise every argument is read as a
    // single letter.
    if (f[1] == '(' || (n > 1 && f[at[1] + 1] == '(')) {
        // Lists: a count (or none, when the first argument is a list), then
        // frequencies, losses and shapes.
        int pos = 1, slot = 1;
        if (f[1] != '(') {
            // For "si(dd)(dd)(dd)" the count is data[1], and the lists start at format position 2
            // and slot 2. Without a count both start at 1.
            take(part[0], 1);
            pos = at[1] + 1;
            slot = 2;
        }
        // Ends at the first place where no list opens. Parts not reached stay not given and are
        // refused below, so two lists instead of three give the empty-list error.
        for (int k = 1; k <= 3 && f[pos] == '('; ++k) {
            List l = readList(args, pos, slot);
            part[k].list = true;
            part[k].values = l.values;
            pos = l.next;
            slot = l.nextSlot;
        }
    } else {
        // Argument k + 1 fills part k, so the first number is taken as the count. With "sddd" the
        // shapes are missing, the numbers are not complete, and the call is refused; "sdddd" gives
        // one mode.
        for (int k = 0; k < 4; ++k) take(part[k], k + 1);
        // Numbers for one mode only with a count; handles only as handles.
        const bool numbers = part[1].number && part[2].number && part[3].number;
        // Numbers and handles do not mix among the last three parts. When a handle is present, the
        // numbers beside it are dropped, so their parts count as not given and the call is
        // refused.
        const bool handles = part[1].handle || part[2].handle || part[3].handle;
        if (!numbers && !handles) part[1] = part[2] = part[3] = Part{};
        if (handles)
            for (int k = 1; k <= 3; ++k) part[k].number = false;
    }
    if (!part[1].given() || !part[2].given() || !part[3].given()) {
        ctx->errors().error(-1, "single-point: at least one list is empty\n");
        return nullptr;
    }
    // The shapes must have the same size as the frequencies and losses. Given as lists, two
    // frequencies with two losses and three shapes are refused and the sizes reported as 2, 2 and
    // 3.
    if (part[1].size() != part[2].size() || part[1].size() != part[3].size()) {
        ctx->errors().error(-1, "single-point: the three list are not of the same length (freq %i, bw %i, amp %i)\n",
                            int(part[1].size()), int(part[2].size()), int(part[3].size()));
        return nullptr;
    }
    Controller* c[4] = {};
    // A controller handed in is used as it is, while a number or a list gets a new constant
    // controller of its own.
    for (int k = 1; k <= 3; ++k)
        c[k] = part[k].handle ? part[k].handle : part[k].number ? constantOf(part[k].value) : new ConstantController(part[k].values);
    if (part[0].number) c[0] = pherin_argument_to_controller(args, 1);
    else if (part[0].handle) c[0] = part[0].handle;
    // Without a usable count, the size of the frequencies is the number of modes: three lists of
    // five numbers give a count of 5.
    if (!c[0]) c[0] = constantOf(double(c[1]->getDimension()));
    return new SinglePoint(c[0], c[1], c[2], c[3]);
}

// Takes the count, the frequencies and the losses as arguments 1 to 3 and one controller per shape
// after them. The count may be a number, since numbersToControllers leaves this kind's signature
// alone.
Root* makeMultiplePoints(Context* ctx, _Pherin_Arguments* args)
{
    const int n = pherin_number_of_arguments(args->format);
    const char* f = args->format;
    Controller* freq = n > 2 ? as<Controller>(rootOf(args->data[2])) : nullptr;
    Controller* loss = n > 3 ? as<Controller>(rootOf(args->data[3])) : nullptr;
    std::vector<Controller*> shapes;
    // The shape list: behind argument 3, one element per letter.
    const std::vector<int> at = argumentPositions(f);
    if (n > 3) {
        // For "sipp(pp)" at[3] is 3, so p starts on the parenthesis at 4, steps to 5, and the two
        // shapes come from data[4] and data[5]. One further opening bracket inside the first is
        // passed over too.
        int p = at[3] + 1;
        if (f[p] == '(') ++p;
        if (f[p] == '(' || f[p] == '{') ++p;
        for (int slot = 4; f[p] && f[p] != ')' && f[p] != '}'; ++p) {
            if (f[p] == '(' || f[p] == '{') continue;
            // A null handle or one that is no controller adds no shape, but its slot is still
            // counted so that the following shapes are read from their own places.
            if (f[p] == 'p')
                if (Controller* c = as<Controller>(rootOf(args->data[slot]))) shapes.push_back(c);
            ++slot;
        }
    }
    if (!freq || !loss) {
        ctx->errors().error(-1, "multiple-points: expected frequency and loss controllers\n");
        return nullptr;
    }
    if (shapes.empty()) {
        ctx->errors().error(-1, "multiple-points: the list of shapes is empty\n");
        return nullptr;
    }
    Controller* count = nullptr;
    const char c1 = letterOf(args, 1);
    if (c1 == 'i' || c1 == 'd' || c1 == 'f') count = pherin_argument_to_controller(args, 1);
    else if (c1 == 'p') count = as<Controller>(rootOf(args->data[1]));
    // Reached with a null or unsuitable count handle as well as when none was made; the number of
    // frequencies then serves as the count.
    if (!count) count = constantOf(double(freq->getDimension()));
    return new MultiplePoints(count, freq, loss, shapes);
}

// The tube rule: eight controllers (mode count, length, air elasticity and
// density, the two radii, frequency and constant losses), or, with a live
// mesh ninth, the mesh form (arguments 1, 3, 4, 7 and 8 taken).
Root* makeTube(Context* ctx, int kind, _Pherin_Arguments* args)
{
    const int n = pherin_number_of_arguments(args->format);
    const char* name = args->data[0]._string;
    // n includes the kind's name, so 9 means eight controllers, and the message takes one off to
    // report what the caller gave.
    if (n < 9) {
        ctx->errors().error(kErrWrongArgumentCount, "%s: expected 8 controllers, received %i", name, n - 1);
        return nullptr;
    }
    Mesh* mesh = nullptr;
    // A null ninth argument counts as absent, and the tube is then built from the eight
    // controllers. A non-null one that is no mesh is refused rather than ignored.
    if (n >= 10 && rootOf(args->data[9])) {
        mesh = letterOf(args, 9) == 'p' ? as<Mesh>(rootOf(args->data[9])) : nullptr;
        if (!mesh || !ctx->registry().exists(mesh)) {
            ctx->errors().error(kErrInvalidArgumentType, "%s: the ninth argument must be a mesh", name);
            return nullptr;
        }
    }
    Controller* c[9] = {};
    for (int i = 1; i <= 8; ++i) {
        // The mesh takes the place of the length and the two radii. Their slots stay null and are
        // not checked, so a caller may leave them null when a mesh is given.
        if (mesh && (i == 2 || i == 5 || i == 6)) continue;
        c[i] = letterOf(args, i) == 'p' ? as<Controller>(rootOf(args->data[i])) : nullptr;
        if (!c[i]) {
            ctx->errors().error(kErrInvalidArgumentType, "%s: argument %i must be a controller or a number", name, i);
            return nullptr;
        }
    }
    if (kind == kClosedClosedTube) {
        if (mesh) return new ClosedClosedTube(c[1], mesh, c[3], c[4], c[7], c[8]);
        return new ClosedClosedTube(c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
    }
    if (mesh) return new ClosedOpenTube(c[1], mesh, c[3], c[4], c[7], c[8]);
    return new ClosedOpenTube(c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
}

// Arguments first .. first + count - 1, each a controller (numbers were made
// constants); false after error 80.
bool controllersAt(Context* ctx, _Pherin_Arguments* args, int count, Controller** out)
{
    // Fills out[1] to out[count] and leaves out[0] alone, so that an index is also the argument's
    // number. The caller's array needs count + 1 elements: makeJet has 10 for nine parameters,
    // makeRadiator 5 for four.
    const char* name = args->data[0]._string;
    if (pherin_number_of_arguments(args->format) < count + 1) {
        ctx->errors().error(kErrWrongArgumentCount, "%s: expected %i controllers", name, count);
        return false;
    }
    for (int i = 1; i <= count; ++i) {
        out[i] = letterOf(args, i) == 'p' ? as<Controller>(rootOf(args->data[i])) : nullptr;
        if (!out[i]) {
            ctx->errors().error(kErrInvalidArgumentType, "%s: argument %i must be a controller or a number", name, i);
            return false;
        }
    }
    return true;
}

// A jet from its nine parameters; one whose supply pressure is not a number
// is not kept (it would take part in the synthesis unbuilt).
Root* makeJet(Context* ctx, _Pherin_Arguments* args)
{
    // The indices follow the argument numbers, so element 0 is unused.
    Controller* c[10] = {};
    if (!controllersAt(ctx, args, 9, c)) return nullptr;
    auto* jet = new Jet(c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
    if (!jet->isValid()) {
        delete jet;
        return nullptr;
    }
    return jet;
}

// A radiator: radius, angle (degrees unless the context takes radians),
// gain and speed of sound.
Root* makeRadiator(Context* ctx, _Pherin_Arguments* args)
{
    Controller* c[5] = {};
    if (!controllersAt(ctx, args, 4, c)) return nullptr;
    return new Radiator(c[1], pherin_adapt_angle_controller(c[2]), c[3], c[4]);
}

// Finds the kind, matches the record to its signature, checks the number of arguments and then the
// handles, turns open numbers into constants, and hands the record to the kind's maker. The makers
// rely on that order: they cast handles without asking the registry again, and the tube, jet and
// radiator makers expect controllers where numbers were given.
Root* makeObject(Context* ctx, _Pherin_Arguments* args)
{
    // Taken before anything else because the steps below rewrite letters and values in the
    // caller's record. The log is to show the call as it was made.
    const RecordSnapshot given(ctx, args);
    ctx->clearLastError();
    if (!args || !args->format || args->format[0] != 's' || !args->data[0]._string) {
        ctx->errors().error(-1, "invalid null argument for make_object\n");
        return nullptr;
    }
    const char* name = args->data[0]._string;
    const Pherin_Symbol* kind = pherin_get_symbol(pherin_make_object_symbols, kObjectKinds, name, false);
    if (!kind) {
        ctx->errors().error(-1, "object (%s) unknown\n", name);
        return nullptr;
    }
    std::string signature = kind->signature;
    // A single point may start with a list in place of the count. The table's dots describe single
    // arguments, so a signature of three lists is used instead.
    if (kind->id == kSinglePoint && args->format[1] == '(') signature = "s(d)(d)(d)";
    // A handle at position 3, where the table expects a number, selects the other finite-element
    // form. The length test keeps the index inside the format string.
    if (kind->id == kFiniteElement && std::strlen(args->format) > 3 && args->format[3] == 'p') signature = "sippdd..";
    // A '.' stands for one argument of any kind; the calls may end before one.
    std::string checked;
    // Rewrites each dot as ".*" and copies the rest unchanged: "s.pp(p)" becomes "s.*pp(p)".
    for (char c : signature) checked += c == '.' ? std::string(".*") : std::string(1, c);
    if (pherin_coerce_values(ctx, args->data, args->format, checked.c_str(), 0, 0, false) < 0) return nullptr;
    // Lists given to a single point are counted by their lists, not their letters.
    const bool lists = kind->id == kSinglePoint && std::strchr(args->format, '(');
    if (signature.find('(') == std::string::npos && !lists) {
        const int got = pherin_number_of_arguments(args->format);
        // Both counts include the kind's name. closed-closed-tube wants 10, so a call with eight
        // controllers and no mesh (9) passes through fewerAllowed, while 11 is refused. For the
        // kinds not named below the counts must be equal.
        const int want = countLetters(signature.c_str());
        const bool fewerAllowed = kind->id == 8 || kind->id == 9 || kind->id == 29 || kind->id == kFiniteElement ||
                                  kind->id == kSinglePoint;
        if (got != want && !(fewerAllowed && got < want)) {
            ctx->errors().error(-1, "unexpected number of arguments, received %i, expected %i\n", got, want);
            return nullptr;
        }
    }
    // Must come before the makers, whose casts read the objects behind the handles.
    if (!handlesAlive(ctx, args)) return nullptr;
    // makeSinglePoint needs to see plain numbers, because it tells its forms apart by them; it
    // makes its own constants.
    if (kind->id != kSinglePoint) numbersToControllers(args, signature.c_str());
    Root* result = nullptr;
    switch (kind->id) {
    case kClosedClosedTube:
    case kClosedOpenTube: result = makeTube(ctx, kind->id, args); break;
    case kJet: result = makeJet(ctx, args); break;
    case kRadiator: result = makeRadiator(ctx, args); break;
    case kSinglePoint: result = makeSinglePoint(ctx, args); break;
    case kMultiplePoints: result = makeMultiplePoints(ctx, args); break;
    case kReadFromFile: result = createFromFile(ctx, args->data[1]._string); break;
    default: break; // kinds this engine does not build
    }
    // Reached for a null result too, when a maker refused or the kind has no maker. The refusals
    // further up return without recording.
    recordCall(ctx, "pherin_make_object", result, given.get());
    return result;
}

// Clears the last error so that the tests of lastError() later in a call see only what that call
// reported. Null without a current context, which each caller must check before going on.
Context* enter()
{
    Context* ctx = getCurrentContext();
    if (ctx) ctx->clearLastError();
    return ctx;
}

// A handle that must be alive when given: false after error 133.
bool aliveOrNull(Context* ctx, Root* r)
{
    // Null passes as "absent" without a report. A caller that needs the object still has to test
    // for null, usually through the cast that follows.
    if (!r || ctx->registry().exists(r)) return true;
    ctx->errors().error(kErrDeadHandle);
    return false;
}

// Both handles are required here, so null is refused like a dead handle, unlike in aliveOrNull.
// The constructor can refuse as well, which shows only in lastError() after the object has been
// made.
Root* makeAccess(Context* ctx, Root* object, Root* location, const char* type)
{
    if (!object || !location || !ctx->registry().exists(object) || !ctx->registry().exists(location)) {
        ctx->errors().error(kErrDeadHandle);
        return nullptr;
    }
    auto* o = as<Object>(object);
    auto* loc = as<Controller>(location);
    if (!o || !loc) {
        ctx->errors().error(kErrInvalidArgumentType);
        return nullptr;
    }
    auto* a = new Access(o, loc, Access::lookup(type));
    // Recorded before the error is looked at, so an access that is then refused has been passed to
    // the log as well.
    recordCall(ctx, "pherin_make_access", a, object, location, type);
    if (ctx->lastError() == 0) return a;
    // Refused: nothing the access made stays behind.
    std::vector<Controller*> made;
    // The access may have put controllers of its own between itself and the caller's location. The
    // walk follows the first input of each until it meets loc, which belongs to the caller and is
    // left out. Inserting at the front puts the outermost last, the order discard expects.
    for (Controller* c = a->getLocationController(); c && c != loc;) {
        made.insert(made.begin(), c);
        c = c->getSubControllers().empty() ? nullptr : c->getSubControllers()[0];
    }
    // The access goes first, because it still refers to the outermost of the controllers deleted
    // next.
    delete a;
    discard(made);
    return nullptr;
}

// A hybrid access from one access on each part of a hybrid object: 133 for
// a dead handle, 80 for the wrong kinds, 3 when an access lies on no part of
// the hybrid (a plain object has none).
Root* makeHybridAccess(Context* ctx, const char* call, Root* hybrid, std::initializer_list<Root*> parts)
{
    if (!hybrid || !ctx->registry().exists(hybrid)) {
        ctx->errors().error(kErrDeadHandle);
        return nullptr;
    }
    // All parts are checked and gathered before anything is made, so a bad one among them leaves
    // nothing to undo.
    std::vector<Access*> accesses;
    for (Root* r : parts) {
        if (!r || !ctx->registry().exists(r)) {
            ctx->errors().error(kErrDeadHandle);
            return nullptr;
        }
        auto* a = as<Access>(r);
        if (!a) {
            ctx->errors().error(kErrInvalidArgumentType, "expected an access");
            return nullptr;
        }
        accesses.push_back(a);
    }
    auto* object = as<ModalObject>(hybrid);
    if (!object) {
        ctx->errors().error(kErrInvalidArgumentType, "expected a ModalObject");
        return nullptr;
    }
    // Each access must lie on an object that the hybrid contains. An access made on some unrelated
    // object is alive and of the right class, so only this test catches it.
    for (Access* a : accesses)
        if (!object->isContaining(a->getObject())) {
            ctx->errors().error(3);
            return nullptr;
        }
    if (accesses.size() != 2) {
        // A call with three parts is recorded, with no result, before it is refused.
        if (accesses.size() == 3)
            recordCall(ctx, call, nullptr, hybrid, static_cast<Root*>(accesses[0]), static_cast<Root*>(accesses[1]),
                   static_cast<Root*>(accesses[2]));
        // No hybrid is made of three parts.
        ctx->errors().error(50);
        return nullptr;
    }
    auto* access = new HybridAccess(object, accesses[0], accesses[1]);
    recordCall(ctx, call, access, hybrid, static_cast<Root*>(accesses[0]), static_cast<Root*>(accesses[1]));
    // Without a location controller the hybrid access cannot be used, so it is deleted and
    // reported as error 50. The call has been recorded by then.
    if (!access->getLocationController()) {
        delete access;
        ctx->errors().error(50);
        return nullptr;
    }
    return access;
}

// Arguments are the source, the channel, the gain and the components; all but the source may be
// left out. The source may be a controller, a modal object or an access, and that choice picks the
// constructor at the end.
Root* makePointOutput(Context* ctx, _Pherin_Arguments* args)
{
    const RecordSnapshot given(ctx, args);
    if (!args || !args->format) {
        ctx->errors().error(kErrInvalidArgumentType, "no arguments for function pherin_make_point_output");
        return nullptr;
    }
    const int n = pherin_number_of_arguments(args->format);
    Root* source = n > 0 && letterOf(args, 0) == 'p' ? rootOf(args->data[0]) : nullptr;
    if (!source || !ctx->registry().exists(source)) {
        ctx->errors().error(kErrDeadHandle);
        return nullptr;
    }
    auto* ctrl = as<Controller>(source);
    auto* modal = as<ModalObject>(source);
    auto* access = as<Access>(source);
    if (!ctrl && !modal && !access) {
        ctx->errors().error(kErrInvalidArgumentType, "expected an access, controller or object as first argument");
        return nullptr;
    }
    int channel = 0;
    if (n >= 2) {
        // Only the part of the record from argument 1 on is matched, against the single letter i.
        // When that fails the channel stays 0.
        const std::vector<int> at = argumentPositions(args->format);
        if (pherin_coerce_values(ctx, args->data + 1, args->format + at[1], "i", 0, 1, true) >= 0)
            channel = args->data[1]._int;
    }
    Controller* gain = nullptr;
    std::vector<Controller*> made;
    if (n >= 3) {
        // A number becomes a new constant, while a controller is used as given. A null handle, or
        // no argument, leaves the gain null, and that is passed on to the output.
        const char g = letterOf(args, 2);
        if (g == 'i' || g == 'd' || g == 'f') {
            gain = constantOf(numberOf(args->data[2], g));
            made.push_back(gain);
        } else if (g == 'p' && rootOf(args->data[2])) {
            Root* r = rootOf(args->data[2]);
            gain = aliveOrNull(ctx, r) ? as<Controller>(r) : nullptr;
            if (!gain) {
                // aliveOrNull has already reported a dead handle, and that error must not be
                // replaced, so the wrong-kind error is raised only when nothing was reported yet.
                if (ctx->lastError() == 0) ctx->errors().error(kErrInvalidArgumentType, "expected a controller");
                return nullptr;
            }
        }
    }
    std::vector<int> components;
    if (n >= 4 && letterOf(args, 3) != 'p') {
        const std::vector<int> at = argumentPositions(args->format);
        // The character before the fourth argument's letter tells a list from loose numbers. In
        // "pid(ii)" at[3] is 4 and position 3 holds the parenthesis, so the components are data[3]
        // and data[4].
        const List l = args->format[at[3] - 1] == '(' ? readList(args, at[3] - 1, 3) : List{};
        if (args->format[at[3] - 1] == '(') {
            for (unsigned i = 0; i < l.values.size(); ++i) components.push_back(truncateToInt(l.values.element(int(i))));
        } else {
            for (int i = 3; i < n; ++i) {
                const char c = letterOf(args, i);
                // Loose components end at the first argument that is not a number; what follows is
                // ignored.
                if (c != 'i' && c != 'd' && c != 'f') break;
                components.push_back(truncateToInt(numberOf(args->data[i], c)));
            }
        }
    }
    PointOutput* out;
    // A controller source takes one component, the first given or 0. The other two sources take
    // the whole list, which may be empty.
    if (ctrl) out = new PointOutput(ctrl, gain, channel, components.empty() ? 0 : components[0]);
    else if (modal) out = new PointOutput(modal, gain, channel, components);
    else out = new PointOutput(access, gain, channel, components);
    if (ctx->lastError() != 0) return nullptr;
    recordCall(ctx, "pherin_make_point_output", out, given.get());
    return out;
}

Root* makePointInput(Context* ctx, _Pherin_Arguments* args)
{
    const RecordSnapshot given(ctx, args);
    // A null record is treated as one without arguments, so the input is still made, on channel 0
    // and without a controller.
    const int n = args && args->format ? pherin_number_of_arguments(args->format) : 0;
    // The channel is taken only from an integer; any other letter gives channel 0.
    const int channel = n > 0 && letterOf(args, 0) == 'i' ? args->data[0]._int : 0;
    Controller* c = nullptr;
    if (n > 1) {
        const char l = letterOf(args, 1);
        if (l == 'i' || l == 'd' || l == 'f') {
            c = pherin_argument_to_controller(args, 1);
        } else if (l == 'p' && rootOf(args->data[1])) {
            Root* r = rootOf(args->data[1]);
            if (!aliveOrNull(ctx, r)) return nullptr;
            c = as<Controller>(r);
            if (!c) {
                ctx->errors().error(kErrInvalidArgumentType, "expected a controller");
                return nullptr;
            }
        }
    }
    auto* in = new PointInput(channel, c);
    // The constructor reports through lastError(), so the new input is tested after it is made and
    // deleted before the call is recorded.
    if (ctx->lastError() != 0) {
        delete in;
        return nullptr;
    }
    recordCall(ctx, "pherin_make_point_input", in, given.get());
    return in;
}

// The object of a call taking a record (argument 0), checked: null after a report.
ModalObject* recordObject(Context* ctx, _Pherin_Arguments* args, const char* text)
{
    // No record, a first argument that is not a handle, and a null handle all end up as null here.
    // They pass aliveOrNull, fail the cast and are reported with the caller's text; only a dead
    // handle gives error 133.
    Root* r = args && args->format && args->format[0] == 'p' ? rootOf(args->data[0]) : nullptr;
    if (!aliveOrNull(ctx, r)) return nullptr;
    auto* o = as<ModalObject>(r);
    if (!o) ctx->errors().error(kErrInvalidArgumentType, "%s", text);
    return o;
}

// A controller handle of a record slot, checked: null after a report.
Controller* slotController(Context* ctx, _Pherin_Arguments* args, int i)
{
    // The caller must have seen that argument i exists and has the letter p, since the slot is
    // read without a test. A null handle is reported as a wrong kind.
    Root* r = rootOf(args->data[i]);
    if (!aliveOrNull(ctx, r)) return nullptr;
    auto* c = as<Controller>(r);
    if (!c) ctx->errors().error(kErrInvalidArgumentType, "expected a controller");
    return c;
}

// A value argument: a number, a constant controller's value (both written
// back as a double), or another controller to attach.
struct ValueArgument {
    // None means that no argument was there, or one that is neither a number nor a handle. Refused
    // means the error has been reported already. controller is set for Attach alone, so it can be
    // passed on as null in the case of None.
    enum Kind { None, Number, Attach, Refused } kind = None;
    double value = 0.0;
    Controller* controller = nullptr;
};

// A constant controller is read once and treated as a plain number, so later changes to it are not
// followed. Any other controller is attached and keeps acting.
ValueArgument valueArgument(Context* ctx, _Pherin_Arguments* args, int i)
{
    ValueArgument r;
    const char v = pherin_number_of_arguments(args->format) > i ? letterOf(args, i) : '\0';
    if (v == 'p') {
        Controller* c = slotController(ctx, args, i);
        if (!c) {
            r.kind = ValueArgument::Refused;
            return r;
        }
        // A constant without components has no component 0 to read, so it is attached like a
        // changing controller.
        if (!dynamic_cast<ConstantController*>(c) || c->getDimension() == 0) {
            r.kind = ValueArgument::Attach;
            r.controller = c;
            return r;
        }
        r.value = c->component(0);
    } else if (v == 'i' || v == 'd' || v == 'f') {
        r.value = numberOf(args->data[i], v);
    } else {
        return r;
    }
    args->data[i]._double = r.value;
    // The position cannot be -1 here, because a number or handle letter was found for argument i
    // above. Letter and value change together, or the next reader would take the wrong member.
    args->format[formatPosition(args->format, i)] = 'd';
    r.kind = ValueArgument::Number;
    return r;
}

enum class Quantity { Frequency, Loss, Amplitude };

// Has two forms. With a controller as the second argument it sets the quantity for the object as a
// whole; with a mode number it sets or attaches the third argument to that one mode. Null means
// refused, with one exception: a negative mode reports an error but still answers the object, so
// callers that need to know must look at lastError().
Root* setModeQuantity(Context* ctx, _Pherin_Arguments* args, Quantity q)
{
    ModalObject* o = recordObject(ctx, args, "expected a pherin object");
    if (!o) return nullptr;
    const int n = pherin_number_of_arguments(args->format);
    int mode = 0;
    // With the object alone, mode 0 is used and the value is None, which leads to the attach call
    // below with three nulls.
    const char m = n > 1 ? letterOf(args, 1) : 'i';
    if (n > 1 && m == 'i') {
        mode = args->data[1]._int;
    } else if (n > 1 && (m == 'd' || m == 'f')) {
        mode = truncateToInt(numberOf(args->data[1], m));
    } else if (n > 1) {
        Controller* all = slotController(ctx, args, 1);
        if (!all) return nullptr;
        if (q == Quantity::Frequency) o->setFrequency(all);
        else if (q == Quantity::Loss) o->setLoss(all);
        else o->setAmplitude(all);
        return o;
    }
    if (mode < 0) {
        ctx->errors().error(kErrModeNumber);
        return o;
    }
    const ValueArgument value = valueArgument(ctx, args, 2);
    if (value.kind == ValueArgument::Refused) return nullptr;
    Controller* attach = value.controller;
    const unsigned um = unsigned(mode);
    if (value.kind == ValueArgument::Number) {
        if (q == Quantity::Frequency) o->setFrequency(um, value.value);
        else if (q == Quantity::Loss) o->setLoss(um, value.value);
        else o->setAmplitude(um, value.value);
    } else {
        // Only the place of the chosen quantity carries the controller; the other two are null.
        // With no value argument all three are null.
        o->attachController(um, q == Quantity::Frequency ? attach : nullptr, q == Quantity::Loss ? attach : nullptr,
                            q == Quantity::Amplitude ? attach : nullptr);
    }
    return o;
}

// Reads the record as a stream: an integer names the mode, and every three handles after it form
// one group of frequency, loss and amplitude. "pipppippp" attaches two groups, each to the mode
// before it. Several groups in a row without a new integer go to the same mode. A refusal in the
// middle leaves the groups before it attached.
int attachModeControllers(Context* ctx, _Pherin_Arguments* args)
{
    const RecordSnapshot given(ctx, args);
    ModalObject* o = recordObject(ctx, args, "expected an object");
    if (!o) return -1;
    const char* f = args->format;
    int slot = 1, mode = 0;
    Controller* group[3] = {};
    int gathered = 0;
    for (int p = 1; f[p]; ++p) {
        // Must come before the next letter is read: a following integer would change the mode
        // while the finished group still belongs to the old one.
        if (gathered == 3) {
            o->attachController(unsigned(mode), group[0], group[1], group[2]);
            gathered = 0;
        }
        if (f[p] == '(' || f[p] == ')') continue;
        if (f[p] == 'i') {
            mode = args->data[slot]._int;
            // A new mode drops a group of fewer than three handles that was begun before it.
            gathered = 0;
        } else {
            Root* r = f[p] == 'p' ? rootOf(args->data[slot]) : nullptr;
            Controller* c = nullptr;
            // A null handle is accepted and leaves its place in the group null. A letter that is
            // neither i nor p has no handle to read and is refused as no controller.
            if (f[p] != 'p' || r) {
                if (f[p] == 'p' && !aliveOrNull(ctx, r)) return -1;
                c = as<Controller>(r);
                if (!c) {
                    ctx->errors().error(kErrInvalidArgumentType, "expected a controller");
                    return -1;
                }
            }
            if (mode < 0) {
                ctx->errors().error(kErrModeNumber);
                return -1;
            }
            group[gathered++] = c;
        }
        ++slot;
    }
    // The loop attaches a group only on the step after it is complete, so one that ends with the
    // format string is attached here. A last group of one or two handles is dropped.
    if (gathered == 3) o->attachController(unsigned(mode), group[0], group[1], group[2]);
    recordCall(ctx, "pherin_attach_mode_controllers", nullptr, given.get());
    return 0;
}

// Connections acting at one of these accesses start over.
void resetConnectionsAt(Context* ctx, const std::vector<Access*>& places)
{
    for (Connection* c : ctx->registry().connections())
        for (Access* a : places)
            if (c && a && c->isAccessInvolved(a)) {
                c->reset();
                // One match is enough; leaving the inner loop keeps a connection that touches
                // several of the places from being reset more than once.
                break;
            }
}

// A number, or a constant controller, changes the pitch once and at once. Any other controller is
// attached to the parameter and nothing is computed here. A call without a value passes a null
// controller on and is not recorded.
Root* setPitch(Context* ctx, _Pherin_Arguments* args)
{
    const RecordSnapshot given(ctx, args);
    if (!args || !args->format) {
        ctx->errors().error(kErrInvalidArgumentType, "no arguments for function pherin_set_pitch");
        return nullptr;
    }
    if (letterOf(args, 0) != 'p') {
        ctx->errors().error(kErrInvalidArgumentType, "on first argument, expected a ModalObject");
        return nullptr;
    }
    Root* r = rootOf(args->data[0]);
    if (!aliveOrNull(ctx, r)) return nullptr;
    auto* o = as<Object>(r);
    if (!o) {
        ctx->errors().error(kErrInvalidArgumentType, "on first argument");
        return nullptr;
    }
    if (letterOf(args, 1) != 's' || !args->data[1]._string) {
        ctx->errors().error(kErrInvalidArgumentType, "on second argument, expected a string");
        return nullptr;
    }
    const char* name = args->data[1]._string;
    const PhysicalParameter p = Physical::lookup(name);
    // Unknown names and values not above zero are refused before the object is touched.
    if (p <= 0 || p == kPhysUnknown) {
        ctx->errors().error(21, "'%s'", name);
        return nullptr;
    }
    const ValueArgument value = valueArgument(ctx, args, 2);
    if (value.kind == ValueArgument::Refused) return nullptr;
    if (value.kind != ValueArgument::Number) {
        o->attachPitchController(p, value.controller);
        if (value.controller) recordCall(ctx, "pherin_set_pitch", nullptr, given.get());
        return o;
    }
    o->adjustPitch(value.value, p);
    if (auto* s = as<SimpleObject>(o)) {
        // The object's own count controller is preferred to the present number of modes, so that
        // modes are rebuilt to the count asked for.
        const Controller* count = s->getModeCountController();
        const double k = count && count->getDimension() > 0 ? count->component(0) : double(s->getNumModes());
        // The range is tested on the double, before the conversion, because converting a negative,
        // huge or NaN value to unsigned is undefined. 12.7 gives 12; a negative count, NaN, or
        // kMaxModes and above give 0.
        s->compute(k >= 0.0 && k < double(kMaxModes) ? unsigned(k) : 0u);
    }
    recordCall(ctx, "pherin_set_pitch", nullptr, given.get());
    return o;
}

Root* setCompiledAccess(Context* ctx, _Pherin_Arguments* args)
{
    const RecordSnapshot given(ctx, args);
    ModalObject* o = recordObject(ctx, args, "expected an object");
    if (!o) return nullptr;
    const int n = pherin_number_of_arguments(args->format);
    if (n < 4 || letterOf(args, 1) != 'i' || letterOf(args, 2) != 'i') {
        ctx->errors().error(kErrInvalidArgumentType, "expected rows, columns and data");
        return nullptr;
    }
    // The product below is formed in double, since two large ints could overflow. The limit is 1
    // << 22, or 4194304 elements: as far as the product goes, 2048 x 2048 just passes and 2049 x
    // 2048 does not. The caller's array must hold rows * cols doubles, which cannot be checked
    // from here.
    const int rows = args->data[1]._int, cols = args->data[2]._int;
    const auto* data = static_cast<const double*>(args->data[3]._ptr);
    // Sizes are refused before anything is read from the data pointer.
    if (rows <= 0 || cols <= 0 || rows > kMaxModes || cols > kMaxModes || double(rows) * cols > double(1 << 22) ||
        !data) {
        ctx->errors().error(kErrInvalidArgumentType, "invalid compiled access of %i x %i", rows, cols);
        return nullptr;
    }
    const std::vector<int> at = argumentPositions(args->format);
    args->format[at[3]] = 'm';
    const DoubleMatrix m(rows, cols, data);
    if (auto* s = as<SimpleObject>(o)) s->adjustCompiledAccess(m);
    // The modes are computed again after the matrix is in place, at the number the object already
    // has. An object that is not a simple one takes no matrix but is still recomputed.
    o->compute(o->getNumModes());
    recordCall(ctx, "pherin_set_compiled_access", nullptr, given.get());
    return o;
}

// Answers the error for bad arguments or handles. After the save itself, only -42 counts as a
// failure and any other outcome gives 0.
int saveObject(Context* ctx, Root* object, _Pherin_Arguments* args)
{
    if (!args || !args->format || args->format[0] != 's' || !args->data[0]._string) {
        return ctx->errors().error(kErrInvalidArgumentType, "expected at least a string in the arguments");
    }
    if (!aliveOrNull(ctx, object)) return ctx->lastError();
    auto* o = as<ModalObject>(object);
    if (!o) return ctx->errors().error(kErrInvalidArgumentType, "expected an object");
    o->save(args->data[0]._string, nullptr);
    recordCall(ctx, "pherin_save_object", nullptr, object, args);
    // A file that could not be written is a failure, not a success.
    return ctx->lastError() == -42 ? -42 : 0;
}

// The object of a call taking a handle: null after a report (133, or 80 with text).
template <class T> T* handleOf(Context* ctx, Root* r, const char* text)
{
    if (!aliveOrNull(ctx, r)) return nullptr;
    T* t = as<T>(r);
    if (!t) ctx->errors().error(kErrInvalidArgumentType, "%s", text);
    return t;
}

// An expression makes the object calls while the synthesis runs: they act as
// the C API calls do but leave the call log alone (logging allocates).
enum class Logged { No, Yes };

int freezeObject(Root* r, bool freeze, Logged logged = Logged::Yes)
{
    Context* ctx = enter();
    if (!ctx) return -1;
    return guarded(ctx, [&] {
        Object* o = handleOf<Object>(ctx, r, "expected an object");
        // lastError() holds the negative of the error number. A dead handle is answered as such,
        // and any other refusal as -1.
        if (!o) return ctx->lastError() == -kErrDeadHandle ? -kErrDeadHandle : -1;
        if (freeze) o->freeze();
        else o->unfreeze();
        // A freeze that reported an error is not recorded, nor is one made by an expression.
        if (ctx->lastError() == 0 && logged == Logged::Yes)
            recordCall(ctx, freeze ? "pherin_freeze_object" : "pherin_unfreeze_object", nullptr, r);
        return ctx->lastError();
    });
}

// Rests an object and starts over the connections acting at its accesses.
int resetObjectDynamics(Root* r, Logged logged = Logged::Yes)
{
    Context* ctx = enter();
    if (!ctx) return -1;
    return guarded(ctx, [&] {
        auto* o = handleOf<Object>(ctx, r, "expected a pherin object");
        if (!o) return -1;
        o->resetDynamics();
        // Finds the connections through the accesses that lie on this object. The break leaves the
        // loop over accesses, so a connection touching the object at two places is reset once.
        for (Connection* c : ctx->registry().connections()) {
            if (!c) continue;
            for (Access* a : ctx->registry().accesses())
                if (a && a->getObject() == o && c->isAccessInvolved(a)) {
                    c->reset();
                    break;
                }
        }
        if (logged == Logged::Yes) recordCall(ctx, "pherin_reset_objects_dynamics", nullptr, r);
        return 0;
    });
}

// The pitch parameters a kind of object accepts (none for the kinds that
// change nothing on a pitch request); false for an unknown kind.
bool allowedPitchParameters(Context* ctx, const char* kind, std::vector<int>& list)
{
    // A known kind without pitch parameters answers true and an empty list, which callers report
    // as a count of 0, unlike the -1 for an unknown kind.
    const Pherin_Symbol* s = pherin_get_symbol(pherin_make_object_symbols, kObjectKinds, kind, false);
    if (!s) {
        // The context may be null, because the query functions run without one; the unknown kind
        // is then answered without a report.
        if (ctx) ctx->errors().error(-1, "object (%s) unknown\n", kind ? kind : "");
        return false;
    }
    if (std::strcmp(s->name, "harmonic-oscillator") == 0) HarmonicOscillator::getAllowedPitchParameters(list);
    if (std::strcmp(s->name, "bi-two-mass") == 0) BiTwoMass::getAllowedPitchParameters(list);
    if (s->id == kClosedClosedTube || s->id == kClosedOpenTube || s->id == kOpenOpenTube)
        Tube::getAllowedPitchParameters(list);
    if (std::strcmp(s->name, "rect-plate") == 0) RectPlate::getAllowedPitchParameters(list);
    if (std::strcmp(s->name, "circ-membrane") == 0) CircMembrane::getAllowedPitchParameters(list);
    return true;
}

// Runs a call answering a handle on the current context (none: null).
template <class Body> Pherin_Root* handleCall(Body&& body)
{
    Context* ctx = enter();
    if (!ctx) return nullptr;
    // Stays null unless the body finishes and answers a handle, so a call that breaks off inside
    // guarded answers null too.
    Root* result = nullptr;
    guarded(ctx, [&] {
        result = body(ctx);
        return 0;
    });
    return result;
}

} // namespace

// Expects f open for reading and leaves closing it to the caller, on success and on failure. The
// new object belongs to the caller.
SimpleObject* readModalFile(Context* ctx, std::FILE* f)
{
    // The first character decides: an '@' opens a header that is skipped up to its closing '@',
    // and anything else is already modal data.
    const int first = std::fgetc(f);
    if (first == '@') {
        char word[1024];
        const bool colon = SimpleObject::skipPast(f, ':');
        // The width 1023 leaves room for the terminating zero in word. The word must be present,
        // though its text is not used.
        if (!colon || std::fscanf(f, " %1023s", word) != 1) {
            ctx->errors().error(64, "missing string");
            return nullptr;
        }
        ctx->messages().print(1, "unknown header in modal analysis file\n");
        if (!SimpleObject::skipPast(f, '@')) {
            ctx->errors().error(64, "header without its closing '@'");
            return nullptr;
        }
    } else if (first != EOF) {
        // The character belongs to the data and has to be read again by initialize. One character
        // of pushback is what the C standard guarantees.
        std::ungetc(first, f);
    }
    auto* o = new SimpleObject();
    if (o->initialize(f) < 0) {
        delete o;
        return nullptr;
    }
    return o;
}

SimpleObject* createFromFile(Context* ctx, const char* path)
{
    std::FILE* f = Open(path, "r");
    if (!f) {
        ctx->errors().error(39, "'%s'", path ? path : "");
        return nullptr;
    }
    SimpleObject* o = readModalFile(ctx, f);
    // Closed before the result is looked at, so a failed read releases the stream as well.
    Close(f);
    return o;
}

} // namespace Pherin

using namespace Pherin;

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_object(_Pherin_Arguments* args)
{
    // Does not go through enter(), since makeObject clears the last error itself.
    Context* ctx = getCurrentContext();
    if (!ctx) return nullptr;
    Root* result = nullptr;
    guarded(ctx, [&] {
        result = makeObject(ctx, args);
        return 0;
    });
    return result;
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_access(Pherin_Root* object, Pherin_Root* location, const char* type)
{
    return handleCall([&](Context* ctx) { return makeAccess(ctx, object, location, type); });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_access_hybrid(Pherin_Root* hybrid, Pherin_Root* first,
                                                                   Pherin_Root* second)
{
    return handleCall(
        [&](Context* ctx) { return makeHybridAccess(ctx, "pherin_make_access_hybrid", hybrid, {first, second}); });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_access_tri_hybrid(Pherin_Root* hybrid, Pherin_Root* first,
                                                                       Pherin_Root* second, Pherin_Root* third)
{
    return handleCall([&](Context* ctx) {
        return makeHybridAccess(ctx, "pherin_make_access_tri_hybrid", hybrid, {first, second, third});
    });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_point_output(_Pherin_Arguments* args)
{
    return handleCall([&](Context* ctx) { return makePointOutput(ctx, args); });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_point_input(_Pherin_Arguments* args)
{
    return handleCall([&](Context* ctx) { return makePointInput(ctx, args); });
}

namespace {
double modeGetter(Pherin_Root* object, unsigned mode, bool frequency)
{
    // Reads the context without clearing the last error, so an error left by an earlier call is
    // still there afterwards. 0.0 is the answer without a context or with a refused handle, and
    // cannot be told from a true zero by the value alone.
    Context* ctx = getCurrentContext();
    if (!ctx) return 0.0;
    double v = 0.0;
    guarded(ctx, [&] {
        if (auto* o = handleOf<ModalObject>(ctx, object, "expected an object"))
            v = frequency ? o->getFrequency(mode) : o->getLoss(mode);
        return 0;
    });
    return v;
}

Pherin_Root* modeSetter(_Pherin_Arguments* args, Quantity q, const char* name)
{
    return handleCall([&](Context* ctx) {
        // Needed because valueArgument rewrites the value in the record. The call is recorded
        // whether or not the setter refused.
        const RecordSnapshot given(ctx, args);
        Root* r = setModeQuantity(ctx, args, q);
        recordCall(ctx, name, nullptr, given.get());
        return r;
    });
}
} // namespace

namespace {
// An expression's set_loss and set_frequency: a record of the object, the
// mode and the value, both numbers. Attaching a controller to a mode is a
// set-up call that allocates, so a text running in the synthesis is refused it.
int expressionModeSetter(_Pherin_Arguments* args, Quantity q)
{
    Context* ctx = enter();
    if (!ctx) return -1;
    return guarded(ctx, [&] {
        const auto number = [](char c) { return c == 'i' || c == 'f' || c == 'd'; };
        // Exactly three arguments with numbers as the last two: this rules out both ways by which
        // setModeQuantity reaches a controller, as second argument or as value. The object itself
        // is checked there.
        if (!args || !args->format || pherin_number_of_arguments(args->format) != 3 ||
            !number(letterOf(args, 1)) || !number(letterOf(args, 2)))
            return ctx->errors().error(kErrInvalidArgumentType);
        if (!setModeQuantity(ctx, args, q)) return ctx->lastError() ? ctx->lastError() : -1;
        // The object can be returned although an error was reported, as for a negative mode, so
        // the error and not the handle decides the answer.
        return ctx->lastError();
    });
}

int expressionSetLoss(_Pherin_Arguments* args) { return expressionModeSetter(args, Quantity::Loss); }
int expressionSetFrequency(_Pherin_Arguments* args) { return expressionModeSetter(args, Quantity::Frequency); }
int expressionFreeze(Root* r) { return freezeObject(r, true, Logged::No); }
int expressionUnfreeze(Root* r) { return freezeObject(r, false, Logged::No); }
int expressionReset(Root* r) { return resetObjectDynamics(r, Logged::No); }

// Expressions reach the objects through these calls from the moment the
// library is loaded.
const bool objectCallsInstalled = [] {
    // The constant exists for its initializer: filling the table is the work, and the value true
    // is not read.
    expression::ObjectCalls& calls = expression::objectCalls();
    calls.setLoss = expressionSetLoss;
    calls.setFrequency = expressionSetFrequency;
    calls.freezeObject = expressionFreeze;
    calls.unfreezeObject = expressionUnfreeze;
    calls.resetObjectsDynamics = expressionReset;
    return true;
}();
} // namespace

PHERIN_EXTERN_C PHERIN_API double pherin_get_frequency(Pherin_Root* object, unsigned mode)
{
    return modeGetter(object, mode, true);
}

PHERIN_EXTERN_C PHERIN_API double pherin_get_loss(Pherin_Root* object, unsigned mode)
{
    return modeGetter(object, mode, false);
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_set_frequency(_Pherin_Arguments* args)
{
    return modeSetter(args, Quantity::Frequency, "pherin_set_frequency");
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_set_loss(_Pherin_Arguments* args)
{
    return modeSetter(args, Quantity::Loss, "pherin_set_loss");
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_set_amplitude(_Pherin_Arguments* args)
{
    return modeSetter(args, Quantity::Amplitude, "pherin_set_amplitude");
}

PHERIN_EXTERN_C PHERIN_API int pherin_attach_mode_controllers(_Pherin_Arguments* args)
{
    Context* ctx = enter();
    if (!ctx) return -1;
    return guarded(ctx, [&] { return attachModeControllers(ctx, args); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_num_modes(Pherin_Root* object, int n)
{
    Context* ctx = enter();
    if (!ctx) return -1;
    return guarded(ctx, [&] {
        auto* o = handleOf<ModalObject>(ctx, object, "expected an object");
        if (!o) return ctx->lastError();
        // 0 and kMaxModes are both accepted. The test comes before the conversion, which would
        // turn a negative number into a huge unsigned one.
        if (n < 0 || n > kMaxModes)
            return ctx->errors().error(kErrInvalidArgumentType, "invalid number of modes %i", n);
        o->compute(unsigned(n));
        recordCall(ctx, "pherin_set_num_modes", nullptr, object, n);
        return 0;
    });
}

// A simple object with a mode computer updates itself; every other modal object is computed with
// an argument of 0. Only a call that ended without an error is recorded.
PHERIN_EXTERN_C PHERIN_API int pherin_compute_modes(Pherin_Root* object)
{
    Context* ctx = enter();
    if (!ctx) return -1;
    return guarded(ctx, [&] {
        auto* o = handleOf<ModalObject>(ctx, object, "expected an object");
        if (!o) return ctx->lastError();
        // A simple object rebuilds from its own mode count.
        if (auto* s = as<SimpleObject>(o); s && s->getModeComputer()) s->update();
        else o->compute(0);
        if (ctx->lastError() == 0) recordCall(ctx, "pherin_compute_modes", nullptr, object);
        return ctx->lastError();
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_freeze_object(Pherin_Root* object) { return freezeObject(object, true); }

PHERIN_EXTERN_C PHERIN_API int pherin_unfreeze_object(Pherin_Root* object) { return freezeObject(object, false); }

PHERIN_EXTERN_C PHERIN_API int pherin_reset_objects_dynamics(Pherin_Root* object)
{
    return resetObjectDynamics(object);
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_access_displacement(Pherin_Root* access, double value)
{
    Context* ctx = enter();
    if (!ctx) return -1;
    return guarded(ctx, [&] {
        auto* a = handleOf<Access>(ctx, access, "expected an access");
        if (!a) return -1;
        a->setPosition(value);
        // Done after the new position is set, so the connections acting at this access start over
        // from it and not from the old one.
        resetConnectionsAt(ctx, {a});
        recordCall(ctx, "pherin_set_access_displacement", nullptr, access, value);
        return 0;
    });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_set_pitch(_Pherin_Arguments* args)
{
    return handleCall([&](Context* ctx) { return setPitch(ctx, args); });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_set_compiled_access(_Pherin_Arguments* args)
{
    return handleCall([&](Context* ctx) { return setCompiledAccess(ctx, args); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_save_object(Pherin_Root* object, _Pherin_Arguments* args)
{
    Context* ctx = enter();
    if (!ctx) return -1;
    return guarded(ctx, [&] { return saveObject(ctx, object, args); });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_create_from_file(const char* path)
{
    return handleCall([&](Context* ctx) { return createFromFile(ctx, path); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_num_allowed_pitch_parameter(const char* kind)
{
    // Works without a context too: enter() may answer null, and the lookup allows for that. -1
    // means an unknown kind, 0 a kind that accepts no pitch parameter.
    std::vector<int> list;
    return allowedPitchParameters(enter(), kind, list) ? int(list.size()) : -1;
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_allowed_pitch_parameter(const char* kind, int index, char* buffer, int size)
{
    Context* ctx = enter();
    std::vector<int> list;
    if (!allowedPitchParameters(ctx, kind, list)) return -1;
    // Valid indices run from 0 to one below the number pherin_get_num_allowed_pitch_parameter
    // gives for the same kind. The buffer is left untouched on refusal.
    if (index < 0 || std::size_t(index) >= list.size() || !buffer || size <= 0) {
        if (ctx) ctx->errors().error(-1, "no allowed pitch parameter %d for %s\n", index, kind);
        return -1;
    }
    const char* name = Physical::lookup(PhysicalParameter(list[std::size_t(index)]));
    // snprintf cuts a long name to size - 1 characters and ends it with a zero; the answer is 0
    // even when the name was cut.
    std::snprintf(buffer, std::size_t(size), "%s", name ? name : "");
    return 0;
}
