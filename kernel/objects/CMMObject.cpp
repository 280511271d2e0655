/*
 * Keeps a finite-element mesh together with its vibration modes, and turns user-level access
 * points into weights over the mesh's degrees of freedom. Modal data loaded from a file goes into
 * field_, from which initialize() fills the frequency, loss and shape storage. The modal matrix
 * has a row per mode and a column per degree of freedom, and the first mesh element maps a node
 * and coordinate to that column. Views, motion frames and accesses rely on that mapping. Failures
 * are reported through the context's error manager when there is a context, and otherwise show in
 * the return value.
 */
#include "physics/ContinuousMediaMechanicsObject.h"

#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "objects/Matrix.h"
#include "physics/BoundaryCondition.h"
#include "physics/Elements.h"
#include "physics/Mesh.h"
#include "physics/Nodes.h"
#include "core/CApiServices.h"
#include "services/Processes.h"
#include "services/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <unistd.h>

namespace Pherin {

namespace {
constexpr double kPiLoss = 3.141592653589793;
} // namespace

// Reads the stream strictly in sequence: mesh text up to the "End" line, geometry text up to "@",
// then the modal data through SimpleObject::initialize. Each stage starts where the previous one
// stopped, so the stages cannot be reordered. Without a file or a context nothing is read.
ContinuousMediaMechanicsObject::ContinuousMediaMechanicsObject(std::FILE* file)
{
    if (!file || !context_) return;
    // The mesh text: whole lines up to the one that starts with "End".
    std::string meshText;
    char line[1024];
    bool ended = false;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "End", 3) == 0) {
            ended = true;
            break;
        }
        // A line longer than the buffer arrives in several pieces, which are joined again here
        // because fgets adds no separator of its own.
        meshText += line;
    }
    // The text begins with the file's geometry line; the mesh from its
    // version line on is parsed back.
    auto* parsed = new Mesh();
    const auto start = meshText.find("MeshVersionFormatted");
    if (ended && start != std::string::npos) {
        // The loop above stops before storing the "End" line, so it is put back for the mesh
        // parser. The classic locale keeps the decimal point a point whatever the program's locale
        // is.
        std::istringstream in(meshText.substr(start) + "End\n");
        in.imbue(std::locale::classic());
        if (!(in >> *parsed)) context_->errors().error(20, "%s", "the object's mesh could not be read back");
    }
    // This runs even when no mesh was found or parsing failed, so mesh_ may be non-null and yet
    // hold nothing. isValid() is the test that tells the two cases apart.
    mesh_ = new Mesh(*parsed);
    parsed->release();
    // The rest of the geometry text, up to and including its "@".
    std::string rest;
    // Reading byte by byte leaves the stream just after "@", where the modal data begins. A
    // missing "@" ends the loop at the end of the file.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        rest += char(c);
        if (c == '@') break;
    }
    std::istringstream lines(rest);
    for (std::string l; std::getline(lines, l);)
        if (l.find("Tetrahedron") != std::string::npos || l.find("fluid") != std::string::npos) fluid_ = true;
    if (SimpleObject::initialize(file) < 0) return;
    const unsigned m = getNumModes(), p = getNumPoints();
    DoubleVector f(m);
    // The braces matter: with parentheses this line would declare a function taking two int
    // parameters instead of a matrix.
    DoubleMatrix shapes{int(m), int(p)};
    std::vector<double> losses(m);
    for (unsigned i = 0; i < m; ++i) {
        f.set(int(i), frequencies_->component(i));
        losses[i] = losses_->component(i);
        for (unsigned j = 0; j < p; ++j) shapes.set(i, j, modalMatrix_->element(i, j));
    }
    // initialize() later copies the frequencies and shapes back out of field_, so an object loaded
    // from a file has to fill it as well as the base class storage.
    field_.set(m, p, p, &f, &shapes, losses.data());
}

bool ContinuousMediaMechanicsObject::isValid() const
{
    return mesh_ && mesh_->getNodes() && mesh_->getElements() && mesh_->getNumNodes() > 0;
}

// Derives one loss per mode from its frequency. A fluid uses a + b * sqrt(f), so a = 1, b = 2, f =
// 100 gives 21. Otherwise it is c * (a + b * f * f * 1e-6), so with a mesh and f = 1000 the same a
// and b give 1 + 2 * 1 = 3. The shorter of the two vectors limits the loop.
void ContinuousMediaMechanicsObject::computeLosses(double a, double b)
{
    if (!losses_ || !frequencies_) return;
    // An object without a mesh has its non-fluid losses multiplied by pi; one with a mesh does
    // not. The fluid formula ignores this factor.
    const double c = mesh_ ? 1.0 : kPiLoss;
    Vector* l = losses_->getValue();
    const unsigned n = std::min(l->size(), frequencies_->getDimension());
    for (unsigned i = 0; i < n; ++i) {
        const double f = frequencies_->component(i);
        l->set(int(i), fluid_ ? a + b * std::sqrt(f) : c * (a + b * f * f * 1e-6));
    }
}

