#include "physics/ContinuousMediaMechanicsObject.h"

#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "objects/Matrix.h"
#include "physics/BoundaryCondition.h"
#include "physics/Elements.h"
#include "physics/Mesh.h"
#include "physics/Nodes.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

namespace Pherin {

namespace {
constexpr double kPiLoss = 3.141592653589793;
} // namespace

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
        meshText += line;
    }
    // The text begins with the file's geometry line; the mesh from its
    // version line on is parsed back.
    auto* parsed = new Mesh();
    const auto start = meshText.find("MeshVersionFormatted");
    if (ended && start != std::string::npos) {
        std::istringstream in(meshText.substr(start) + "End\n");
        in.imbue(std::locale::classic());
        if (!(in >> *parsed)) context_->errors().error(20, "%s", "the object's mesh could not be read back");
    }
    mesh_ = new Mesh(*parsed);
    parsed->release();
    // The rest of the geometry text, up to and including its "@".
    std::string rest;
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
    DoubleMatrix shapes{int(m), int(p)};
    std::vector<double> losses(m);
    for (unsigned i = 0; i < m; ++i) {
        f.set(int(i), frequencies_->component(i));
        losses[i] = losses_->component(i);
        for (unsigned j = 0; j < p; ++j) shapes.set(i, j, modalMatrix_->element(i, j));
    }
    field_.set(m, p, p, &f, &shapes, losses.data());
}

bool ContinuousMediaMechanicsObject::isValid() const
{
    return mesh_ && mesh_->getNodes() && mesh_->getElements() && mesh_->getNumNodes() > 0;
}

void ContinuousMediaMechanicsObject::computeLosses(double a, double b)
{
    if (!losses_ || !frequencies_) return;
    const double c = mesh_ ? 1.0 : kPiLoss;
    Vector* l = losses_->getValue();
    const unsigned n = std::min(l->size(), frequencies_->getDimension());
    for (unsigned i = 0; i < n; ++i) {
        const double f = frequencies_->component(i);
        l->set(int(i), fluid_ ? a + b * std::sqrt(f) : c * (a + b * f * f * 1e-6));
    }
}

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
    if (lossesController_) {
        const auto& in = lossesController_->getSubControllers();
        if (in.size() >= 2 && in[0] && in[1]) computeLosses(in[0]->component(0), in[1]->component(0));
    }
    adjustFieldDependents();
}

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

void ContinuousMediaMechanicsObject::save(const char* path, const char*)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "continuous_media_mechanics \n" << *this;
    SimpleObject::save(path, text.str().c_str());
}

void ContinuousMediaMechanicsObject::print()
{
    std::cout << *this;
    std::cout.flush();
}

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

} // namespace Pherin
