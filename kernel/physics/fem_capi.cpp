// The finite-element C API's remaining calls: showing meshes and objects in
// the mesh viewer, saving a mesh, the node queries, Dirichlet boundary
// conditions in the direction form, materials (refused) and controllers that
// spread equal weights over a sub-mesh's nodes. Handles are checked alive
// before their kind; node numbers count from 1.
#include "physics/fem_capi.h"

#include "controllers/Controller.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/Keywords.h"
#include "core/PherinManager.h"
#include "physics/BoundaryCondition.h"
#include "physics/ContinuousMediaMechanicsObject.h"
#include "physics/Mesh.h"
#include "physics/Nodes.h"
#include "services/Processes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace Pherin {

// Each row's number must equal the ViewKind enumerator of the same entry, because view() switches
// on it. Rows with the signature "sp" are held to exactly two arguments there. The "mode" row has
// an open-ended signature and is checked letter by letter instead.
const Pherin_Symbol pherin_views[kViewKinds] = {
    {"mesh", 0, "sp", {0, 0}},
    {"object", 1, "sp", {0, 0}},
    {"mode", 2, "spi...", {0, 0}},
    {"movie", 3, "sp", {0, 0}},
};

namespace {

enum ViewKind { kViewMesh, kViewObject, kViewMode, kViewMovie };

// The letter picks the field to read, and anything but 'i' or 'f' is read as a double. Callers
// therefore check the letter before they trust the result.
double numberIn(const _Pherin_Value& v, char letter)
{
    if (letter == 'i') return double(v._int);
    if (letter == 'f') return double(v._float);
    return v._double;
}

// The numbers after the record's first letter: a parenthesised list, or the
// run of numbers that follows it. False when something else stands there.
bool numbersAfterFirst(const _Pherin_Arguments* args, std::vector<double>& out)
{
    // With "p(ddd)" the loop reads slots 1 to 3 and stops at the closing parenthesis; with "pddd"
    // it runs to the end of the format. Both give three numbers. A bare "p" gives none and still
    // succeeds, so a caller that needs a certain length must test it.
    out.clear();
    const char* f = args->format;
    const std::size_t n = std::strlen(f);
    // p walks the format and slot walks the values. They part by one once a parenthesis is passed,
    // since a parenthesis has a format position but no value.
    std::size_t p = 1;
    int slot = 1;
    const bool list = p < n && f[p] == '(';
    if (list) ++p;
    for (; p < n; ++p) {
        const char c = f[p];
        // The list has to be the last thing in the record: "p(dd)d" is refused here.
        if (list && c == ')') return p + 1 == n;
        if (c != 'i' && c != 'd' && c != 'f') return false;
        out.push_back(numberIn(args->data[slot++], c));
    }
    // Reaching the end is right for a plain run of numbers, but inside a list it means the
    // parenthesis was never closed.
    return !list;
}

// The mesh of a handle that is a mesh or a finite-element object with one.
Mesh* meshOf(Root* h)
{
    // The casts read the object itself, so the handle must have passed liveHandle first. The
    // result is also null for a finite-element object whose getMesh() gives none.
    if (auto* m = dynamic_cast<Mesh*>(h)) return m;
    if (auto* o = dynamic_cast<ContinuousMediaMechanicsObject*>(h)) return o->getMesh();
    return nullptr;
}

// Shows a file in the mesh viewer: 0, or the error reported.
int showFile(Context* ctx, const std::string& file)
{
    // An empty name means that no file was produced. A negative last error already explains why
    // and is returned as it stands; otherwise a general one is reported.
    if (file.empty()) return ctx->lastError() < 0 ? ctx->lastError() : ctx->errors().error(-1, "nothing to show");
    // Kept so that an error set by the launch can be told from one that was there before. If the
    // code has not changed, the general message is reported instead.
    const int before = ctx->lastError();
    if (ProcessMgr.launchViewer(file.c_str()) < 0) {
        // The file is removed only when the launch fails; after a successful launch it stays for
        // the viewer to read.
        std::remove(file.c_str());
        return ctx->lastError() < 0 && ctx->lastError() != before ? ctx->lastError()
                                                                   : ctx->errors().error(-1, "could not start the mesh viewer");
    }
    return 0;
}

// The keyword selects a row of pherin_views, the record is checked against that row, and the
// handle is then cast to the class the kind needs. Failures return a negative number before
// recordCall, so only calls that succeed are recorded.
int view(Context* ctx, _Pherin_Arguments* args)
{
    // Taken before pherin_coerce_values is handed the values, and used only at the end by
    // recordCall. It is built before args is tested, so it has to cope with a null record.
    const RecordSnapshot given(ctx, args);
    ctx->clearLastError();
    if (!args || !args->format || args->format[0] != 's' || !args->data[0]._string) {
        ctx->errors().error(kErrInvalidArgumentType, "expecting a string or symbol as first argument");
        return -1;
    }
    const char* keyword = args->data[0]._string;
    const Pherin_Symbol* kind = pherin_get_symbol(pherin_views, kViewKinds, keyword, false);
    if (!kind) {
        ctx->errors().error(-1, "object (%s) unknown\n", keyword);
        return -1;
    }
    const int count = pherin_number_of_arguments(args->format);
    // The mode view checks its numbers itself, below.
    if (kind->id != kViewMode) pherin_coerce_values(ctx, args->data, args->format, kind->signature, 0, 0, false);
    // The numbers in the message leave out the keyword: a record "s" is reported as 0 arguments
    // given, 1 expected.
    if (std::strcmp(kind->signature, "sp") == 0 && count != 2) {
        ctx->errors().error(-1, "wrong number of arguments for make-object (%s), got %i, expected %i\n", kind->name,
                            count - 1, 1);
        return -1;
    }
    // The slot is read as a pointer only when its letter says so. With any other letter h stays
    // null and the cases below refuse it.
    Root* h = count >= 2 && args->format[1] == 'p' ? static_cast<Root*>(args->data[1]._ptr) : nullptr;
    const bool live = h && liveHandle(ctx, h);
    int result = 0;
    switch (kind->id) {
    case kViewMesh: {
        // Dead handles return -1, while a null handle or a live object of another kind falls
        // through to the cast and returns -80.
        if (h && !live) {
            ctx->errors().error(kErrDeadHandle, "the second argument does not seem to be a valid object");
            return -1;
        }
        auto* mesh = dynamic_cast<Mesh*>(h);
        if (!mesh) {
            ctx->errors().error(kErrInvalidArgumentType, "expected a mesh");
            return -80;
        }
        result = showFile(ctx, mesh->view());
        break;
    }
    case kViewObject:
    case kViewMode: {
        // Here null, dead and wrong-kind handles all end in the same type error, unlike in the
        // mesh case.
        auto* object = live ? dynamic_cast<ContinuousMediaMechanicsObject*>(h) : nullptr;
        if (!object) {
            ctx->errors().error(kErrInvalidArgumentType, "expected a continuous media mechanics object");
            return -80;
        }
        if (kind->id == kViewObject) {
            result = showFile(ctx, object->view(false, 0, 0.0));
            break;
        }
        // The result stays 0, so this call is still recorded and returns success.
        if (count < 3) break; // only the object: nothing is shown
        const char* f = args->format;
        // The slot doubles as the format position. That holds because the check below demands an
        // 'i' at positions 2 to 4 as far as the count reaches, which rules out a parenthesis
        // there.
        auto intAt = [&](int slot, int otherwise) {
            return count > slot && (f[slot] == 'i') ? int(args->data[slot]._int) : otherwise;
        };
        // Trailing values may be left out, but those given must have the right letter. For
        // example, "spi" with 7 plays mode 7 with 1 frame, 1 cycle and a scale of 0.0.
        const bool number = count < 6 || f[5] == 'd' || f[5] == 'i' || f[5] == 'f';
        if (f[2] != 'i' || (count > 3 && f[3] != 'i') || (count > 4 && f[4] != 'i') || !number) {
            ctx->errors().error(kErrInvalidArgumentType, "expected a mode number, then frames, cycles and a scale");
            return -80;
        }
        const int mode = intAt(2, 0);
        const int frames = intAt(3, 1);
        const int cycles = intAt(4, 1);
        const double scale = count > 5 && (f[5] == 'd' || f[5] == 'i' || f[5] == 'f') ? numberIn(args->data[5], f[5]) : 0.0;
        result = object->movie(mode, frames, cycles, scale);
        break;
    }
    default:
        // No entity of this engine records motion for the viewer yet.
        ctx->errors().error(kErrInvalidArgumentType, "expected a movie as argument");
        return -80;
    }
    // A positive result from the viewer or movie call is not passed on; the caller sees 0.
    if (result < 0) return result;
    recordCall(ctx, "pherin_view", nullptr, given.get());
    return 0;
}

// The result is that of Mesh::save. A missing record or name returns -1 before the last error is
// cleared, so the earlier error remains readable.
int saveMesh(Context* ctx, Root* h, _Pherin_Arguments* args)
{
    if (!args || !args->format || args->format[0] == '\0' || !args->data[0]._string) return -1;
    ctx->clearLastError();
    if (args->format[0] != 's') return ctx->errors().error(kErrInvalidArgumentType, "expected a file name");
    auto* mesh = h && liveHandle(ctx, h) ? dynamic_cast<Mesh*>(h) : nullptr;
    if (!mesh) {
        ctx->errors().error(kErrInvalidArgumentType, "expected a mesh as first argument");
        return -80;
    }
    return mesh->save(args->data[0]._string);
}

// Returns the number, from 1, of the node that findClosest picks for the given point, or a
// negative code on failure.
int coordinatesToNode(Context* ctx, _Pherin_Arguments* args)
{
    const RecordSnapshot given(ctx, args);
    ctx->clearLastError();
    Root* h = args && args->format && args->format[0] ? static_cast<Root*>(args->data[0]._ptr) : nullptr;
    const bool live = h && liveHandle(ctx, h);
    // A null or dead handle reports this error and then the one below, and returns -80.
    if (!live) ctx->errors().error(kErrDeadHandle, "the first argument does not seem to be a valid mesh of fem object");
    if (!args || !args->format || args->format[0] != 'p' || !live) {
        ctx->errors().error(kErrInvalidArgumentType, "expecting an object or a mesh as first argument");
        return -80;
    }
    Mesh* mesh = meshOf(h);
    if (!mesh || !mesh->getNodes()) {
        ctx->errors().error(kErrInvalidArgumentType, "expected a mesh");
        return -80;
    }
    std::vector<double> numbers;
    // The point may come as "p(ddd)" or "pddd"; any other length than three is refused, since the
    // vector below is filled from exactly three numbers.
    if (!numbersAfterFirst(args, numbers) || numbers.size() != 3) {
        ctx->errors().error(54, "can only work with 3-dimensional coordinates presently");
        return -54;
    }
    // An empty node set has no closest node. The 0 cannot be mistaken for one, because numbers
    // start at 1.
    if (mesh->getNodes()->count() == 0) return 0;
    DoubleVector point(3u);
    for (int i = 0; i < 3; ++i) point.set(i, numbers[std::size_t(i)]);
    const int i = mesh->getNodes()->findClosest(point);
    recordCall(ctx, "pherin_coordinates_to_node", nullptr, given.get());
    return i + 1;
}

// A coordinate may itself be 0.0, so the return value alone does not show failure. The last error
// is cleared first so that the caller can consult it afterwards.
double nodeCoordinate(Context* ctx, Root* h, int node, int coordinate)
{
    ctx->clearLastError();
    if (!h || !liveHandle(ctx, h)) {
        ctx->errors().error(kErrDeadHandle, "the first argument does not seem to be a valid mesh of fem object");
        return 0.0;
    }
    Mesh* mesh = meshOf(h);
    if (!mesh || !mesh->getNodes()) {
        ctx->errors().error(kErrInvalidArgumentType, "expected a mesh");
        return 0.0;
    }
    const Nodes& nodes = *mesh->getNodes();
    // Widened before the subtraction, because INT_MIN - 1 would overflow an int. Node 0 gives row
    // -1 and is refused; the message prints this row, not the node number.
    const long long row = (long long)node - 1;
    if (row < 0 || row >= nodes.count()) {
        ctx->errors().error(kErrInvalidArguments, "index of node is %lld", row);
        return 0.0;
    }
    // The unsigned comparison covers both ends: a coordinate of -1 becomes 4294967295 and fails
    // like one that is too large.
    if (unsigned(coordinate) >= unsigned(nodes.dimension())) {
        ctx->errors().error(kErrArrayIndex, "dimension %i", coordinate);
        return 0.0;
    }
    return nodes.coordinate(int(row), coordinate);
}

// The direction takes its length from the record: "p(ddd)" gives three components, and a lone "p"
// gives an empty vector. The condition is created only after the checks, so their early returns
// leave nothing to free.
Root* makeBoundaryCondition(Context* ctx, _Pherin_Arguments* args)
{
    const RecordSnapshot given(ctx, args);
    if (!args || !args->format || args->format[0] != 'p') {
        ctx->errors().error(kErrInvalidArguments, "expected a pointer as first argument");
        return nullptr;
    }
    Root* h = static_cast<Root*>(args->data[0]._ptr);
    auto* mesh = h && liveHandle(ctx, h) ? dynamic_cast<Mesh*>(h) : nullptr;
    if (!mesh) {
        ctx->errors().error(kErrDeadHandle, "the first argument does not seem to be a valid mesh");
        return nullptr;
    }
    std::vector<double> numbers;
    if (!numbersAfterFirst(args, numbers)) {
        ctx->errors().error(kErrInvalidArgumentType, "expected the numbers of a direction after the mesh");
        return nullptr;
    }
    DoubleVector direction(unsigned(numbers.size()));
    for (std::size_t i = 0; i < numbers.size(); ++i) direction.set(int(i), numbers[i]);
    auto* condition = new BoundaryCondition();
    condition->addDirichlet(mesh, direction);
    recordCall(ctx, "pherin_make_boundary_condition", condition, given.get());
    return condition;
}

// This returns null in every case. A record with one argument still goes through the "i" check
// first, so a mismatch can be reported before the plain -1.
Root* makeMaterial(Context* ctx, _Pherin_Arguments* args)
{
    ctx->clearLastError();
    if (args && args->format && pherin_number_of_arguments(args->format) == 1)
        pherin_coerce_values(ctx, args->data, args->format, "i", 0, 0, false);
    ctx->errors().error(-1);
    return nullptr;
}

// Builds a weight vector with one entry per unknown of the object, nonzero only at the nodes the
// sub-mesh uses. A sub-mesh without elements is accepted and gives a controller whose weights are
// all zero.
Root* makeDecodedController(Context* ctx, Root* object, Root* subMesh)
{
    ctx->clearLastError();
    if (!object || !liveHandle(ctx, object)) {
        ctx->errors().error(kErrDeadHandle, "the first argument does not seem to be a valid object");
        return nullptr;
    }
    auto* o = dynamic_cast<ContinuousMediaMechanicsObject*>(object);
    if (!o) {
        ctx->errors().error(kErrDeadHandle, "the first argument does not seem to be a valid cmm object");
        return nullptr;
    }
    if (!subMesh || !liveHandle(ctx, subMesh)) {
        ctx->errors().error(kErrDeadHandle, "the second argument does not seem to be a valid object");
        return nullptr;
    }
    auto* sub = dynamic_cast<Mesh*>(subMesh);
    if (!sub) {
        ctx->errors().error(kErrDeadHandle, "the second argument does not seem to be a valid sub mesh");
        return nullptr;
    }
    const unsigned n = o->getNumPoints();
    std::vector<int> nodes;
    int d = 0;
    const Elements* subElements = sub->getElements();
    if (subElements && subElements->size() > 0) {
        const Mesh* own = o->getMesh();
        const Elements* ownElements = own ? own->getElements() : nullptr;
        // The number of unknowns per node is taken from the object's first element, so that
        // element must exist.
        if (!ownElements || ownElements->size() == 0 || !(*ownElements)[0]) {
            ctx->errors().error(kErrNodeIndex, "the object has no element to give its unknowns per node");
            return nullptr;
        }
        d = (*ownElements)[0]->getNumDimensions();
        for (const Element* e : subElements->list()) {
            if (!e) continue;
            // Bounded by both counts, so that indices is not read beyond what the element stores.
            for (int k = 0; k < e->getNumNodes() && k < e->storedNodes(); ++k) nodes.push_back(e->indices[k]);
        }
        // Neighbouring elements share nodes. Edges 4-5 and 5-6 list node 5 twice; without this
        // step the count would be 4 instead of 3 and the weights would sum to less than 1.
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        for (int p : nodes) {
            // Node p owns entries d*p to d*p+d-1. With d = 3 and n = 30, node index 9 ends exactly
            // at 30 and passes, while 10 needs 33 and is refused. The product is computed as long
            // long so that it cannot overflow an int.
            if (p < 0 || d < 1 || (long long)d * p + d > (long long)n) {
                ctx->errors().error(kErrNodeIndex, "node %i of the sub-mesh is not a node of the object", p + 1);
                return nullptr;
            }
        }
    }
    // A constant controller: it belongs to the context's model and goes
    // with it.
    DoubleVector weights(n);
    // Only the sub-mesh's nodes are written below; the other entries must be zero.
    weights.zero();
    if (!nodes.empty()) {
        // The weights sum to 1: 4 nodes with 3 unknowns each give 12 entries of 1/12. The test for
        // an empty list keeps this from dividing by zero.
        const double w = 1.0 / (double(nodes.size()) * double(d));
        for (int p : nodes)
            for (int b = 0; b < d; ++b) weights.set(d * p + b, w);
    }
    auto* c = new ConstantController(weights);
    recordCall(ctx, "pherin_make_decoded_controller_from_sub_mesh", c, object, subMesh);
    return c;
}

// Runs the body on the current context and turns a missing context or any exception into the given
// failure value, so no C++ exception leaves the C functions below. Without a context nothing is
// reported, as there is nowhere to report it.
template <class T, class Body> T call(T failed, Body&& body)
{
    Context* ctx = getCurrentContext();
    if (!ctx) return failed;
    try {
        return body(ctx);
    } catch (...) {
        reportException(ctx, std::current_exception());
        return failed;
    }
}

} // namespace

} // namespace Pherin