// Publishes the modal data held in field_: storage is resized to the number of modes and degrees
// of freedom first, then filled. It needs field_ to be set beforehand, since the row and column
// counts of its shapes decide the other sizes.
void ContinuousMediaMechanicsObject::initialize()
{
    if (!context_ || !modalMatrix_) return;
    const DoubleMatrix& shapes = field_.modeShapes;
    const unsigned n = shapes.getRows(), p = shapes.getColumns();
    frequencies_->resize(int(n));
    losses_->resize(int(n));
    modalMatrix_->resize(n, p, false);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < p; ++j) modalMatrix_->set(i, j, shapes.element(i, j));
    resize(int(n));
    Vector* f = frequencies_->getValue();
    for (unsigned i = 0; i < n && i < field_.frequencies.size() && i < f->size(); ++i)
        f->set(int(i), field_.frequencies.element(int(i)));
    // This must follow the frequency copy, because computeLosses reads the frequencies just
    // written. With no losses controller, or fewer than two inputs on it, no losses are computed
    // here.
    if (lossesController_) {
        const auto& in = lossesController_->getSubControllers();
        if (in.size() >= 2 && in[0] && in[1]) computeLosses(in[0]->component(0), in[1]->component(0));
    }
    adjustFieldDependents();
}

// Writes the mesh, the first boundary condition's Dirichlet part, then the marker lines. The
// constructor searches the text after the mesh for "Tetrahedron" or "fluid" and sets fluid_ on
// either word, so changing this wording affects how a saved object is read back.
std::ostream& operator<<(std::ostream& out, const ContinuousMediaMechanicsObject& o)
{
    if (o.mesh_) out << *o.mesh_;
    if (!o.boundaryConditions_.empty() && o.boundaryConditions_.front())
        o.boundaryConditions_.front()->writeDirichlet(out);
    if (!o.mesh_ || o.mesh_->getNumElements() == 0 || !o.mesh_->element(0)) return out;
    const Element* first = o.mesh_->element(0);
    if (first->getType() == 10 || first->getType() == 9) out << "Tetrahedron type : " << first->getClassName() << "\n";
    if (o.fluid_) out << "fluid\n";
    return out;
}

// The text opens with a geometry line, which the constructor skips by searching for the mesh's
// version line. The pointer passed on comes from a temporary string and stays valid just for the
// duration of the call.
void ContinuousMediaMechanicsObject::save(const char* path, const char*)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "continuous_media_mechanics \n" << *this;
    SimpleObject::save(path, text.str().c_str());
}

