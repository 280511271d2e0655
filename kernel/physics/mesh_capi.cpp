// The finite-element C API's mesh calls: making meshes (elements, merges,
// copies, restrictions, a single point, a mesh file), moving them and
// sweeping them. Handles are checked alive before their kind (133); a record
// that fails its check fails the call; node numbers count from 1.
#include "physics/mesh_capi.h"

#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/Keywords.h"
#include "core/PherinManager.h"
#include "physics/Mesh.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Pherin {

// The numbers must follow the order of MeshKind, as makeMesh switches on them. Rows without a
// parenthesis, such as "siim", also have their argument count checked exactly there.
const Pherin_Symbol pherin_make_mesh_symbols[kMeshKinds] = {
    {"add", 0, "s(p)", {0, 0}},
    {"copy", 1, "sp", {0, 0}},
    {"edge", 2, "siim", {0, 0}},
    {"hexahedra", 3, "siim", {0, 0}},
    {"quadrilateral", 4, "siim", {0, 0}},
    {"read-from-file", 5, "ss", {0, 0}},
    {"restrict-point", 6, "sp(i)", {0, 0}},
    {"restrict-edge", 7, "sp(i)", {0, 0}},
    {"restrict-plane", 8, "sp(d)(d)", {0, 0}},
    {"restrict-line", 9, "sp(d)(d)", {0, 0}},
    {"restrict-quadrilateral", 10, "sp(i)", {0, 0}},
    {"single-point", 11, "s(d)", {0, 0}},
    {"tetrahedron", 12, "siim", {0, 0}},
};

// The 'i' after the mesh is the step count of a sweep; transformMesh removes it for a plain
// transformation. The numbers are cast to Transformation, so they must match that enum's values.
const Pherin_Symbol pherin_transformations[kTransformationKinds] = {
    {"translation", 0, "spi(d)", {0, 0}},
    {"rotation", 1, "spi(d)(d)d", {0, 0}},
    {"homothety", 2, "spi(d)d", {0, 0}},
    {"reflection", 3, "sp(d)(d)", {0, 0}},
    {"helix", 4, "spi(d)(d)d", {0, 0}},
};