using namespace Pherin;

PHERIN_EXTERN_C PHERIN_API int pherin_view(_Pherin_Arguments* args)
{
    return call(-1, [&](Context* ctx) { return view(ctx, args); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_save_mesh(Pherin_Root* mesh, _Pherin_Arguments* args)
{
    // The cast only changes the type; saveMesh checks that the handle is alive before using it.
    return call(-1, [&](Context* ctx) { return saveMesh(ctx, static_cast<Root*>(mesh), args); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_coordinates_to_node(_Pherin_Arguments* args)
{
    return call(-1, [&](Context* ctx) { return coordinatesToNode(ctx, args); });
}

PHERIN_EXTERN_C PHERIN_API double pherin_get_ith_node_coordinate(Pherin_Root* h, int node, int coordinate)
{
    return call(0.0, [&](Context* ctx) { return nodeCoordinate(ctx, static_cast<Root*>(h), node, coordinate); });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_boundary_condition(_Pherin_Arguments* args)
{
    // The type is spelled out because nullptr alone would make T std::nullptr_t, which cannot hold
    // the result.
    return call<Pherin_Root*>(nullptr, [&](Context* ctx) -> Pherin_Root* { return makeBoundaryCondition(ctx, args); });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_material(_Pherin_Arguments* args)
{
    return call<Pherin_Root*>(nullptr, [&](Context* ctx) -> Pherin_Root* { return makeMaterial(ctx, args); });
}

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_make_decoded_controller_from_sub_mesh(Pherin_Root* object,
                                                                                      Pherin_Root* subMesh)
{
    return call<Pherin_Root*>(nullptr, [&](Context* ctx) -> Pherin_Root* {
        return makeDecodedController(ctx, static_cast<Root*>(object), static_cast<Root*>(subMesh));
    });
}