// Builds the text of a view on a separate mesh, so the object's own node positions stay at rest.
// An empty string means failure, and saveView() and view() depend on that. A scale of zero asks
// for an automatic one.
std::string ContinuousMediaMechanicsObject::viewText(bool withMode, int mode, double scale) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    if (!mesh_ || !mesh_->getNodes() || !mesh_->getElements()) {
        if (ctx) ctx->errors().error(kErrInvalidArgumentType, "the object has no mesh to show");
        return "";
    }
    const Nodes& rest = *mesh_->getNodes();
    if (withMode) {
        const unsigned modes = modalMatrix_ ? modalMatrix_->getRows() : 0;
        const Element* first = mesh_->getNumElements() > 0 ? mesh_->element(0) : nullptr;
        // The check on the first element belongs here because its type and numbering decide how
        // the mode moves the nodes.
        if (mode < 0 || unsigned(mode) >= modes || !first) {
            if (ctx) ctx->errors().error(kErrModeNumber, "mode %i of an object of %u modes", mode, modes);
            return "";
        }
        // Nodes may carry more than three coordinates, such as a shell's rotations, and those must
        // not count towards the size of the box.
        const int dims = std::min(rest.dimension(), 3);
        if (scale == 0.0) {
            // The largest displacement of any mode a tenth of the diagonal
            // of the mesh's bounding box; shapes that vanish stay at rest.
            double m = 0.0;
            for (unsigned r = 0; r < modes; ++r)
                for (unsigned j = 0; j < modalMatrix_->getColumns(); ++j)
                    m = std::max(m, std::fabs(modalMatrix_->element(r, j)));
            double diagonal = 0.0;
            for (int c = 0; c < dims; ++c) {
                double lo = 0.0, hi = 0.0;
                for (int k = 0; k < rest.count(); ++k) {
                    const double x = rest.coordinate(k, c);
                    // The first node sets both bounds, so a mesh lying far from the origin is not
                    // measured as if it reached back to zero.
                    lo = k == 0 ? x : std::min(lo, x);
                    hi = k == 0 ? x : std::max(hi, x);
                }
                diagonal += (hi - lo) * (hi - lo);
            }
            // Example: a box of 3 by 4 by 0 gives a squared diagonal of 25, so a length of 5. With
            // a largest shape value of 0.25 the scale is 5 / 2.5 = 2, and the largest displacement
            // is 0.5, a tenth of 5. An infinite shape value also gives scale 0.
            scale = m > 1e-20 && std::isfinite(m) ? std::sqrt(diagonal) / (10.0 * m) : 0.0;
        }
        if (!std::isfinite(scale)) {
            if (ctx) ctx->errors().error(kErrInvalidArguments, "a view scale that is not a number");
            return "";
        }
    }
    auto* displaced = new Mesh(rest, *mesh_->getElements());
    // addModeToMesh has already reported its error, so what remains here is to free the mesh and
    // return the empty text.
    if (withMode && addModeToMesh(mode, scale, *displaced) < 0) {
        delete displaced;
        return "";
    }
    // At rest, the quadrilaterals held by the first boundary condition are
    // written marked (domain -1); the elements may be shared with the
    // object's mesh, so their domains are put back once written.
    std::vector<std::pair<Element*, int>> marked;
    const BoundaryCondition* fixed = boundaryConditions_.empty() ? nullptr : boundaryConditions_.front();
    if (!withMode && fixed) {
        for (int i = 0; i < fixed->getNumDirichlet(); ++i) {
            const Mesh* sub = fixed->getDirichlet(i);
            if (!sub || !sub->getElements()) continue;
            for (Element* q : sub->getElements()->list()) {
                if (!q || q->getType() != kElementQuadrilateral || q->storedNodes() < 4) continue;
                // Sorting the four corners makes two quadrilaterals compare equal whichever corner
                // they start from: 7 3 4 8 and 3 4 8 7 both become 3 4 7 8.
                std::vector<int> key(&q->indices[0], &q->indices[0] + 4);
                std::sort(key.begin(), key.end());
                for (Element* e : displaced->getElements()->list()) {
                    // Elements already at -1 are passed over. Two held quadrilaterals with the
                    // same corners therefore mark two different elements instead of the same one
                    // twice, and the original domain is recorded before it is replaced.
                    if (!e || e->getType() != kElementQuadrilateral || e->storedNodes() < 4 || e->domain == -1) continue;
                    std::vector<int> k(&e->indices[0], &e->indices[0] + 4);
                    std::sort(k.begin(), k.end());
                    if (k != key) continue;
                    marked.emplace_back(e, e->domain);
                    e->domain = -1;
                    break;
                }
            }
        }
    }
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << *displaced;
    // The domains go back before the mesh is deleted, because the element pointers were taken from
    // that mesh and may not outlive it.
    for (auto& [e, domain] : marked) e->domain = domain;
    delete displaced;
    if (!boundaryConditions_.empty() && boundaryConditions_.front()) boundaryConditions_.front()->writeDirichlet(text);
    return text.str();
}

// Moves the nodes of the given mesh by scale times one row of the modal matrix. The mesh is
// changed in place, so callers pass a copy. It returns a negative code on failure and 0 otherwise,
// including for element types that are left at rest.
int ContinuousMediaMechanicsObject::addModeToMesh(int mode, double scale, Mesh& mesh) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    const unsigned modes = modalMatrix_ ? modalMatrix_->getRows() : 0;
    if (mode < 0 || unsigned(mode) >= modes) {
        if (ctx) return ctx->errors().error(kErrModeNumber, "mode %i of an object of %u modes", mode, modes);
        return -kErrModeNumber;
    }
    Nodes* nodes = mesh.getNodes();
    if (!nodes || !mesh.getElements()) {
        if (ctx) return ctx->errors().error(kErrInvalidArgumentType, "a mesh without nodes or elements");
        return -kErrInvalidArgumentType;
    }
    if (!std::isfinite(scale)) {
        if (ctx) return ctx->errors().error(kErrInvalidArguments, "a mode scale that is not a number");
        return -kErrInvalidArguments;
    }
    const Element* first = mesh.getNumElements() > 0 ? mesh.element(0) : nullptr;
    const Element_Type type = first ? first->getType() : kElementNone;
    // Shells move by their three displacements (their rotations are not
    // positions), volume elements by every coordinate; points and beams are
    // shown at rest.
    const bool shell = type == kElementQuadrilateral;
    // This is a range test on the enumeration, so it depends on the order of Element_Type: a type
    // inserted between these two would be treated as a volume element.
    const bool volume = type >= kElementHexahedra && type <= kElementTetrahedron10;
    if (!shell && !volume) return 0;
    const int dims = shell ? std::min(nodes->dimension(), 3) : nodes->dimension();
    // The matrix is as wide as the nodes' full dimension, while the loop may fill fewer columns.
    // Skipped entries rely on a new DoubleMatrix holding zeros.
    DoubleMatrix d(nodes->count(), nodes->dimension());
    for (int k = 0; k < nodes->count(); ++k)
        for (int c = 0; c < dims; ++c) {
            const int column = first->getDegreeOfFreedom(k, c);
            // A coordinate without a degree of freedom, or with a column beyond the matrix, gets
            // no displacement and does not fail the call.
            if (column < 0 || unsigned(column) >= modalMatrix_->getColumns()) continue;
            d.set(unsigned(k), unsigned(c), scale * modalMatrix_->element(unsigned(mode), unsigned(column)));
        }
    mesh.add(d);
    return 0;
}