namespace {

// In the order of pherin_make_mesh_symbols. Two names end in Kind because kRestrictPlane and
// kRestrictLine are already values of Restriction, which makeRestriction uses beside these.
enum MeshKind { kAdd, kCopy, kEdge, kHexahedra, kQuadrilateral, kReadFromFile, kRestrictPoint, kRestrictEdge,
                kRestrictPlaneKind, kRestrictLineKind, kRestrictQuadrilateral, kSinglePoint, kTetrahedron };

// Letters other than 'i' and 'f' are read as a double, so callers first make sure that the letter
// stands for a number.
double numberIn(const _Pherin_Value& v, char letter)
{
    if (letter == 'i') return double(v._int);
    if (letter == 'f') return double(v._float);
    return v._double;
}

// A record's letters (parentheses included) and the slot of each letter.
struct Letters {
    // Borrowed, not copied: the format must outlive this object.
    const char* f;
    std::vector<int> slot; // per format position: its slot, -1 for a parenthesis
    // Parentheses take a position but no value. "sp(dd)d" gives the slots 0, 1, -1, 2, 3, -1, 4. A
    // null format gives an empty table.
    explicit Letters(const char* format) : f(format)
    {
        int s = 0;
        for (int i = 0; format && format[i]; ++i) slot.push_back(format[i] == '(' || format[i] == ')' ? -1 : s++);
    }
    int size() const { return int(slot.size()); }
    // Positions past the end read as '\0', so the parsers can look one letter ahead without
    // testing the length.
    char at(int p) const { return p < size() ? f[p] : '\0'; }
};

// The numbers of the list at format position p (a parenthesised group, or a
// single number): its values, and the position after it. False when p holds
// neither.
bool listAt(const _Pherin_Arguments* args, const Letters& l, int p, DoubleVector& out, int& next)
{
    // The values are gathered here first, so out and next keep their old contents when the list is
    // refused. An empty group "()" is accepted and gives a vector of length 0.
    std::vector<double> v;
    if (l.at(p) == '(') {
        int q = p + 1;
        for (; q < l.size() && l.at(q) != ')'; ++q) {
            const char c = l.at(q);
            if (c != 'i' && c != 'd' && c != 'f') return false;
            v.push_back(numberIn(args->data[l.slot[std::size_t(q)]], c));
        }
        // For a list that is never closed, q has reached the end and at() gives '\0'.
        if (l.at(q) != ')') return false;
        next = q + 1;
    } else if (l.at(p) == 'i' || l.at(p) == 'd' || l.at(p) == 'f') {
        v.push_back(numberIn(args->data[l.slot[std::size_t(p)]], l.at(p)));
        next = p + 1;
    } else {
        return false;
    }
    out.resize(unsigned(v.size()), false);
    for (std::size_t i = 0; i < v.size(); ++i) out.set(int(i), v[i]);
    return true;
}

// Node numbers (from 1) to indices (from 0): false for a number that is not
// whole or does not fit.
bool indicesOf(const DoubleVector& numbers, IntVector& out)
{
    out = IntVector(int(numbers.size()));
    for (unsigned i = 0; i < numbers.size(); ++i) {
        const double x = numbers.element(int(i));
        // Checked before the conversion, because converting a NaN or an out-of-range double to int
        // is undefined. The lower limit leaves room for subtracting 1. Number 0 passes and becomes
        // index -1; whether an index lies in the node set is not decided here.
        if (!std::isfinite(x) || x < double(INT_MIN) + 2 || x > double(INT_MAX)) return false;
        out[int(i)] = int(std::trunc(x)) - 1;
    }
    return true;
}

// The handle in a slot, checked alive: null after error 133 for a dead one.
Root* liveRoot(Context* ctx, const _Pherin_Value& v, bool& dead)
{
    // A null handle is not dead: it returns null with dead false and reports nothing, which leaves
    // the message to the caller. The flag is what tells the two null results apart.
    Root* r = static_cast<Root*>(v._ptr);
    dead = r && !liveHandle(ctx, r);
    if (dead) {
        ctx->errors().error(kErrDeadHandle);
        return nullptr;
    }
    return r;
}

// A null result means that an error has been reported: the dead-handle one, or the given text for
// a wrong letter, a null handle or another kind of object. Callers just return.
Mesh* meshIn(Context* ctx, const _Pherin_Arguments* args, const Letters& l, int p, const char* text)
{
    if (l.at(p) != 'p') {
        ctx->errors().error(kErrInvalidArgumentType, "%s", text);
        return nullptr;
    }
    bool dead = false;
    Root* r = liveRoot(ctx, args->data[l.slot[std::size_t(p)]], dead);
    if (dead) return nullptr;
    // Safe to cast a null here, since dynamic_cast then gives null and the text below is reported.
    auto* mesh = dynamic_cast<Mesh*>(r);
    if (!mesh) ctx->errors().error(kErrInvalidArgumentType, "%s", text);
    return mesh;
}

// The signature with "..." and "." kept as the checker reads them.
int check(Context* ctx, _Pherin_Arguments* args, const char* signature)
{
    return pherin_coerce_values(ctx, args->data, args->format, signature, 0, 0, false);
}

// Whether the format holds a second parenthesised list.
bool secondList(const char* f)
{
    // "sp(ddd)(ddd)" holds two lists, "sp(iii)" one. makeMesh uses this to tell a plane given by
    // vectors from one given by node numbers.
    int lists = 0;
    for (int i = 0; f && f[i]; ++i) lists += f[i] == '(';
    return lists >= 2;
}

// Whether the format ends with a list's closing parenthesis.
bool endsAfterList(const char* f)
{
    // Tells whether a homothety left out its factor: true for "sp(ddd)", false for "sp(ddd)d".
    const std::size_t n = f ? std::strlen(f) : 0;
    return n > 0 && f[n - 1] == ')';
}

// Builds a mesh of a single element from a matrix of coordinates. The element is created first so
// that it can say how many nodes its kind needs, and the same object then goes into the mesh.
Mesh* makeElementMesh(Context* ctx, _Pherin_Arguments* args, int kind)
{
    const Letters l(args->format);
    if (l.at(1) != 'i' || l.at(2) != 'i') {
        ctx->errors().error(kErrInvalidArgumentType, "expected the rows and columns of the node coordinates");
        return nullptr;
    }
    const long long rows = args->data[1]._int, columns = args->data[2]._int;
    // The matrix is read as doubles, row after row. With any other letter the pointer stays null
    // and is refused below.
    const double* values = (l.at(3) == 'm' || l.at(3) == 'p') ? static_cast<const double*>(args->data[3]._ptr) : nullptr;
    Element* probe = nullptr;
    // The new mesh numbers its nodes in the order of the rows, so the element's node indices are
    // simply 0, 1, 2 and so on.
    IntVector first(8);
    for (int i = 0; i < 8; ++i) first[i] = i;
    switch (kind) {
    case kEdge: probe = new Beam(0, first); break;
    case kHexahedra: probe = new Hexahedra(0, first); break;
    case kQuadrilateral: probe = new Quadrilateral(0, first); break;
    default: probe = new Tetrahedron(0, first); break;
    }
    const int wanted = probe->getNumNodes();
    // From here on, an early return has to release the probe first.
    if (rows != wanted) {
        releaseRoot(probe);
        ctx->errors().error(-1, "This element expects %i nodes", wanted);
        return nullptr;
    }
    if (columns != 3) {
        releaseRoot(probe);
        ctx->errors().error(54, "the node coordinates need 3 columns (%lld given)", columns);
        return nullptr;
    }
    if (!values) {
        releaseRoot(probe);
        ctx->errors().error(kErrInvalidArgumentType, "expected a matrix of node coordinates");
        return nullptr;
    }
    Nodes nodes(ctx, int(rows), int(columns));
    // Row i starts columns values after the one before it: with 3 columns, row 2 starts at
    // values[6].
    for (int i = 0; i < int(rows); ++i) nodes.setCoordinate(i, values + std::size_t(i) * std::size_t(columns));
    // Must come after the coordinates are filled in, since it is given the nodes to work with.
    probe->rearrange(nodes);
    Elements list;
    list.push_back(probe);
    // Gives up this function's hold on the element only once the list has taken it; the mesh is
    // still built from that list.
    releaseRoot(probe);
    return new Mesh(nodes, list);
}

// Two forms share this path: a plane or line given by two vectors, and a selection given by node
// numbers. Null comes back after an error, and makeMesh then returns without reporting another.
Mesh* makeRestriction(Context* ctx, _Pherin_Arguments* args, int kind, bool& refused)
{
    const Letters l(args->format);
    const char* notMesh = kind == kRestrictPoint || kind == kRestrictPlaneKind || kind == kRestrictLineKind
                              ? "expected a mesh"
                              : "expected a mesh as first argument";
    Mesh* source = meshIn(ctx, args, l, 1, notMesh);
    if (!source) {
        refused = true;
        return nullptr;
    }
    DoubleVector first, second;
    int next = 0;
    if (!listAt(args, l, 2, first, next)) {
        ctx->errors().error(kErrInvalidArgumentType, "expected node numbers or a vector");
        refused = true;
        return nullptr;
    }
    // listAt takes the position by value, so passing next both as start and as result is sound. A
    // second list is sought only for a plane or a line.
    const bool two = (kind == kRestrictPlaneKind || kind == kRestrictLineKind) && l.at(next) == '(' &&
                     listAt(args, l, next, second, next);
    if (two) return new Mesh(*source, kind == kRestrictPlaneKind ? kRestrictPlane : kRestrictLine, first, second);
    IntVector indices;
    if (!indicesOf(first, indices)) {
        ctx->errors().error(86, "node numbers must be whole numbers");
        refused = true;
        return nullptr;
    }
    Restriction r = kRestrictPoints;
    switch (kind) {
    case kRestrictPoint: r = kRestrictPoints; break;
    case kRestrictEdge: r = kRestrictEdges; break;
    case kRestrictQuadrilateral: r = kRestrictQuadrilaterals; break;
    default: r = kRestrictPlane; break; // plane or line through the given nodes
    }
    // The constructor has no return value, so a refusal is recognised by the last error. The
    // earlier code is kept so that an old -86 is not blamed on this call.
    const int before = ctx->lastError();
    auto* mesh = new Mesh(*source, r, indices);
    // Node numbers outside the node set: nothing is kept.
    if (ctx->lastError() == -86 && before != -86) {
        delete mesh;
        refused = true;
        return nullptr;
    }
    return mesh;
}

// Looks up the keyword, checks the record against its signature, and lets the chosen case build
// the mesh. The cases that get that far meet at the isValid test, and only a valid mesh is
// recorded and returned.
Root* makeMesh(Context* ctx, _Pherin_Arguments* args)
{
    const RecordSnapshot given(ctx, args);
    ctx->clearLastError();
    if (!args || !args->format || args->format[0] != 's' || !args->data[0]._string) {
        ctx->errors().error(kErrInvalidArgumentType, "expected a string");
        return nullptr;
    }
    const char* keyword = args->data[0]._string;
    const Pherin_Symbol* kind = pherin_get_symbol(pherin_make_mesh_symbols, kMeshKinds, keyword, false);
    if (!kind) {
        ctx->errors().error(-1, "unknown mesh symbol %s\n", keyword);
        return nullptr;
    }
    // The check reports a mismatch; a record that fails it fails the call,
    // after the count (which says more) is checked.
    // A plane or line given by node numbers has one list only.
    const char* expected = kind->signature;
    // For example, "sp(iii)" is checked as node numbers, while "sp(ddd)(ddd)" keeps the signature
    // with two vectors.
    if ((kind->id == kRestrictPlaneKind || kind->id == kRestrictLineKind) && !secondList(args->format))
        expected = "sp(i)";
    const int checked = check(ctx, args, expected);
    const std::string signature = kind->signature;
    // Only a signature without a list or "..." has a fixed number of arguments to compare with.
    // The message leaves out the keyword, hence the minus 1 on both sides.
    if (signature.find("...") == std::string::npos && signature.find('(') == std::string::npos && !signature.empty()) {
        const int got = pherin_number_of_arguments(args->format);
        const int want = pherin_number_of_arguments(kind->signature);
        if (got != want) {
            ctx->errors().error(-1, "wrong number of arguments for make-object (%s), got %i, expected %i\n", kind->name,
                                got - 1, want - 1);
            return nullptr;
        }
    }
    if (checked < 0) return nullptr;
    const Letters l(args->format);
    Mesh* mesh = nullptr;
    bool refused = false;
    switch (kind->id) {
    case kAdd: {
        // The three letters taken off are the 's' and the two parentheses: "s(ppp)" has 6 letters
        // and so 3 meshes, at positions 2 to 4. Their values sit in slots 1 to 3, which is why the
        // slot table is used.
        const int n = int(std::strlen(args->format)) - 3;
        std::vector<Mesh*> meshes;
        for (int i = 0; i < n; ++i) {
            const int p = 2 + i;
            bool dead = false;
            Root* r = l.at(p) == 'p' ? liveRoot(ctx, args->data[l.slot[std::size_t(p)]], dead) : nullptr;
            // liveRoot has already reported the error.
            if (dead) return nullptr;
            auto* m = dynamic_cast<Mesh*>(r);
            if (!m) {
                ctx->errors().error(kErrInvalidArgumentType, "expected a mesh as %ith element in the list", i);
                return nullptr;
            }
            meshes.push_back(m);
        }
        // An empty list passes a null array with a count of 0.
        mesh = new Mesh(int(meshes.size()), meshes.empty() ? nullptr : meshes.data());
        break;
    }
    case kCopy: {
        Mesh* source = meshIn(ctx, args, l, 1, "expected a mesh as first argument");
        if (!source) return nullptr;
        mesh = new Mesh(*source);
        break;
    }
    case kEdge:
    case kHexahedra:
    case kQuadrilateral:
    case kTetrahedron:
        mesh = makeElementMesh(ctx, args, kind->id);
        if (!mesh) return nullptr;
        break;
    case kReadFromFile:
        mesh = new Mesh();
        // The outcome of the load is judged by the isValid test below, which the other kinds
        // share.
        mesh->load(args->data[1]._string);
        break;
    case kSinglePoint: {
        DoubleVector position;
        int next = 0;
        if (!listAt(args, l, 1, position, next)) {
            ctx->errors().error(kErrInvalidArgumentType, "expected the point's coordinates");
            return nullptr;
        }
        mesh = new Mesh(0, position);
        break;
    }
    default:
        mesh = makeRestriction(ctx, args, kind->id, refused);
        if (!mesh) return nullptr;
        break;
    }
    // A mesh that is not valid is deleted here, as it has not been recorded or handed to the
    // caller yet.
    if (!mesh->isValid()) {
        ctx->errors().error(-1, "could not create the mesh");
        delete mesh;
        return nullptr;
    }
    recordCall(ctx, "pherin_make_mesh", mesh, given.get());
    return mesh;
}

// The angle in a record as radians.
double radians(const Mesh* mesh, double angle)
{
    // The context's angle mode decides: with it on, the angle is taken as it is, otherwise as
    // degrees, so 90 becomes about 1.5708. A mesh without a context counts as using degrees.
    Context* ctx = mesh->getContext();
    const bool inRadians = ctx && ctx->registry().getAngleMode();
    return inRadians ? angle : angle * 0.017453292519943295;
}

// The vectors and the number after the mesh (from format position p): the
// lists in order, then the number.
struct Operands {
    // a, b and x are passed in this order to Mesh::duplicate and Mesh::transform. x stays 1.0 when
    // the record has no number.
    DoubleVector a, b;
    double x = 1.0;
    bool hasNumber = false;
};

// For a rotation sweep "spi(ddd)(ddd)d" p is 3: the lists start at positions 3 and 8, and the
// number stands at 13, which is slot 9. Missing lists are left empty and do not fail here, as the
// record's shape was checked before.
bool operandsOf(const _Pherin_Arguments* args, int p, int id, Operands& o)
{
    const Letters l(args->format);
    int next = p;
    DoubleVector lists[2];
    int count = 0;
    while (count < 2 && l.at(next) == '(') {
        if (!listAt(args, l, next, lists[count], next)) return false;
        ++count;
    }
    if (l.at(next) == 'i' || l.at(next) == 'd' || l.at(next) == 'f') {
        o.x = numberIn(args->data[l.slot[std::size_t(next)]], l.at(next));
        o.hasNumber = true;
    }
    switch (id) {
    case kTranslation: o.a = lists[0]; break;
    // A homothety's only list goes into b and leaves a empty, whereas a translation's goes into a.
    case kHomothety: o.b = lists[0]; break;
    default:
        o.a = lists[0];
        o.b = lists[1];
        break;
    }
    return true;
}

// Serves both the plain transformation and the sweep. The mesh is changed in place, so the handle
// returned is the one passed in, not a new object.
Root* transformMesh(Context* ctx, _Pherin_Arguments* args, bool sweep)
{
    const RecordSnapshot given(ctx, args);
    ctx->clearLastError();
    if (!args || !args->format || args->format[0] != 's' || !args->data[0]._string) {
        ctx->errors().error(kErrInvalidArgumentType,
                            sweep ? "expected a string or symbol as first argument" : "expected a string as first argument");
        return nullptr;
    }
    const char* keyword = args->data[0]._string;
    const Pherin_Symbol* kind = pherin_get_symbol(pherin_transformations, kTransformationKinds, keyword, false);
    if (!kind) {
        ctx->errors().error(-1, "unknown transformation (%s)\n", keyword);
        return nullptr;
    }
    std::string signature = kind->signature;
    // Drops the step count, so "spi(d)(d)d" becomes "sp(d)(d)d". A reflection has no such 'i' and
    // keeps its signature either way.
    if (!sweep && signature.compare(0, 3, "spi") == 0) signature.erase(2, 1);
    // A homothety's factor may be left out (1).
    if (kind->id == kHomothety && endsAfterList(args->format)) signature.pop_back();
    if (check(ctx, args, signature.c_str()) < 0) return nullptr;
    const Letters l(args->format);
    Mesh* mesh = meshIn(ctx, args, l, 1, "expected a mesh as second argument");
    if (!mesh) return nullptr;
    // These defaults serve a plain transformation and a reflection, whose vectors start right
    // after the mesh. For the other sweeps they start one position later.
    long long count = 1;
    int p = 2;
    if (sweep && kind->id != kReflection) {
        if (l.at(2) != 'i') {
            ctx->errors().error(kErrInvalidArgumentType, "expected a number of steps");
            return nullptr;
        }
        count = args->data[l.slot[2]]._int;
        p = 3;
        // Must precede the cast to unsigned below, where -1 would become 4294967295. Zero steps
        // are let through.
        if (count < 0) {
            ctx->errors().error(kErrInvalidArguments, "a sweep of %lld steps", count);
            return nullptr;
        }
    }
    Operands o;
    if (!operandsOf(args, p, kind->id, o)) {
        ctx->errors().error(kErrInvalidArgumentType, "expected the transformation's vectors");
        return nullptr;
    }
    // The record's number is used as given only for a homothety. Rotation and helix angles are
    // converted to radians, and translation and reflection replace it with a fixed value.
    double x = o.x;
    if (kind->id == kRotation || kind->id == kHelix) x = radians(mesh, o.x);
    if (kind->id == kTranslation) x = sweep ? 0.0 : 1.0;
    if (kind->id == kReflection) x = 1.0;
    if (kind->id == kHomothety && !o.hasNumber) x = 1.0;
    if (sweep) {
        mesh->duplicate(Transformation(kind->id), unsigned(count), o.a, o.b, x);
        // The outcome of the sweep is read from the last error, which was cleared at the start.
        // Any error set since then makes the call return null and keeps it out of the record.
        if (ctx->lastError() != 0) return nullptr;
        recordCall(ctx, "pherin_duplicate", nullptr, given.get());
    } else {
        mesh->transform(Transformation(kind->id), o.a, o.b, x);
        recordCall(ctx, "pherin_transform", nullptr, given.get());
    }
    return mesh;
}

// Null is returned when there is no current context, when the body fails, and when memory runs
// out; the last case also reports an error. The body's Root pointer is converted to the C type on
// return.
template <class Body> Pherin_Root* guardedCall(Body&& body)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return nullptr;
    Root* result = nullptr;
    try {
        result = body(ctx);
    } catch (const std::bad_alloc&) {
        ctx->errors().error(-1, "Could not allocate for session");
        result = nullptr;
    }
    return result;
}

} // namespace

} // namespace Pherin

using namespace Pherin;

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_mesh(_Pherin_Arguments* args)
{
    return guardedCall([&](Context* ctx) { return makeMesh(ctx, args); });
}

// Moves the mesh itself; a record for this call has no step count.
PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_transform(_Pherin_Arguments* args)
{
    return guardedCall([&](Context* ctx) { return transformMesh(ctx, args, false); });
}

// The same path with the sweep flag on: except for a reflection, the record must have a step count
// after the mesh.
PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_duplicate(_Pherin_Arguments* args)
{
    return guardedCall([&](Context* ctx) { return transformMesh(ctx, args, true); });
}