// Adds a static displacement to the mesh in place. The vector is packed node by node with q
// unknowns per node, so coordinate c of node k is entry k * q + c: with q = 6, coordinate 1 of
// node 2 is entry 13. Unknowns beyond the node's own dimension are ignored.
int ContinuousMediaMechanicsObject::addPreStressToMesh(const DoubleVector& displacement, Mesh& mesh) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    Nodes* nodes = mesh.getNodes();
    const Element* first = mesh.getNumElements() > 0 ? mesh.element(0) : nullptr;
    if (!nodes || !first) {
        if (ctx) return ctx->errors().error(kErrInvalidArgumentType, "a mesh without nodes or elements");
        return -kErrInvalidArgumentType;
    }
    const int q = first->getNumDimensions(), dims = std::min(nodes->dimension(), q);
    // The product is taken in double so that a large node count times q cannot overflow an int. A
    // longer vector is accepted; a shorter one would be read past its end below.
    if (q <= 0 || double(displacement.size()) < double(nodes->count()) * double(q)) {
        if (ctx)
            return ctx->errors().error(85, "a displacement of %u values for %i nodes of %i unknowns",
                                       displacement.size(), nodes->count(), q);
        return -85;
    }
    DoubleMatrix d(nodes->count(), nodes->dimension());
    for (int k = 0; k < nodes->count(); ++k)
        for (int c = 0; c < dims; ++c) {
            const double x = displacement.element(k * q + c);
            if (std::isfinite(x)) d.set(unsigned(k), unsigned(c), x);
        }
    mesh.add(d);
    return 0;
}

// Parses into a separate mesh first and replaces mesh_ after success, so a failed read leaves the
// object with the mesh it had.
int ContinuousMediaMechanicsObject::readMesh(std::istream& in)
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    auto* parsed = new Mesh();
    if (!parsed->read(in)) {
        parsed->release();
        if (ctx) return ctx->errors().error(20, "%s", "the text holds no whole mesh");
        return -20;
    }
    // The earlier mesh stays with the context, which frees it.
    mesh_ = new Mesh(*parsed);
    parsed->release();
    return 0;
}

// Writes the mesh and Dirichlet part without the geometry line and the marker lines of a saved
// object. Number formatting follows the caller's stream, as no locale is set here.
void ContinuousMediaMechanicsObject::writeMesh(std::ostream& out) const
{
    if (mesh_) out << *mesh_;
    if (!boundaryConditions_.empty() && boundaryConditions_.front()) boundaryConditions_.front()->writeDirichlet(out);
}

void ContinuousMediaMechanicsObject::writeScalarField(std::ostream& out, const DoubleVector& values) const
{
    // Three dimensions, one field, the value count, values at the vertices.
    out << "3 1 " << values.size() << " 2\n";
    for (unsigned i = 0; i < values.size(); ++i) out << values.element(int(i)) << "\n";
}

int ContinuousMediaMechanicsObject::saveView(const char* name, bool withMode, int mode, double scale) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    if (!name || !*name) {
        if (ctx) return ctx->errors().error(kErrInvalidArguments, "a view needs a file name");
        return -kErrInvalidArguments;
    }
    std::string file(name);
    // Adds the extension when it is not already the ending: "plate" becomes "plate.mesh", while in
    // "plate.mesh" the match at 5 plus 5 equals the length 10 and the name is kept.
    const std::size_t at = file.find(".mesh");
    if (at == std::string::npos || at + 5 != file.size()) file += ".mesh";
    // Testing this before viewText gives the caller the message about modes not yet computed,
    // instead of a complaint about the mode number.
    if (withMode && (!modalMatrix_ || modalMatrix_->getRows() == 0)) {
        if (ctx) return ctx->errors().error(131, "Modes are not yet computed for this object");
        return -131;
    }
    const std::string text = viewText(withMode, mode, scale);
    // viewText reports its own error, so this passes on the last recorded code, or -1 when there
    // is none to pass on.
    if (text.empty()) return ctx && ctx->lastError() < 0 ? ctx->lastError() : -1;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is called even after a short write, so the file does not stay open. Its result counts
    // too, since buffered data may fail to reach the disk at that point.
    if (!f || std::fclose(f) != 0 || !written) {
        if (ctx) return ctx->errors().error(42, "cannot write the view file %s", file.c_str());
        return -42;
    }
    return 0;
}

// Composes the path of one motion frame: identifier "plate 1" and frame 7 give
// "cinema_plate_1.007.mesh" in the chosen folder. The name is cleared first, so it is empty after
// a failure.
int ContinuousMediaMechanicsObject::frameFileName(unsigned frame, std::string& name) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    name.clear();
    std::string id = getID() ? getID() : "";
    // Only letters, digits, '_', '.' and '-' reach the file name.
    for (char& c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '.' || c == '-';
        if (!plain) c = '_';
    }
    // A path separator has become '_' by now, but dots are kept, so an identifier holding two dots
    // in a row is refused here along with an empty one.
    if (id.empty() || id.find("..") != std::string::npos) {
        if (ctx) return ctx->errors().error(-1, "the identifier '%s' cannot name a motion frame", getID() ? getID() : "");
        return -1;
    }
    // The output directory comes first, then the temporary folder, and the current directory as
    // the last resort.
    std::string folder = outputDirectory();
    if (folder.empty()) folder = temporaryFolder();
    if (folder.empty()) folder.push_back('.');
    char number[16];
    // Three digits are a minimum, which keeps the first thousand frames in order when sorted by
    // name; frame 1000 simply takes four.
    std::snprintf(number, sizeof number, "%03u", frame);
    std::string file;
    file.reserve(folder.size() + id.size() + 32);
    file.append(folder).append("/cinema_").append(id).append(".").append(number).append(".mesh");
    // The 20 allows for the fixed parts of the file name, 13 characters, plus a frame number of up
    // to seven digits. An identifier of 235 characters passes and one of 236 fails.
    if (file.size() >= 4096 || id.size() + 20 > 255) {
        if (ctx) return ctx->errors().error(-1, "the motion frame name for '%s' is too long", id.c_str());
        return -1;
    }
    name = std::move(file);
    return 0;
}

// Writes the mesh as it stands at this moment: getPhysicalPosition gives each node's current
// place, and these go into a copy of the nodes so the rest shape in mesh_ is kept. The file name
// is settled first, so a bad identifier fails before the mesh is built.
int ContinuousMediaMechanicsObject::snapshot(unsigned frame) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    if (!mesh_ || !mesh_->getNodes() || !mesh_->getElements()) {
        if (ctx) return ctx->errors().error(kErrInvalidArgumentType, "the object has no mesh to show");
        return -kErrInvalidArgumentType;
    }
    std::string file;
    if (const int r = frameFileName(frame, file); r < 0) return r;
    const Nodes& rest = *mesh_->getNodes();
    Nodes moved(rest);
    DoubleVector at;
    for (int k = 0; k < rest.count(); ++k) {
        getPhysicalPosition(k, at);
        moved.setCoordinate(k, at);
    }
    auto* copy = new Mesh(moved, *mesh_->getElements());
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << *copy;
    delete copy;
    if (!boundaryConditions_.empty() && boundaryConditions_.front()) boundaryConditions_.front()->writeDirichlet(text);
    const std::string s = text.str();
    std::FILE* f = std::fopen(file.c_str(), "wb");
    const bool written = f && std::fwrite(s.data(), 1, s.size(), f) == s.size();
    if (!f || std::fclose(f) != 0 || !written) {
        if (ctx) return ctx->errors().error(42, "cannot write the motion frame %s", file.c_str());
        return -42;
    }
    return 0;
}

// Returns the name of a temporary file holding the view, or an empty string on failure. After
// success the file belongs to the caller, who has to remove it when it is no longer wanted.
std::string ContinuousMediaMechanicsObject::view(bool withMode, int mode, double scale) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    const std::string text = viewText(withMode, mode, scale);
    if (text.empty()) return "";
    std::string name;
    const int fd = makeTemporaryFile("object", ".mesh", name);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!f) {
        // errno is saved at once because close and remove below may overwrite it before the
        // message is built.
        const int cause = errno;
        if (fd >= 0) {
            ::close(fd);
            std::remove(name.c_str());
        }
        if (ctx) ctx->errors().error(-1, "Could not create the temporary view file: %s", std::strerror(cause));
        return "";
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) {
        if (ctx) ctx->errors().error(-1, "Could not write temporary file %s", name.c_str());
        std::remove(name.c_str());
        return "";
    }
    return name;
}

int ContinuousMediaMechanicsObject::movie(int mode, int frames, int cycles, double scale) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    if (frames < 1 || cycles < 1) {
        if (ctx) return ctx->errors().error(kErrInvalidArguments, "a mode view of %i frames and %i cycles", frames, cycles);
        return -kErrInvalidArguments;
    }
    const std::string name = view(true, mode, scale);
    if (name.empty()) return ctx && ctx->lastError() < 0 ? ctx->lastError() : -1;
    // After a successful launch the file is left in place for the viewer to read. If the launch
    // fails nobody else will use it, so it is removed here.
    if (ProcessMgr.launchViewer(name.c_str()) < 0) {
        std::remove(name.c_str());
        return ctx && ctx->lastError() < 0 ? ctx->lastError() : -1;
    }
    return 0;
}

void ContinuousMediaMechanicsObject::print()
{
    std::cout << *this;
    std::cout.flush();
}

// Creates the first condition on demand, so constraints can be added to an object that has none.
// Additions go to the last condition in the list, while the text writers and the at-rest view use
// the first; with a single condition these are the same one.
BoundaryCondition& ContinuousMediaMechanicsObject::lastBoundaryCondition()
{
    if (boundaryConditions_.empty()) boundaryConditions_.push_back(new BoundaryCondition());
    return *boundaryConditions_.back();
}

void ContinuousMediaMechanicsObject::addDirichlet(Mesh& subMesh, unsigned long mask)
{
    lastBoundaryCondition().addDirichlet(&subMesh, mask);
}

int ContinuousMediaMechanicsObject::addForceNeuman(int node, unsigned long mask, double value)
{
    return lastBoundaryCondition().addForceNeuman(node, mask, value);
}

// Applies to the conditions present at the time of the call; one created later by
// lastBoundaryCondition does not receive the value. A negative dimension becomes 0 instead of
// wrapping to a huge unsigned number.
void ContinuousMediaMechanicsObject::setDim(int dim)
{
    for (BoundaryCondition* b : boundaryConditions_)
        if (b) b->setDim(unsigned(dim < 0 ? 0 : dim));
}

void ContinuousMediaMechanicsObject::setNumDegreesOfFreedomPerNodeForBoundaryCondition(int n)
{
    for (BoundaryCondition* b : boundaryConditions_)
        if (b) b->setNumDegreesOfFreedomPerNode(n);
}

// ---------------------------------------------------------------- accesses

int ContinuousMediaMechanicsObject::getAccessDimension(int type) const
{
    // These counts match the entries userToObjCoords reads: two node numbers for the trans types,
    // one for the normal, three coordinates for a point, an element number and two surface
    // coordinates on a quadrilateral, and a node number with a three-part direction for the basic
    // type.
    switch (type) {
    case kAccessTrans0:
    case kAccessTrans1: return 2;
    case kAccessNormal: return 1;
    case kAccessXyz:
    case kAccessPointAtQuad: return 3;
    case kAccessBasic: return 4;
    default: return -1;
    }
}

// Gives the rest coordinate plus the sum over modes of shape times modal position. With rest 1.0,
// shapes 0.5 and 0.2 and modal positions 0.1 and -0.5, the result is 1.0 + 0.05 - 0.1 = 0.95.
void ContinuousMediaMechanicsObject::getPhysicalPosition(int node, DoubleVector& position) const
{
    if (position.size() < 3) position.resize(3, false);
    // Zeroing comes before the checks, so an invalid node or an absent mesh yields the origin and
    // not values left from an earlier call. Coordinates the nodes do not have stay zero as well.
    position.zero();
    if (!mesh_ || !mesh_->getNodes() || node < 0 || node >= mesh_->getNumNodes()) return;
    const Nodes& nodes = *mesh_->getNodes();
    const Element* first = mesh_->getNumElements() > 0 ? mesh_->element(0) : nullptr;
    for (int c = 0; c < 3 && c < nodes.dimension(); ++c) {
        double p = nodes.coordinate(node, c);
        // Every mode's shape times its modal position.
        if (first && modalMatrix_ && position_) {
            const int column = first->getDegreeOfFreedom(node, c);
            // The matrix and the position vector can differ in length, so the sum stops at the
            // shorter.
            const unsigned modes = std::min(modalMatrix_->getRows(), position_->size());
            if (column >= 0 && unsigned(column) < modalMatrix_->getColumns())
                for (unsigned m = 0; m < modes; ++m)
                    p += modalMatrix_->element(m, unsigned(column)) * position_->element(int(m));
        }
        position.set(c, p);
    }
}

namespace {
// The output must be a different array from both inputs, because out[0] is written before a[0] and
// b[0] are read for the next components.
void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Normalises v; a vector of no length stays as it is (false).
bool normalise(double v[3])
{
    const double l = std::sqrt(dot(v, v));
    // Written as a negated comparison so that a length that is not a number is rejected too.
    if (!(l > DoubleVector::epsilon)) return false;
    for (int i = 0; i < 3; ++i) v[i] /= l;
    return true;
}
} // namespace

// Takes the two surface tangents at the reference point (0, 0) from the shape function derivatives
// and crosses them. Corners come from getPhysicalPosition, so the normal follows the current
// deformation and not the rest shape.
void ContinuousMediaMechanicsObject::quadrilateralNormal(const Element& quad, DoubleVector& normal) const
{
    normal.resize(3, true);
    if (quad.indices.size() < 4) return;
    double P[4][3];
    DoubleVector at(3u);
    for (int i = 0; i < 4; ++i) {
        getPhysicalPosition(quad.indices[i], at);
        for (int c = 0; c < 3; ++c) P[i][c] = at.element(c);
    }
    DoubleMatrix D(3, 4);
    Quadrilateral::computeInterpolationDerivative(&D, 0.0, 0.0);
    double tr[3] = {0, 0, 0}, ts[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) {
            tr[c] += D.element(0, unsigned(i)) * P[i][c];
            ts[c] += D.element(1, unsigned(i)) * P[i][c];
        }
    double n[3];
    cross(tr, ts, n);
    if (!normalise(n)) return;
    for (int c = 0; c < 3; ++c) normal.set(c, n[c]);
}

// Returns the weight index for a node's coordinate, or -1 when there is no element to ask, no
// weight vector, no such degree of freedom, or a vector too short for it. A non-negative result
// can therefore be used directly as an index.
int ContinuousMediaMechanicsObject::dof(int node, int c, const Vector* weights) const
{
    const Element* first = mesh_ && mesh_->getNumElements() > 0 ? mesh_->element(0) : nullptr;
    if (!first || !weights) return -1;
    const int d = first->getDegreeOfFreedom(node, c);
    return d >= 0 && unsigned(d) < weights->size() ? d : -1;
}

// Sums a direction over the elements that contain the node, then normalises it. Quadrilaterals add
// their unit normals, whatever their area; other elements add the edges running from neighbouring
// nodes to this one. A cube corner at (1,1,1) with neighbours one unit away along each axis sums
// to (1,1,1), about 0.577 per component. The caller must have checked that the mesh and its nodes
// exist.
bool ContinuousMediaMechanicsObject::nodeNormal(int a, DoubleVector& out) const
{
    const Nodes& nodes = *mesh_->getNodes();
    double sum[3] = {0, 0, 0};
    DoubleVector qn(3u);
    for (int e = 0; e < mesh_->getNumElements(); ++e) {
        const Element* el = mesh_->element(e);
        if (!el || !el->isIncluded(a)) continue;
        if (el->getType() == kElementQuadrilateral) {
            // quadrilateralNormal returns without writing the components when the element has no
            // usable area, so clearing first keeps the previous element's normal from being added
            // again.
            qn.zero();
            quadrilateralNormal(*el, qn);
            for (int c = 0; c < 3; ++c) sum[c] += qn.element(c);
            continue;
        }
        const int i = el->getIndex(a);
        for (int j = 0; j < el->getNumNodes() && j < el->indices.size(); ++j) {
            if (!el->isContiguous(i, j)) continue;
            const int s = el->indices[j];
            if (s < 0 || s >= nodes.count()) continue;
            for (int c = 0; c < 3 && c < nodes.dimension(); ++c) sum[c] += nodes.coordinate(a, c) - nodes.coordinate(s, c);
        }
    }
    // Contributions can cancel, as for a node with neighbours evenly placed around it, and then no
    // direction exists.
    if (!normalise(sum)) {
        if (context_) context_->errors().error(33);
        return false;
    }
    out.resize(3, false);
    for (int c = 0; c < 3; ++c) out.set(c, sum[c]);
    return true;
}

// Turns the user's location values into one weight per degree of freedom. The weights are cleared
// before any check, so a rejected location leaves them at zero. The meaning of the values depends
// on the access type, and node and element numbers count from 1.
void ContinuousMediaMechanicsObject::userToObjCoords(int type, const Vector* location, Vector* weights)
{
    if (!weights) return;
    weights->zero();
    if (!context_) return;
    ErrorManager& errors = context_->errors();
    if (!mesh_ || !mesh_->getNodes() || mesh_->getNumElements() == 0 || !mesh_->element(0)) {
        errors.error(1, "%s", "the object has no mesh elements to place an access on");
        return;
    }
    const Nodes& nodes = *mesh_->getNodes();
    const int N = nodes.count();
    // Missing values read as 0. For a node or element number this is rejected later, since
    // numbering starts at 1.
    auto value = [&](unsigned i) { return location && i < location->size() ? location->element(int(i)) : 0.0; };
    auto nodeIndex = [&](double v, int& a) {
        // The range test precedes the cast because converting a double that does not fit into an
        // int is undefined. After it, 3.7 is cut to 3 and becomes index 2, while 0.5 becomes -1
        // and is refused.
        if (!std::isfinite(v) || v < -1e9 || v > 1e9) return false;
        a = int(std::trunc(v)) - 1;
        return a >= 0 && a < N;
    };
    auto put = [&](int node, int c, double w) {
        const int d = dof(node, c, weights);
        if (d >= 0 && std::isfinite(w)) weights->set(d, w);
    };
    auto position = [&](int k, double p[3]) {
        for (int c = 0; c < 3; ++c) p[c] = c < nodes.dimension() ? nodes.coordinate(k, c) : 0.0;
    };
    switch (type) {
    case kAccessNormal:
    case kAccessTrans0:
    case kAccessTrans1: {
        int a = -1;
        if (!nodeIndex(value(0), a)) {
            errors.error(86, "number of nodes : %i\n", N);
            return;
        }
        // For a fluid the node index is itself the weight index, with a single weight and no
        // direction, so no normal is computed.
        if (type == kAccessNormal && fluid_) {
            if (unsigned(a) < weights->size()) weights->set(a, 1.0);
            return;
        }
        DoubleVector n(3u);
        if (!nodeNormal(a, n)) return;
        const double nn[3] = {n.element(0), n.element(1), n.element(2)};
        if (type == kAccessNormal) {
            for (int c = 0; c < 3; ++c) put(a, c, nn[c]);
            return;
        }
        if (!location || location->size() < 2) {
            errors.error(-1, "%s", "not enough values to determine the trans direction in the controller\n");
            return;
        }
        int b = -1;
        if (!nodeIndex(value(1), b)) {
            errors.error(86, "number of nodes : %i\n", N);
            return;
        }
        double pa[3], pb[3], d[3], t[3];
        position(a, pa);
        position(b, pb);
        for (int c = 0; c < 3; ++c) d[c] = pb[c] - pa[c];
        // Removing the part of d along the normal leaves a vector in the tangent plane. With
        // normal (0,0,1) and d = (3,0,2), along is 2 and t is (3,0,0), which normalises to
        // (1,0,0). The second trans type crosses the normal with t and gets (0,1,0).
        const double along = dot(d, nn);
        for (int c = 0; c < 3; ++c) t[c] = d[c] - along * nn[c];
        if (type == kAccessTrans1) {
            double u[3];
            cross(nn, t, u);
            for (int c = 0; c < 3; ++c) t[c] = u[c];
        }
        // If both nodes coincide, or the second lies straight along the normal, there is no
        // tangent and the weights stay zero without an error.
        if (!normalise(t)) return;
        for (int c = 0; c < 3; ++c) put(a, c, t[c]);
        return;
    }
    case kAccessXyz: {
        DoubleVector p(3u);
        for (int c = 0; c < 3; ++c) p.set(c, value(unsigned(c)));
        int k[4];
        double dist[4];
        nodes.findFourClosest(p, k, dist);
        // S adds the distances of the nodes found, and a nearer node gets the larger factor (S -
        // dist) / S. Distances 1, 2, 3 and 4 give S = 10 and factors 0.9, 0.8, 0.7 and 0.6; they
        // are not scaled to add up to one.
        double S = 0;
        for (int m = 0; m < 4; ++m)
            if (k[m] >= 0) S += dist[m];
        for (int m = 0; m < 4; ++m) {
            if (k[m] < 0) continue; // fewer than four nodes
            // V gathers the edges from neighbouring nodes to this one, as nodeNormal does for
            // non-quadrilaterals. It is not normalised, so the weights grow with the edge lengths.
            double V[3] = {0, 0, 0}, pk[3];
            position(k[m], pk);
            for (int e = 0; e < mesh_->getNumElements(); ++e) {
                const Element* el = mesh_->element(e);
                if (!el || !el->isIncluded(k[m])) continue;
                const int i = el->getIndex(k[m]);
                for (int j = 0; j < el->getNumNodes() && j < el->indices.size(); ++j) {
                    if (!el->isContiguous(i, j)) continue;
                    const int s = el->indices[j];
                    if (s < 0 || s >= N) continue;
                    double ps[3];
                    position(s, ps);
                    for (int c = 0; c < 3; ++c) V[c] += pk[c] - ps[c];
                }
            }
            // Every node on the point (S = 0) takes the whole weight.
            const double factor = S > 0 ? (S - dist[m]) / S : 1.0;
            for (int c = 0; c < 3; ++c) put(k[m], c, factor * V[c]);
        }
        return;
    }
    case kAccessPointAtQuad: {
        const double e0 = value(0);
        if (!(e0 > 0)) {
            errors.error(-1, "%s", "invalid negative element index");
            return;
        }
        const double i = std::trunc(e0) - 1;
        // The comparison is made in double, before the cast to int below, so a very large element
        // number is refused and not converted.
        if (!(i >= 0 && i < double(mesh_->getNumElements()))) {
            errors.error(-1, "%s", "element index exceeds number of elements in the mesh");
            return;
        }
        const Element* el = mesh_->element(int(i));
        if (!el || el->getType() != kElementQuadrilateral || el->indices.size() < 4) {
            errors.error(-1, "%s", "I can only work with quadrilaterals for this access-type");
            return;
        }
        DoubleVector n(3u);
        n.zero();
        quadrilateralNormal(*el, n);
        DoubleMatrix shape(1, 4);
        Quadrilateral::computeInterpolation(&shape, value(1), value(2));
        // The unit normal is shared among the corners by their shape function values at the given
        // surface point. An element without a usable normal was left with a zero vector above, so
        // its weights are zero.
        for (int j = 0; j < 4; ++j)
            for (int c = 0; c < 3; ++c) put(el->indices[j], c, shape.element(0, unsigned(j)) * n.element(c));
        return;
    }
    case kAccessBasic: {
        int a = -1;
        if (!nodeIndex(value(0), a)) {
            errors.error(-1, "%s", "invalid node number for basic access on CMM object");
            return;
        }
        double d[3] = {value(1), value(2), value(3)};
        // Just the direction counts: (0,0,5) puts a weight of 1 on the third coordinate. A zero or
        // missing direction leaves the weights at zero without an error.
        if (!normalise(d)) return;
        for (int c = 0; c < 3; ++c) put(a, c, d[c]);
        return;
    }
    default: return;
    }
}

} // namespace Pherin
